// The message model on the system's own: window classes, windows, queues,
// posted and sent messages, timers and GetMessage are Win32's. What this layer
// adds is the translation of our procedures (plain functions and IWindowProc
// objects), timer procedures kept beside the system's timers, the WM_CLOSE result
// of a modal loop, and the hand-over of timer changes from other threads.
#include "platform/Message.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/Errors.h"
#include "platform/win32/WinApi.h"

namespace platform {

namespace {

using win32::Wide;

::HWND Native(HWND hwnd) {
    return reinterpret_cast<::HWND>(hwnd);
}

HWND Ours(::HWND hwnd) {
    return reinterpret_cast<HWND>(hwnd);
}

// One per window, kept in the window's extra bytes.
struct WindowRecord {
    // One of function and object is set, never both: windows of a registered class carry a
    // function, windows made from an IWindowProc carry the object.
    WNDPROC function = nullptr;
    IWindowProc* object = nullptr;
    bool messageOnly = false;
    UINT_PTR* modalResult = nullptr;  // set while a modal loop runs on the window
};

// What CreateWindowEx hands to the first messages of a new window.
struct Creation {
    WNDPROC function = nullptr;
    IWindowProc* object = nullptr;
    void* param = nullptr;
    bool messageOnly = false;  // the creation's parent was HWND_MESSAGE
};

constexpr wchar_t kObjectClass[] = L"VkWindowObject";
// The system's parent of message-only windows (its HWND_MESSAGE).
const ::HWND kMessageParent = reinterpret_cast<::HWND>(static_cast<intptr_t>(-3));

// Guards both maps below. It is not recursive, so it is released before any system call that can
// run a window procedure, which may itself set or kill timers.
std::mutex g_mutex;
std::map<std::u16string, WNDPROC> g_classes;                    // our classes' procedures, by name
std::map<std::pair<::HWND, UINT_PTR>, TIMERPROC> g_timerProcs;  // window and thread timers with a procedure

// Null until WM_NCCREATE has stored the record and again once WM_NCDESTROY has cleared it, so
// callers must check.
WindowRecord* RecordOf(::HWND hwnd) {
    return reinterpret_cast<WindowRecord*>(::GetWindowLongPtrW(hwnd, 0));
}

LRESULT CallProcedure(const WindowRecord& record, ::HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (record.object != nullptr) {
        return record.object->HandleMessage(Ours(hwnd), message, wParam, lParam);
    }
    return record.function(Ours(hwnd), message, wParam, lParam);
}

// Our CREATESTRUCT in place of the system's, whose layout differs.
LRESULT OnCreate(WindowRecord& record, ::HWND hwnd, LPARAM lParam) {
    const auto* native = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    // The Creation sits on the stack of CreateWindowEx, which is still waiting inside the system's
    // creation call while WM_CREATE runs, so the pointer is valid here.
    const auto* creation = static_cast<const Creation*>(native->lpCreateParams);
    CREATESTRUCT ours;
    ours.lpCreateParams = creation->param;
    ours.hInstance = reinterpret_cast<HINSTANCE>(native->hInstance);
    ours.hwndParent = Ours(native->hwndParent);
    ours.cy = native->cy;
    ours.cx = native->cx;
    ours.y = native->y;
    ours.x = native->x;
    ours.style = static_cast<DWORD>(native->style);
    // A window without a name is shown to the procedure as an empty string, not as null.
    ours.lpszName = reinterpret_cast<const char16_t*>(native->lpszName != nullptr ? native->lpszName : L"");
    ours.dwExStyle = native->dwExStyle;
    // The structure lives only for this call; a procedure that needs its values later must copy
    // them.
    return CallProcedure(record, hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&ours));
}

UINT TimerChangeMessage() {
    // The system hands out one number per registered string, from a range apart from WM_USER and
    // WM_APP, so it cannot collide with a program's own messages. It is asked for once and then
    // kept.
    static const UINT message = ::RegisterWindowMessageW(L"VkTimerChange");
    return message;
}

// A timer request travelling to the window's owner thread. The sender allocates it, and Trampoline
// deletes it after carrying it out.
struct TimerChange {
    bool set = true;
    UINT_PTR id = 0;
    UINT elapse = 0;
};

// Drops the procedures of a dying window's timers. Window handles are reused, and a later window
// with the same handle and timer id would otherwise inherit an old procedure.
void ForgetTimers(::HWND hwnd) {
    std::lock_guard lock(g_mutex);
    // Keys sort by window first and id second, so the window's entries are one run that starts at
    // id 0 or after.
    for (auto it = g_timerProcs.lower_bound({hwnd, 0});
         it != g_timerProcs.end() && it->first.first == hwnd;) {
        it = g_timerProcs.erase(it);
    }
}

// The system-side procedure of every class registered here. It builds the window's record on
// WM_NCCREATE, passes later messages to our procedure through it, and frees it on WM_NCDESTROY.
LRESULT CALLBACK Trampoline(::HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* native = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        const auto* creation = static_cast<const Creation*>(native->lpCreateParams);
        auto* record = new WindowRecord{creation->function, creation->object, creation->messageOnly, nullptr};
        ::SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(record));
        // Our procedures do not see WM_NCCREATE; the default handling stores the title and lets
        // the creation go on.
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    WindowRecord* record = RecordOf(hwnd);
    if (record == nullptr) {
        // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when there is no
        // procedure to call yet.
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // A failed registration gives 0, which is also WM_NULL; the second test keeps an ordinary
    // WM_NULL from being read as a pointer to a TimerChange.
    if (message == TimerChangeMessage() && message != 0) {
        const auto* change = reinterpret_cast<const TimerChange*>(lParam);
        change->set ? ::SetTimer(hwnd, change->id, change->elapse, nullptr) : ::KillTimer(hwnd, change->id);
        delete change;
        return 0;
    }
    switch (message) {
        case WM_CREATE:
            return OnCreate(*record, hwnd, lParam);
        case WM_CLOSE:
            // Stored before our procedure runs, because handling WM_CLOSE usually destroys the
            // window and with it the record.
            if (record->modalResult != nullptr) {
                *record->modalResult = wParam;
            }
            break;
        case WM_DESTROY:
            ForgetTimers(hwnd);
            break;
        case WM_NCDESTROY: {
            // Last message of the window: the record must outlive this call, and the window's slot
            // is cleared before the delete so that RecordOf cannot return a freed pointer.
            const LRESULT result = CallProcedure(*record, hwnd, message, wParam, lParam);
            ::SetWindowLongPtrW(hwnd, 0, 0);
            delete record;
            return result;
        }
        default:
            break;
    }
    return CallProcedure(*record, hwnd, message, wParam, lParam);
}

bool RegisterNative(const wchar_t* name) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &Trampoline;
    // Room for the record pointer at index 0, where RecordOf reads it; the system zeroes these
    // bytes, which is what makes a new window's record null.
    windowClass.cbWndExtra = sizeof(WindowRecord*);
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = name;
    return ::RegisterClassExW(&windowClass) != 0;
}

