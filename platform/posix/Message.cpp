/*
 * Gives each thread a message queue and the process a table of windows, in the manner of the
 * Windows message API, on top of poll and an eventfd. Posts go to the owner thread's queue; sends
 * and timer changes from other threads travel there as handed calls, so a window's procedure runs
 * on the thread that created it. GetMessage alternates FetchOne, which serves handed calls,
 * descriptors, posts, quit and timers in that order, with Wait, which sleeps until something may
 * have come. One global mutex guards the tables, each queue has its own, and the two are not held
 * together.
 */
#include "platform/Message.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Errors.h"
#include "platform/System.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A call handed from another thread to a queue's owner: a cross-thread
// SendMessage, or a timer change of a window. `cancel` runs instead of `run`
// when the owner thread ends first.
struct HandedCall {
    std::function<void()> run;
    // May be empty, as for timer changes, where no thread waits for an answer.
    std::function<void()> cancel;
};

// The pair of hwnd and id identifies a timer; a null hwnd marks one that belongs to the thread
// itself.
struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT period = 0;
    // Travels in the lParam of WM_TIMER, from where DispatchMessage calls it.
    TIMERPROC proc = nullptr;
    Clock::time_point due;
};

// Shared by the owner thread's holder and by its window entries, so a thread that looked a window
// up can still use the queue while the owner is ending. `closed` then tells it that nobody will
// read what it adds.
struct ThreadQueue {
    explicit ThreadQueue(DWORD threadId) : tid(threadId), eventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~ThreadQueue() {
        if (eventFd >= 0) {
            ::close(eventFd);
        }
    }
    // A copy would close the same descriptor a second time.
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    const DWORD tid;
    const int eventFd;

    std::mutex mutex;
    std::deque<MSG> posted;        // guarded by mutex
    std::deque<HandedCall> calls;  // guarded by mutex
    bool sleeping = false;         // the owner is (about to be) in poll; guarded by mutex
    // A flag and not a posted message, so that WM_QUIT comes out only after the posted messages
    // are used up.
    bool quitPending = false;      // guarded by mutex
    int quitCode = 0;              // guarded by mutex
    bool closed = false;           // the owner thread has ended; guarded by mutex

    // Touched by the owner thread only.
    std::vector<Timer> timers;
    UINT_PTR nextThreadTimerId = 1;
    std::vector<LoopSource> sources;

    // Called with `mutex` held; true when the owner must be woken after unlocking.
    bool TakeWake() {
        if (!sleeping) {
            return false;
        }
        // Cleared by the first caller, so a burst of posts writes to the eventfd once per sleep.
        sleeping = false;
        return true;
    }
    // The eventfd keeps its count until it is read, so a wake that comes just before the owner
    // enters poll still ends that poll at once.
    void Wake() const {
        uint64_t one = 1;
        // A full counter (impossible in practice) still leaves the descriptor readable.
        [[maybe_unused]] ssize_t n = ::write(eventFd, &one, sizeof one);
    }
};

// Lives apart from the window entry because RunModalLoop reads the result after the entry has been
// erased.
struct ModalState {
    UINT_PTR result = 0;  // owner thread only
};

// Guarded by Globals::mutex. A window has either `proc`, copied from its class, or `object`, which
// is not owned and must outlive the window.
struct WindowEntry {
    WNDPROC proc = nullptr;
    IWindowProc* object = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    HWND parent = nullptr;
    std::u16string classKey;  // folded class name, empty for object windows
    std::u16string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR userData = 0;
    // Set when DestroyWindow begins. New posts are refused from then on, while direct sends still
    // reach the procedure.
    bool destroying = false;
    // Null until RunModalLoop is first entered for the window.
    std::shared_ptr<ModalState> modal;
};

struct ClassEntry {
    // Zero means that no class is registered under this name.
    ATOM atom = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    // Windows alive in this class; UnregisterClass refuses while it is above zero. Wherever a
    // window entry is erased, this count must go down too.
    int windows = 0;
};

// The mutex guards all the fields. Window procedures and callbacks must run without it, since they
// call back into functions that lock it and it is not recursive.
struct Globals {
    std::mutex mutex;
    std::unordered_map<uintptr_t, WindowEntry> windows;
    // Grows by 4 for each window and does not go back, so a stale handle does not come to mean a
    // newer window.
    uintptr_t nextHandle = 0x10010;
    // Weak, so that this table does not keep the queue of an ended thread alive.
    std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
    std::map<std::u16string, ClassEntry> classes;
    ATOM nextAtom = 0xC000;
    std::map<std::u16string, UINT> messages;
    UINT nextMessage = 0xC000;
};

