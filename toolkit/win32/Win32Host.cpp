// The Win32 back end: one borderless top-level window per toolkit window, drawn
// from a premultiplied DIB the toolkit paints into. Its input is turned into the
// toolkit window's messages (as the X11 host does), with the toolkit's modifier
// bits in a key's lParam where the system would put its repeat count.

#include <algorithm>
#include <cmath>
#include <string>

#include "toolkit/Host.h"
#include "toolkit/Resource.h"
#include "toolkit/WindowImplBase.h"
#include "toolkit/win32/GdiCanvas.h"
// clang-format off
#include "platform/win32/WinApi.h"
#include <dwmapi.h>
#include <imm.h>
// clang-format on

namespace toolkit {

namespace {

// Shows one borderless window for each toolkit window and turns the system's messages into the
// toolkit's. HostProc finds the Win32Host kept in the window's user data and gives it the message;
// Handle translates it and Send passes it to the sink's window. In the other direction SetGeometry
// sizes the DIB, Present fetches the manager's damage, Paint draws it and Blit copies it to the
// screen. m_client and m_margin are in layout units while the buffer is in pixels, with m_scale
// between them. Present draws nothing until SetGeometry has made a buffer.
constexpr wchar_t kClassName[] = L"VkToolkitWindow";

// wchar_t is 16 bits wide on Windows, so the text needs no conversion. The pointer lives only as
// long as the string passed in, which must therefore be a named variable that outlasts the call
// using it.
const wchar_t* W(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// GetKeyState sets the high bit while a key is down. It answers for the moment of the message
// being handled, so a modifier released just after a key press still counts for that press.
uint32_t Modifiers() {
    uint32_t m = 0;
    if ((::GetKeyState(VK_SHIFT) & 0x8000) != 0) {
        m |= kModShift;
    }
    if ((::GetKeyState(VK_CONTROL) & 0x8000) != 0) {
        m |= kModControl;
    }
    if ((::GetKeyState(VK_MENU) & 0x8000) != 0) {
        m |= kModAlt;
    }
    return m;
}

// The keys the controls act on; the toolkit's codes are the system's.
bool KnownKey(WPARAM key) {
    // Letter and digit keys have the codes of 'A' to 'Z' and '0' to '9', so plain comparisons
    // cover them. A key refused here goes on to DefWindowProcW, which is how Alt+F4 still becomes
    // WM_CLOSE.
    switch (key) {
        case VK_BACK:
        case VK_TAB:
        case VK_RETURN:
        case VK_ESCAPE:
        case VK_SPACE:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_DELETE:
            return true;
        default:
            return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
    }
}

// The screen's pixels per layout unit: its DPI over 96. The process says it draws
// for the DPI itself, so the system neither stretches nor blurs its windows.
double SystemScale() {
    // Zero means not measured yet; the first call fixes the scale for the whole run. The awareness
    // call has to come before the DPI is read, or the system would report 96 whatever the screen
    // is.
    static double scale = 0;
    if (scale == 0) {
        ::SetProcessDPIAware();
        HDC screen = ::GetDC(nullptr);
        int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen != nullptr) {
            ::ReleaseDC(nullptr, screen);
        }
        // 144 DPI gives 1.5 and 120 gives 1.25. Anything under 96 counts as 1.0, so a layout unit
        // is never smaller than one pixel.
        scale = dpi >= 96 ? dpi / 96.0 : 1.0;
    }
    return scale;
}

// A failed query counts as no composition, which leads to a plain window without a shadow.
bool CompositionEnabled() {
    BOOL enabled = FALSE;
    return SUCCEEDED(::DwmIsCompositionEnabled(&enabled)) && enabled != FALSE;
}

::LRESULT CALLBACK HostProc(::HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

bool RegisterHostClass() {
    // Set only on success, so a failed registration is tried again for the next window. A class
    // that already exists counts as registered.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = HostProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = nullptr;  // set per control (WM_SETCURSOR)
        wc.lpszClassName = kClassName;
        registered = ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }
    return registered;
}

class Win32Host : public Host {
public:
    Win32Host(HostSink& sink, std::u16string_view title, platform::HWND owner, bool wantsShadow);
    ~Win32Host() override;
    bool Valid() const { return m_hwnd != nullptr; }
    // The window's handle, from its first message on (before CreateWindowExW returns).
    void Attach(::HWND hwnd) { m_hwnd = hwnd; }

