// The X11 back end: one borderless X window per toolkit window, drawn from an
// image the toolkit renders into, with its connection's descriptor in the
// message loop's wait. Input becomes window messages sent to the toolkit window,
// so message filters see it as they would see native input.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/System.h"
#include "toolkit/Host.h"
#include "toolkit/WindowImplBase.h"

namespace toolkit {

using namespace platform;

namespace {

Backend& RequestedBackend() {
    static Backend backend = Backend::Auto;
    return backend;
}

bool& ShadowFlag() {
    static bool on = false;
    return on;
}

class X11Host;

// The process's connection to the X server, shared by every window of the
// user-interface thread.
class Connection {
public:
    static Connection* Get(bool open);
    static bool CanConnect();
    static void Close();
    // The input method, opened at its first use: opening it costs a start-up
    // milliseconds that a window without an edit box never needs.
    XIM InputMethod();

    Display* dpy = nullptr;
    int screen = 0;
    XIM im = nullptr;
    bool imOpened = false;
    Atom wmProtocols = 0;
    Atom wmDelete = 0;
    Atom motifHints = 0;
    Atom netWmName = 0;
    Atom utf8String = 0;
    Atom netWmType = 0;
    Atom netWmTypeDialog = 0;
    Atom netWmTypeNormal = 0;
    Atom clipboard = 0;
    Atom targets = 0;
    Atom pasteProperty = 0;
    // What this process put on the clipboard, served while one of its windows owns it.
    std::string clipboardText;
    ::Cursor cursors[3] = {0, 0, 0};
    std::map<Window, X11Host*> hosts;

    bool HasCompositor() const;

private:
    static void OnReadable(void* context, short revents);
    static bool Pending(void* context);
    void DispatchAll();
};

Connection*& Instance() {
    static Connection* instance = nullptr;
    return instance;
}

uint32_t Modifiers(unsigned int state) {
    uint32_t m = 0;
    if ((state & ShiftMask) != 0) {
        m |= kModShift;
    }
    if ((state & ControlMask) != 0) {
        m |= kModControl;
    }
    if ((state & Mod1Mask) != 0) {
        m |= kModAlt;
    }
    return m;
}

uint32_t VirtualKey(KeySym sym) {
    switch (sym) {
        case XK_BackSpace:
            return vk::kBack;
        case XK_Tab:
        case XK_ISO_Left_Tab:
            return vk::kTab;
        case XK_Return:
        case XK_KP_Enter:
            return vk::kReturn;
        case XK_Escape:
            return vk::kEscape;
        case XK_space:
            return vk::kSpace;
        case XK_End:
        case XK_KP_End:
            return vk::kEnd;
        case XK_Home:
        case XK_KP_Home:
            return vk::kHome;
        case XK_Left:
        case XK_KP_Left:
            return vk::kLeft;
        case XK_Up:
        case XK_KP_Up:
            return vk::kUp;
        case XK_Right:
        case XK_KP_Right:
            return vk::kRight;
        case XK_Down:
        case XK_KP_Down:
            return vk::kDown;
        case XK_Delete:
        case XK_KP_Delete:
            return vk::kDelete;
        default:
            break;
    }
    if (sym >= XK_a && sym <= XK_z) {
        return static_cast<uint32_t>('A' + (sym - XK_a));
    }
    if (sym >= XK_A && sym <= XK_Z) {
        return static_cast<uint32_t>('A' + (sym - XK_A));
    }
    if (sym >= XK_0 && sym <= XK_9) {
        return static_cast<uint32_t>('0' + (sym - XK_0));
    }
    return 0;
}

class X11Host : public Host {
public:
    X11Host(HostSink& sink, Connection& c, std::u16string_view className, std::u16string_view title,
            HWND owner, bool wantsShadow);
    ~X11Host() override;
    bool Valid() const { return window_ != 0; }

