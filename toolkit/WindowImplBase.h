#pragma once
// The base of the installer's windows: a window on the message model whose
// content is built from a layout of the skin archive. Derived windows name
// their layout and react through the hooks below.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Message.h"
#include "toolkit/Frame.h"
#include "toolkit/Host.h"
#include "toolkit/Manager.h"

namespace toolkit {

using platform::DWORD;
using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

// Show commands, SetWindowPos flags, system commands and dialog results (the Windows values).
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;
inline constexpr UINT IDOK = 1;
inline constexpr UINT IDCANCEL = 2;

// Mouse messages carry the client point in lParam (x low, y high, both signed 16-bit);
// WM_KEYDOWN carries the virtual key in wParam and Modifier bits in lParam;
// WM_CHAR carries one UTF-16 code unit.
LPARAM PointParam(Point pt);
Point ParamPoint(LPARAM lParam);

// The archive resource a window reads its layout from.
struct ResourceArchive {
    std::u16string type;
    int id;
};

class WindowImplBase : public platform::IWindowProc, public ManagerOwner, private HostSink {
public:
    WindowImplBase();
    ~WindowImplBase() override;
    WindowImplBase(const WindowImplBase&) = delete;
    WindowImplBase& operator=(const WindowImplBase&) = delete;

    // Creates the window hidden (unless the style has WS_VISIBLE). A size of
    // 0 x 0 takes the layout's size. Null when the archive or the layout cannot
    // be read or built.
    HWND Create(HWND parent, std::u16string_view caption, DWORD style, DWORD exStyle, int x = 0, int y = 0,
                int cx = 0, int cy = 0);
    HWND GetHWND() const { return m_hwnd; }
    // Over the owner window when it is shown, else in the middle of the screen.
    void CenterWindow();
    void ShowWindow(bool show = true, bool takeFocus = true);
    // SW_HIDE, SW_SHOW, SW_SHOWNORMAL, SW_RESTORE, SW_MINIMIZE, SW_SHOWMINIMIZED.
    void ShowWindow(int command);
    // Shows the window, disables its owner and runs a modal loop until the window
    // is destroyed; returns the result given to Close. The object may be gone
    // when this returns (a window that deletes itself in OnFinalMessage).
    UINT ShowModal();
    // Posts WM_CLOSE with the result, if the window still exists.
    void Close(UINT result = IDOK);
    void Minimize();

    Manager& GetPaintManager() { return m_paintManager; }
    Control* FindControl(std::u16string_view name) const { return m_paintManager.FindControl(name); }
    template <typename T>
    T* Find(std::u16string_view name) const {
        return m_paintManager.Find<T>(name);
    }

    // Screen geometry of the (borderless) window.
    Rect GetWindowRect() const { return m_windowRect; }
    bool SetWindowPos(int x, int y, int cx, int cy, UINT flags);
    bool IsVisible() const { return m_visible; }
    bool IsMinimized() const { return m_minimized; }
    void EnableWindow(bool enable);
    bool IsWindowEnabled() const { return m_enabled; }

    // The window's picture, and synthetic input posted to its queue as real
    // input would arrive (dispatched by the message loop, like any message).
    Frame Snapshot(bool withShadow = false);
    bool SavePng(const std::string& path, bool withShadow = false);
    // False when no shown, enabled control has that name.
    bool SimulateClick(std::u16string_view controlName);
    bool SimulateHover(std::u16string_view controlName);
    void SimulateClickAt(Point client);
    void SimulateMoveTo(Point client);
    void SimulateKey(uint32_t virtualKey, uint32_t modifiers = 0);
    void SimulateText(std::u16string_view text);
    bool IsOffscreen() const;
    uint64_t NativeId() const;
    // Frames handed to the back end so far (every paint of a shown window).
    uint64_t FramesPresented() const { return m_framesPresented; }

    // The toolkit window behind a handle, or null.
    static WindowImplBase* FromHandle(HWND hwnd);
    // The most recently created live window of a class, or null.
    static WindowImplBase* FindWindowByClass(std::u16string_view className);

    // The message handler: window messages go first to MessageFilter, then to
    // the toolkit; derived windows override it to handle their own messages and
    // pass the rest here.
    LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;

    virtual std::u16string GetWindowClassName() const = 0;

protected:
    // The layout file in the archive.
    virtual std::u16string GetSkinFile() = 0;
    // Kept for layouts read from folders; archive skins ignore it.
    virtual std::u16string GetSkinFolder() { return u""; }
    virtual ResourceArchive GetResourceArchive() const { return {u"ZIPRES", 150}; }
    // Control events; the default minimises the window for "click" on "btn_min".
    virtual void Notify(Notification& msg);
    // After the layout is built, still inside Create.
    virtual void InitWindow() {}
    // Sees every message before the toolkit; set handled to answer it alone.
    virtual LRESULT MessageFilter(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    // The window is gone (after WM_NCDESTROY); the object is no longer used by the toolkit.
    virtual void OnFinalMessage(HWND hwnd);

    Manager m_paintManager{this};

private:
    bool OnCreate();
    void ApplyGeometry();

    // ManagerOwner
    void OnNotify(Notification& notification) override { Notify(notification); }
    bool StartTimer(uint32_t id, uint32_t elapseMs) override;
    void StopTimer(uint32_t id) override;
    void RequestPaint() override;
    void BeginCaptionDrag(Point pt) override;
    void SetCursor(Cursor cursor) override;
    void ImeFocus(bool on, const Rect& caret) override;
    void CopyToClipboard(std::u16string_view text) override;
    void RequestPaste() override;
    // HostSink
    HWND SinkWindow() const override { return m_hwnd; }
    Manager& SinkManager() override { return m_paintManager; }
    void SinkMoved(Point topLeft) override;

    HWND m_hwnd = nullptr;
    std::unique_ptr<Host> m_host;
    Rect m_windowRect;
    Rect m_createRect;
    std::u16string m_caption;
    HWND m_owner = nullptr;  // the window this one belongs to (a box's main window)
    bool m_visible = false;
    bool m_minimized = false;
    bool m_enabled = true;
    bool m_paintPending = false;
    uint64_t m_framesPresented = 0;
    char16_t m_highSurrogate = 0;
};

// Dispatches every message already queued for this thread (tests, previews).
void PumpPendingMessages();
// Pumps messages until `done` returns true or `timeoutMs` passes; false on time-out.
bool PumpMessagesUntil(const std::function<bool()>& done, uint32_t timeoutMs);

}  // namespace toolkit
