/*
 * Runs a toolkit window as a message-only platform window paired with a host that shows it on the
 * display or draws it off-screen. Create leads to WM_CREATE in HandleMessage, which registers the
 * window, builds its controls from the skin archive and makes the host; WM_NCDESTROY takes this
 * down again. In between, input messages become paint manager calls, while geometry and visibility
 * are passed to the host. Repaints, closing and simulated input are posted, so they take effect
 * only when a message loop, such as the pump functions at the end, dispatches them.
 */
#include "toolkit/WindowImplBase.h"

#include <chrono>
#include <vector>

#include "platform/System.h"
#include "toolkit/Builder.h"
#include "toolkit/Controls.h"
#include "toolkit/Resource.h"

namespace toolkit {

using namespace platform;

namespace {

// Live toolkit windows of this thread, in creation order.
struct Registered {
    HWND hwnd;
    WindowImplBase* window;
};

// Maps handles to window objects it does not own. An entry is added on WM_CREATE and must be
// erased before its object dies, which WM_NCDESTROY or the destructor does. There is no lock, so
// all use has to stay on the thread that runs the windows.
class WindowRegistry {
public:
    void Add(HWND hwnd, WindowImplBase* window) { m_entries.push_back({hwnd, window}); }
    void erase(HWND hwnd) {
        std::erase_if(m_entries, [hwnd](const Registered& r) { return r.hwnd == hwnd; });
    }
    WindowImplBase* Find(HWND hwnd) const {
        for (const auto& r : m_entries) {
            if (r.hwnd == hwnd) {
                return r.window;
            }
        }
        return nullptr;
    }
    // This is the live list: creating or destroying a window while walking it invalidates the
    // iterators.
    const std::vector<Registered>& Entries() const { return m_entries; }

private:
    std::vector<Registered> m_entries;
};

WindowRegistry& Registry() {
    static WindowRegistry registry;
    return registry;
}

void Trace(const std::u16string& text) {
    platform::OutputDebugString(u"[toolkit] " + text + u"\n");
}

}  // namespace

// Packs x into the low and y into the high 16 bits. The step through uint16_t keeps the sign bits
// of a negative x out of y: (-1, 2) becomes 0x0002ffff. Coordinates beyond the 16-bit range wrap.
LPARAM PointParam(Point pt) {
    auto x = static_cast<uint16_t>(static_cast<int16_t>(pt.x));
    auto y = static_cast<uint16_t>(static_cast<int16_t>(pt.y));
    return static_cast<LPARAM>(static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16));
}

// Reverses PointParam. The cast to int16_t restores the sign, so 0x0002ffff gives (-1, 2) again.
Point ParamPoint(LPARAM lParam) {
    auto v = static_cast<uint32_t>(lParam);
    return {static_cast<int16_t>(v & 0xffff), static_cast<int16_t>(v >> 16)};
}

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
    if (m_hwnd != nullptr) {
        // Destroyed while its window lives (a window object on the stack going
        // out of scope): the window goes too, without calling back into us.
        HWND hwnd = m_hwnd;
        // Unregistered first, so that FromHandle cannot hand out this half-destroyed object while
        // the host and the window go.
        Registry().erase(hwnd);
        m_hwnd = nullptr;
        m_host.reset();
        platform::DestroyWindow(hwnd);
    }
}

WindowImplBase* WindowImplBase::FromHandle(HWND hwnd) {
    return hwnd != nullptr ? Registry().Find(hwnd) : nullptr;
}

WindowImplBase* WindowImplBase::FindWindowByClass(std::u16string_view className) {
    const auto& entries = Registry().Entries();
    // Searched from the newest, so of several windows with the same class name the one created
    // last is found.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->window->GetWindowClassName() == className) {
            return it->window;
        }
    }
    return nullptr;
}

