// The window message model: posting, sending, timers, modal loops, descriptors.
// Each test runs its user-interface side on a fresh thread, so that it starts
// with an empty queue of its own and leaves nothing behind.

#include "platform/Message.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/Signals.h"
#include "platform/System.h"

using namespace platform;

namespace {

// Checks the platform layer's queues, windows, timers and loop sources by running them on real
// threads. Most tests bind a window to a Recorder, whose HandleMessage logs each message, lets a
// per-test hook answer it, and otherwise falls back to DefWindowProc. Messages reach it through
// PumpUntil, which blocks in GetMessage under a deadline, through Drain, which takes only what is
// ready, or through RunModalLoop. A worker's SendMessage is answered by the window's owner thread,
// so a test has to pump before it joins such a worker.
void OnUiThread(const std::function<void()>& body) {
    std::thread(body).join();
}

// The window handle is not kept, so a Recorder can't tell two windows apart; the nested-loop test
// gives each window its own.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A window procedure that records what it receives and can react.
class Recorder : public IWindowProc {
public:
    // The message is logged before the hook runs, so messages the hook answers itself are in the
    // log too, and nested handling started by the hook is logged after the message that caused it.
    LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        seen.push_back({message, wParam, lParam});
        // Atomic because a test may read it while another thread is involved; the `seen` vector
        // has no lock and relies on the calls coming on one thread.
        threadOfLastCall = GetCurrentThreadId();
        // The hook is optional, and calling an empty std::function would throw.
        if (onMessage) {
            if (auto result = onMessage(hwnd, message, wParam, lParam)) {
                return *result;
            }
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    // The bound is exclusive: the default, WM_USER - 1, keeps WM_USER and above and hides the
    // system messages. Passing WM_NULL, which is 0, lets creation and destruction messages through
    // as well.
    std::vector<UINT> Messages(UINT onlyAbove = WM_USER - 1) const {
        std::vector<UINT> out;
        for (const Seen& s : seen) {
            if (s.message > onlyAbove) {
                out.push_back(s.message);
            }
        }
        return out;
    }
    std::vector<Seen> seen;
    std::atomic<DWORD> threadOfLastCall{0};
    // Returning nullopt means "not handled", which leaves 0 usable as a real answer that keeps
    // DefWindowProc out.
    std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> onMessage;
};

// Pumps until `done` holds, failing after a generous limit instead of hanging.
template <typename Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The tick also lets a predicate be noticed when it turns true without a message, such as a
    // flag set by a worker. Both ways out of the loop below and the timeout path kill the timer,
    // or its ticks would turn up in a later Drain or PeekMessage on this thread.
    UINT_PTR guard = SetTimer(nullptr, 0, 20, nullptr);  // wakes the wait to check the deadline
    MSG msg;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            KillTimer(nullptr, guard);
            return false;
        }
        // 0 means a quit message was taken. The loop stops waiting, and the predicate alone then
        // decides the result, so a quit is not a failure in itself.
        if (GetMessage(&msg) == 0) {
            break;
        }
        DispatchMessage(&msg);
    }
    KillTimer(nullptr, guard);
    return done();
}

// Dispatches everything that is ready now, without waiting.
void Drain() {
    MSG msg;
    // PM_REMOVE is what makes the loop end: a message left in the queue would be found again on
    // the next pass. Messages posted by a handler during the drain are taken as well.
    while (PeekMessage(&msg, PM_REMOVE)) {
        DispatchMessage(&msg);
    }
}