// Never destroyed: threads may still post while the process exits.
Globals& G() {
    static Globals* globals = new Globals;
    return *globals;
}

// Folds ASCII letters only, so "MyClass" and "MYCLASS" are one name while other letters must match
// exactly.
std::u16string Fold(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return out;
}

uintptr_t Key(HWND hwnd) {
    return reinterpret_cast<uintptr_t>(hwnd);
}

// Runs when a thread ends. The windows and the queue leave the global tables first, so that new
// lookups fail; then `closed` turns away threads that already hold the queue. The windows get no
// WM_DESTROY here.
void ReleaseThreadQueue(const std::shared_ptr<ThreadQueue>& queue) {
    {
        Globals& g = G();
        std::lock_guard lock(g.mutex);
        for (auto it = g.windows.begin(); it != g.windows.end();) {
            if (it->second.queue == queue) {
                if (!it->second.classKey.empty()) {
                    auto cls = g.classes.find(it->second.classKey);
                    if (cls != g.classes.end()) {
                        --cls->second.windows;
                    }
                }
                it = g.windows.erase(it);
            } else {
                ++it;
            }
        }
        auto found = g.queues.find(queue->tid);
        // Erases the slot only if it still refers to this queue and not to another one registered
        // under the same thread id.
        if (found != g.queues.end() && found->second.lock() == queue) {
            g.queues.erase(found);
        }
    }
    std::deque<HandedCall> orphans;
    {
        std::lock_guard lock(queue->mutex);
        queue->closed = true;
        orphans.swap(queue->calls);
        queue->posted.clear();
    }
    // Cancelled with no lock held. This is what frees a thread blocked in SendMessage to a window
    // of the ending thread.
    for (HandedCall& call : orphans) {
        if (call.cancel) {
            call.cancel();
        }
    }
}

// The thread_local destructor is the hook that tells the rest of the code that the thread has
// ended.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (queue) {
            ReleaseThreadQueue(queue);
        }
    }
};
thread_local QueueHolder t_holder;

// Creates and registers the queue on the thread's first use. Before that, PostThreadMessage to the
// thread fails.
const std::shared_ptr<ThreadQueue>& CurrentQueuePtr() {
    if (!t_holder.queue) {
        auto queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
        Globals& g = G();
        std::lock_guard lock(g.mutex);
        g.queues[queue->tid] = queue;
        t_holder.queue = std::move(queue);
    }
    return t_holder.queue;
}

ThreadQueue& CurrentQueue() {
    return *CurrentQueuePtr();
}

// Does not create a queue: a thread without one owns no window, and its null pointer matches no
// entry.
bool IsCurrentQueue(const std::shared_ptr<ThreadQueue>& queue) {
    return queue == t_holder.queue;
}

// Appends a message and wakes the owner. False when the owner thread has ended.
bool Enqueue(ThreadQueue& queue, const MSG& msg) {
    bool wake = false;
    {
        std::lock_guard lock(queue.mutex);
        // Tested under the same lock as the push, so nothing can slip in after ReleaseThreadQueue
        // has emptied the queue.
        if (queue.closed) {
            return false;
        }
        queue.posted.push_back(msg);
        wake = queue.TakeWake();
    }
    if (wake) {
        queue.Wake();
    }
    return true;
}

// After true, either `run` or `cancel` is due to be called on the owner thread. After false
// neither is, and the caller must report the failure itself.
bool HandOver(ThreadQueue& queue, HandedCall call) {
    bool wake = false;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.closed) {
            return false;
        }
        queue.calls.push_back(std::move(call));
        wake = queue.TakeWake();
    }
    if (wake) {
        queue.Wake();
    }
    return true;
}

// Looks a window up; fills the owner queue. Sets the last error when not found.
bool FindWindowQueue(HWND hwnd, std::shared_ptr<ThreadQueue>* queue, bool forPosting) {
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    auto it = g.windows.find(Key(hwnd));
    if (it == g.windows.end() || (forPosting && it->second.destroying)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    *queue = it->second.queue;
    return true;
}

// Looks a window up for its owner thread, with the lock held. Null, with the last
// error set, for an unknown window or one that belongs to another thread.
WindowEntry* FindOwnedWindow(Globals& g, HWND hwnd) {
    auto it = g.windows.find(Key(hwnd));
    if (it == g.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!IsCurrentQueue(it->second.queue)) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return nullptr;
    }
    return &it->second;
}

