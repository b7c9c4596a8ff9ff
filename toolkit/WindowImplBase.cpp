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

class WindowRegistry {
public:
    void Add(HWND hwnd, WindowImplBase* window) { entries_.push_back({hwnd, window}); }
    void erase(HWND hwnd) {
        std::erase_if(entries_, [hwnd](const Registered& r) { return r.hwnd == hwnd; });
    }
    WindowImplBase* Find(HWND hwnd) const {
        for (const auto& r : entries_) {
            if (r.hwnd == hwnd) {
                return r.window;
            }
        }
        return nullptr;
    }
    const std::vector<Registered>& Entries() const { return entries_; }

private:
    std::vector<Registered> entries_;
};

WindowRegistry& Registry() {
    static WindowRegistry registry;
    return registry;
}

void Trace(const std::u16string& text) {
    platform::OutputDebugString(u"[toolkit] " + text + u"\n");
}

}  // namespace

LPARAM PointParam(Point pt) {
    auto x = static_cast<uint16_t>(static_cast<int16_t>(pt.x));
    auto y = static_cast<uint16_t>(static_cast<int16_t>(pt.y));
    return static_cast<LPARAM>(static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16));
}

Point ParamPoint(LPARAM lParam) {
    auto v = static_cast<uint32_t>(lParam);
    return {static_cast<int16_t>(v & 0xffff), static_cast<int16_t>(v >> 16)};
}

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
    if (hwnd_ != nullptr) {
        // Destroyed while its window lives (a window object on the stack going
        // out of scope): the window goes too, without calling back into us.
        HWND hwnd = hwnd_;
        Registry().erase(hwnd);
        hwnd_ = nullptr;
        host_.reset();
        platform::DestroyWindow(hwnd);
    }
}

WindowImplBase* WindowImplBase::FromHandle(HWND hwnd) {
    return hwnd != nullptr ? Registry().Find(hwnd) : nullptr;
}

WindowImplBase* WindowImplBase::FindWindowByClass(std::u16string_view className) {
    const auto& entries = Registry().Entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->window->GetWindowClassName() == className) {
            return it->window;
        }
    }
    return nullptr;
}

HWND WindowImplBase::Create(HWND parent, std::u16string_view caption, DWORD style, DWORD exStyle, int x,
                            int y, int cx, int cy) {
    if (hwnd_ != nullptr) {
        return hwnd_;
    }
    createRect_ = {x, y, x + cx, y + cy};
    caption_ = caption;
    HWND hwnd = platform::CreateWindowEx(this, exStyle, caption, style & ~WS_VISIBLE, parent);
    if (hwnd != nullptr && (style & WS_VISIBLE) != 0) {
        ShowWindow(true);
    }
    return hwnd;
}

bool WindowImplBase::OnCreate() {
    ResourceArchive archive = GetResourceArchive();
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
    if (!BuildWindow(xml, paintManager_, &error)) {
        Trace(file + u": " + error);
        return false;
    }
    Size size{createRect_.Width(), createRect_.Height()};
    if (size.cx <= 0 || size.cy <= 0) {
        size = paintManager_.GetInitSize();
    }
    windowRect_ = {createRect_.left, createRect_.top, createRect_.left + size.cx, createRect_.top + size.cy};
    paintManager_.SetClientSize(size);
    Backend backend = GetBackend();
    if (backend == Backend::X11) {
        host_ = CreateX11Host(*this, GetWindowClassName(), caption_, platform::GetParent(hwnd_),
                              paintManager_.Shadow().Enabled());
        if (!host_) {
            Trace(u"no X11 window; drawing off-screen");
        }
    }
    if (!host_) {
        host_ = CreateOffscreenHost(*this);
    }
    host_->SetGeometry(windowRect_);
    InitWindow();
    return true;
}