bool EnsureObjectClass() {
    // Runs once even when threads race for it, and a failure is remembered too: later calls do not
    // try again.
    static const bool registered = RegisterNative(kObjectClass);
    return registered;
}

void FromNative(const ::MSG& native, MSG* msg) {
    msg->hwnd = Ours(native.hwnd);
    msg->message = native.message;
    msg->wParam = native.wParam;
    msg->lParam = native.lParam;
    msg->time = native.time;
    if (native.message == WM_TIMER) {
        // A timer with a procedure carries it in lParam, as the system's do.
        std::lock_guard lock(g_mutex);
        auto it = g_timerProcs.find({native.hwnd, native.wParam});
        // The system's timers are started without a procedure, so the one to call is looked up as
        // the message is fetched. Zero sends the message on to the window procedure in
        // DispatchMessage.
        msg->lParam = it == g_timerProcs.end() ? 0 : reinterpret_cast<LPARAM>(it->second);
    }
}

// A window that no longer exists has owner thread 0, which matches no running thread; SetTimer and
// KillTimer then take their posting branch and fail there at IsWindow.
bool OnOwnerThread(::HWND hwnd) {
    return ::GetWindowThreadProcessId(hwnd, nullptr) == ::GetCurrentThreadId();
}

}  // namespace

HINSTANCE GetModuleInstance() {
    return reinterpret_cast<HINSTANCE>(::GetModuleHandleW(nullptr));
}