    void SetGeometry(const Rect& screen) override;
    void Show(bool show) override;
    void Minimize() override;
    void Present() override;
    void SetTitle(std::u16string_view title) override;
    void SetCursor(toolkit::Cursor cursor) override;
    void ImeFocus(bool on, const Rect& caret) override;
    void SetClipboardText(std::u16string_view text) override;
    void RequestClipboardText() override;
    void BeginDrag(Point) override;
    Rect Screen() const override;
    uint64_t NativeId() const override { return reinterpret_cast<uint64_t>(m_hwnd); }
    bool IsOffscreen() const override { return false; }

    ::LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

private:
    // The sink's window is asked for at every message; while there is none, the message is
    // dropped.
    void Send(UINT message, WPARAM wParam, LPARAM lParam) {
        if (platform::HWND target = m_sink.SinkWindow()) {
            platform::SendMessage(target, message, wParam, lParam);
        }
    }
    // A point of the window's pixels in the layout's units, relative to the client area.
    LPARAM ToClient(LPARAM lParam) const {
        // The casts to short keep the sign, because a point can lie left of or above the window.
        // With scale 1.5 and a left margin of 10, pixel 31 becomes floor(20.67) - 10 = 10. Floor,
        // unlike truncation, puts pixel -1 at unit -1 and not at 0, so it stays outside.
        int x = static_cast<int>(std::floor(static_cast<short>(LOWORD(lParam)) / m_scale)) - m_margin.left;
        int y = static_cast<int>(std::floor(static_cast<short>(HIWORD(lParam)) / m_scale)) - m_margin.top;
        return MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y)));
    }
    // Layout units to the screen's pixels: edges rounded outwards.
    Rect ToPixels(const Rect& r) const {
        // At scale 1.25 the span 1 to 3 becomes floor(1.25) = 1 to ceil(3.75) = 4. Neighbouring
        // areas may share a pixel this way, but no damaged pixel is left out.
        return {static_cast<int>(std::floor(r.left * m_scale)), static_cast<int>(std::floor(r.top * m_scale)),
                static_cast<int>(std::ceil(r.right * m_scale)),
                static_cast<int>(std::ceil(r.bottom * m_scale))};
    }
    void MakeBuffer();
    void Paint(const Rect* area);
    void Blit(const Rect& area);

    // Not owned; it must outlive the host, whose message handling and painting both go through it.
    HostSink& m_sink;
    ::HWND m_hwnd = nullptr;
    HDC m_memory = nullptr;
    // The bitmap the memory DC was created with, put back before the DC is deleted.
    HGDIOBJ m_oldBitmap = nullptr;
    // Owned here, and its bitmap stays selected into m_memory while it is in use.
    NativeImage* m_buffer = nullptr;
    Rect m_client;  // in layout units, as the screen's pixels divided by the scale
    Rect m_margin;  // the shadow's, where the window is layered
    double m_scale = SystemScale();
    bool m_layered = false;
    bool m_bufferWhole = true;  // the next frame paints the whole window
    // True while a leave notice is on order. The system delivers one notice per request, so
    // WM_MOUSELEAVE clears this and the next move asks again.
    bool m_tracking = false;
    toolkit::Cursor m_cursor = toolkit::Cursor::Arrow;
};

// Every early return leaves m_hwnd null, which Valid reports and CreateNativeHost turns into a
// null host. Whether the window is layered is settled here for its whole life.
Win32Host::Win32Host(HostSink& sink, std::u16string_view title, platform::HWND owner, bool wantsShadow)
    : m_sink(sink) {
    if (!RegisterHostClass()) {
        return;
    }
    // The shadow is per-pixel alpha: without composition its margin would show black.
    m_layered = wantsShadow && ShadowInitialized() && CompositionEnabled();
    // Otherwise the margin stays empty, and the geometry code works unchanged for both kinds of
    // window.
    if (m_layered) {
        m_margin = sink.SinkManager().Shadow().corner;
    }
    ::HWND ownerHwnd = nullptr;
    // An owned window stays above its owner and gets no taskbar button of its own; one without an
    // owner is given WS_EX_APPWINDOW below so that it does have one.
    if (WindowImplBase* ownerWindow = WindowImplBase::FromHandle(owner)) {
        ownerHwnd = reinterpret_cast<::HWND>(ownerWindow->NativeId());
    }
    // A view need not end in a null character, which CreateWindowExW relies on, so the title is
    // copied into a string first.
    std::u16string caption(title);
    // A popup with the system menu's minimise box: the taskbar minimises and restores it.
    m_hwnd = ::CreateWindowExW((m_layered ? WS_EX_LAYERED : 0) | (ownerHwnd ? 0 : WS_EX_APPWINDOW),
                               kClassName, W(caption), WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU, 0, 0, 1, 1,
                               ownerHwnd, nullptr, ::GetModuleHandleW(nullptr), this);
    if (m_hwnd == nullptr) {
        return;
    }
    m_memory = ::CreateCompatibleDC(nullptr);
}

