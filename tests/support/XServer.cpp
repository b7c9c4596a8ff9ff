/*
 * Runs a private Xvfb and the command-line tools that drive and photograph windows on it.
 * XvfbServer puts its display number into DISPLAY, which both the spawned tools and
 * XOpenDisplay(nullptr) read, so it has to be up before the other functions are used. RunCommand
 * blocks and collects output, and the capture and window queries parse what it returns;
 * RunningCommand leaves its child running to be polled. Child processes are reaped by the code
 * that started them.
 */
#include "XServer.h"

#include <X11/Xlib.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

XvfbServer::XvfbServer() {
    int fds[2];
    if (::pipe(fds) != 0) {
        return;
    }
    // Saved before DISPLAY changes; the flag tells an unset variable from an empty one, so the
    // destructor can restore either.
    const char* old = std::getenv("DISPLAY");
    m_hadDisplay = old != nullptr;
    m_previousDisplay = old != nullptr ? old : "";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The pipe's write end stays open across exec under the same number, so Xvfb can be told
        // it as plain text.
        std::string fd = std::to_string(fds[1]);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
        // -displayfd: Xvfb picks a free display and writes its number once it accepts clients.
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    m_pid = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number may arrive in pieces, so reading goes on until the newline. The 10 seconds apply
    // to each wait, not to the whole loop. If Xvfb cannot start, its end of the pipe closes and
    // read returns 0, which ends the loop early.
    while (::poll(&p, 1, 10000) > 0) {
        char buf[16];
        ssize_t n = ::read(fds[0], buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        number.append(buf, static_cast<size_t>(n));
        if (number.find('\n') != std::string::npos) {
            break;
        }
    }
    ::close(fds[0]);
    // "99\n" becomes "99", and the display name ":99".
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) {
        number.pop_back();
    }
    // No number means Xvfb ended or stayed silent. The child is stopped and reaped here, and m_pid
    // = -1 makes Running() false and keeps the destructor from signalling that pid again.
    if (number.empty()) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return;
    }
    m_display = ":" + number;
    ::setenv("DISPLAY", m_display.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_hadDisplay) {
        ::setenv("DISPLAY", m_previousDisplay.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

int RunCommand(const std::vector<std::string>& argv, std::string* out) {
    int fds[2] = {-1, -1};
    if (out != nullptr && ::pipe(fds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out != nullptr) {
        // The actions run in this order in the child: standard output is attached first, then both
        // original pipe ends are closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call; the list must end
    // with a null pointer.
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out != nullptr) {
        ::close(fds[1]);
        if (rc == 0) {
            char buf[65536];
            ssize_t n;
            // Output is drained before waitpid: a child that fills the pipe would otherwise block
            // in its write while this process waits for its exit. Reading ends once no process
            // holds the write end, which is why the parent closed its own copy first.
            while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) {
                out->append(buf, static_cast<size_t>(n));
            }
        }
        ::close(fds[0]);
    }
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    // A program ended by a signal has no exit status and also gives -1.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// When the program cannot be started m_pid stays -1, so the first Finished() returns true with
// status -1.
RunningCommand::RunningCommand(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) {
        m_pid = pid;
    }
}

RunningCommand::~RunningCommand() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

// Polls without blocking. Once the child is reaped its pid may be reused, so m_pid is cleared to
// keep the destructor from signalling a stranger; the kept m_status answers later calls.
bool RunningCommand::Finished(int* status) {
    if (m_pid > 0) {
        int raw = 0;
        pid_t done = ::waitpid(m_pid, &raw, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        } else if (done < 0) {
            m_pid = -1;
        }
    }
    if (m_pid > 0) {
        return false;
    }
    if (status != nullptr) {
        *status = m_status;
    }
    return true;
}

namespace {

uint32_t Be32(const std::string& s, size_t at) {
    // Going through uint8_t stops a byte such as 0xff from being sign-extended over the higher
    // bits.
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

bool CaptureWindow(uint64_t windowId, XwdImage& image) {
    std::string xwd;
    // 25 fields of 4 bytes make 100, so the header reads below stay inside the string.
    if (RunCommand({"xwd", "-silent", "-id", std::to_string(windowId)}, &xwd) != 0 || xwd.size() < 100) {
        return false;
    }
    // The header is 25 big-endian 32-bit fields, then the window name.
    uint32_t headerSize = Be32(xwd, 0);
    uint32_t version = Be32(xwd, 4);
    uint32_t format = Be32(xwd, 8);
    uint32_t width = Be32(xwd, 16);
    uint32_t height = Be32(xwd, 20);
    uint32_t byteOrder = Be32(xwd, 28);
    uint32_t bitsPerPixel = Be32(xwd, 44);
    uint32_t bytesPerLine = Be32(xwd, 48);
    uint32_t colors = Be32(xwd, 76);
    if (version != 7 || format != 2 /* ZPixmap */ || bitsPerPixel != 32 || width == 0 || height == 0 ||
        width > 10000 || height > 10000) {
        return false;
    }
    // Pixels follow the header, whose size includes the window name, and the colour table of
    // 12-byte entries: a 112-byte header and 256 colours put them at 112 + 3072 = 3184.
    size_t offset = headerSize + static_cast<size_t>(colors) * 12;
    if (xwd.size() < offset + static_cast<size_t>(bytesPerLine) * height) {
        return false;
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.resize(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Rows are bytesPerLine apart, which may exceed width * 4 when they are padded.
            size_t at = offset + static_cast<size_t>(y) * bytesPerLine + x * 4;
            auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(xwd[at + i])); };
            // Byte order 0 is least significant first: bytes 33 22 11 00 give 0x00112233, stored
            // as 0xff112233.
            uint32_t v = byteOrder == 0 ? (b(3) << 24) | (b(2) << 16) | (b(1) << 8) | b(0)
                                        : (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
            image.pixels[static_cast<size_t>(y) * width + x] = v | 0xff000000u;
        }
    }
    return true;
}

std::vector<std::string> VisibleWindowsOfClass(const std::string& windowClass) {
    std::string out;
    // The exit status is not looked at: a failed search without output gives an empty list.
    RunCommand({"xdotool", "search", "--onlyvisible", "--class", windowClass}, &out);
    std::vector<std::string> ids;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            ids.push_back(line);
        }
    }
    return ids;
}

std::map<std::string, int> WindowGeometry(const std::string& id) {
    std::string out;
    RunCommand({"xdotool", "getwindowgeometry", "--shell", id}, &out);
    std::map<std::string, int> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) {
            // "WIDTH=640" becomes values["WIDTH"] = 640; a value that is not a number becomes 0.
            values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
    }
    return values;
}

bool CloseLikeTheWindowManager(uint64_t windowId) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(windowId);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. A true result does not mean that the window has closed, so callers have to wait for
    // that themselves.
    const bool sent = XSendEvent(display, static_cast<Window>(windowId), False, NoEventMask, &event) != 0;
    XCloseDisplay(display);
    return sent;
}

bool WritePng(const XwdImage& image, const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        // The stride is in bytes, so the row is found on the byte pointer before the cast to
        // 32-bit pixels. RGB24 ignores the top byte, where Pixel() has its alpha.
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            row[x] = image.Pixel(x, y);
        }
    }
    // Cairo has to be told that the pixels were changed behind its back.
    cairo_surface_mark_dirty(surface);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}