ATOM RegisterClass(const WNDCLASS& windowClass) {
    if (windowClass.lpszClassName.empty() || windowClass.lpfnWndProc == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXW native{};
    native.cbSize = sizeof(native);
    native.style = windowClass.style;
    native.lpfnWndProc = &Trampoline;
    native.cbWndExtra = sizeof(WindowRecord*);
    native.hInstance = ::GetModuleHandleW(nullptr);
    native.lpszClassName = Wide(windowClass.lpszClassName);
    const ATOM atom = ::RegisterClassExW(&native);
    // Recorded only on success, so a refused second registration of a name leaves the first
    // procedure in place.
    if (atom != 0) {
        std::lock_guard lock(g_mutex);
        g_classes[windowClass.lpszClassName] = windowClass.lpfnWndProc;
    }
    return atom;
}

bool UnregisterClass(std::u16string_view className, HINSTANCE) {
    const std::u16string name(className);
    // The system refuses while windows of the class still exist, and the procedure then stays
    // registered here as well.
    if (!::UnregisterClassW(Wide(name), ::GetModuleHandleW(nullptr))) {
        return false;
    }
    std::lock_guard lock(g_mutex);
    g_classes.erase(name);
    return true;
}

HWND CreateWindowEx(DWORD exStyle, std::u16string_view className, std::u16string_view windowName, DWORD style,
                    int x, int y, int width, int height, HWND parent, HINSTANCE, void* param) {
    // A view need not end in a null character, which the system's calls rely on, hence the owned
    // copies of name and title.
    const std::u16string name(className);
    Creation creation;
    {
        // The lock ends with this block: creation runs our procedure for WM_CREATE, and that may
        // call SetTimer, which takes the same mutex.
        std::lock_guard lock(g_mutex);
        auto it = g_classes.find(name);
        if (it == g_classes.end()) {
            ::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        creation.function = it->second;
    }
    creation.param = param;
    creation.messageOnly = Native(parent) == kMessageParent;
    const std::u16string title(windowName);
    return Ours(::CreateWindowExW(exStyle, Wide(name), Wide(title), style, x, y, width, height,
                                  Native(parent), nullptr, ::GetModuleHandleW(nullptr), &creation));
}

// The window borrows the procedure object and never deletes it. The object must outlive the
// window, since WM_NCDESTROY is still delivered to it.
HWND CreateWindowEx(IWindowProc* procedure, DWORD exStyle, std::u16string_view windowName, DWORD style,
                    HWND parent, void* param) {
    if (procedure == nullptr || !EnsureObjectClass()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Creation creation{nullptr, procedure, param, Native(parent) == kMessageParent};
    const std::u16string title(windowName);
    return Ours(::CreateWindowExW(exStyle, kObjectClass, Wide(title), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, Native(parent), nullptr,
                                  ::GetModuleHandleW(nullptr), &creation));
}

bool DestroyWindow(HWND hwnd) {
    return ::DestroyWindow(Native(hwnd)) != 0;
}

bool IsWindow(HWND hwnd) {
    return hwnd != nullptr && ::IsWindow(Native(hwnd)) != 0;
}

bool IsMessageOnlyWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        return false;
    }
    const WindowRecord* record = RecordOf(Native(hwnd));
    return record != nullptr && record->messageOnly;
}

DWORD GetWindowThreadId(HWND hwnd) {
    return IsWindow(hwnd) ? ::GetWindowThreadProcessId(Native(hwnd), nullptr) : 0;
}

HWND GetParent(HWND hwnd) {
    return Ours(::GetParent(Native(hwnd)));
}

std::u16string GetWindowText(HWND hwnd) {
    const int length = ::GetWindowTextLengthW(Native(hwnd));
    // One extra character for the terminator: a title of 3 needs a buffer of 4. The reported
    // length may exceed the real one, so only the copied count is kept.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(Native(hwnd), text.data(), length + 1);
    return win32::FromWide(text.c_str(), static_cast<size_t>(copied));
}

bool SetWindowText(HWND hwnd, std::u16string_view text) {
    const std::u16string value(text);
    return ::SetWindowTextW(Native(hwnd), Wide(value)) != 0;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
    return ::GetWindowLongPtrW(Native(hwnd), index);
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    return ::SetWindowLongPtrW(Native(hwnd), index, value);
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(Native(hwnd), message, wParam, lParam);
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(Native(hwnd), message, wParam, lParam) != 0;
}

bool PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostThreadMessageW(threadId, message, wParam, lParam) != 0;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(Native(hwnd), message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    ::PostQuitMessage(exitCode);
}

// Returns 1 for a message, 0 for WM_QUIT and -1 on failure. On 0 the message is filled in, with
// the exit code in wParam; on -1 it is left untouched.
int GetMessage(MSG* msg) {
    ::MSG native;
    const BOOL result = ::GetMessageW(&native, nullptr, 0, 0);
    if (result == -1) {
        return -1;
    }
    FromNative(native, msg);
    return result == 0 ? 0 : 1;
}

bool PeekMessage(MSG* msg, UINT removeFlags) {
    ::MSG native;
    // Only the exact value PM_REMOVE takes the message off the queue; any other flags, even
    // combined with it, just look.
    if (!::PeekMessageW(&native, nullptr, 0, 0, removeFlags == PM_REMOVE ? PM_REMOVE : PM_NOREMOVE)) {
        return false;
    }
    FromNative(native, msg);
    return true;
}

LRESULT DispatchMessage(const MSG* msg) {
    // FromNative put the procedure in lParam. It is called directly, and the window procedure does
    // not see this WM_TIMER.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, ::GetTickCount());
        return 0;
    }
    ::MSG native{Native(msg->hwnd), msg->message, msg->wParam, msg->lParam, msg->time, {}};
    // Typed text arrives as characters (WM_CHAR) after its key, through the keyboard layout:
    // keys the system posts to a window of the desktop, never key messages that our own
    // windows are given (their lParam holds the toolkit's modifiers, not a key's state).
    if ((native.message == WM_KEYDOWN || native.message == WM_SYSKEYDOWN) && native.hwnd != nullptr &&
        RecordOf(native.hwnd) == nullptr) {
        ::TranslateMessage(&native);
    }
    return ::DispatchMessageW(&native);
}