HWND WindowImplBase::Create(HWND parent, std::u16string_view caption, DWORD style, DWORD exStyle, int x,
                            int y, int cx, int cy) {
    // A second call returns the existing window and ignores its arguments.
    if (m_hwnd != nullptr) {
        return m_hwnd;
    }
    // Stored before the window is made, because OnCreate reads these fields while CreateWindowEx
    // is still running. WS_VISIBLE is held back for the opposite reason: ShowWindow needs the
    // host, which exists only after OnCreate.
    m_createRect = {x, y, x + cx, y + cy};
    m_caption = caption;
    m_owner = parent;
    // The toolkit's own window only receives messages: the host makes the window a
    // user sees (none off-screen, where the system may have no desktop to make one on).
    HWND hwnd = platform::CreateWindowEx(this, exStyle, caption, style & ~WS_VISIBLE, platform::HWND_MESSAGE);
    if (hwnd != nullptr && (style & WS_VISIBLE) != 0) {
        ShowWindow(true);
    }
    return hwnd;
}

bool WindowImplBase::OnCreate() {
    ResourceArchive archive = GetResourceArchive();
    // The archive is shared by the process, so only the first window loads one. Later windows use
    // what is loaded, whatever their own GetResourceArchive names.
    if (!resources::IsArchiveLoaded() && !resources::LoadArchiveFromResource(archive.type, archive.id)) {
        Trace(u"no skin archive for " + GetWindowClassName());
        return false;
    }
    std::u16string file = GetSkinFile();
    std::string xml;
    if (!resources::ReadFile(file, xml)) {
        Trace(u"the skin archive has no " + file);
        return false;
    }
    std::u16string error;
    if (!BuildWindow(xml, m_paintManager, &error)) {
        Trace(file + u": " + error);
        return false;
    }
    Size size{m_createRect.Width(), m_createRect.Height()};
    // If either side is missing, both come from the skin: a request for 300 by 0 does not keep the
    // 300.
    if (size.cx <= 0 || size.cy <= 0) {
        size = m_paintManager.GetInitSize();
    }
    m_windowRect = {m_createRect.left, m_createRect.top, m_createRect.left + size.cx,
                    m_createRect.top + size.cy};
    m_paintManager.SetClientSize(size);
    Backend backend = GetBackend();
    if (backend == Backend::Native) {
        m_host = CreateNativeHost(*this, GetWindowClassName(), m_caption, m_owner,
                                  m_paintManager.Shadow().Enabled());
        if (!m_host) {
            Trace(u"no window on the display; drawing off-screen");
        }
    }
    // Reached both when another backend was asked for and when the native host could not be made.
    if (!m_host) {
        m_host = CreateOffscreenHost(*this);
    }
    m_host->SetGeometry(m_windowRect);
    // Called last, when the controls, the client size and the host are all in place, so a derived
    // window can already look up controls or call CenterWindow here.
    InitWindow();
    return true;
}

