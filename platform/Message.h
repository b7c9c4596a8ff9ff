#pragma once
// The window message model: window handles and procedures, per-thread message
// queues, posted and sent messages, window and thread timers, registered
// messages, modal loops, and the descriptors a window back end adds to the wait.
//
// Each thread that touches the model gets its own queue, created on first use.
// A window belongs to the thread that created it; its messages are queued on that
// thread and its procedure runs there. The installer has one such thread, the
// user-interface thread; tests may run others.
//
// The wait in GetMessage is one poll() on the queue's eventfd, the back end's
// descriptors and the next timer deadline. Nothing wakes an idle thread except a
// post, a ready descriptor or a due timer.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using UINT = uint32_t;
using DWORD = uint32_t;
using ATOM = uint16_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;

// Opaque handles: the values are keys of the window table, never addresses.
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

// The parent that makes a window message-only (no surface, never shown).
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// The executable's own instance handle (there is one module per process).
HINSTANCE GetModuleInstance();

// Messages the model itself sends or generates, and common ones the toolkit uses.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_NCDESTROY = 0x0082;  // the final message a window receives
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Window styles (stored and reported; the toolkit gives them their meaning).
inline constexpr DWORD WS_POPUP = 0x80000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
inline constexpr DWORD WS_SYSMENU = 0x00080000u;

// Indexes for GetWindowLongPtr / SetWindowLongPtr.
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;

// PeekMessage flags.
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;

// The shortest timer period; shorter requests are raised to it.
inline constexpr UINT USER_TIMER_MINIMUM = 10;

// Error codes (GetLastError) of this model.
inline constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr uint32_t ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr uint32_t ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr uint32_t ERROR_INVALID_THREAD_ID = 1444;
inline constexpr uint32_t ERROR_WINDOW_OF_OTHER_THREAD = 1408;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;  // tick count when the message was queued or generated
};

using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR id, DWORD tickCount);

// A window procedure as an object (the toolkit's windows are these).
class IWindowProc {
public:
    virtual ~IWindowProc() = default;
    virtual LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// Given in the lParam of WM_CREATE.
struct CREATESTRUCT {
    void* lpCreateParams = nullptr;
    HINSTANCE hInstance = nullptr;
    HWND hwndParent = nullptr;
    int cy = 0;
    int cx = 0;
    int y = 0;
    int x = 0;
    DWORD style = 0;
    const char16_t* lpszName = u"";
    const char16_t* lpszClass = u"";
    DWORD dwExStyle = 0;
};

struct WNDCLASS {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    HINSTANCE hInstance = nullptr;
    std::u16string lpszClassName;
};

// ---- classes and windows ----------------------------------------------------

// Returns the class atom, or 0 with ERROR_CLASS_ALREADY_EXISTS (or
// ERROR_INVALID_PARAMETER for an empty name or no procedure).
ATOM RegisterClass(const WNDCLASS& windowClass);
// Fails with ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of it exist.
bool UnregisterClass(std::u16string_view className, HINSTANCE instance);

// Creates a window of a registered class, owned by the calling thread. WM_CREATE
// is sent before it returns (lParam: CREATESTRUCT*); answering -1 destroys the
// window again and returns null.
// With parent HWND_MESSAGE it is a message-only window. Returns null with
// ERROR_CANNOT_FIND_WND_CLASS for an unknown class.
HWND CreateWindowEx(DWORD exStyle, std::u16string_view className, std::u16string_view windowName, DWORD style,
                    int x, int y, int width, int height, HWND parent, HINSTANCE instance, void* param);
// The same for a window whose procedure is an object (not owned by the window).
HWND CreateWindowEx(IWindowProc* procedure, DWORD exStyle, std::u16string_view windowName, DWORD style,
                    HWND parent, void* param = nullptr);

// Owner thread only (else ERROR_WINDOW_OF_OTHER_THREAD). Sends WM_DESTROY, kills
// the window's timers, drops its queued messages, sends WM_NCDESTROY and frees the
// handle. Posts to it fail from the moment destruction begins.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
// True for a window created with parent HWND_MESSAGE.
bool IsMessageOnlyWindow(HWND hwnd);
// The thread that owns the window, 0 for an invalid handle.
DWORD GetWindowThreadId(HWND hwnd);
HWND GetParent(HWND hwnd);
std::u16string GetWindowText(HWND hwnd);
bool SetWindowText(HWND hwnd, std::u16string_view text);
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
// Returns the previous value (0 with ERROR_INVALID_WINDOW_HANDLE on a bad handle).
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);

