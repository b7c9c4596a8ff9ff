#pragma once
// The native side of one toolkit window: a real window of the desktop (x11/ on
// Linux), or an off-screen surface when there is no display, in silent mode and
// in tests. The native host's folder implements the functions below.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/Message.h"
#include "toolkit/Manager.h"
#include "toolkit/Types.h"

namespace toolkit {

// Native: the desktop's own windows (an X server's on Linux).
enum class Backend { Auto, Offscreen, Native };

// Chooses the back end of windows created from now on. Auto: native windows when
// there is a desktop to show them (on X11, the DISPLAY environment variable names
// a display that accepts a connection), otherwise off-screen.
void SetBackend(Backend backend);
// The back end new windows get (Auto resolved).
Backend GetBackend();
// Whether new windows are real ones a user can see and answer.
inline bool HasRealWindows() {
    return GetBackend() == Backend::Native;
}
// Lets windows draw a drop shadow where the layout asks for one and the display
// can show it (on X11, a compositing manager); once per process.
void InitializeShadow(platform::HINSTANCE instance);
bool ShadowInitialized();
// Closes the display connection once no window is left (end of the run).
void ShutdownBackends();
// Waits until the display has handled every request sent so far (no-op off-screen).
void SyncDisplay();

// What a back end needs of its window.
class HostSink {
public:
    virtual ~HostSink() = default;
    virtual platform::HWND SinkWindow() const = 0;
    virtual Manager& SinkManager() = 0;
    // The window moved on the screen (dragged, or placed by a window manager).
    virtual void SinkMoved(Point topLeft) = 0;
};

class Host {
public:
    virtual ~Host() = default;
    // The window's rectangle on the screen (the client area; any shadow lies outside).
    virtual void SetGeometry(const Rect& screen) = 0;
    virtual void Show(bool show) = 0;
    virtual void Minimize() = 0;
    // Draws the window now.
    virtual void Present() = 0;
    virtual void SetTitle(std::u16string_view) {}
    virtual void SetCursor(Cursor) {}
    virtual void ImeFocus(bool, const Rect&) {}
    // The desktop's clipboard; the requested text arrives in the manager's OnPaste.
    virtual void SetClipboardText(std::u16string_view) {}
    virtual void RequestClipboardText() {}
    // The pointer went down on the caption at this client point; follow it until release.
    virtual void BeginDrag(Point) {}
    // The screen the window lives on.
    virtual Rect Screen() const = 0;
    virtual uint64_t NativeId() const { return 0; }
    virtual bool IsOffscreen() const = 0;
};

std::unique_ptr<Host> CreateOffscreenHost(HostSink& sink);
// Whether the native host can make a window now (on X11, a display accepts a
// connection); what Auto chooses by.
bool NativeWindowsAvailable();
// Null when no display connection can be made.
std::unique_ptr<Host> CreateNativeHost(HostSink& sink, std::u16string_view className,
                                       std::u16string_view title, platform::HWND owner, bool wantsShadow);

}  // namespace toolkit