Win32Host::~Win32Host() {
    // The user data is cleared before DestroyWindow, whose messages then go to DefWindowProcW and
    // not into a host that is being destroyed.
    if (m_hwnd != nullptr) {
        ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(m_hwnd);
    }
    // The DC must let go of the buffer's bitmap before the buffer is destroyed, because GDI does
    // not delete a bitmap that is still selected.
    if (m_memory != nullptr) {
        if (m_oldBitmap != nullptr) {
            ::SelectObject(m_memory, m_oldBitmap);
        }
        ::DeleteDC(m_memory);
    }
    DestroyNativeImage(m_buffer);
}

void Win32Host::MakeBuffer() {
    // Measured from 0,0, so the pixel size depends on the layout size alone and not on where the
    // window stands. At scale 1.25 a total width of 101 units gives ceil(126.25) = 127 pixels.
    Rect whole = ToPixels({0, 0, m_client.Width() + m_margin.left + m_margin.right,
                           m_client.Height() + m_margin.top + m_margin.bottom});
    NativeImage* made = CreateNativeImage(std::max(1, whole.Width()), std::max(1, whole.Height()));
    // The previous buffer, if there is one, stays selected and in use when the new one cannot be
    // made.
    if (made == nullptr) {
        return;
    }
    // The new bitmap is selected before the old one is destroyed, since that is what releases the
    // old one from the DC.
    HGDIOBJ previous = ::SelectObject(m_memory, made->bitmap);
    // Only the first selection hands back the DC's own bitmap; later ones return an earlier
    // buffer's, which must not be kept.
    if (m_oldBitmap == nullptr) {
        m_oldBitmap = previous;
    }
    DestroyNativeImage(m_buffer);
    m_buffer = made;
    m_bufferWhole = true;
}