// Each post carries its thread number in wParam and its sequence number in lParam, so the receiver
// can check order per sender while the four senders interleave freely. All 4 * 2000 = 8000 posts
// must arrive before PumpUntil gives up.
TEST(MessageModel, PostsFromManyThreadsArriveCompleteAndInOrderPerThread) {
    OnUiThread([] {
        constexpr int kThreads = 4;
        constexpr int kEach = 2000;
        Recorder rec;
        HWND hwnd = CreateWindowEx(&rec, 0, u"", 0, HWND_MESSAGE);
        ASSERT_NE(hwnd, nullptr);
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([hwnd, t] {
                for (int i = 0; i < kEach; ++i) {
                    // A failed ASSERT leaves only this worker's lambda. The count then stays below
                    // 8000 and the pump reports the loss by timing out.
                    ASSERT_TRUE(PostMessage(hwnd, WM_USER + 1, static_cast<WPARAM>(t), i));
                }
            });
        }
        std::vector<int> next(kThreads, 0);
        int received = 0;
        // The hook may be set after the workers have started, because posted messages wait in the
        // queue until this thread pumps. For the same reason `next` and `received` need no lock.
        rec.onMessage = [&](HWND, UINT message, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
            if (message == WM_USER + 1) {
                EXPECT_EQ(l, next[w]) << "thread " << w;
                // Resynchronises on what came, so a gap is reported once: if 5 is expected and 7
                // arrives, that is one failure and 8 is expected next.
                next[w] = static_cast<int>(l) + 1;
                ++received;
            }
            return std::nullopt;
        };
        EXPECT_TRUE(PumpUntil([&] { return received == kThreads * kEach; }));
        for (std::thread& w : workers) {
            w.join();
        }
        EXPECT_TRUE(DestroyWindow(hwnd));
    });
}

