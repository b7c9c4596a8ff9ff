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
#include "toolkit/Resource.h"
#include "toolkit/WindowImplBase.h"
#include "toolkit/cairo/CairoCanvas.h"

namespace toolkit {

using namespace platform;

namespace {

// Links the toolkit to an X server through one shared Connection and one X11Host per window. The
// message loop calls OnReadable, DispatchAll reads the events, and the hosts map leads each to its
// window's Handle, which sends toolkit messages. Painting runs the other way: SetGeometry makes a
// cairo surface with an XImage over the same memory, and Present or PresentArea draws the damage
// and sends it with XPutImage. Clipboard text travels in selection events, so a paste arrives
// later than its request. The connection must be open before a host is made and cannot close while
// one exists.
class X11Host;

// The process's connection to the X server, shared by every window of the
// user-interface thread.
class Connection {
public:
    // With open false this only returns an existing connection, or null, and never contacts the
    // server.
    static Connection* Get(bool open);
    static bool CanConnect();
    static void Close();
    // The input method, opened at its first use: opening it costs a start-up
    // milliseconds that a window without an edit box never needs.
    XIM InputMethod();

    Display* dpy = nullptr;
    int screen = 0;
    XIM im = nullptr;
    // Records the attempt and not its success, so an input method that failed to open is not tried
    // again at every focus change.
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
    // The property on our own window into which the clipboard's owner writes the text asked for.
    Atom pasteProperty = 0;
    // What this process put on the clipboard, served while one of its windows owns it.
    std::string clipboardText;
    ::Cursor cursors[3] = {0, 0, 0};
    // Not owned. A host enters itself at the end of a successful construction and removes itself
    // first thing in its destructor.
    std::map<Window, X11Host*> hosts;