// Runs a window's procedure on the calling thread (which must own it).
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    IWindowProc* object = nullptr;
    {
        Globals& g = G();
        std::lock_guard lock(g.mutex);
        auto it = g.windows.find(Key(hwnd));
        if (it == g.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        proc = it->second.proc;
        object = it->second.object;
        // The wParam of the latest WM_CLOSE is what RunModalLoop will return. It is noted before
        // the handler runs, since the handler may destroy the window and its entry.
        if (message == WM_CLOSE && it->second.modal) {
            it->second.modal->result = wParam;
        }
    }
    if (object != nullptr) {
        return object->HandleMessage(hwnd, message, wParam, lParam);
    }
    return proc != nullptr ? proc(hwnd, message, wParam, lParam) : 0;
}

void RunHandedCalls(ThreadQueue& queue) {
    std::deque<HandedCall> calls;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.calls.empty()) {
            return;
        }
        // Takes the whole batch and runs it unlocked, so a call may hand over or post more work;
        // calls added meanwhile wait for the next round.
        calls.swap(queue.calls);
    }
    for (HandedCall& call : calls) {
        call.run();
    }
}

short ToPollEvents(short loopEvents) {
    short out = 0;
    if (loopEvents & LOOP_READABLE) {
        out |= POLLIN;
    }
    if (loopEvents & LOOP_WRITABLE) {
        out |= POLLOUT;
    }
    return out;
}

// Errors and hang-ups have no counterpart in ToPollEvents because poll reports them unasked.
short FromPollEvents(short pollEvents) {
    short out = 0;
    if (pollEvents & POLLIN) {
        out |= LOOP_READABLE;
    }
    if (pollEvents & POLLOUT) {
        out |= LOOP_WRITABLE;
    }
    if (pollEvents & (POLLERR | POLLNVAL)) {
        out |= LOOP_ERROR;
    }
    if (pollEvents & POLLHUP) {
        out |= LOOP_HANGUP;
    }
    return out;
}

// All three values must match: a descriptor may have been closed and its number registered again
// for another handler during the same round.
bool StillRegistered(const ThreadQueue& queue, const LoopSource& source) {
    return std::any_of(queue.sources.begin(), queue.sources.end(), [&](const LoopSource& s) {
        return s.fd == source.fd && s.dispatch == source.dispatch && s.context == source.context;
    });
}

// Dispatches the sources that poll reported ready (fds[offset...] match `sources`,
// a copy taken before the wait: a dispatch may add or remove sources).
void DispatchReady(const ThreadQueue& queue, const std::vector<LoopSource>& sources,
                   const std::vector<pollfd>& fds, size_t offset) {
    // `offset` is 1 when slot 0 holds the eventfd, as in Wait, and 0 otherwise. Registration is
    // tested right before each dispatch, since an earlier one in this loop may have removed the
    // source.
    for (size_t i = 0; i < sources.size(); ++i) {
        short revents = fds[offset + i].revents;
        if (revents != 0 && StillRegistered(queue, sources[i])) {
            sources[i].dispatch(sources[i].context, FromPollEvents(revents));
        }
    }
}

// Non-blocking service of the back-end descriptors, so that input keeps flowing
// while posted messages are plentiful.
void ServiceSources(ThreadQueue& queue) {
    if (queue.sources.empty()) {
        return;
    }
    std::vector<LoopSource> sources = queue.sources;
    std::vector<pollfd> fds;
    fds.reserve(sources.size());
    for (const LoopSource& s : sources) {
        fds.push_back(pollfd{s.fd, ToPollEvents(s.events), 0});
    }
    // A failed poll leaves no usable results, so they are cleared; sources with buffered events
    // are still served below.
    if (::poll(fds.data(), fds.size(), 0) < 0) {
        for (pollfd& p : fds) {
            p.revents = 0;
        }
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].pending != nullptr && sources[i].pending(sources[i].context)) {
            fds[i].revents |= POLLIN;  // events already buffered by the back end
        }
    }
    DispatchReady(queue, sources, fds, 0);
}

bool IsLive(HWND hwnd) {
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    return g.windows.count(Key(hwnd)) != 0;
}

// Quit is kept apart from Message because GetMessage returns 0 for it, while PeekMessage reports
// it as a message.
enum class Fetched { Message, Quit, Nothing };