TEST(MessageModel, PostToDestroyedOrUnknownWindowFailsAndQueuedMessagesAreDropped) {
    OnUiThread([] {
        Recorder rec;
        HWND hwnd = CreateWindowEx(&rec, 0, u"", 0, HWND_MESSAGE);
        ASSERT_TRUE(PostMessage(hwnd, WM_USER + 5, 0, 0));
        ASSERT_TRUE(DestroyWindow(hwnd));
        EXPECT_FALSE(IsWindow(hwnd));
        // Cleared first, so that the error checked below must come from the refused post and not
        // from an earlier call.
        SetLastError(0);
        EXPECT_FALSE(PostMessage(hwnd, WM_USER + 6, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_FALSE(PostMessage(reinterpret_cast<HWND>(0x7777), WM_USER, 0, 0));
        // A send to a window that is gone has to return 0 at once; if it waited for an answer, the
        // test would hang here.
        EXPECT_EQ(SendMessage(hwnd, WM_USER + 7, 0, 0), 0);
        // Gives the message posted before the destruction its chance to be delivered; without this
        // the list below would prove nothing about dropping it.
        Drain();
        // The message queued before destruction never reached the procedure.
        EXPECT_EQ(rec.Messages(WM_NULL), (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    });
}

TEST(MessageModel, PostingDuringDestructionIsRefusedFromAWorker) {
    OnUiThread([] {
        Recorder rec;
        HWND hwnd = CreateWindowEx(&rec, 0, u"", 0, HWND_MESSAGE);
        std::atomic<bool> stop{false};
        std::atomic<bool> destroyed{false};
        std::atomic<int> accepted{0};
        std::atomic<int> acceptedAfterDestroy{0};
        std::thread poster([&] {
            while (!stop) {
                // Only a post that began after DestroyWindow returned is known to be late.
                const bool late = destroyed.load();
                if (PostMessage(hwnd, WM_USER + 1, 0, 0)) {
                    ++accepted;
                    if (late) {
                        ++acceptedAfterDestroy;
                    }
                }
            }
        });
        // Holds the destruction back until 100 posts have gone through, so that it happens while
        // the worker is busy posting and messages are likely to be queued.
        while (accepted < 100) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(DestroyWindow(hwnd));
        // Set only once DestroyWindow has returned. A post that overlaps the destruction may go
        // either way and is not counted as late.
        destroyed = true;
        // Leaves the worker time to make posts that began after the destruction; these are the
        // ones that must all be refused.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        poster.join();
        EXPECT_EQ(acceptedAfterDestroy.load(), 0);
        // Taken after the join, when nothing can be posted any more. Posts accepted before the
        // destruction must have been dropped with the window, so the drain may not add to the log.
        const size_t before = rec.seen.size();
        Drain();
        EXPECT_EQ(rec.seen.size(), before);
    });
}

TEST(MessageModel, SendMessageRunsOnTheOwnerThreadAndReturnsItsResult) {
    OnUiThread([] {
        Recorder rec;
        // The result mixes both parameters, so a swapped or lost one shows: 4 and 2 give 4 * 10 +
        // 2 = 42, and 7 and 3 give 73.
        rec.onMessage = [](HWND, UINT message, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
            if (message == WM_USER + 2) {
                return static_cast<LRESULT>(w) * 10 + l;
            }
            return std::nullopt;
        };
        HWND hwnd = CreateWindowEx(&rec, 0, u"", 0, HWND_MESSAGE);
        const DWORD ui = GetCurrentThreadId();
        EXPECT_EQ(SendMessage(hwnd, WM_USER + 2, 4, 2), 42);  // same thread: a direct call
        std::atomic<LRESULT> fromWorker{0};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            fromWorker = SendMessage(hwnd, WM_USER + 2, 7, 3);
            done = true;
        });
        // Pumping has to come before the join: the worker waits in SendMessage for this thread to
        // run the procedure, so joining first would leave both waiting. No message announces
        // `done`; the guard timer in PumpUntil brings the loop back to look at it.
        EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
        worker.join();
        EXPECT_EQ(fromWorker.load(), 73);
        EXPECT_EQ(rec.threadOfLastCall.load(), ui);
        DestroyWindow(hwnd);
    });
}

TEST(MessageModel, SendToAWindowWhoseThreadEndsReturnsZero) {
    // The owner thread publishes the handle through this atomic, and the main thread waits for it
    // to become non-null before starting the sender.
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<bool> sent{false};
    Recorder rec;
    std::thread owner([&] {
        hwnd = CreateWindowEx(&rec, 0, u"", 0, HWND_MESSAGE);
        while (!sent) {
            std::this_thread::yield();
        }
        // The flag is raised just before the send, because the send itself blocks. The pause makes
        // it likely that the sender is already waiting when this thread ends; if it comes later,
        // it finds a dead window and must get 0 too.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Ends without pumping: the waiting sender must be released.
    });
    while (hwnd.load() == nullptr) {
        std::this_thread::yield();
    }
    std::thread sender([&] {
        sent = true;
        EXPECT_EQ(SendMessage(hwnd, WM_USER + 2, 1, 1), 0);
    });
    owner.join();
    sender.join();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
}

// A global because the timer callback is a plain function with no context argument. It is touched
// only on the thread that pumps the timer.
std::vector<UINT_PTR> g_timerCalls;
void RecordTimerCall(HWND, UINT, UINT_PTR id, DWORD) {
    g_timerCalls.push_back(id);
}

TEST(MessageModel, DueTimersComeOnlyAfterPostedMessages) {
    OnUiThread([] {
        constexpr UINT kPeriodMs = 10;
        Recorder rec;
        HWND hwnd = CreateWindowEx(&rec, 0, u"", 0, HWND_MESSAGE);
        // A window timer keeps the id it was asked for, here 11, while a timer without a window
        // gets an id chosen by SetTimer, which is why the one below is only checked for being
        // non-zero.
        ASSERT_EQ(SetTimer(hwnd, 11, kPeriodMs, nullptr), 11u);
        // The list outlives a test run, so entries of a repeated run would spoil the counts below.
        g_timerCalls.clear();
        UINT_PTR threadTimer = SetTimer(nullptr, 0, kPeriodMs, RecordTimerCall);
        ASSERT_NE(threadTimer, 0u);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(4 * kPeriodMs));  // both several periods overdue
        // Posted only after both timers are overdue, so a queue that served events purely by age
        // would deliver the timers first and fail the order check.
        for (int i = 0; i < 3; ++i) {
            PostMessage(hwnd, WM_USER + i, 0, 0);
        }
        MSG msg;
        std::vector<MSG> order;
        while (PeekMessage(&msg, PM_REMOVE)) {
            // Copied before dispatching, since the next PeekMessage overwrites `msg`.
            order.push_back(msg);
            DispatchMessage(&msg);
        }
        // The three posts in order, then only timers.
        ASSERT_GE(order.size(), 5u);
        for (UINT i = 0; i < 3; ++i) {
            EXPECT_EQ(order[i].message, WM_USER + i);
        }
        // Each overdue timer comes once, not once per missed period: when the drain is
        // held up long enough for a timer to come again, that is a whole period later.
        std::map<std::pair<HWND, UINT_PTR>, std::vector<DWORD>> deliveries;
        // The first three entries are the posts. The rest are grouped by window and timer id,
        // giving two groups: the window with 11, and the null window with the thread timer's id.
        for (size_t i = 3; i < order.size(); ++i) {
            EXPECT_EQ(order[i].message, static_cast<UINT>(WM_TIMER)) << i;
            deliveries[{order[i].hwnd, order[i].wParam}].push_back(order[i].time);
        }
        EXPECT_EQ(deliveries.size(), 2u);
        for (const auto& [timer, times] : deliveries) {
            if (times.size() > 1) {
                // The times are whole milliseconds, so a full period of 10 can show as 9. A timer
                // that replayed its missed periods would show gaps near 0.
                EXPECT_GE(times[1] - times[0], kPeriodMs - 1) << "timer " << timer.second;  // tick rounding
            }
        }
        const auto windowTimerCalls = std::count_if(rec.seen.begin(), rec.seen.end(), [](const Seen& seen) {
            return seen.message == WM_TIMER && seen.wParam == 11;
        });
        const std::pair<HWND, UINT_PTR> windowTimer{hwnd, 11};
        // Compares the timer messages taken from the queue with the calls the procedure saw, so a
        // tick that was queued but not dispatched, or called twice, is noticed.
        EXPECT_EQ(deliveries[windowTimer].size(), static_cast<size_t>(windowTimerCalls));
        const std::pair<HWND, UINT_PTR> threadTimerKey{nullptr, threadTimer};
        EXPECT_EQ(deliveries[threadTimerKey].size(), g_timerCalls.size());
        // The expected list repeats the thread timer's id as often as the callback ran, which
        // checks the id passed to each call.
        EXPECT_EQ(g_timerCalls, std::vector<UINT_PTR>(g_timerCalls.size(), threadTimer));
        EXPECT_TRUE(KillTimer(nullptr, threadTimer));
        EXPECT_FALSE(KillTimer(nullptr, threadTimer));
        DestroyWindow(hwnd);
        // The window's timer went with it: two periods later nothing is due.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kPeriodMs));
        // The thread timer was killed above, so a message here could only come from the destroyed
        // window's timer.
        EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));
    });
}