void Win32Host::SetGeometry(const Rect& screen) {
    // Compared before m_client is overwritten. A pure move keeps the buffer and the frame in it.
    bool resized = screen.Width() != m_client.Width() || screen.Height() != m_client.Height() || !m_buffer;
    m_client = screen;
    if (resized) {
        MakeBuffer();
    }
    // The position comes from this rectangle, but the size from the buffer, because rounding on
    // the screen depends on the position. At scale 1.25, 2 units starting at 3 span pixels 3 to 7,
    // which is 4 wide, while the buffer for 2 units is 3 wide.
    Rect window = ToPixels({m_client.left - m_margin.left, m_client.top - m_margin.top,
                            m_client.right + m_margin.right, m_client.bottom + m_margin.bottom});
    ::SetWindowPos(m_hwnd, nullptr, window.left, window.top, m_buffer ? m_buffer->width : window.Width(),
                   m_buffer ? m_buffer->height : window.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Host::Show(bool show) {
    ::ShowWindow(m_hwnd, show ? SW_SHOW : SW_HIDE);
    if (show) {
        ::SetForegroundWindow(m_hwnd);
    }
}

void Win32Host::Minimize() {
    ::ShowWindow(m_hwnd, SW_MINIMIZE);
}

// Paints the damaged area (or everything) into the buffer.
void Win32Host::Paint(const Rect* area) {
    Manager& manager = m_sink.SinkManager();
    GdiCanvas canvas(*m_buffer, m_scale);
    if (area == nullptr) {
        // Zero is transparent in premultiplied pixels. Without the clearing, translucent parts
        // would blend over the last frame and grow denser each time.
        std::fill(m_buffer->bits, m_buffer->bits + static_cast<size_t>(m_buffer->width) * m_buffer->height,
                  0u);
        // Painted before the translation, because the shadow starts at the window's corner and not
        // at the client area's.
        if (m_margin != Rect{}) {
            manager.PaintShadow(canvas, {m_client.Width(), m_client.Height()});
        }
        canvas.Translate({m_margin.left, m_margin.top});
        manager.Paint(canvas);
        return;
    }
    // Translated first, so that the clip and the painting both take the area in client units.
    canvas.Translate({m_margin.left, m_margin.top});
    canvas.PushClip(*area);
    // The clip comes back in the buffer's pixels, with scale and margin applied, so it can index
    // the rows directly.
    const Rect& clear = canvas.DeviceClip();
    for (int y = clear.top; y < clear.bottom; ++y) {
        uint32_t* row = m_buffer->bits + static_cast<ptrdiff_t>(y) * m_buffer->width;
        std::fill(row + clear.left, row + clear.right, 0u);
    }
    manager.Paint(canvas, *area);
    canvas.PopClip();
}

void Win32Host::Blit(const Rect& area) {
    // A layered window takes its whole picture at once, so the area is ignored. The null position
    // leaves the window where it is.
    if (m_layered) {
        POINT source{0, 0};
        SIZE size{m_buffer->width, m_buffer->height};
        // The constant alpha of 255 changes nothing, which leaves each pixel's own alpha to
        // decide. AC_SRC_ALPHA expects premultiplied colours, as the buffer holds them.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        ::UpdateLayeredWindow(m_hwnd, nullptr, nullptr, &size, m_memory, &source, 0, &blend, ULW_ALPHA);
        return;
    }
    HDC dc = ::GetDC(m_hwnd);
    ::BitBlt(dc, area.left, area.top, area.Width(), area.Height(), m_memory, area.left, area.top, SRCCOPY);
    ::ReleaseDC(m_hwnd, dc);
}

void Win32Host::Present() {
    if (m_buffer == nullptr) {
        return;
    }
    Manager& manager = m_sink.SinkManager();
    Rect area = manager.TakeDamage();
    Rect whole{0, 0, m_client.Width(), m_client.Height()};
    // Damage equal to the client area takes the full path as well, which clears and redraws the
    // margin with its shadow.
    if (!m_bufferWhole && area != whole) {
        if (area.IsEmpty()) {
            return;
        }
        // Only the damaged area is drawn and sent; the buffer keeps the rest of the last frame.
        Paint(&area);
        // Damage may reach past the client area; the intersection keeps the copy within the
        // buffer.
        Blit(ToPixels(area.Offset(m_margin.left, m_margin.top))
                 .Intersect({0, 0, m_buffer->width, m_buffer->height}));
        return;
    }
    // Cleared before painting, so a request for a whole frame made during the paint survives for
    // the next one.
    m_bufferWhole = false;
    Paint(nullptr);
    Blit({0, 0, m_buffer->width, m_buffer->height});
}

void Win32Host::SetTitle(std::u16string_view title) {
    std::u16string text(title);
    ::SetWindowTextW(m_hwnd, W(text));
}

void Win32Host::SetCursor(toolkit::Cursor cursor) {
    // Kept for WM_SETCURSOR, since the window class has no cursor of its own and the system asks
    // again as the pointer moves.
    m_cursor = cursor;
    const wchar_t* id = cursor == toolkit::Cursor::Hand    ? MAKEINTRESOURCEW(32649)   // IDC_HAND
                        : cursor == toolkit::Cursor::IBeam ? MAKEINTRESOURCEW(32513)   // IDC_IBEAM
                                                           : MAKEINTRESOURCEW(32512);  // IDC_ARROW
    ::SetCursor(::LoadCursorW(nullptr, id));
}

void Win32Host::ImeFocus(bool on, const Rect& caret) {
    HIMC context = ::ImmGetContext(m_hwnd);
    if (context == nullptr) {
        return;
    }
    if (on) {
        // The composition window opens at the caret, not at the window's corner.
        COMPOSITIONFORM form{};
        form.dwStyle = CFS_POINT;
        // The caret comes in client units; the margin and the scale turn it into the window's
        // pixels. The candidate list is placed at its bottom edge, so that it does not cover the
        // line being typed.
        Rect at = ToPixels(caret.Offset(m_margin.left, m_margin.top));
        form.ptCurrentPos = {at.left, at.top};
        ::ImmSetCompositionWindow(context, &form);
        CANDIDATEFORM candidate{};
        candidate.dwStyle = CFS_CANDIDATEPOS;
        candidate.ptCurrentPos = {at.left, at.bottom};
        ::ImmSetCandidateWindow(context, &candidate);
    }
    ::ImmReleaseContext(m_hwnd, context);
}

void Win32Host::SetClipboardText(std::u16string_view text) {
    // Fails while another program holds the clipboard open; the text is then dropped and the old
    // contents stay.
    if (!::OpenClipboard(m_hwnd)) {
        return;
    }
    ::EmptyClipboard();
    // One unit more for the terminating null: three characters take (3 + 1) * 2 = 8 bytes.
    size_t bytes = (text.size() + 1) * sizeof(char16_t);
    if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (auto* data = static_cast<char16_t*>(::GlobalLock(memory))) {
            std::copy(text.begin(), text.end(), data);
            data[text.size()] = u'\0';
            ::GlobalUnlock(memory);
            // On success the system owns the memory and it must not be freed here; only a refused
            // block is still ours.
            if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
                ::GlobalFree(memory);
            }
        } else {
            ::GlobalFree(memory);
        }
    }
    ::CloseClipboard();
}