    void SetGeometry(const Rect& screen) override;
    void Show(bool show) override;
    void Minimize() override;
    void Present() override;
    void SetTitle(std::u16string_view title) override;
    void SetCursor(toolkit::Cursor cursor) override;
    void ImeFocus(bool on, const Rect& caret) override;
    void SetClipboardText(std::u16string_view text) override;
    void RequestClipboardText() override;
    void BeginDrag(Point pt) override;
    Rect Screen() const override;
    uint64_t NativeId() const override { return window_; }
    bool IsOffscreen() const override { return false; }

    void Handle(XEvent& ev);

private:
    void Send(UINT message, WPARAM wParam, LPARAM lParam) {
        HWND hwnd = sink_.SinkWindow();
        if (hwnd != nullptr) {
            platform::SendMessage(hwnd, message, wParam, lParam);
        }
    }
    void MakeBuffer();
    void FreeBuffer();
    void EnsureInputContext();
    void PresentArea(Manager& manager, const Rect& area);
    void AnswerSelectionRequest(const XSelectionRequestEvent& request);
    void ReceivePaste(const XSelectionEvent& notify);
    void UpdateSizeHints();
    Point ToClient(int x, int y) const { return {x - margin_.left, y - margin_.top}; }

    HostSink& sink_;
    Connection& c_;
    Window window_ = 0;
    GC gc_ = nullptr;
    XIC ic_ = nullptr;  // made when an edit box first takes focus
    long eventMask_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 24;
    Colormap colormap_ = 0;
    Rect client_;  // screen rectangle of the client area
    Rect margin_;  // shadow around it, inside the X window
    cairo_surface_t* buffer_ = nullptr;
    XImage* image_ = nullptr;
    bool mapped_ = false;
    bool bufferWhole_ = true;  // the next frame paints and sends the whole window
    bool dragging_ = false;
    Point dragStartRoot_;
    Point dragStartWindow_;
    toolkit::Cursor cursor_ = toolkit::Cursor::Arrow;
};

X11Host::X11Host(HostSink& sink, Connection& c, std::u16string_view className, std::u16string_view title,
                 HWND owner, bool wantsShadow)
    : sink_(sink), c_(c) {
    Display* dpy = c.dpy;
    XVisualInfo info;
    bool argb = wantsShadow && ShadowFlag() && c.HasCompositor() &&
                XMatchVisualInfo(dpy, c.screen, 32, TrueColor, &info) != 0;
    if (argb) {
        margin_ = sink.SinkManager().Shadow().corner;
    } else if (XMatchVisualInfo(dpy, c.screen, 24, TrueColor, &info) == 0) {
        return;
    }
    visual_ = info.visual;
    depth_ = info.depth;
    colormap_ = XCreateColormap(dpy, RootWindow(dpy, c.screen), visual_, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.colormap = colormap_;
    attrs.background_pixel = 0;
    attrs.border_pixel = 0;
    attrs.bit_gravity = NorthWestGravity;
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       LeaveWindowMask | KeyPressMask | FocusChangeMask | StructureNotifyMask;
    window_ = XCreateWindow(dpy, RootWindow(dpy, c.screen), 0, 0, 1, 1, 0, depth_, InputOutput, visual_,
                            CWColormap | CWBackPixel | CWBorderPixel | CWBitGravity | CWEventMask, &attrs);
    if (window_ == 0) {
        return;
    }
    gc_ = XCreateGC(dpy, window_, 0, nullptr);
    XSetWMProtocols(dpy, window_, &c.wmDelete, 1);
    // No decorations: the skin draws its own caption and buttons.
    long hints[5] = {2 /* decorations */, 0, 0, 0, 0};
    XChangeProperty(dpy, window_, c.motifHints, c.motifHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    std::string cls = Utf8(className);
    XClassHint classHint;
    classHint.res_name = cls.data();
    classHint.res_class = cls.data();
    XSetClassHint(dpy, window_, &classHint);
    // Keyboard focus comes from the window manager (the edit box needs it).
    XWMHints* wmHints = XAllocWMHints();
    if (wmHints != nullptr) {
        wmHints->flags = InputHint | StateHint;
        wmHints->input = True;
        wmHints->initial_state = NormalState;
        XSetWMHints(dpy, window_, wmHints);
        XFree(wmHints);
    }
    Atom type = c.netWmTypeNormal;
    if (WindowImplBase* ownerWindow = WindowImplBase::FromHandle(owner)) {
        if (ownerWindow->NativeId() != 0) {
            XSetTransientForHint(dpy, window_, static_cast<Window>(ownerWindow->NativeId()));
            type = c.netWmTypeDialog;
        }
    }
    XChangeProperty(dpy, window_, c.netWmType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    SetTitle(title);
    eventMask_ = attrs.event_mask;
    c.hosts[window_] = this;
}

void X11Host::EnsureInputContext() {
    XIM im = ic_ == nullptr ? c_.InputMethod() : nullptr;
    if (im == nullptr) {
        return;
    }
    ic_ = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window_,
                    XNFocusWindow, window_, nullptr);
    if (ic_ != nullptr) {
        unsigned long filter = 0;
        if (XGetICValues(ic_, XNFilterEvents, &filter, nullptr) == nullptr) {
            XSelectInput(c_.dpy, window_, eventMask_ | static_cast<long>(filter));
        }
    }
}

X11Host::~X11Host() {
    if (window_ == 0) {
        if (colormap_ != 0) {
            XFreeColormap(c_.dpy, colormap_);
        }
        return;
    }
    c_.hosts.erase(window_);
    FreeBuffer();
    if (ic_ != nullptr) {
        XDestroyIC(ic_);
    }
    XFreeGC(c_.dpy, gc_);
    XDestroyWindow(c_.dpy, window_);
    XFreeColormap(c_.dpy, colormap_);
    XFlush(c_.dpy);
}

void X11Host::FreeBuffer() {
    if (image_ != nullptr) {
        image_->data = nullptr;  // owned by the cairo surface
        XDestroyImage(image_);
        image_ = nullptr;
    }
    if (buffer_ != nullptr) {
        cairo_surface_destroy(buffer_);
        buffer_ = nullptr;
    }
}

void X11Host::MakeBuffer() {
    FreeBuffer();
    int w = client_.Width() + margin_.left + margin_.right;
    int h = client_.Height() + margin_.top + margin_.bottom;
    if (w <= 0 || h <= 0) {
        return;
    }
    w = std::min(w, kMaxExtent);
    h = std::min(h, kMaxExtent);
    buffer_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    bufferWhole_ = true;  // nothing of the last frame is in a new buffer
    image_ =
        XCreateImage(c_.dpy, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                     reinterpret_cast<char*>(cairo_image_surface_get_data(buffer_)), static_cast<unsigned>(w),
                     static_cast<unsigned>(h), 32, cairo_image_surface_get_stride(buffer_));
    if (image_ != nullptr) {
        // cairo's pixels are native-endian ARGB words; Xlib converts for the server.
        image_->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
    }
}

void X11Host::UpdateSizeHints() {
    XSizeHints* hints = XAllocSizeHints();
    int w = client_.Width() + margin_.left + margin_.right;
    int h = client_.Height() + margin_.top + margin_.bottom;
    hints->flags = PPosition | USPosition | PMinSize | PMaxSize;
    hints->x = client_.left - margin_.left;
    hints->y = client_.top - margin_.top;
    hints->min_width = hints->max_width = w;
    hints->min_height = hints->max_height = h;
    XSetWMNormalHints(c_.dpy, window_, hints);
    XFree(hints);
}

void X11Host::SetGeometry(const Rect& screen) {
    bool resized =
        screen.Width() != client_.Width() || screen.Height() != client_.Height() || buffer_ == nullptr;
    client_ = screen;
    UpdateSizeHints();
    XMoveResizeWindow(c_.dpy, window_, client_.left - margin_.left, client_.top - margin_.top,
                      static_cast<unsigned>(std::max(1, client_.Width() + margin_.left + margin_.right)),
                      static_cast<unsigned>(std::max(1, client_.Height() + margin_.top + margin_.bottom)));
    if (resized) {
        MakeBuffer();
    }
    XFlush(c_.dpy);
}

void X11Host::Show(bool show) {
    if (show) {
        XMapRaised(c_.dpy, window_);
        mapped_ = true;
    } else {
        XUnmapWindow(c_.dpy, window_);
        mapped_ = false;
    }
    XFlush(c_.dpy);
}

void X11Host::Minimize() {
    XIconifyWindow(c_.dpy, window_, c_.screen);
    XFlush(c_.dpy);
}

void X11Host::Present() {
    if (buffer_ == nullptr || image_ == nullptr) {
        return;
    }
    Manager& manager = sink_.SinkManager();
    Rect area = manager.TakeDamage();
    Rect whole{0, 0, client_.Width(), client_.Height()};
    if (!bufferWhole_ && area != whole) {
        PresentArea(manager, area);
        return;
    }
    bufferWhole_ = false;
    cairo_t* cr = cairo_create(buffer_);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (margin_ != Rect{}) {
        manager.PaintShadow(cr, {client_.Width(), client_.Height()});
    }
    cairo_translate(cr, margin_.left, margin_.top);
    manager.Paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(buffer_);
    XPutImage(c_.dpy, window_, gc_, image_, 0, 0, 0, 0,
              static_cast<unsigned>(cairo_image_surface_get_width(buffer_)),
              static_cast<unsigned>(cairo_image_surface_get_height(buffer_)));
    XFlush(c_.dpy);
}

// Only the damaged area is drawn and sent; the buffer keeps the rest of the last frame.
void X11Host::PresentArea(Manager& manager, const Rect& area) {
    if (area.IsEmpty()) {
        return;
    }
    cairo_t* cr = cairo_create(buffer_);
    cairo_translate(cr, margin_.left, margin_.top);
    cairo_rectangle(cr, area.left, area.top, area.Width(), area.Height());
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    manager.Paint(cr, area);
    cairo_destroy(cr);
    cairo_surface_flush(buffer_);
    int x = margin_.left + area.left;
    int y = margin_.top + area.top;
    XPutImage(c_.dpy, window_, gc_, image_, x, y, x, y, static_cast<unsigned>(area.Width()),
              static_cast<unsigned>(area.Height()));
    XFlush(c_.dpy);
}

void X11Host::SetTitle(std::u16string_view title) {
    std::string utf8 = Utf8(title);
    XChangeProperty(c_.dpy, window_, c_.netWmName, c_.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    XStoreName(c_.dpy, window_, utf8.c_str());
}

void X11Host::SetCursor(toolkit::Cursor cursor) {
    if (cursor == cursor_) {
        return;
    }
    cursor_ = cursor;
    XDefineCursor(c_.dpy, window_, c_.cursors[static_cast<int>(cursor)]);
    XFlush(c_.dpy);
}

void X11Host::ImeFocus(bool on, const Rect&) {
    if (on) {
        EnsureInputContext();  // the first edit box to take focus opens the input method
    }
    if (ic_ == nullptr) {
        return;
    }
    if (on) {
        XSetICFocus(ic_);
    } else {
        XUnsetICFocus(ic_);
    }
}

void X11Host::SetClipboardText(std::u16string_view text) {
    c_.clipboardText = Utf8(text);
    XSetSelectionOwner(c_.dpy, c_.clipboard, window_, CurrentTime);
    XFlush(c_.dpy);
}

void X11Host::RequestClipboardText() {
    // The owner (maybe this very process) answers through the server; the text
    // comes back as a SelectionNotify on this window.
    XConvertSelection(c_.dpy, c_.clipboard, c_.utf8String, c_.pasteProperty, window_, CurrentTime);
    XFlush(c_.dpy);
}

void X11Host::AnswerSelectionRequest(const XSelectionRequestEvent& request) {
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.time = request.time;
    answer.property = request.property != None ? request.property : request.target;
    if (request.selection != c_.clipboard) {
        answer.property = None;
    } else if (request.target == c_.targets) {
        Atom offered[] = {c_.targets, c_.utf8String, XA_STRING};
        XChangeProperty(c_.dpy, request.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 3);
    } else if (request.target == c_.utf8String || request.target == XA_STRING) {
        XChangeProperty(c_.dpy, request.requestor, answer.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(c_.clipboardText.data()),
                        static_cast<int>(c_.clipboardText.size()));
    } else {
        answer.property = None;
    }
    XSendEvent(c_.dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
    XFlush(c_.dpy);
}

void X11Host::ReceivePaste(const XSelectionEvent& notify) {
    if (notify.property == None) {
        return;  // nobody owns the clipboard, or it has no text
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    constexpr long kMaxWords = 1 << 16;  // 256 KiB: far more than a path box takes
    if (XGetWindowProperty(c_.dpy, window_, notify.property, 0, kMaxWords, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success) {
        return;
    }
    std::string text;
    if (data != nullptr && format == 8 && (type == c_.utf8String || type == XA_STRING)) {
        text.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    if (!text.empty() && sink_.SinkWindow() != nullptr) {
        sink_.SinkManager().OnPaste(Utf16(text));
    }
}

void X11Host::BeginDrag(Point) {
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    if (XQueryPointer(c_.dpy, window_, &root, &child, &rootX, &rootY, &winX, &winY, &mask) != 0) {
        dragging_ = true;
        dragStartRoot_ = {rootX, rootY};
        dragStartWindow_ = {client_.left, client_.top};
        XGrabPointer(c_.dpy, window_, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime);
    }
}

Rect X11Host::Screen() const {
    return {0, 0, DisplayWidth(c_.dpy, c_.screen), DisplayHeight(c_.dpy, c_.screen)};
}

void X11Host::Handle(XEvent& ev) {
    switch (ev.type) {
        case Expose:
            if (ev.xexpose.count == 0) {
                bufferWhole_ = true;  // the server lost the window's pixels: send them all
                Present();
            }
            break;
        case ConfigureNotify: {
            Window child = 0;
            int x = 0;
            int y = 0;
            XTranslateCoordinates(c_.dpy, window_, RootWindow(c_.dpy, c_.screen), 0, 0, &x, &y, &child);
            Point topLeft{x + margin_.left, y + margin_.top};
            if (topLeft.x != client_.left || topLeft.y != client_.top) {
                client_ = client_.Offset(topLeft.x - client_.left, topLeft.y - client_.top);
                sink_.SinkMoved(topLeft);
            }
            break;
        }
        case MotionNotify: {
            // Only the latest position of a burst matters.
            while (XCheckTypedWindowEvent(c_.dpy, window_, MotionNotify, &ev)) {
            }
            if (dragging_) {
                int x = dragStartWindow_.x + ev.xmotion.x_root - dragStartRoot_.x;
                int y = dragStartWindow_.y + ev.xmotion.y_root - dragStartRoot_.y;
                client_ = client_.Offset(x - client_.left, y - client_.top);
                XMoveWindow(c_.dpy, window_, x - margin_.left, y - margin_.top);
                sink_.SinkMoved({x, y});
                break;
            }
            Send(WM_MOUSEMOVE, 0, PointParam(ToClient(ev.xmotion.x, ev.xmotion.y)));
            break;
        }
        case ButtonPress:
            if (ev.xbutton.button == Button1) {
                Send(WM_MOUSEMOVE, 0, PointParam(ToClient(ev.xbutton.x, ev.xbutton.y)));
                Send(WM_LBUTTONDOWN, 0, PointParam(ToClient(ev.xbutton.x, ev.xbutton.y)));
            }
            break;
        case ButtonRelease:
            if (ev.xbutton.button == Button1) {
                if (dragging_) {
                    dragging_ = false;
                    XUngrabPointer(c_.dpy, CurrentTime);
                }
                Send(WM_LBUTTONUP, 0, PointParam(ToClient(ev.xbutton.x, ev.xbutton.y)));
            }
            break;
        case LeaveNotify:
            if (ev.xcrossing.mode == NotifyNormal && !dragging_) {
                Send(WM_MOUSELEAVE, 0, 0);
            }
            break;
        case KeyPress: {
            char small[64];
            std::string text;
            KeySym sym = NoSymbol;
            Status status = 0;
            int n = 0;
            if (ic_ != nullptr) {
                n = Xutf8LookupString(ic_, &ev.xkey, small, sizeof(small), &sym, &status);
                if (status == XBufferOverflow) {
                    std::string big(static_cast<size_t>(n), '\0');
                    n = Xutf8LookupString(ic_, &ev.xkey, big.data(), n, &sym, &status);
                    text.assign(big.data(), static_cast<size_t>(std::max(0, n)));
                } else {
                    text.assign(small, static_cast<size_t>(std::max(0, n)));
                }
            } else {
                n = XLookupString(&ev.xkey, small, sizeof(small), &sym, nullptr);
                text.assign(small, static_cast<size_t>(std::max(0, n)));
                status = n > 0 ? XLookupBoth : XLookupKeySym;
            }
            uint32_t mods = Modifiers(ev.xkey.state);
            if (uint32_t key = VirtualKey(sym); key != 0 && status != XLookupChars) {
                Send(WM_KEYDOWN, key, static_cast<LPARAM>(mods));
            }
            if ((status == XLookupChars || status == XLookupBoth) && (mods & (kModControl | kModAlt)) == 0) {
                for (char16_t unit : Utf16(text)) {
                    if (unit >= 0x20 && unit != 0x7f) {
                        Send(WM_CHAR, unit, 0);
                    }
                }
            }
            break;
        }
        case FocusIn:
            if (ic_ != nullptr) {
                XSetICFocus(ic_);
            }
            Send(WM_ACTIVATE, 1, 0);
            break;
        case FocusOut:
            if (ic_ != nullptr) {
                XUnsetICFocus(ic_);
            }
            Send(WM_ACTIVATE, 0, 0);
            break;
        case ClientMessage:
            if (static_cast<Atom>(ev.xclient.data.l[0]) == c_.wmDelete && sink_.SinkWindow() != nullptr) {
                // Closed from the window manager (Alt+F4, a panel): the system menu's Close.
                platform::PostMessage(sink_.SinkWindow(), WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            break;
        case SelectionRequest:
            AnswerSelectionRequest(ev.xselectionrequest);
            break;
        case SelectionNotify:
            ReceivePaste(ev.xselection);
            break;
        default:
            break;
    }
}

bool Connection::CanConnect() {
    if (Instance() != nullptr) {
        return true;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return false;
    }
    return Get(true) != nullptr;
}

Connection* Connection::Get(bool open) {
    if (Instance() != nullptr || !open) {
        return Instance();
    }
    // Input methods need a locale Xlib supports; keep the user's if it is one.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    if (current == nullptr || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0) {
        if (std::setlocale(LC_CTYPE, "") == nullptr || !XSupportsLocale()) {
            std::setlocale(LC_CTYPE, "C.UTF-8");
        }
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        return nullptr;
    }
    auto* c = new Connection();
    c->dpy = dpy;
    c->screen = DefaultScreen(dpy);
    c->wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    c->wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    c->motifHints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    c->netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
    c->utf8String = XInternAtom(dpy, "UTF8_STRING", False);
    c->netWmType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    c->netWmTypeDialog = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    c->netWmTypeNormal = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    c->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    c->targets = XInternAtom(dpy, "TARGETS", False);
    c->pasteProperty = XInternAtom(dpy, "VK_PASTE", False);
    c->cursors[static_cast<int>(toolkit::Cursor::Arrow)] = XCreateFontCursor(dpy, XC_left_ptr);
    c->cursors[static_cast<int>(toolkit::Cursor::Hand)] = XCreateFontCursor(dpy, XC_hand2);
    c->cursors[static_cast<int>(toolkit::Cursor::IBeam)] = XCreateFontCursor(dpy, XC_xterm);
    LoopSource source;
    source.fd = ConnectionNumber(dpy);
    source.events = LOOP_READABLE;
    source.dispatch = &Connection::OnReadable;
    source.pending = &Connection::Pending;
    source.context = c;
    platform::AddLoopSource(source);
    Instance() = c;
    return c;
}

void Connection::Close() {
    Connection* c = Instance();
    if (c == nullptr || !c->hosts.empty()) {
        return;
    }
    platform::RemoveLoopSource(ConnectionNumber(c->dpy));
    for (::Cursor cursor : c->cursors) {
        XFreeCursor(c->dpy, cursor);
    }
    if (c->im != nullptr) {
        XCloseIM(c->im);
    }
    XCloseDisplay(c->dpy);
    delete c;
    Instance() = nullptr;
}

XIM Connection::InputMethod() {
    if (!imOpened) {
        imOpened = true;
        if (XSupportsLocale()) {
            XSetLocaleModifiers("");
            im = XOpenIM(dpy, nullptr, nullptr, nullptr);
        }
    }
    return im;
}

bool Connection::HasCompositor() const {
    std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    Atom selection = XInternAtom(dpy, name.c_str(), False);
    return XGetSelectionOwner(dpy, selection) != None;
}

bool Connection::Pending(void* context) {
    auto* c = static_cast<Connection*>(context);
    return XEventsQueued(c->dpy, QueuedAlready) > 0;
}

void Connection::OnReadable(void* context, short) {
    static_cast<Connection*>(context)->DispatchAll();
}

void Connection::DispatchAll() {
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (XFilterEvent(&ev, None)) {
            continue;  // taken by the input method
        }
        if (ev.type == MappingNotify) {
            // Keyboard maps change under us (xdotool types Chinese this way).
            XRefreshKeyboardMapping(&ev.xmapping);
            continue;
        }
        auto it = hosts.find(ev.xany.window);
        if (it != hosts.end()) {
            it->second->Handle(ev);
        }
    }
}

}  // namespace

void SetBackend(Backend backend) {
    RequestedBackend() = backend;
}

Backend GetBackend() {
    Backend requested = RequestedBackend();
    if (requested == Backend::Auto) {
        return Connection::CanConnect() ? Backend::X11 : Backend::Offscreen;
    }
    return requested;
}

void InitializeShadow(platform::HINSTANCE) {
    ShadowFlag() = true;
}

bool ShadowInitialized() {
    return ShadowFlag();
}

void ShutdownBackends() {
    Connection::Close();
}

void SyncDisplay() {
    if (Connection* c = Connection::Get(false)) {
        XSync(c->dpy, False);
    }
}

std::unique_ptr<Host> CreateX11Host(HostSink& sink, std::u16string_view className, std::u16string_view title,
                                    HWND owner, bool wantsShadow) {
    Connection* c = Connection::Get(true);
    if (c == nullptr) {
        return nullptr;
    }
    auto host = std::make_unique<X11Host>(sink, *c, className, title, owner, wantsShadow);
    if (!host->Valid()) {
        return nullptr;
    }
    return host;
}

}  // namespace toolkit