TEST(MessageModel, GetMessageSleepsUntilTheTimerIsDue) {
    OnUiThread([] {
        UINT_PTR id = SetTimer(nullptr, 0, 60, nullptr);
        const auto start = std::chrono::steady_clock::now();
        MSG msg;
        ASSERT_EQ(GetMessage(&msg), 1);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(msg.message, WM_TIMER);
        EXPECT_EQ(msg.wParam, id);
        // Only a lower bound: a busy machine may wake the wait later than 60 ms, but must not
        // deliver the timer early.
        EXPECT_GE(waited, std::chrono::milliseconds(60));
        // Resetting an existing thread timer keeps its id.
        EXPECT_EQ(SetTimer(nullptr, id, 30, nullptr), id);
        KillTimer(nullptr, id);
    });
}

TEST(MessageModel, WindowTimersSetAndKilledFromAWorkerReachTheOwnerThread) {
    OnUiThread([] {
        Recorder rec;
        HWND hwnd = CreateWindowEx(&rec, 0, u"", 0, HWND_MESSAGE);
        const DWORD ui = GetCurrentThreadId();
        // The join comes before this thread pumps, so SetTimer has to return to the worker without
        // waiting for the owner. The timer itself must still tick on the owner thread.
        std::thread([hwnd] { EXPECT_EQ(SetTimer(hwnd, 16, 10, nullptr), 16u); }).join();
        int ticks = 0;
        rec.onMessage = [&](HWND, UINT message, WPARAM w, LPARAM) -> std::optional<LRESULT> {
            if (message == WM_TIMER && w == 16) {
                ++ticks;
            }
            return std::nullopt;
        };
        // Two ticks, not one, show that the timer repeats.
        EXPECT_TRUE(PumpUntil([&] { return ticks >= 2; }));
        EXPECT_EQ(rec.threadOfLastCall.load(), ui);
        std::thread([hwnd] { EXPECT_TRUE(KillTimer(hwnd, 16)); }).join();
        Drain();  // runs the handed-over kill
        // Read after the drain, because a tick that was already due may still be delivered there.
        // The 40 ms that follow are four periods, enough for a surviving timer to show itself.
        const int after = ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        Drain();
        EXPECT_EQ(ticks, after);
        DestroyWindow(hwnd);
    });
}