// WM_CLOSE destroys the window; everything else answers 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---- messages ---------------------------------------------------------------

// Any thread. Queues the message for the window's thread and wakes it. Fails
// (ERROR_INVALID_WINDOW_HANDLE) for a handle that does not exist or is being
// destroyed. A null hwnd posts a thread message to the calling thread.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message with no window for a thread (ERROR_INVALID_THREAD_ID when the
// thread has no queue).
bool PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure. From another thread the call is handed to the
// owner thread, which runs it at its next GetMessage/PeekMessage, and the caller
// waits for the result. 0 for an invalid handle.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Makes the calling thread's GetMessage return 0 (with exitCode in wParam) once no
// posted message is waiting.
void PostQuitMessage(int exitCode);

// Waits for the next message of the calling thread. Order: calls handed over by
// other threads run first, then ready back-end descriptors are serviced, then
// posted messages in order, then WM_QUIT, then the earliest due timer.
// Returns 1 for a message, 0 for WM_QUIT.
int GetMessage(MSG* msg);
// The same without waiting; false when nothing is there.
bool PeekMessage(MSG* msg, UINT removeFlags);
// Calls the procedure of msg->hwnd (or the TIMERPROC of a timer message).
LRESULT DispatchMessage(const MSG* msg);

// Process-wide numbers from 0xC000 up, one per name (names compare without ASCII
// case). 0 with ERROR_INVALID_PARAMETER for an empty name.
UINT RegisterWindowMessage(std::u16string_view name);

// ---- timers -----------------------------------------------------------------

// With a window: sets (or resets) timer `id` of that window and returns id; due
// timers arrive as WM_TIMER (wParam id, lParam the TIMERPROC) or call `proc`.
// From a thread other than the window's owner the change is handed to the owner
// thread. Without a window: a thread timer of the calling thread; `id` names an
// existing thread timer to reset, otherwise a new id is returned. Periods below
// USER_TIMER_MINIMUM are raised to it. A due timer is delivered only when no
// posted message waits; a timer that fell behind is delivered once, not once per
// missed period.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
bool KillTimer(HWND hwnd, UINT_PTR id);

// ---- modal loops ------------------------------------------------------------

// A nested message loop on the window's owner thread that runs until the window is
// destroyed. Returns the wParam of the last WM_CLOSE the window received (0 when
// none). A WM_QUIT seen inside ends the loop and is posted again for the outer loop.
UINT_PTR RunModalLoop(HWND hwnd);

// ---- back-end descriptors ---------------------------------------------------

inline constexpr short LOOP_READABLE = 0x1;
inline constexpr short LOOP_WRITABLE = 0x4;
inline constexpr short LOOP_ERROR = 0x8;    // reported only
inline constexpr short LOOP_HANGUP = 0x10;  // reported only

// A descriptor the calling thread's wait also watches (a window system's
// connection, a signal pipe). `dispatch` runs on that thread, inside GetMessage or
// PeekMessage, when the descriptor is ready (revents in LOOP_* bits). `pending`,
// when given, is asked before each wait: a back end with events already read into
// its own buffer answers true and is dispatched without waiting.
struct LoopSource {
    int fd = -1;
    short events = LOOP_READABLE;
    void (*dispatch)(void* context, short revents) = nullptr;
    bool (*pending)(void* context) = nullptr;
    void* context = nullptr;
};
// Adds (or replaces, by fd) a source of the calling thread's loop.
bool AddLoopSource(const LoopSource& source);
bool RemoveLoopSource(int fd);

}  // namespace platform