    bool HasCompositor() const;

private:
    static void OnReadable(void* context, short revents);
    static bool Pending(void* context);
    void DispatchAll();
};

// Returns a reference, so that Get and Close can set the pointer through it; null means there is
// no connection.
Connection*& Instance() {
    static Connection* instance = nullptr;
    return instance;
}

// An event's state holds the modifiers as they were just before it, so pressing Shift itself does
// not yet show as Shift. Alt is taken to be Mod1, its usual place.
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

// Gives 0 for a key the toolkit has no code for, and Handle then sends no WM_KEYDOWN. The keypad's
// navigation keys count as the ordinary ones.
uint32_t VirtualKey(KeySym sym) {
    switch (sym) {
        case XK_BackSpace:
            return vk::kBack;
        case XK_Tab:
        // Shift+Tab usually arrives as this symbol; the Shift itself is still found in the event's
        // state.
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
    // Both cases of a letter give the same code: XK_c is two after XK_a, so it becomes 'C', just
    // as XK_C does. Shift is reported separately in the modifiers.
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
    bool Valid() const { return m_window != 0; }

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
    uint64_t NativeId() const override { return m_window; }
    bool IsOffscreen() const override { return false; }

    // The event is not const because a burst of motion is read into it, one event over the other,
    // until the latest remains.
    void Handle(XEvent& ev);

private:
    void Send(UINT message, WPARAM wParam, LPARAM lParam) {
        HWND hwnd = m_sink.SinkWindow();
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
    // Server pixels serve as layout units here, so only the margin is taken off: with a left
    // margin of 10, x = 25 becomes 15.
    Point ToClient(int x, int y) const { return {x - m_margin.left, y - m_margin.top}; }

    HostSink& m_sink;
    Connection& m_c;
    // Zero means that creation failed; Valid and the destructor both go by it.
    Window m_window = 0;
    GC m_gc = nullptr;
    XIC m_ic = nullptr;  // made when an edit box first takes focus
    // Kept because XSelectInput replaces the whole mask, and the input method's events have to be
    // added to these later.
    long m_eventMask = 0;
    Visual* m_visual = nullptr;
    int m_depth = 24;
    Colormap m_colormap = 0;
    Rect m_client;  // screen rectangle of the client area
    Rect m_margin;  // shadow around it, inside the X window
    cairo_surface_t* m_buffer = nullptr;
    // Has no pixels of its own: its data pointer leads into m_buffer, so the two are made and
    // freed together.
    XImage* m_image = nullptr;
    bool m_mapped = false;
    bool m_bufferWhole = true;  // the next frame paints and sends the whole window
    bool m_dragging = false;
    // The pointer's root position when the drag began; m_dragStartWindow is the client area's
    // corner at that same moment.
    Point m_dragStartRoot;
    Point m_dragStartWindow;
    toolkit::Cursor m_cursor = toolkit::Cursor::Arrow;
};

X11Host::X11Host(HostSink& sink, Connection& c, std::u16string_view className, std::u16string_view title,
                 HWND owner, bool wantsShadow)
    : m_sink(sink), m_c(c) {
    Display* dpy = c.dpy;
    XVisualInfo info;
    // Without a compositor the alpha channel would not be blended, so the 32-bit visual is chosen
    // only when one runs. The visual is matched last, which means info is filled in whenever argb
    // is true.
    bool argb = wantsShadow && ShadowInitialized() && c.HasCompositor() &&
                XMatchVisualInfo(dpy, c.screen, 32, TrueColor, &info) != 0;
    if (argb) {
        m_margin = sink.SinkManager().Shadow().corner;
    } else if (XMatchVisualInfo(dpy, c.screen, 24, TrueColor, &info) == 0) {
        return;
    }
    m_visual = info.visual;
    m_depth = info.depth;
    // A window whose visual differs from the root's needs its own colormap and an explicit border
    // pixel; the server would otherwise refuse it with a BadMatch error.
    m_colormap = XCreateColormap(dpy, RootWindow(dpy, c.screen), m_visual, AllocNone);
    XSetWindowAttributes attrs{};
    attrs.colormap = m_colormap;
    attrs.background_pixel = 0;
    attrs.border_pixel = 0;
    // Keeps the old pixels at the top left when the size changes, where the server would otherwise
    // discard them.
    attrs.bit_gravity = NorthWestGravity;
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       LeaveWindowMask | KeyPressMask | FocusChangeMask | StructureNotifyMask;
    m_window = XCreateWindow(dpy, RootWindow(dpy, c.screen), 0, 0, 1, 1, 0, m_depth, InputOutput, m_visual,
                             CWColormap | CWBackPixel | CWBorderPixel | CWBitGravity | CWEventMask, &attrs);
    if (m_window == 0) {
        return;
    }
    m_gc = XCreateGC(dpy, m_window, 0, nullptr);
    // Asks the window manager to send a message on closing. Without this it would cut the
    // connection and with it every window of the process.
    XSetWMProtocols(dpy, m_window, &c.wmDelete, 1);
    // No decorations: the skin draws its own caption and buttons.
    long hints[5] = {2 /* decorations */, 0, 0, 0, 0};
    // Format 32 means an array of long in Xlib, even where a long has 64 bits, which is why hints
    // is not an array of int.
    XChangeProperty(dpy, m_window, c.motifHints, c.motifHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    std::string cls = Utf8(className);
    XClassHint classHint;
    classHint.res_name = cls.data();
    classHint.res_class = cls.data();
    XSetClassHint(dpy, m_window, &classHint);
    // Keyboard focus comes from the window manager (the edit box needs it).
    XWMHints* wmHints = XAllocWMHints();
    if (wmHints != nullptr) {
        wmHints->flags = InputHint | StateHint;
        wmHints->input = True;
        wmHints->initial_state = NormalState;
        XSetWMHints(dpy, m_window, wmHints);
        XFree(wmHints);
    }
    Atom type = c.netWmTypeNormal;
    if (WindowImplBase* ownerWindow = WindowImplBase::FromHandle(owner)) {
        // An owner without a native window leaves this one an ordinary window. Otherwise it is
        // tied to its owner and marked as a dialog, so the window manager can keep it above.
        if (ownerWindow->NativeId() != 0) {
            XSetTransientForHint(dpy, m_window, static_cast<Window>(ownerWindow->NativeId()));
            type = c.netWmTypeDialog;
        }
    }
    XChangeProperty(dpy, m_window, c.netWmType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    SetTitle(title);
    m_eventMask = attrs.event_mask;
    // Done last, so that events are only led to a host that is complete.
    c.hosts[m_window] = this;
}

void X11Host::EnsureInputContext() {
    // Once a context exists im is null and the function returns, so it can be called at every
    // focus change.
    XIM im = m_ic == nullptr ? m_c.InputMethod() : nullptr;
    if (im == nullptr) {
        return;
    }
    // In this style the input method shows its composition in a window of its own, and the toolkit
    // receives only the finished text.
    m_ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, m_window,
                     XNFocusWindow, m_window, nullptr);
    if (m_ic != nullptr) {
        unsigned long filter = 0;
        // XGetICValues returns null on success. The events the input method filters on must be
        // selected too, or XFilterEvent would never see them.
        if (XGetICValues(m_ic, XNFilterEvents, &filter, nullptr) == nullptr) {
            XSelectInput(m_c.dpy, m_window, m_eventMask | static_cast<long>(filter));
        }
    }
}

X11Host::~X11Host() {
    // A failed construction may still have made the colormap, but nothing else needs freeing.
    if (m_window == 0) {
        if (m_colormap != 0) {
            XFreeColormap(m_c.dpy, m_colormap);
        }
        return;
    }
    // Removed first, so that events still queued for this window find no host and are dropped. The
    // input context goes before the window it refers to.
    m_c.hosts.erase(m_window);
    FreeBuffer();
    if (m_ic != nullptr) {
        XDestroyIC(m_ic);
    }
    XFreeGC(m_c.dpy, m_gc);
    XDestroyWindow(m_c.dpy, m_window);
    XFreeColormap(m_c.dpy, m_colormap);
    // Xlib only buffers requests; without the flush the window could stay on the screen until
    // something else is sent.
    XFlush(m_c.dpy);
}

// The image goes first, with its data pointer cleared, because XDestroyImage would otherwise free
// pixels that belong to cairo.
void X11Host::FreeBuffer() {
    if (m_image != nullptr) {
        m_image->data = nullptr;  // owned by the cairo surface
        XDestroyImage(m_image);
        m_image = nullptr;
    }
    if (m_buffer != nullptr) {
        cairo_surface_destroy(m_buffer);
        m_buffer = nullptr;
    }
}

void X11Host::MakeBuffer() {
    FreeBuffer();
    int w = m_client.Width() + m_margin.left + m_margin.right;
    int h = m_client.Height() + m_margin.top + m_margin.bottom;
    // An empty window has no buffer, and Present then returns at once.
    if (w <= 0 || h <= 0) {
        return;
    }
    // Beyond kMaxExtent the buffer is smaller than the window.
    w = std::min(w, kMaxExtent);
    h = std::min(h, kMaxExtent);
    m_buffer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    m_bufferWhole = true;  // nothing of the last frame is in a new buffer
    // The image takes over cairo's stride, since rows that were spaced differently would come out
    // slanted.
    m_image = XCreateImage(m_c.dpy, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0,
                           reinterpret_cast<char*>(cairo_image_surface_get_data(m_buffer)),
                           static_cast<unsigned>(w), static_cast<unsigned>(h), 32,
                           cairo_image_surface_get_stride(m_buffer));
    if (m_image != nullptr) {
        // cairo's pixels are native-endian ARGB words; Xlib converts for the server.
        m_image->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
    }
}

void X11Host::UpdateSizeHints() {
    XSizeHints* hints = XAllocSizeHints();
    int w = m_client.Width() + m_margin.left + m_margin.right;
    int h = m_client.Height() + m_margin.top + m_margin.bottom;
    // Equal minimum and maximum sizes keep the window manager from resizing the window; the
    // toolkit alone decides its size. USPosition asks it to respect the position given.
    hints->flags = PPosition | USPosition | PMinSize | PMaxSize;
    hints->x = m_client.left - m_margin.left;
    hints->y = m_client.top - m_margin.top;
    hints->min_width = hints->max_width = w;
    hints->min_height = hints->max_height = h;
    XSetWMNormalHints(m_c.dpy, m_window, hints);
    XFree(hints);
}

void X11Host::SetGeometry(const Rect& screen) {
    // Compared before m_client is replaced. A pure move keeps the buffer, so nothing has to be
    // drawn again.
    bool resized =
        screen.Width() != m_client.Width() || screen.Height() != m_client.Height() || m_buffer == nullptr;
    m_client = screen;
    // Sent before the resize, because the old hints still fix the old size and a window manager
    // may enforce them.
    UpdateSizeHints();
    XMoveResizeWindow(m_c.dpy, m_window, m_client.left - m_margin.left, m_client.top - m_margin.top,
                      static_cast<unsigned>(std::max(1, m_client.Width() + m_margin.left + m_margin.right)),
                      static_cast<unsigned>(std::max(1, m_client.Height() + m_margin.top + m_margin.bottom)));
    if (resized) {
        MakeBuffer();
    }
    XFlush(m_c.dpy);
}

void X11Host::Show(bool show) {
    if (show) {
        XMapRaised(m_c.dpy, m_window);
        m_mapped = true;
    } else {
        XUnmapWindow(m_c.dpy, m_window);
        m_mapped = false;
    }
    XFlush(m_c.dpy);
}

void X11Host::Minimize() {
    XIconifyWindow(m_c.dpy, m_window, m_c.screen);
    XFlush(m_c.dpy);
}

void X11Host::Present() {
    if (m_buffer == nullptr || m_image == nullptr) {
        return;
    }
    Manager& manager = m_sink.SinkManager();
    Rect area = manager.TakeDamage();
    Rect whole{0, 0, m_client.Width(), m_client.Height()};
    // Damage covering the whole client area takes the full path too, which clears and redraws the
    // margin with its shadow.
    if (!m_bufferWhole && area != whole) {
        PresentArea(manager, area);
        return;
    }
    // Cleared before painting, so a request for a whole frame made meanwhile is kept for the next
    // call.
    m_bufferWhole = false;
    cairo_t* cr = cairo_create(m_buffer);
    // Makes the surface transparent; shadow and translucent parts would otherwise build up over
    // the last frame. The operator is set back to OVER before the manager paints.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    CairoCanvas canvas(cr);
    if (m_margin != Rect{}) {
        // Drawn before the translation, because the shadow begins at the window's corner and not
        // at the client area's.
        manager.PaintShadow(canvas, {m_client.Width(), m_client.Height()});
    }
    canvas.Translate({m_margin.left, m_margin.top});
    manager.Paint(canvas);
    cairo_destroy(cr);
    // cairo must finish its drawing before Xlib reads the same memory through m_image.
    cairo_surface_flush(m_buffer);
    XPutImage(m_c.dpy, m_window, m_gc, m_image, 0, 0, 0, 0,
              static_cast<unsigned>(cairo_image_surface_get_width(m_buffer)),
              static_cast<unsigned>(cairo_image_surface_get_height(m_buffer)));
    XFlush(m_c.dpy);
}

// Only the damaged area is drawn and sent; the buffer keeps the rest of the last frame.
void X11Host::PresentArea(Manager& manager, const Rect& area) {
    if (area.IsEmpty()) {
        return;
    }
    cairo_t* cr = cairo_create(m_buffer);
    // Moved by the margin first, so the clip takes the area in client units. The clip also
    // confines the clearing, which would otherwise wipe the rest of the kept frame.
    cairo_translate(cr, m_margin.left, m_margin.top);
    cairo_rectangle(cr, area.left, area.top, area.Width(), area.Height());
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    CairoCanvas canvas(cr);
    manager.Paint(canvas, area);
    cairo_destroy(cr);
    cairo_surface_flush(m_buffer);
    // Buffer and window share their origin, so the same point serves as source and target: a
    // margin of 10 and an area starting at 5 give x = 15 in both.
    int x = m_margin.left + area.left;
    int y = m_margin.top + area.top;
    XPutImage(m_c.dpy, m_window, m_gc, m_image, x, y, x, y, static_cast<unsigned>(area.Width()),
              static_cast<unsigned>(area.Height()));
    XFlush(m_c.dpy);
}

void X11Host::SetTitle(std::u16string_view title) {
    std::string utf8 = Utf8(title);
    // Window managers that know this property read the title from it as UTF-8; XStoreName sets the
    // older WM_NAME for the others.
    XChangeProperty(m_c.dpy, m_window, m_c.netWmName, m_c.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    XStoreName(m_c.dpy, m_window, utf8.c_str());
}

void X11Host::SetCursor(toolkit::Cursor cursor) {
    if (cursor == m_cursor) {
        return;
    }
    m_cursor = cursor;
    // The enumeration's value is the index into the cursors that Connection::Get created.
    XDefineCursor(m_c.dpy, m_window, m_c.cursors[static_cast<int>(cursor)]);
    XFlush(m_c.dpy);
}

void X11Host::ImeFocus(bool on, const Rect&) {
    if (on) {
        EnsureInputContext();  // the first edit box to take focus opens the input method
    }
    // There is no context when no edit box has had focus yet or no input method could be opened;
    // plain key lookup serves then.
    if (m_ic == nullptr) {
        return;
    }
    if (on) {
        XSetICFocus(m_ic);
    } else {
        XUnsetICFocus(m_ic);
    }
}

void X11Host::SetClipboardText(std::u16string_view text) {
    // Nothing is sent yet: the text waits here until some program asks for it with a
    // SelectionRequest. It sits in the connection, because any of the windows can be the owner.
    m_c.clipboardText = Utf8(text);
    XSetSelectionOwner(m_c.dpy, m_c.clipboard, m_window, CurrentTime);
    XFlush(m_c.dpy);
}

void X11Host::RequestClipboardText() {
    // The owner (maybe this very process) answers through the server; the text
    // comes back as a SelectionNotify on this window.
    XConvertSelection(m_c.dpy, m_c.clipboard, m_c.utf8String, m_c.pasteProperty, m_window, CurrentTime);
    XFlush(m_c.dpy);
}

// Every request gets a reply, since the other program waits for one. A property of None in it
// means the request was refused.
void X11Host::AnswerSelectionRequest(const XSelectionRequestEvent& request) {
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.time = request.time;
    // Old clients leave the property empty; by convention the target's name is then used as the
    // property.
    answer.property = request.property != None ? request.property : request.target;
    if (request.selection != m_c.clipboard) {
        answer.property = None;
    } else if (request.target == m_c.targets) {
        // TARGETS asks which forms are on offer, and programs usually ask this before they request
        // the text itself.
        Atom offered[] = {m_c.targets, m_c.utf8String, XA_STRING};
        XChangeProperty(m_c.dpy, request.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 3);
    } else if (request.target == m_c.utf8String || request.target == XA_STRING) {
        XChangeProperty(m_c.dpy, request.requestor, answer.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(m_c.clipboardText.data()),
                        static_cast<int>(m_c.clipboardText.size()));
    } else {
        answer.property = None;
    }
    XSendEvent(m_c.dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
    XFlush(m_c.dpy);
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
    // Passing True deletes the property once it has been read to its end, which leaves it clear
    // for the next paste.
    if (XGetWindowProperty(m_c.dpy, m_window, notify.property, 0, kMaxWords, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success) {
        return;
    }
    std::string text;
    // Another type, such as the INCR mark for a transfer in pieces, leaves the text empty, and
    // nothing is pasted.
    if (data != nullptr && format == 8 && (type == m_c.utf8String || type == XA_STRING)) {
        text.assign(reinterpret_cast<const char*>(data), count);
    }
    // Xlib allocated the data whatever its type, so it is freed even when it was not used.
    if (data != nullptr) {
        XFree(data);
    }
    if (!text.empty() && m_sink.SinkWindow() != nullptr) {
        m_sink.SinkManager().OnPaste(Utf16(text));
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
    // Gives zero when the pointer is on another screen, and no drag begins then.
    if (XQueryPointer(m_c.dpy, m_window, &root, &child, &rootX, &rootY, &winX, &winY, &mask) != 0) {
        m_dragging = true;
        m_dragStartRoot = {rootX, rootY};
        m_dragStartWindow = {m_client.left, m_client.top};
        // The grab keeps motion and the button's release coming to this window while the pointer
        // is outside it; without it a fast drag would lose the window.
        XGrabPointer(m_c.dpy, m_window, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime);
    }
}

// The whole screen in pixels, with any panels included.
Rect X11Host::Screen() const {
    return {0, 0, DisplayWidth(m_c.dpy, m_c.screen), DisplayHeight(m_c.dpy, m_c.screen)};
}

void X11Host::Handle(XEvent& ev) {
    switch (ev.type) {
        case Expose:
            // The count tells how many exposures still follow, so one frame is sent for the whole
            // group.
            if (ev.xexpose.count == 0) {
                m_bufferWhole = true;  // the server lost the window's pixels: send them all
                Present();
            }
            break;
        case ConfigureNotify: {
            Window child = 0;
            int x = 0;
            int y = 0;
            // A window manager may have put the window inside a frame, and the event's own
            // position can then be relative to that frame. The server is asked for the place on
            // the root window.
            XTranslateCoordinates(m_c.dpy, m_window, RootWindow(m_c.dpy, m_c.screen), 0, 0, &x, &y, &child);
            Point topLeft{x + m_margin.left, y + m_margin.top};
            // SetGeometry and a drag set m_client before the server confirms the move, so the
            // toolkit is not told again of a position it already has.
            if (topLeft.x != m_client.left || topLeft.y != m_client.top) {
                m_client = m_client.Offset(topLeft.x - m_client.left, topLeft.y - m_client.top);
                m_sink.SinkMoved(topLeft);
            }
            break;
        }
        case MotionNotify: {
            // Only the latest position of a burst matters.
            while (XCheckTypedWindowEvent(m_c.dpy, m_window, MotionNotify, &ev)) {
            }
            if (m_dragging) {
                // Reckoned from where the drag began, so skipped events add no error. With the
                // window at 100 and the pointer going from 500 to 530, x is 100 + 530 - 500 = 130.
                int x = m_dragStartWindow.x + ev.xmotion.x_root - m_dragStartRoot.x;
                int y = m_dragStartWindow.y + ev.xmotion.y_root - m_dragStartRoot.y;
                m_client = m_client.Offset(x - m_client.left, y - m_client.top);
                XMoveWindow(m_c.dpy, m_window, x - m_margin.left, y - m_margin.top);
                m_sink.SinkMoved({x, y});
                // During a drag the controls get no WM_MOUSEMOVE.
                break;
            }
            Send(WM_MOUSEMOVE, 0, PointParam(ToClient(ev.xmotion.x, ev.xmotion.y)));
            break;
        }
        case ButtonPress:
            if (ev.xbutton.button == Button1) {
                // A move goes first, so the toolkit knows what lies under the pointer even if the
                // press comes without motion.
                Send(WM_MOUSEMOVE, 0, PointParam(ToClient(ev.xbutton.x, ev.xbutton.y)));
                Send(WM_LBUTTONDOWN, 0, PointParam(ToClient(ev.xbutton.x, ev.xbutton.y)));
            }
            break;
        case ButtonRelease:
            if (ev.xbutton.button == Button1) {
                // The grab ends here, but WM_LBUTTONUP is still sent, so that the press that began
                // the drag is completed for the toolkit.
                if (m_dragging) {
                    m_dragging = false;
                    XUngrabPointer(m_c.dpy, CurrentTime);
                }
                Send(WM_LBUTTONUP, 0, PointParam(ToClient(ev.xbutton.x, ev.xbutton.y)));
            }
            break;
        case LeaveNotify:
            // Grabs produce leave events as well, with another mode; only a real departure of the
            // pointer is reported.
            if (ev.xcrossing.mode == NotifyNormal && !m_dragging) {
                Send(WM_MOUSELEAVE, 0, 0);
            }
            break;
        case KeyPress: {
            char small[64];
            std::string text;
            KeySym sym = NoSymbol;
            Status status = 0;
            int n = 0;
            if (m_ic != nullptr) {
                n = Xutf8LookupString(m_ic, &ev.xkey, small, sizeof(small), &sym, &status);
                // An input method can commit a whole phrase at once. On overflow n is the size
                // needed, and the second call fetches the text with a buffer of that size.
                if (status == XBufferOverflow) {
                    std::string big(static_cast<size_t>(n), '\0');
                    n = Xutf8LookupString(m_ic, &ev.xkey, big.data(), n, &sym, &status);
                    text.assign(big.data(), static_cast<size_t>(std::max(0, n)));
                } else {
                    text.assign(small, static_cast<size_t>(std::max(0, n)));
                }
            } else {
                n = XLookupString(&ev.xkey, small, sizeof(small), &sym, nullptr);
                text.assign(small, static_cast<size_t>(std::max(0, n)));
                // Sets the status that the input method would have given, so the code below treats
                // both cases alike.
                status = n > 0 ? XLookupBoth : XLookupKeySym;
            }
            uint32_t mods = Modifiers(ev.xkey.state);
            // XLookupChars means text without a key symbol, as when a composed phrase is
            // committed, so there is no key to report.
            if (uint32_t key = VirtualKey(sym); key != 0 && status != XLookupChars) {
                Send(WM_KEYDOWN, key, static_cast<LPARAM>(mods));
            }
            // With Control or Alt held the press is a shortcut and not typing, so only its
            // WM_KEYDOWN is sent.
            if ((status == XLookupChars || status == XLookupBoth) && (mods & (kModControl | kModAlt)) == 0) {
                // Each UTF-16 unit becomes its own WM_CHAR, so a character outside the basic plane
                // arrives as two messages, one per surrogate.
                for (char16_t unit : Utf16(text)) {
                    // Enter, Tab and Backspace yield control characters too, but they have gone
                    // out as keys already.
                    if (unit >= 0x20 && unit != 0x7f) {
                        Send(WM_CHAR, unit, 0);
                    }
                }
            }
            break;
        }
        case FocusIn:
            // A context made for an edit box follows the window's focus from then on, in and out.
            if (m_ic != nullptr) {
                XSetICFocus(m_ic);
            }
            Send(WM_ACTIVATE, 1, 0);
            break;
        case FocusOut:
            if (m_ic != nullptr) {
                XUnsetICFocus(m_ic);
            }
            Send(WM_ACTIVATE, 0, 0);
            break;
        case ClientMessage:
            if (static_cast<Atom>(ev.xclient.data.l[0]) == m_c.wmDelete && m_sink.SinkWindow() != nullptr) {
                // Closed from the window manager (Alt+F4, a panel): the system menu's Close.
                platform::PostMessage(m_sink.SinkWindow(), WM_SYSCOMMAND, SC_CLOSE, 0);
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

// The first successful call opens the connection and leaves it open, so a window made later uses
// the same one.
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
    // "C" is what a program has before it sets a locale. The user's own is tried then, and C.UTF-8
    // stands in when that is missing or unknown to Xlib. A locale already chosen by the program is
    // left alone.
    if (current == nullptr || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0) {
        if (std::setlocale(LC_CTYPE, "") == nullptr || !XSupportsLocale()) {
            std::setlocale(LC_CTYPE, "C.UTF-8");
        }
    }
    Display* dpy = XOpenDisplay(nullptr);
    // Instance stays null, so a later call tries to connect again.
    if (dpy == nullptr) {
        return nullptr;
    }
    auto* c = new Connection();
    c->dpy = dpy;
    c->screen = DefaultScreen(dpy);
    // False has the server create a name it does not know yet, so the atoms can be used even if no
    // other program has named them.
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
    // Xlib may already have read events into its own queue, and the descriptor then no longer
    // looks readable. Pending tells the loop about those, which would otherwise wait for the next
    // input.
    source.pending = &Connection::Pending;
    source.context = c;
    platform::AddLoopSource(source);
    Instance() = c;
    return c;
}

void Connection::Close() {
    Connection* c = Instance();
    // Hosts use the connection in their destructors, so it is left open while any remain.
    if (c == nullptr || !c->hosts.empty()) {
        return;
    }
    // Removed while the connection is still open, because its descriptor is what names the source
    // and the loop must not wait on a closed one.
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
            // The empty string takes the choice of input method from the user's environment, so it
            // must come before XOpenIM.
            XSetLocaleModifiers("");
            im = XOpenIM(dpy, nullptr, nullptr, nullptr);
        }
    }
    return im;
}

bool Connection::HasCompositor() const {
    // By convention a compositor owns a selection named after its screen: for screen 0 that is
    // _NET_WM_CM_S0.
    std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    Atom selection = XInternAtom(dpy, name.c_str(), False);
    return XGetSelectionOwner(dpy, selection) != None;
}

bool Connection::Pending(void* context) {
    auto* c = static_cast<Connection*>(context);
    // QueuedAlready only counts what is in Xlib's queue; it neither reads from the connection nor
    // flushes it.
    return XEventsQueued(c->dpy, QueuedAlready) > 0;
}

void Connection::OnReadable(void* context, short) {
    static_cast<Connection*>(context)->DispatchAll();
}

void Connection::DispatchAll() {
    // XPending also flushes waiting requests and reads what has arrived, so events that come in
    // during the handling are taken in the same run.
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
        // Events can still arrive for a window whose host is gone; they find no entry and are
        // ignored.
        auto it = hosts.find(ev.xany.window);
        if (it != hosts.end()) {
            it->second->Handle(ev);
        }
    }
}

}  // namespace

bool NativeWindowsAvailable() {
    return Connection::CanConnect();
}

void ShutdownBackends() {
    Connection::Close();
}

void SyncDisplay() {
    // Asks for an existing connection only, so syncing never opens one. XSync waits until the
    // server has handled every request sent so far.
    if (Connection* c = Connection::Get(false)) {
        XSync(c->dpy, False);
    }
}

std::unique_ptr<Host> CreateNativeHost(HostSink& sink, std::u16string_view className,
                                       std::u16string_view title, HWND owner, bool wantsShadow) {
    Connection* c = Connection::Get(true);
    if (c == nullptr) {
        return nullptr;
    }
    auto host = std::make_unique<X11Host>(sink, *c, className, title, owner, wantsShadow);
    // The host is destroyed on return, and its destructor copes with the missing window.
    if (!host->Valid()) {
        return nullptr;
    }
    return host;
}

// An X11 program's resources are linked in and registered (RegisterResource).
std::span<const uint8_t> NativeResource(std::u16string_view, int) {
    return {};
}

}  // namespace toolkit