TEST(MessageModel, ModalLoopsNestAndReturnTheirCloseResults) {
    OnUiThread([] {
        Recorder outer;
        Recorder inner;
        HWND outerWnd = CreateWindowEx(&outer, 0, u"outer", WS_POPUP, nullptr);
        HWND innerWnd = nullptr;
        // A start value that no close in this test uses, so an inner loop that never returned
        // can't pass for one that returned 2.
        UINT_PTR innerResult = 99;
        // The inner loop runs inside the dispatch of the outer one. The inner close carries 2 and
        // ends only the inner loop; the handler then posts a close with 1, which the outer loop
        // can take only after this handler has returned.
        outer.onMessage = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (message == WM_USER + 1) {
                innerWnd = CreateWindowEx(&inner, 0, u"inner", WS_POPUP, outerWnd);
                // A worker closes the inner box with 2, as a click on cancel would.
                std::thread([w = innerWnd] { PostMessage(w, WM_CLOSE, 2, 0); }).detach();
                innerResult = RunModalLoop(innerWnd);
                PostMessage(outerWnd, WM_CLOSE, 1, 0);
                return 0;
            }
            return std::nullopt;
        };
        // Posted before the loop starts; the outer loop finds it in the queue and opens the inner
        // window from there.
        PostMessage(outerWnd, WM_USER + 1, 0, 0);
        EXPECT_EQ(RunModalLoop(outerWnd), 1u);
        EXPECT_EQ(innerResult, 2u);
        EXPECT_FALSE(IsWindow(innerWnd));
        EXPECT_FALSE(IsWindow(outerWnd));
    });
}

TEST(MessageModel, ModalLoopEndsOnQuitAndHandsTheQuitOn) {
    OnUiThread([] {
        Recorder rec;
        HWND hwnd = CreateWindowEx(&rec, 0, u"", 0, nullptr);
        // The quit is pending before the loop begins. The loop must return 0 without closing the
        // window, and must leave the quit with its code 7 for the next GetMessage, so that an
        // enclosing loop ends too.
        PostQuitMessage(7);
        EXPECT_EQ(RunModalLoop(hwnd), 0u);
        EXPECT_TRUE(IsWindow(hwnd));
        MSG msg;
        EXPECT_EQ(GetMessage(&msg), 0);
        EXPECT_EQ(msg.wParam, 7u);
        DestroyWindow(hwnd);
    });
}

TEST(MessageModel, ModalLoopNoticesADestructionInsideALoopSource) {
    OnUiThread([] {
        int fds[2];
        // Non-blocking, because the callback reads until the pipe is empty; on a blocking pipe its
        // last read would wait for a byte that never comes.
        ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
        Recorder rec;
        HWND hwnd = CreateWindowEx(&rec, 0, u"", 0, nullptr);
        // The callbacks are captureless lambdas passed as plain functions, so what they need
        // travels through the context pointer. It must stay alive until the source is removed.
        struct Ctx {
            int fd;
            HWND hwnd;
        } ctx{fds[0], hwnd};
        AddLoopSource(LoopSource{fds[0], LOOP_READABLE,
                                 [](void* c, short) {
                                     auto* cx = static_cast<Ctx*>(c);
                                     char b;
                                     while (read(cx->fd, &b, 1) == 1) {
                                     }
                                     // A send from the owner thread runs at once, so the window is
                                     // gone when the callback returns and no message is left to
                                     // wake the loop. RunModalLoop has to check the window after
                                     // dispatching a source, or it would go on waiting; the 3 must
                                     // still come out as its result.
                                     SendMessage(cx->hwnd, WM_CLOSE, 3, 0);  // destroys directly
                                 },
                                 nullptr, &ctx});
        std::thread([w = fds[1]] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            [[maybe_unused]] ssize_t n = write(w, "x", 1);
        }).join();
        EXPECT_EQ(RunModalLoop(hwnd), 3u);
        // Removed before the descriptor is closed, so the loop does not wait on a number that is
        // closed or already reused.
        RemoveLoopSource(fds[0]);
        close(fds[0]);
        close(fds[1]);
    });
}

