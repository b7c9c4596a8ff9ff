#pragma once
// A real X server for GUI tests: Xvfb on a display number it picks itself, and
// the X command-line tools (xdotool, xwd) run against it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class XvfbServer {
public:
    // Starts Xvfb with one 1280 x 1024 x 24 screen and no TCP listener, and sets
    // DISPLAY for this process (and so for the commands it runs).
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Running() const { return m_pid > 0; }
    // ":N".
    const std::string& Display() const { return m_display; }

private:
    int m_pid = -1;
    std::string m_display;
    std::string m_previousDisplay;
    bool m_hadDisplay = false;
};

// Runs a program (searched in PATH) with the process's environment, waits for
// it and returns its exit status (-1 when it could not run); its standard output
// goes to `out` when given.
int RunCommand(const std::vector<std::string>& argv, std::string* out = nullptr);

// A program started without waiting, so the caller's message loop keeps running
// while it works (xdotool type needs a client that reads its events promptly).
class RunningCommand {
public:
    explicit RunningCommand(const std::vector<std::string>& argv);
    ~RunningCommand();
    RunningCommand(const RunningCommand&) = delete;
    RunningCommand& operator=(const RunningCommand&) = delete;
    // True once the program has ended; its exit status is then in `status`.
    bool Finished(int* status = nullptr);

private:
    int m_pid = -1;
    int m_status = -1;
};

// A window's picture as xwd(1) writes it, read back into ARGB pixels.
struct XwdImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, alpha forced to 0xff
    uint32_t Pixel(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
// Captures a window with `xwd -id`; false when xwd fails or writes a format this does not read.
bool CaptureWindow(uint64_t windowId, XwdImage& image);
// Writes a captured picture as a PNG file; false when it cannot be written.
bool WritePng(const XwdImage& image, const std::string& path);

// Asks a window to close as a window manager does for Alt+F4 or its panel's
// close (a WM_DELETE_WINDOW client message); false when the display is not there.
bool CloseLikeTheWindowManager(uint64_t windowId);

// The ids of the shown windows of an X class (`xdotool search --onlyvisible --class`).
std::vector<std::string> VisibleWindowsOfClass(const std::string& windowClass);
// X, Y, WIDTH, HEIGHT (and the rest of `xdotool getwindowgeometry --shell`) of a window.
std::map<std::string, int> WindowGeometry(const std::string& id);