// Returns the next message without blocking. Handed calls and descriptors are served first on
// every call, even when only peeking, so handlers may run before this returns.
Fetched FetchOne(ThreadQueue& queue, MSG* msg, bool remove) {
    RunHandedCalls(queue);
    ServiceSources(queue);
    for (;;) {
        MSG front;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.posted.empty()) {
                if (queue.quitPending) {
                    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount()};
                    // A peek leaves the flag set, so that the quit is found again.
                    if (remove) {
                        queue.quitPending = false;
                    }
                    return Fetched::Quit;
                }
                break;
            }
            front = queue.posted.front();
        }
        // Messages of a window destroyed after they were queued are dropped.
        bool live = front.hwnd == nullptr || IsLive(front.hwnd);
        // Messages for dead windows are removed even when peeking, or the loop would meet the same
        // one again.
        if (remove || !live) {
            std::lock_guard lock(queue.mutex);
            if (!queue.posted.empty()) {
                queue.posted.pop_front();
            }
        }
        if (live) {
            *msg = front;
            return Fetched::Message;
        }
    }
    // Timers only when nothing is posted.
    const Clock::time_point now = Clock::now();
    Timer* dueTimer = nullptr;
    // Among several timers that are due, the one overdue longest goes first, so a short period
    // cannot starve the others.
    for (Timer& t : queue.timers) {
        if (t.due <= now && (dueTimer == nullptr || t.due < dueTimer->due)) {
            dueTimer = &t;
        }
    }
    if (dueTimer == nullptr) {
        return Fetched::Nothing;
    }
    *msg =
        MSG{dueTimer->hwnd, WM_TIMER, dueTimer->id, reinterpret_cast<LPARAM>(dueTimer->proc), GetTickCount()};
    if (remove) {
        const auto period = std::chrono::milliseconds(dueTimer->period);
        // Counted from the old deadline, so small delays do not add up: with a period of 100, due
        // at 1000 and fetched at 1030, the next is due at 1100. Fetched at 1250, 1100 has passed
        // already and the next is 1350. A peek leaves the deadline alone, and the timer stays due.
        dueTimer->due += period;
        if (dueTimer->due <= now) {
            dueTimer->due = now + period;  // fell behind: one delivery, not one per missed period
        }
    }
    return Fetched::Message;
}

// Blocks until something may have arrived: a post, a handed call, a ready
// descriptor (dispatched here) or the next timer deadline.
void Wait(ThreadQueue& queue) {
    // For poll, -1 means no time limit; it stays so when the thread has no timers.
    int timeoutMs = -1;
    if (!queue.timers.empty()) {
        Clock::time_point next = queue.timers.front().due;
        for (const Timer& t : queue.timers) {
            next = std::min(next, t.due);
        }
        const auto left = next - Clock::now();
        if (left <= Clock::duration::zero()) {
            return;
        }
        // Rounded up, so that the wake finds the timer due rather than spinning.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        // poll takes an int, while a period may be longer than that. The capped wait ends early,
        // and the next round works out the rest.
        timeoutMs = static_cast<int>(std::min<int64_t>(ms, 0x7FFFFFFF));
    }
    std::vector<LoopSource> sources = queue.sources;
    // Events already read into a back end's own buffer no longer make its descriptor readable, so
    // poll would sleep on them.
    for (const LoopSource& s : sources) {
        if (s.pending != nullptr && s.pending(s.context)) {
            return;
        }
    }
    {
        // The test and the setting of `sleeping` share one lock. A post made earlier is seen here,
        // and one made later finds `sleeping` set and writes to the eventfd, so no wake is lost.
        std::lock_guard lock(queue.mutex);
        if (!queue.posted.empty() || !queue.calls.empty() || queue.quitPending) {
            return;
        }
        queue.sleeping = true;
    }
    std::vector<pollfd> fds;
    fds.reserve(sources.size() + 1);
    // Slot 0 is the wake descriptor; the sources follow from slot 1.
    fds.push_back(pollfd{queue.eventFd, POLLIN, 0});
    for (const LoopSource& s : sources) {
        fds.push_back(pollfd{s.fd, ToPollEvents(s.events), 0});
    }
    int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    {
        std::lock_guard lock(queue.mutex);
        // Needed after a time-out or a signal, where no poster has cleared it. A poster that did
        // so just before may still write to the eventfd, which only makes the next wait return
        // early.
        queue.sleeping = false;
    }
    if (ready <= 0) {
        return;  // time-out, or a signal interrupted the wait
    }
    if (fds[0].revents & POLLIN) {
        // One read sets the counter back to zero, however many wakes were added up. Without it
        // every later poll would return at once.
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(queue.eventFd, &count, sizeof count);
    }
    DispatchReady(queue, sources, fds, 1);
}