TEST(MessageModel, LoopSourcesWakeTheWaitAndPendingEventsNeedNoWake) {
    OnUiThread([] {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
        struct Ctx {
            int fd;
            int dispatched = 0;
            bool buffered = false;
            DWORD thread = 0;
        } ctx{fds[0]};
        LoopSource source{fds[0], LOOP_READABLE,
                          [](void* c, short revents) {
                              auto* cx = static_cast<Ctx*>(c);
                              // Holds for the second dispatch as well, where the pipe is empty and
                              // only the pending callback asked for it: the loop then reports
                              // LOOP_READABLE itself.
                              EXPECT_TRUE(revents & LOOP_READABLE);
                              char b;
                              while (read(cx->fd, &b, 1) == 1) {
                              }
                              // Cleared as part of the dispatch; otherwise the pending callback
                              // would go on reporting events that have been handled.
                              cx->buffered = false;
                              ++cx->dispatched;
                              cx->thread = GetCurrentThreadId();
                              // Dispatching a source does not make GetMessage return; the quit
                              // does, with 0.
                              PostQuitMessage(0);
                          },
                          [](void* c) { return static_cast<Ctx*>(c)->buffered; }, &ctx};
        ASSERT_TRUE(AddLoopSource(source));
        // Writes after 20 ms, when the main thread is most likely asleep in GetMessage, so the
        // byte has to wake it.
        std::thread writer([w = fds[1]] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            [[maybe_unused]] ssize_t n = write(w, "x", 1);
        });
        MSG msg;
        EXPECT_EQ(GetMessage(&msg), 0);  // the dispatch posted the quit
        writer.join();
        EXPECT_EQ(ctx.dispatched, 1);
        EXPECT_EQ(ctx.thread, GetCurrentThreadId());
        // Events already buffered by the back end are dispatched without a readable fd.
        ctx.buffered = true;
        // Nothing has been written since the first dispatch, so the count can reach 2 only through
        // the pending callback.
        EXPECT_EQ(GetMessage(&msg), 0);
        EXPECT_EQ(ctx.dispatched, 2);
        EXPECT_TRUE(RemoveLoopSource(fds[0]));
        EXPECT_FALSE(RemoveLoopSource(fds[0]));
        close(fds[0]);
        close(fds[1]);
    });
}

// The creation parameter must point to an int, as it is read without a null check. A negative
// value answers WM_CREATE with -1, which makes CreateWindowEx fail; WM_USER hands back the stored
// user data.
LRESULT ClassProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CREATE) {
        auto* create = reinterpret_cast<CREATESTRUCT*>(l);
        return *static_cast<int*>(create->lpCreateParams) < 0 ? -1 : 0;
    }
    if (message == WM_USER) {
        return GetWindowLongPtr(hwnd, GWLP_USERDATA);
    }
    return DefWindowProc(hwnd, message, w, l);
}