void Win32Host::RequestClipboardText() {
    std::u16string text;
    if (::OpenClipboard(m_hwnd)) {
        if (HANDLE memory = ::GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* data = static_cast<const char16_t*>(::GlobalLock(memory))) {
                // The block may be larger than its text, and another program may have left out the
                // null, so the search stops at the block's end.
                size_t limit = ::GlobalSize(memory) / sizeof(char16_t);
                text.assign(data, std::find(data, data + limit, u'\0'));
                ::GlobalUnlock(memory);
            }
        }
        ::CloseClipboard();
    }
    // Called after the clipboard is closed, so the receiver can open it itself. It is called with
    // empty text too, when there was nothing to read.
    m_sink.SinkManager().OnPaste(text);
}

void Win32Host::BeginDrag(Point) {
    // The system's own move loop follows the pointer until it is released.
    ::ReleaseCapture();
    ::SendMessageW(m_hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

Rect Win32Host::Screen() const {
    // The work area: a centred window stays clear of the taskbar.
    RECT work{};
    HMONITOR monitor = ::MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // The window's monitor is asked first, then the primary work area, and last the full screen
    // size.
    if (monitor != nullptr && ::GetMonitorInfoW(monitor, &info)) {
        work = info.rcWork;
    } else if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        work = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    }
    // At scale 1.5 a work area 1920 pixels wide becomes 1280 units.
    auto units = [this](LONG v) { return static_cast<int>(std::lround(v / m_scale)); };
    return {units(work.left), units(work.top), units(work.right), units(work.bottom)};
}

::LRESULT Win32Host::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            ::BeginPaint(m_hwnd, &ps);  // validates, or the system would ask again forever
            ::EndPaint(m_hwnd, &ps);
            // A layered window needs no repainting here, since the system keeps the picture given
            // to UpdateLayeredWindow.
            if (!m_layered && m_buffer != nullptr) {
                if (m_bufferWhole) {
                    Present();
                } else {
                    // Uncovered parts come straight from the buffer, without painting the controls
                    // again.
                    Blit({ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom});
                }
            }
            return 0;
        }
        // Claims the background is erased, so that nothing flashes before the buffer is copied.
        case WM_ERASEBKGND:
            return 1;
        case WM_SIZE:
            if (wParam == SIZE_RESTORED && m_buffer != nullptr) {
                // Back from the taskbar: the whole frame again.
                m_bufferWhole = true;
                Present();
            }
            return 0;
        case WM_MOVE: {
            RECT r;
            ::GetWindowRect(m_hwnd, &r);
            // The system reports the outer corner, shadow included. With scale 1.5, a window at
            // pixel 150 and a margin of 10 puts the client area at 100 + 10 = 110.
            Point topLeft{static_cast<int>(std::lround(r.left / m_scale)) + m_margin.left,
                          static_cast<int>(std::lround(r.top / m_scale)) + m_margin.top};
            // A minimised window is parked far off the screen, and that position must not replace
            // the real one. A move that rounds to the position already held is not reported.
            if (!::IsIconic(m_hwnd) && (topLeft.x != m_client.left || topLeft.y != m_client.top)) {
                m_client = m_client.Offset(topLeft.x - m_client.left, topLeft.y - m_client.top);
                m_sink.SinkMoved(topLeft);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (!m_tracking) {
                TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, m_hwnd, 0};
                m_tracking = ::TrackMouseEvent(&track) != FALSE;
            }
            Send(WM_MOUSEMOVE, 0, ToClient(lParam));
            return 0;
        case WM_MOUSELEAVE:
            m_tracking = false;
            Send(WM_MOUSELEAVE, 0, 0);
            return 0;
        case WM_LBUTTONDOWN:
            // A move goes first, so the toolkit knows what lies under the pointer even when the
            // press comes without any motion before it.
            Send(WM_MOUSEMOVE, 0, ToClient(lParam));
            Send(WM_LBUTTONDOWN, 0, ToClient(lParam));
            return 0;
        case WM_LBUTTONUP:
            Send(WM_LBUTTONUP, 0, ToClient(lParam));
            return 0;
        case WM_SETCURSOR:
            // Outside the client area the system chooses the cursor itself.
            if (LOWORD(lParam) == HTCLIENT) {
                SetCursor(m_cursor);
                return TRUE;
            }
            break;
        case WM_KEYDOWN:
        // With Alt held the system sends WM_SYSKEYDOWN; the toolkit gets an ordinary WM_KEYDOWN
        // with kModAlt set.
        case WM_SYSKEYDOWN:
            if (KnownKey(wParam)) {
                Send(WM_KEYDOWN, wParam, static_cast<LPARAM>(Modifiers()));
                return 0;
            }
            break;
        case WM_CHAR:
            // Enter, Tab and Backspace also arrive here as control characters, but they have been
            // sent as keys already.
            if (wParam >= 0x20 && wParam != 0x7f && (Modifiers() & (kModControl | kModAlt)) == 0) {
                Send(WM_CHAR, wParam, 0);
            }
            return 0;
        case WM_ACTIVATE:
            Send(WM_ACTIVATE, LOWORD(wParam) != WA_INACTIVE ? 1 : 0, 0);
            return 0;
        case WM_CLOSE:
            // Closed from outside (Alt+F4, the taskbar): the system menu's Close.
            if (platform::HWND target = m_sink.SinkWindow()) {
                // DefWindowProcW would destroy the window at once; posting leaves the closing to
                // the toolkit window.
                platform::PostMessage(target, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(m_hwnd, message, wParam, lParam);
}

::LRESULT CALLBACK HostProc(::HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // CreateWindowExW sends messages before it returns, so the host learns its handle here.
    // Messages that come even earlier find no user data and take the default path below.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<Win32Host*>(create->lpCreateParams)->Attach(hwnd);
    }
    auto* host = reinterpret_cast<Win32Host*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (host == nullptr || message == WM_NCCREATE) {
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return host->Handle(message, wParam, lParam);
}

// Whether the system can make a top-level window: Wine without a display cannot.
bool CanMakeWindows() {
    // -1 means not tried yet. The probe uses a class the system provides, so it works before
    // RegisterHostClass has run, and its answer holds for the rest of the run.
    static int answer = -1;
    if (answer < 0) {
        ::HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                         ::GetModuleHandleW(nullptr), nullptr);
        answer = probe != nullptr ? 1 : 0;
        if (probe != nullptr) {
            ::DestroyWindow(probe);
        }
    }
    return answer == 1;
}

}  // namespace

bool NativeWindowsAvailable() {
    return CanMakeWindows();
}

// There is no shared connection to close: each host frees its own window, DC and buffer.
void ShutdownBackends() {}

// GDI collects drawing calls in batches; this makes the calling thread's pending ones take effect.
void SyncDisplay() {
    ::GdiFlush();
}

std::unique_ptr<Host> CreateNativeHost(HostSink& sink, std::u16string_view, std::u16string_view title,
                                       platform::HWND owner, bool wantsShadow) {
    // A host that got no window is destroyed on return, and the caller receives null.
    auto host = std::make_unique<Win32Host>(sink, title, owner, wantsShadow);
    if (!host->Valid()) {
        return nullptr;
    }
    return host;
}

std::span<const uint8_t> NativeResource(std::u16string_view type, int id) {
    std::u16string name(type);
    HMODULE module = ::GetModuleHandleW(nullptr);
    // The id serves as the resource's name and the string as its type.
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), W(name));
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = ::LoadResource(module, found);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        return {};
    }
    // Mapped with the executable for the whole run.
    return {static_cast<const uint8_t*>(bytes), ::SizeofResource(module, found)};
}

}  // namespace toolkit