LRESULT WindowImplBase::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            hwnd_ = hwnd;
            Registry().Add(hwnd, this);
            if (!OnCreate()) {
                return -1;
            }
            return 0;
        case WM_NCDESTROY: {
            Registry().erase(hwnd);
            host_.reset();
            hwnd_ = nullptr;
            visible_ = false;
            // Last use of this object: a derived window may delete itself here.
            OnFinalMessage(hwnd);
            return 0;
        }
        default:
            break;
    }
    bool handled = false;
    LRESULT filtered = MessageFilter(message, wParam, lParam, handled);
    if (handled) {
        return filtered;
    }
    switch (message) {
        case WM_CLOSE:
            platform::DestroyWindow(hwnd);
            return 0;
        case WM_PAINT:
            paintPending_ = false;
            if (host_ && visible_ && !minimized_) {
                host_->Present();
                ++framesPresented_;
            }
            return 0;
        case WM_MOUSEMOVE:
            paintManager_.OnMouseMove(ParamPoint(lParam));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            paintManager_.OnButtonDown(ParamPoint(lParam));
            return 0;
        case WM_LBUTTONUP:
            paintManager_.OnButtonUp(ParamPoint(lParam));
            return 0;
        case WM_MOUSELEAVE:
            paintManager_.OnMouseLeave();
            return 0;
        case WM_KEYDOWN:
            paintManager_.OnKeyDown(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
            return 0;
        case WM_CHAR: {
            auto unit = static_cast<char16_t>(wParam);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                highSurrogate_ = unit;
                return 0;
            }
            std::u16string text;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (highSurrogate_ == 0) {
                    return 0;
                }
                text.push_back(highSurrogate_);
            }
            highSurrogate_ = 0;
            text.push_back(unit);
            paintManager_.OnChar(text);
            return 0;
        }
        case WM_ACTIVATE:
            paintManager_.OnActivate(wParam != 0);
            return 0;
        case WM_TIMER:
            if (paintManager_.OnTimer(static_cast<uint32_t>(wParam))) {
                return 0;
            }
            break;
        case WM_SYSCOMMAND:
            switch (wParam & 0xFFF0) {
                case SC_MINIMIZE:
                    Minimize();
                    return 0;
                case SC_RESTORE:
                    ShowWindow(SW_RESTORE);
                    return 0;
                case SC_CLOSE:
                    // A window with a cancel button closes as that button does.
                    if (!paintManager_.PressCancelButton()) {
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
    if (msg.type == u"click" && msg.sender != nullptr && msg.sender->GetName() == u"btn_min") {
        Minimize();
    }
}

void WindowImplBase::OnFinalMessage(HWND) {}

void WindowImplBase::CenterWindow() {
    if (!host_) {
        return;
    }
    Rect screen = host_->Screen();
    Rect area = screen;
    if (WindowImplBase* owner = FromHandle(platform::GetParent(hwnd_))) {
        if (owner->IsVisible() && !owner->IsMinimized()) {
            area = owner->GetWindowRect();
        }
    }
    int w = windowRect_.Width();
    int h = windowRect_.Height();
    int x = area.left + (area.Width() - w) / 2;
    int y = area.top + (area.Height() - h) / 2;
    // Kept on the screen.
    x = std::max(screen.left, std::min(x, screen.right - w));
    y = std::max(screen.top, std::min(y, screen.bottom - h));
    SetWindowPos(x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WindowImplBase::ShowWindow(bool show, bool) {
    if (!host_) {
        return;
    }
    minimized_ = false;
    if (visible_ == show) {
        if (show) {
            host_->Show(true);
        }
        return;
    }
    visible_ = show;
    host_->Show(show);
    if (show) {
        RequestPaint();
    } else {
        paintManager_.OnMouseLeave();
    }
}

void WindowImplBase::ShowWindow(int command) {
    switch (command) {
        case SW_HIDE:
            ShowWindow(false);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            if (!visible_) {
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
    HWND hwnd = hwnd_;
    if (hwnd == nullptr) {
        return 0;
    }
    HWND ownerHandle = platform::GetParent(hwnd);
    if (WindowImplBase* owner = FromHandle(ownerHandle)) {
        owner->EnableWindow(false);
    }
    ShowWindow(true);
    UINT_PTR result = platform::RunModalLoop(hwnd);
    // `this` may be gone now; only the saved handles are used.
    if (WindowImplBase* owner = FromHandle(ownerHandle)) {
        owner->EnableWindow(true);
    }
    return static_cast<UINT>(result);
}

void WindowImplBase::Close(UINT result) {
    if (hwnd_ != nullptr && platform::IsWindow(hwnd_)) {
        platform::PostMessage(hwnd_, WM_CLOSE, result, 0);
    }
}

void WindowImplBase::Minimize() {
    if (host_ && visible_) {
        minimized_ = true;
        paintManager_.OnActivate(false);
        host_->Minimize();
    }
}

bool WindowImplBase::SetWindowPos(int x, int y, int cx, int cy, UINT flags) {
    if (hwnd_ == nullptr) {
        return false;
    }
    Rect next = windowRect_;
    if ((flags & SWP_NOMOVE) == 0) {
        next = next.Offset(x - next.left, y - next.top);
    }
    if ((flags & SWP_NOSIZE) == 0) {
        next.right = next.left + std::max(0, cx);
        next.bottom = next.top + std::max(0, cy);
    }
    if (next != windowRect_) {
        windowRect_ = next;
        paintManager_.SetClientSize({next.Width(), next.Height()});
        if (host_) {
            host_->SetGeometry(windowRect_);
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
    enabled_ = enable;
    paintManager_.SetInputEnabled(enable);
}

void WindowImplBase::SinkMoved(Point topLeft) {
    windowRect_ = windowRect_.Offset(topLeft.x - windowRect_.left, topLeft.y - windowRect_.top);
}

bool WindowImplBase::StartTimer(uint32_t id, uint32_t elapseMs) {
    return hwnd_ != nullptr && platform::SetTimer(hwnd_, id, elapseMs, nullptr) != 0;
}

void WindowImplBase::StopTimer(uint32_t id) {
    if (hwnd_ != nullptr) {
        platform::KillTimer(hwnd_, id);
    }
}

void WindowImplBase::RequestPaint() {
    if (!paintPending_ && hwnd_ != nullptr && platform::PostMessage(hwnd_, WM_PAINT, 0, 0)) {
        paintPending_ = true;
    }
}

void WindowImplBase::BeginCaptionDrag(Point pt) {
    if (host_) {
        host_->BeginDrag(pt);
    }
}

void WindowImplBase::SetCursor(Cursor cursor) {
    if (host_) {
        host_->SetCursor(cursor);
    }
}

void WindowImplBase::ImeFocus(bool on, const Rect& caret) {
    if (host_) {
        host_->ImeFocus(on, caret);
    }
}

void WindowImplBase::CopyToClipboard(std::u16string_view text) {
    if (host_) {
        host_->SetClipboardText(text);
    }
}

void WindowImplBase::RequestPaste() {
    if (host_) {
        host_->RequestClipboardText();
    }
}

Frame WindowImplBase::Snapshot(bool withShadow) {
    return withShadow ? Frame::RenderWithShadow(paintManager_) : Frame::Render(paintManager_);
}

bool WindowImplBase::SavePng(const std::string& path, bool withShadow) {
    return Snapshot(withShadow).WritePng(path);
}

bool WindowImplBase::SimulateHover(std::u16string_view controlName) {
    Control* control = paintManager_.FindControl(controlName);
    if (control == nullptr || !control->IsShown() || !control->IsEnabled()) {
        return false;
    }
    const Rect& r = control->GetPos();
    SimulateMoveTo({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return true;
}

bool WindowImplBase::SimulateClick(std::u16string_view controlName) {
    Control* control = paintManager_.FindControl(controlName);
    if (control == nullptr || !control->IsShown() || !control->IsEnabled()) {
        return false;
    }
    const Rect& r = control->GetPos();
    SimulateClickAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return true;
}

void WindowImplBase::SimulateClickAt(Point client) {
    SimulateMoveTo(client);
    platform::PostMessage(hwnd_, WM_LBUTTONDOWN, 0, PointParam(client));
    platform::PostMessage(hwnd_, WM_LBUTTONUP, 0, PointParam(client));
}

void WindowImplBase::SimulateMoveTo(Point client) {
    platform::PostMessage(hwnd_, WM_MOUSEMOVE, 0, PointParam(client));
}

void WindowImplBase::SimulateKey(uint32_t virtualKey, uint32_t modifiers) {
    platform::PostMessage(hwnd_, WM_KEYDOWN, virtualKey, static_cast<LPARAM>(modifiers));
}

void WindowImplBase::SimulateText(std::u16string_view text) {
    for (char16_t unit : text) {
        platform::PostMessage(hwnd_, WM_CHAR, unit, 0);
    }
}

bool WindowImplBase::IsOffscreen() const {
    return !host_ || host_->IsOffscreen();
}

uint64_t WindowImplBase::NativeId() const {
    return host_ ? host_->NativeId() : 0;
}

void PumpPendingMessages() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, platform::PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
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
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
            break;
        }
        if (platform::GetMessage(&msg) == 0) {
            platform::PostQuitMessage(static_cast<int>(msg.wParam));
            ok = done();
            break;
        }
        platform::DispatchMessage(&msg);
    }
    platform::KillTimer(nullptr, guard);
    return ok;
}

}  // namespace toolkit