// Must run on the owner thread, since `timers` has no lock. Setting an existing timer again
// replaces its period and procedure and restarts the countdown.
void ApplySetTimer(ThreadQueue& queue, HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    if (hwnd != nullptr && !IsLive(hwnd)) {
        return;  // the window went away before the handed-over change ran
    }
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(elapseMs);
    for (Timer& t : queue.timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.period = elapseMs;
            t.proc = proc;
            t.due = due;
            return;
        }
    }
    queue.timers.push_back(Timer{hwnd, id, elapseMs, proc, due});
}

// FetchOne makes WM_TIMER on the spot and does not queue it, so erasing the timer leaves no late
// message in `posted`.
bool ApplyKillTimer(ThreadQueue& queue, HWND hwnd, UINT_PTR id) {
    auto it = std::find_if(queue.timers.begin(), queue.timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == queue.timers.end()) {
        return false;
    }
    queue.timers.erase(it);
    return true;
}

HWND InsertWindow(WindowEntry entry) {
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    const uintptr_t key = g.nextHandle;
    g.nextHandle += 4;
    if (!entry.classKey.empty()) {
        // If the class was unregistered after the caller looked it up, this creates an entry with
        // atom 0 that only carries the count.
        ++g.classes[entry.classKey].windows;
    }
    g.windows.emplace(key, std::move(entry));
    return reinterpret_cast<HWND>(key);
}