UINT RegisterWindowMessage(std::u16string_view name) {
    if (name.empty()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string text(name);
    return ::RegisterWindowMessageW(Wide(text));
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    ::HWND native = Native(hwnd);
    // From another thread the request is posted, so a returned id means it was queued, not that
    // the timer already runs. A null window is a timer of the calling thread and takes the other
    // branch.
    if (native != nullptr && !OnOwnerThread(native)) {
        // The system only lets the owner thread set a window's timers.
        if (!IsWindow(hwnd) ||
            !::PostMessageW(native, TimerChangeMessage(), 0,
                            reinterpret_cast<LPARAM>(new TimerChange{true, id, elapseMs}))) {
            return 0;
        }
    } else {
        // Intervals below the system's minimum are raised to it, so 0 becomes 10 ms. For a thread
        // timer the system may choose the id, so its answer replaces the one passed in.
        id = ::SetTimer(native, id, elapseMs < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : elapseMs, nullptr);
        if (id == 0) {
            return 0;
        }
    }
    std::lock_guard lock(g_mutex);
    if (proc != nullptr) {
        g_timerProcs[{native, id}] = proc;
    } else {
        // Setting a timer again without a procedure must drop the earlier one, or its ticks would
        // still go there.
        g_timerProcs.erase({native, id});
    }
    return id;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
    ::HWND native = Native(hwnd);
    {
        std::lock_guard lock(g_mutex);
        // Erased first: the system leaves a WM_TIMER that is already queued, and without this
        // entry it is fetched with lParam 0 and no longer reaches the old procedure.
        g_timerProcs.erase({native, id});
    }
    if (native != nullptr && !OnOwnerThread(native)) {
        // True here means only that the request was queued, not that such a timer existed.
        return IsWindow(hwnd) && ::PostMessageW(native, TimerChangeMessage(), 0,
                                                reinterpret_cast<LPARAM>(new TimerChange{false, id, 0}));
    }
    return ::KillTimer(native, id) != 0;
}

// Dispatches the thread's messages until the window is gone and returns the wParam of its last
// WM_CLOSE: closing with 7 returns 7. A window destroyed without WM_CLOSE, or one that does not
// exist, gives 0.
UINT_PTR RunModalLoop(HWND hwnd) {
    UINT_PTR result = 0;
    WindowRecord* record = IsWindow(hwnd) ? RecordOf(Native(hwnd)) : nullptr;
    if (record == nullptr) {
        return result;
    }
    // Trampoline writes through this pointer to a local variable, so it must not stay in the
    // record after the loop returns.
    record->modalResult = &result;
    MSG msg;
    while (IsWindow(hwnd)) {
        const int got = GetMessage(&msg);
        if (got == 0) {
            // The outer loop must see the quit too.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0) {
            break;
        }
        DispatchMessage(&msg);
    }
    // A quit or an error can end the loop with the window alive. The record is fetched anew,
    // because dispatching may have destroyed the window and freed the one read at the start.
    if (IsWindow(hwnd)) {
        if (WindowRecord* still = RecordOf(Native(hwnd))) {
            still->modalResult = nullptr;
        }
    }
    return result;
}

// A window system's descriptors have no place in a Windows message loop, which
// delivers its own input; nothing in this build adds one yet.
bool AddLoopSource(const LoopSource&) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool RemoveLoopSource(int) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

}  // namespace platform