TEST(MessageModel, WindowClassesAndCreation) {
    OnUiThread([] {
        HINSTANCE inst = GetModuleInstance();
        WNDCLASS wc;
        wc.lpfnWndProc = ClassProc;
        wc.hInstance = inst;
        wc.lpszClassName = u"_TestHelperClass1";
        ASSERT_NE(RegisterClass(wc), 0);
        EXPECT_EQ(RegisterClass(wc), 0);
        EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

        int ok = 0;
        int refuse = -1;
        HWND hwnd = CreateWindowEx(0, u"_TestHelperClass1", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, inst, &ok);
        ASSERT_NE(hwnd, nullptr);
        EXPECT_TRUE(IsMessageOnlyWindow(hwnd));
        // HWND_MESSAGE only selects the kind of window; it is not reported as a parent.
        EXPECT_EQ(GetParent(hwnd), nullptr);
        SetWindowLongPtr(hwnd, GWLP_USERDATA, 1234);
        EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 1234);
        EXPECT_EQ(CreateWindowEx(0, u"_TestHelperClass1", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, inst, &refuse),
                  nullptr);
        EXPECT_EQ(CreateWindowEx(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, inst, &ok), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

        // The class is still in use by `hwnd`. The later UnregisterClass succeeds once that window
        // is gone, which also shows that the refused creation left no window counted against the
        // class.
        EXPECT_FALSE(UnregisterClass(u"_TestHelperClass1", inst));
        EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
        std::thread([hwnd] {
            EXPECT_FALSE(DestroyWindow(hwnd));  // only the owner thread may
            // Checked inside the worker because the last error is kept per thread; the owner would
            // not see it.
            EXPECT_EQ(GetLastError(), ERROR_WINDOW_OF_OTHER_THREAD);
        }).join();
        EXPECT_TRUE(PostMessage(hwnd, WM_CLOSE, 0, 0));  // the default procedure destroys it
        Drain();
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_TRUE(UnregisterClass(u"_TestHelperClass1", inst));
        EXPECT_FALSE(UnregisterClass(u"_TestHelperClass1", inst));
        EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    });
}

TEST(MessageModel, RegisteredMessagesAreOnePerNameFrom0xC000) {
    UINT a = RegisterWindowMessage(u"com.example.First");
    UINT b = RegisterWindowMessage(u"com.example.Second");
    EXPECT_GE(a, 0xC000u);
    EXPECT_GE(b, 0xC000u);
    EXPECT_NE(a, b);
    // Names are compared without regard to case, so this is the first name again and must give the
    // same number.
    EXPECT_EQ(RegisterWindowMessage(u"COM.EXAMPLE.FIRST"), a);
    UINT fromThread = 0;
    // The numbers belong to the process and not to a thread, so another thread must get the same
    // one.
    std::thread([&] { fromThread = RegisterWindowMessage(u"com.example.Second"); }).join();
    EXPECT_EQ(fromThread, b);
    EXPECT_EQ(RegisterWindowMessage(u""), 0u);
}

TEST(MessageModel, WindowsOfAnEndedThreadAreGone) {
    HWND hwnd = nullptr;
    // Declared outside the thread, so that the procedure still exists while the ending thread
    // takes its window down.
    Recorder rec;
    std::thread([&] { hwnd = CreateWindowEx(&rec, 0, u"", 0, HWND_MESSAGE); }).join();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
    DWORD tid = 0;
    std::thread([&] {
        MSG msg;
        // A thread without a queue would be refused for that reason alone. With one made, the
        // refusal below shows that the queue ended with its thread.
        PeekMessage(&msg, PM_REMOVE);  // makes the queue
        tid = GetCurrentThreadId();
    }).join();
    EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(MessageModel, TerminationSignalsRunOnTheLoop) {
    OnUiThread([] {
        struct Ctx {
            std::vector<int> signals;
            DWORD thread = 0;
        } ctx;
        ASSERT_TRUE(WatchTerminationSignals(
            [](int signo, void* c) {
                static_cast<Ctx*>(c)->signals.push_back(signo);
                static_cast<Ctx*>(c)->thread = GetCurrentThreadId();
                PostQuitMessage(0);
            },
            &ctx));
        // Raised on another thread, since raise signals the calling thread. The callback must
        // nevertheless run on the loop's thread, where growing a vector and posting a quit are
        // allowed, unlike in a signal handler.
        std::thread([] { std::raise(SIGTERM); }).join();
        MSG msg;
        EXPECT_EQ(GetMessage(&msg), 0);
        EXPECT_EQ(ctx.signals, (std::vector<int>{SIGTERM}));
        EXPECT_EQ(ctx.thread, GetCurrentThreadId());
        // The watcher holds a pointer to `ctx`, so it has to be stopped before that variable goes
        // out of scope.
        StopWatchingTerminationSignals();
    });
}

}  // namespace