// `create` is a local copy, so the pointer in lParam is valid only during WM_CREATE. A handler
// that answers -1 refuses the window, which is then destroyed, and the caller gets null.
HWND FinishCreate(HWND hwnd, CREATESTRUCT create) {
    if (SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

}  // namespace

HINSTANCE GetModuleInstance() {
    return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
}

ATOM RegisterClass(const WNDCLASS& windowClass) {
    if (windowClass.lpszClassName.empty() || windowClass.lpfnWndProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string key = Fold(windowClass.lpszClassName);
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    auto it = g.classes.find(key);
    // Names are compared folded, so "Edit" is refused once "EDIT" is registered.
    if (it != g.classes.end() && it->second.atom != 0) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // A leftover entry (atom 0) only counts windows of a class unregistered while they lived.
    ClassEntry& entry = g.classes[key];
    entry.atom = g.nextAtom++;
    entry.proc = windowClass.lpfnWndProc;
    entry.instance = windowClass.hInstance;
    return entry.atom;
}

bool UnregisterClass(std::u16string_view className, HINSTANCE /*instance*/) {
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    auto it = g.classes.find(Fold(className));
    if (it == g.classes.end() || it->second.atom == 0) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return false;
    }
    if (it->second.windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return false;
    }
    g.classes.erase(it);
    return true;
}

// The calling thread becomes the owner. Position and size are only passed on in CREATESTRUCT and
// are not stored with the window.
HWND CreateWindowEx(DWORD exStyle, std::u16string_view className, std::u16string_view windowName, DWORD style,
                    int x, int y, int width, int height, HWND parent, HINSTANCE instance, void* param) {
    const std::u16string key = Fold(className);
    WindowEntry entry;
    {
        Globals& g = G();
        std::lock_guard lock(g.mutex);
        auto it = g.classes.find(key);
        if (it == g.classes.end() || it->second.atom == 0) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        entry.proc = it->second.proc;
    }
    // CREATESTRUCT needs zero-terminated strings, which a string_view does not promise. This copy
    // and `title` below live until WM_CREATE has returned.
    std::u16string name(className);
    entry.queue = CurrentQueuePtr();
    entry.parent = parent;
    entry.classKey = key;
    entry.title = std::u16string(windowName);
    entry.style = style;
    entry.exStyle = exStyle;
    HWND hwnd = InsertWindow(std::move(entry));
    const std::u16string title(windowName);
    return FinishCreate(hwnd, CREATESTRUCT{param, instance, parent, height, width, y, x, style, title.c_str(),
                                           name.c_str(), exStyle});
}

// Makes a window without a class: messages go straight to `procedure`, the class name in
// CREATESTRUCT is empty, and position and size are zero.
HWND CreateWindowEx(IWindowProc* procedure, DWORD exStyle, std::u16string_view windowName, DWORD style,
                    HWND parent, void* param) {
    if (procedure == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    WindowEntry entry;
    entry.object = procedure;
    entry.queue = CurrentQueuePtr();
    entry.parent = parent;
    entry.title = std::u16string(windowName);
    entry.style = style;
    entry.exStyle = exStyle;
    HWND hwnd = InsertWindow(std::move(entry));
    const std::u16string title(windowName);
    return FinishCreate(hwnd, CREATESTRUCT{param, GetModuleInstance(), parent, 0, 0, 0, 0, style,
                                           title.c_str(), u"", exStyle});
}

// Works only on the owner thread. WM_DESTROY comes first, then timers and queued messages go, then
// WM_NCDESTROY arrives as the last message, and only after that is the entry erased, because both
// messages need it to find the procedure.
bool DestroyWindow(HWND hwnd) {
    std::shared_ptr<ModalState> modal;
    {
        Globals& g = G();
        std::lock_guard lock(g.mutex);
        WindowEntry* entry = FindOwnedWindow(g, hwnd);
        if (entry == nullptr) {
            return false;
        }
        if (entry->destroying) {
            return true;  // already on its way (for example DestroyWindow from WM_DESTROY)
        }
        entry->destroying = true;
        // Kept here because the entry is gone by the time it is needed below.
        modal = entry->modal;
    }
    ThreadQueue& queue = CurrentQueue();
    CallProcedure(hwnd, WM_DESTROY, 0, 0);
    // After WM_DESTROY, so that timers set by that handler are removed as well.
    std::erase_if(queue.timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
    {
        std::lock_guard lock(queue.mutex);
        std::erase_if(queue.posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    }
    CallProcedure(hwnd, WM_NCDESTROY, 0, 0);
    {
        Globals& g = G();
        std::lock_guard lock(g.mutex);
        // Looked up anew, since the handlers ran without the lock and the table may have changed.
        auto it = g.windows.find(Key(hwnd));
        if (it != g.windows.end()) {
            if (!it->second.classKey.empty()) {
                auto cls = g.classes.find(it->second.classKey);
                if (cls != g.classes.end()) {
                    --cls->second.windows;
                }
            }
            g.windows.erase(it);
        }
    }
    if (modal) {
        // A modal loop waiting in GetMessage must notice that its window is gone
        // even when the destruction happened inside a back-end dispatch.
        Enqueue(queue, MSG{nullptr, WM_NULL, 0, 0, GetTickCount()});
    }
    return true;
}

bool IsWindow(HWND hwnd) {
    return hwnd != nullptr && IsLive(hwnd);
}

bool IsMessageOnlyWindow(HWND hwnd) {
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    auto it = g.windows.find(Key(hwnd));
    return it != g.windows.end() && it->second.parent == HWND_MESSAGE;
}

// Gives 0 for an unknown window and, unlike GetWindowLongPtr, sets no last error.
DWORD GetWindowThreadId(HWND hwnd) {
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    auto it = g.windows.find(Key(hwnd));
    return it == g.windows.end() ? 0 : it->second.queue->tid;
}

HWND GetParent(HWND hwnd) {
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    auto it = g.windows.find(Key(hwnd));
    // HWND_MESSAGE is a marker for message-only windows and not a real parent, so it is reported
    // as none.
    if (it == g.windows.end() || it->second.parent == HWND_MESSAGE) {
        return nullptr;
    }
    return it->second.parent;
}

std::u16string GetWindowText(HWND hwnd) {
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    auto it = g.windows.find(Key(hwnd));
    return it == g.windows.end() ? std::u16string() : it->second.title;
}

// Changes only the stored title, from any thread; the window's procedure gets no message about it.
bool SetWindowText(HWND hwnd, std::u16string_view text) {
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    auto it = g.windows.find(Key(hwnd));
    if (it == g.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    it->second.title = std::u16string(text);
    return true;
}

// A stored value may itself be 0, so the return value alone does not show a failure.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    auto it = g.windows.find(Key(hwnd));
    if (it == g.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
        case GWLP_USERDATA:
            return it->second.userData;
        case GWL_STYLE:
            return static_cast<LONG_PTR>(it->second.style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(it->second.exStyle);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

// Returns the value replaced; an unsupported index changes nothing.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    auto it = g.windows.find(Key(hwnd));
    if (it == g.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    switch (index) {
        case GWLP_USERDATA:
            previous = it->second.userData;
            it->second.userData = value;
            break;
        case GWL_STYLE:
            previous = static_cast<LONG_PTR>(it->second.style);
            it->second.style = static_cast<DWORD>(value);
            break;
        case GWL_EXSTYLE:
            previous = static_cast<LONG_PTR>(it->second.exStyle);
            it->second.exStyle = static_cast<DWORD>(value);
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
    return previous;
}

// Closing is the only default action. It runs on the owner thread when reached through
// CallProcedure, as DestroyWindow requires.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    if (message == WM_CLOSE) {
        DestroyWindow(hwnd);
    }
    return 0;
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const MSG msg{hwnd, message, wParam, lParam, GetTickCount()};
    if (hwnd == nullptr) {
        // Without a window the message goes to the calling thread's own queue.
        return Enqueue(CurrentQueue(), msg);
    }
    std::shared_ptr<ThreadQueue> queue;
    if (!FindWindowQueue(hwnd, &queue, true)) {
        return false;
    }
    // The owner may have ended between the lookup and this call.
    if (!Enqueue(*queue, msg)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

bool PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> queue;
    {
        Globals& g = G();
        std::lock_guard lock(g.mutex);
        auto it = g.queues.find(threadId);
        if (it != g.queues.end()) {
            queue = it->second.lock();
        }
    }
    // Fails as well for a living thread that has not used its queue yet, since none is registered
    // for it.
    if (!queue || !Enqueue(*queue, MSG{nullptr, message, wParam, lParam, GetTickCount()})) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    return true;
}

// On the owner thread this is a plain call that passes by the queue. From another thread the
// message is handed over and the sender blocks until the owner serves its calls, ahead of its
// posted messages.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> queue;
    if (!FindWindowQueue(hwnd, &queue, false)) {
        return 0;
    }
    if (IsCurrentQueue(queue)) {
        return CallProcedure(hwnd, message, wParam, lParam);
    }
    struct Reply {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        LRESULT result = 0;
    };
    // Shared by both sides, so the mutex and condition outlive the sender's return while the owner
    // is still leaving `finish`.
    auto reply = std::make_shared<Reply>();
    auto finish = [reply](LRESULT result) {
        std::lock_guard lock(reply->mutex);
        reply->result = result;
        reply->finished = true;
        reply->done.notify_all();
    };
    // If the owner thread ends first, `cancel` answers 0 so that the sender does not wait forever.
    HandedCall call{[=] { finish(CallProcedure(hwnd, message, wParam, lParam)); }, [=] { finish(0); }};
    if (!HandOver(*queue, std::move(call))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::unique_lock lock(reply->mutex);
    // The flag covers a reply that came before the wait began, and wake-ups without cause.
    reply->done.wait(lock, [&] { return reply->finished; });
    return reply->result;
}

// Needs no wake: it acts on the caller's own queue, and a thread running this code is not asleep
// in poll. A second call before the quit is fetched replaces the exit code.
void PostQuitMessage(int exitCode) {
    ThreadQueue& queue = CurrentQueue();
    std::lock_guard lock(queue.mutex);
    queue.quitPending = true;
    queue.quitCode = exitCode;
}

// Returns 1 for a message and 0 for quit, with the exit code in wParam.
int GetMessage(MSG* msg) {
    ThreadQueue& queue = CurrentQueue();
    for (;;) {
        switch (FetchOne(queue, msg, true)) {
            case Fetched::Message:
                return 1;
            case Fetched::Quit:
                return 0;
            case Fetched::Nothing:
                Wait(queue);
                break;
        }
    }
}

// Does not wait, but still serves handed calls and descriptors, and drops messages for dead
// windows, even without PM_REMOVE.
bool PeekMessage(MSG* msg, UINT removeFlags) {
    return FetchOne(CurrentQueue(), msg, (removeFlags & PM_REMOVE) != 0) != Fetched::Nothing;
}

LRESULT DispatchMessage(const MSG* msg) {
    // A timer with its own procedure bypasses the window's; this must come before the null test,
    // because thread timers have no window.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (msg->hwnd == nullptr) {
        return 0;  // a thread message: nobody to dispatch it to
    }
    return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT RegisterWindowMessage(std::u16string_view name) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    // A name seen before keeps its number, and the counter moves only for a new one: the first
    // name gets 0xC000, the next new one 0xC001.
    auto [it, added] = g.messages.try_emplace(Fold(name), g.nextMessage);
    if (added) {
        ++g.nextMessage;
    }
    return it->second;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    elapseMs = std::max(elapseMs, USER_TIMER_MINIMUM);
    if (hwnd == nullptr) {
        ThreadQueue& queue = CurrentQueue();
        // For a thread timer the id matters only if it names a running one, which is then
        // restarted. Otherwise a fresh id is assigned: a first call with id 7 returns 1.
        bool exists = id != 0 && std::any_of(queue.timers.begin(), queue.timers.end(), [id](const Timer& t) {
                          return t.hwnd == nullptr && t.id == id;
                      });
        if (!exists) {
            auto taken = [&queue](UINT_PTR candidate) {
                return std::any_of(queue.timers.begin(), queue.timers.end(), [candidate](const Timer& t) {
                    return t.hwnd == nullptr && t.id == candidate;
                });
            };
            do {
                // Skips 0, which means failure to the caller, and ids still in use once the
                // counter has wrapped.
                id = queue.nextThreadTimerId++;
            } while (id == 0 || taken(id));
        }
        ApplySetTimer(queue, nullptr, id, elapseMs, proc);
        return id;
    }
    if (id == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::shared_ptr<ThreadQueue> queue;
    if (!FindWindowQueue(hwnd, &queue, false)) {
        return 0;
    }
    if (IsCurrentQueue(queue)) {
        ApplySetTimer(*queue, hwnd, id, elapseMs, proc);
        return id;
    }
    // A plain pointer is enough, because the call waits inside that very queue and runs on its
    // owner thread. A shared pointer would make the queue hold itself alive.
    ThreadQueue* target = queue.get();
    if (!HandOver(*queue, HandedCall{[=] { ApplySetTimer(*target, hwnd, id, elapseMs, proc); }, {}})) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // From another thread this only says that the change was handed over; the countdown starts
    // when the owner runs it.
    return id;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
    if (hwnd == nullptr) {
        return ApplyKillTimer(CurrentQueue(), nullptr, id);
    }
    std::shared_ptr<ThreadQueue> queue;
    if (!FindWindowQueue(hwnd, &queue, false)) {
        return false;
    }
    if (IsCurrentQueue(queue)) {
        return ApplyKillTimer(*queue, hwnd, id);
    }
    ThreadQueue* target = queue.get();
    // Here true means that the request was handed over, not that such a timer existed.
    if (!HandOver(*queue, HandedCall{[=] { ApplyKillTimer(*target, hwnd, id); }, {}})) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

// Runs messages until the window is destroyed, so a WM_CLOSE that the handler declines does not
// end it. The result is the wParam of the last WM_CLOSE, or 0 if none came.
UINT_PTR RunModalLoop(HWND hwnd) {
    std::shared_ptr<ModalState> state;
    {
        Globals& g = G();
        std::lock_guard lock(g.mutex);
        WindowEntry* entry = FindOwnedWindow(g, hwnd);
        if (entry == nullptr) {
            return 0;
        }
        // An inner loop on the same window shares the state, so both return the same result.
        if (!entry->modal) {
            entry->modal = std::make_shared<ModalState>();
        }
        state = entry->modal;
    }
    MSG msg;
    while (IsWindow(hwnd)) {
        if (GetMessage(&msg) == 0) {
            // The quit was meant for the whole thread, so it is set again for the loop around this
            // one.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        DispatchMessage(&msg);
    }
    return state->result;
}

// Belongs to the calling thread's loop. Each descriptor has one source, and adding it again
// replaces the handler. The loop works on copies of the list, so the change counts from the next
// poll. The descriptor is not closed here.
bool AddLoopSource(const LoopSource& source) {
    if (source.fd < 0 || source.dispatch == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ThreadQueue& queue = CurrentQueue();
    for (LoopSource& s : queue.sources) {
        if (s.fd == source.fd) {
            s = source;
            return true;
        }
    }
    queue.sources.push_back(source);
    return true;
}

// May be called from within a dispatch: results already polled for this source are then skipped,
// because StillRegistered no longer finds it.
bool RemoveLoopSource(int fd) {
    ThreadQueue& queue = CurrentQueue();
    auto it = std::find_if(queue.sources.begin(), queue.sources.end(),
                           [fd](const LoopSource& s) { return s.fd == fd; });
    if (it == queue.sources.end()) {
        SetLastError(ERROR_NOT_FOUND);
        return false;
    }
    queue.sources.erase(it);
    return true;
}

}  // namespace platform