// Creation and destruction are handled before MessageFilter, so a derived window cannot swallow
// them. Other messages go to the filter first, then to the cases below, and what remains goes to
// DefWindowProc.
LRESULT WindowImplBase::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            // Handle and registry entry are set before OnCreate, so timers, paint requests and
            // FromHandle already work inside it.
            m_hwnd = hwnd;
            Registry().Add(hwnd, this);
            if (!OnCreate()) {
                return -1;
            }
            return 0;
        case WM_NCDESTROY: {
            // By the time OnFinalMessage runs, FromHandle no longer finds this window, and methods
            // that test the handle or the host do nothing.
            Registry().erase(hwnd);
            m_host.reset();
            m_hwnd = nullptr;
            m_visible = false;
            // Last use of this object: a derived window may delete itself here.
            OnFinalMessage(hwnd);
            return 0;
        }
        default:
            break;
    }
    bool handled = false;
    // A filter that handles WM_PAINT itself leaves m_paintPending set, and RequestPaint posts
    // nothing while it is.
    LRESULT filtered = MessageFilter(message, wParam, lParam, handled);
    if (handled) {
        return filtered;
    }
    switch (message) {
        case WM_CLOSE:
            // Destroying the window can end in OnFinalMessage deleting this object, so no member
            // may be used after the call.
            platform::DestroyWindow(hwnd);
            return 0;
        case WM_PAINT:
            // Cleared before drawing, so that a change made while presenting can request another
            // frame. It is also cleared when nothing is drawn, or a hidden window would block
            // later requests.
            m_paintPending = false;
            if (m_host && m_visible && !m_minimized) {
                m_host->Present();
                ++m_framesPresented;
            }
            return 0;
        case WM_MOUSEMOVE:
            m_paintManager.OnMouseMove(ParamPoint(lParam));
            return 0;
        case WM_LBUTTONDOWN:
        // A double click counts as one more press.
        case WM_LBUTTONDBLCLK:
            m_paintManager.OnButtonDown(ParamPoint(lParam));
            return 0;
        case WM_LBUTTONUP:
            m_paintManager.OnButtonUp(ParamPoint(lParam));
            return 0;
        case WM_MOUSELEAVE:
            m_paintManager.OnMouseLeave();
            return 0;
        case WM_KEYDOWN:
            // The lParam carries modifier flags here, as SimulateKey sends them, not the repeat
            // count and scan code of a Windows key message.
            m_paintManager.OnKeyDown(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
            return 0;
        // Characters outside the basic plane arrive as two messages. For U+1F600, 0xD83D is stored
        // and 0xDE00 completes it, so OnChar gets both units in one call. A low half without a
        // stored high half is dropped, and so is a high half followed by an ordinary character.
        case WM_CHAR: {
            auto unit = static_cast<char16_t>(wParam);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                m_highSurrogate = unit;
                return 0;
            }
            std::u16string text;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (m_highSurrogate == 0) {
                    return 0;
                }
                text.push_back(m_highSurrogate);
            }
            m_highSurrogate = 0;
            text.push_back(unit);
            m_paintManager.OnChar(text);
            return 0;
        }
        case WM_ACTIVATE:
            m_paintManager.OnActivate(wParam != 0);
            return 0;
        case WM_TIMER:
            // A timer the paint manager does not claim goes on to DefWindowProc.
            if (m_paintManager.OnTimer(static_cast<uint32_t>(wParam))) {
                return 0;
            }
            break;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of a system command internally, so they are masked
            // off before comparing.
            switch (wParam & 0xFFF0) {
                case SC_MINIMIZE:
                    Minimize();
                    return 0;
                case SC_RESTORE:
                    ShowWindow(SW_RESTORE);
                    return 0;
                case SC_CLOSE:
                    // A window with a cancel button closes as that button does.
                    if (!m_paintManager.PressCancelButton()) {
                        // Sent, not posted, so the window and perhaps this object are gone when it
                        // returns. Only the constant return may follow.
                        platform::SendMessage(hwnd, WM_CLOSE, 0, 0);
                    }
                    return 0;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT WindowImplBase::MessageFilter(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

void WindowImplBase::Notify(Notification& msg) {
    // The minimize button is recognised by its control name alone. An override that does not call
    // this version has to handle it itself.
    if (msg.type == u"click" && msg.sender != nullptr && msg.sender->GetName() == u"btn_min") {
        Minimize();
    }
}

void WindowImplBase::OnFinalMessage(HWND) {}

void WindowImplBase::CenterWindow() {
    if (!m_host) {
        return;
    }
    Rect screen = m_host->Screen();
    Rect area = screen;
    // An owner that is hidden or minimized gives no useful place, so the screen is used then.
    if (WindowImplBase* owner = FromHandle(m_owner)) {
        if (owner->IsVisible() && !owner->IsMinimized()) {
            area = owner->GetWindowRect();
        }
    }
    int w = m_windowRect.Width();
    int h = m_windowRect.Height();
    // Over an owner spanning 100 to 500, a window 200 wide starts at 100 + (400 - 200) / 2 = 200.
    int x = area.left + (area.Width() - w) / 2;
    int y = area.top + (area.Height() - h) / 2;
    // Kept on the screen.
    x = std::max(screen.left, std::min(x, screen.right - w));
    // The upper limit is applied first and the screen's top last, so a window too tall for the
    // screen keeps its top visible: height 1200 on 1080 gives -120, then 0. The line above does
    // the same for x.
    y = std::max(screen.top, std::min(y, screen.bottom - h));
    SetWindowPos(x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WindowImplBase::ShowWindow(bool show, bool) {
    if (!m_host) {
        return;
    }
    m_minimized = false;
    // A minimized window still counts as visible, so showing it again must reach the host to bring
    // it back.
    if (m_visible == show) {
        if (show) {
            m_host->Show(true);
        }
        return;
    }
    m_visible = show;
    m_host->Show(show);
    if (show) {
        RequestPaint();
    } else {
        // Ends the hover state as WM_MOUSELEAVE would, without waiting for that message.
        m_paintManager.OnMouseLeave();
    }
}

void WindowImplBase::ShowWindow(int command) {
    switch (command) {
        case SW_HIDE:
            ShowWindow(false);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            // Minimize does nothing on a hidden window, so it is shown first.
            if (!m_visible) {
                ShowWindow(true);
            }
            Minimize();
            break;
        default:
            ShowWindow(true);
            break;
    }
}

UINT WindowImplBase::ShowModal() {
    HWND hwnd = m_hwnd;
    if (hwnd == nullptr) {
        return 0;
    }
    // Copied to a local because the window may delete itself during the modal loop, after which
    // m_owner cannot be read.
    HWND ownerHandle = m_owner;
    if (WindowImplBase* owner = FromHandle(ownerHandle)) {
        owner->EnableWindow(false);
    }
    ShowWindow(true);
    UINT_PTR result = platform::RunModalLoop(hwnd);
    // `this` may be gone now; only the saved handles are used.
    if (WindowImplBase* owner = FromHandle(ownerHandle)) {
        // The owner is looked up afresh, since it may have been destroyed while the loop ran.
        owner->EnableWindow(true);
    }
    return static_cast<UINT>(result);
}

void WindowImplBase::Close(UINT result) {
    if (m_hwnd != nullptr && platform::IsWindow(m_hwnd)) {
        // Posted, so a handler inside this window can call Close and return before the object
        // goes. The result travels in wParam, which the WM_CLOSE case in HandleMessage does not
        // read.
        platform::PostMessage(m_hwnd, WM_CLOSE, result, 0);
    }
}

void WindowImplBase::Minimize() {
    if (m_host && m_visible) {
        // m_visible stays true. This flag alone stops WM_PAINT from presenting until ShowWindow
        // clears it.
        m_minimized = true;
        m_paintManager.OnActivate(false);
        m_host->Minimize();
    }
}

bool WindowImplBase::SetWindowPos(int x, int y, int cx, int cy, UINT flags) {
    if (m_hwnd == nullptr) {
        return false;
    }
    // The move is applied before the size, because the new right and bottom are counted from the
    // moved corner. With SWP_NOSIZE, moving {10, 10, 110, 60} to (30, 40) gives {30, 40, 130, 90}.
    Rect next = m_windowRect;
    if ((flags & SWP_NOMOVE) == 0) {
        next = next.Offset(x - next.left, y - next.top);
    }
    if ((flags & SWP_NOSIZE) == 0) {
        next.right = next.left + std::max(0, cx);
        next.bottom = next.top + std::max(0, cy);
    }
    // An unchanged rectangle causes no layout, host call or repaint, though the show and hide
    // flags below still apply.
    if (next != m_windowRect) {
        m_windowRect = next;
        m_paintManager.SetClientSize({next.Width(), next.Height()});
        if (m_host) {
            m_host->SetGeometry(m_windowRect);
        }
        RequestPaint();
    }
    if ((flags & SWP_SHOWWINDOW) != 0) {
        ShowWindow(true);
    } else if ((flags & SWP_HIDEWINDOW) != 0) {
        ShowWindow(false);
    }
    return true;
}

void WindowImplBase::EnableWindow(bool enable) {
    m_enabled = enable;
    m_paintManager.SetInputEnabled(enable);
}

void WindowImplBase::SinkMoved(Point topLeft) {
    // Only the stored rectangle changes. Unlike SetWindowPos, this does not call the host or
    // repaint, and the size stays the same.
    m_windowRect = m_windowRect.Offset(topLeft.x - m_windowRect.left, topLeft.y - m_windowRect.top);
}

bool WindowImplBase::StartTimer(uint32_t id, uint32_t elapseMs) {
    return m_hwnd != nullptr && platform::SetTimer(m_hwnd, id, elapseMs, nullptr) != 0;
}

void WindowImplBase::StopTimer(uint32_t id) {
    if (m_hwnd != nullptr) {
        platform::KillTimer(m_hwnd, id);
    }
}

void WindowImplBase::RequestPaint() {
    // Several requests before the next WM_PAINT become one message. The flag is set only if
    // posting worked, so a failed request can be repeated.
    if (!m_paintPending && m_hwnd != nullptr && platform::PostMessage(m_hwnd, WM_PAINT, 0, 0)) {
        m_paintPending = true;
    }
}

void WindowImplBase::BeginCaptionDrag(Point pt) {
    if (m_host) {
        m_host->BeginDrag(pt);
    }
}

void WindowImplBase::SetCursor(Cursor cursor) {
    if (m_host) {
        m_host->SetCursor(cursor);
    }
}

void WindowImplBase::ImeFocus(bool on, const Rect& caret) {
    if (m_host) {
        m_host->ImeFocus(on, caret);
    }
}

void WindowImplBase::CopyToClipboard(std::u16string_view text) {
    if (m_host) {
        m_host->SetClipboardText(text);
    }
}

void WindowImplBase::RequestPaste() {
    if (m_host) {
        m_host->RequestClipboardText();
    }
}

Frame WindowImplBase::Snapshot(bool withShadow) {
    // Renders straight from the paint manager, so it needs neither a host nor a visible window.
    return withShadow ? Frame::RenderWithShadow(m_paintManager) : Frame::Render(m_paintManager);
}

bool WindowImplBase::SavePng(const std::string& path, bool withShadow) {
    return Snapshot(withShadow).WritePng(path);
}

bool WindowImplBase::SimulateHover(std::u16string_view controlName) {
    Control* control = m_paintManager.FindControl(controlName);
    if (control == nullptr || !control->IsShown() || !control->IsEnabled()) {
        return false;
    }
    // Aims at the middle of the control: edges 10 and 50 give 30. A true result means the input
    // was posted, not that it has been handled yet.
    const Rect& r = control->GetPos();
    SimulateMoveTo({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return true;
}

bool WindowImplBase::SimulateClick(std::u16string_view controlName) {
    Control* control = m_paintManager.FindControl(controlName);
    if (control == nullptr || !control->IsShown() || !control->IsEnabled()) {
        return false;
    }
    const Rect& r = control->GetPos();
    SimulateClickAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return true;
}

void WindowImplBase::SimulateClickAt(Point client) {
    // The move is queued ahead of the press, so the paint manager knows the pointer position
    // before the button goes down.
    SimulateMoveTo(client);
    platform::PostMessage(m_hwnd, WM_LBUTTONDOWN, 0, PointParam(client));
    platform::PostMessage(m_hwnd, WM_LBUTTONUP, 0, PointParam(client));
}

void WindowImplBase::SimulateMoveTo(Point client) {
    platform::PostMessage(m_hwnd, WM_MOUSEMOVE, 0, PointParam(client));
}

void WindowImplBase::SimulateKey(uint32_t virtualKey, uint32_t modifiers) {
    platform::PostMessage(m_hwnd, WM_KEYDOWN, virtualKey, static_cast<LPARAM>(modifiers));
}

void WindowImplBase::SimulateText(std::u16string_view text) {
    for (char16_t unit : text) {
        // Sent one UTF-16 unit at a time; the WM_CHAR case joins surrogate pairs again.
        platform::PostMessage(m_hwnd, WM_CHAR, unit, 0);
    }
}

bool WindowImplBase::IsOffscreen() const {
    // A window without a host counts as off-screen.
    return !m_host || m_host->IsOffscreen();
}

uint64_t WindowImplBase::NativeId() const {
    return m_host ? m_host->NativeId() : 0;
}

void PumpPendingMessages() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, platform::PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The quit message was taken from the queue, so it is posted again for the outer loop.
            // Returning at once keeps this loop from fetching it over and over.
            platform::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        platform::DispatchMessage(&msg);
    }
}

bool PumpMessagesUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A thread timer wakes the wait so the deadline is seen even when nothing else happens.
    platform::UINT_PTR guard = platform::SetTimer(nullptr, 0, 20, nullptr);
    bool ok = true;
    platform::MSG msg;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
            break;
        }
        // Blocks until a message comes. The 20 ms timer limits how long an idle wait can overrun
        // the deadline.
        if (platform::GetMessage(&msg) == 0) {
            platform::PostQuitMessage(static_cast<int>(msg.wParam));
            // The message handled just before the quit may have met the condition, so it is tested
            // a last time.
            ok = done();
            break;
        }
        platform::DispatchMessage(&msg);
    }
    platform::KillTimer(nullptr, guard);
    return ok;
}

}  // namespace toolkit
