// The main-thread task dispatcher. Each test runs its user-interface side on a
// fresh thread, starting and shutting the dispatcher down there.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/thread/MainThreadTask.h"

using namespace platform;

namespace {

// Start, the body and Shutdown run on the same new thread. The join comes before the return, so
// bodies may use the caller's locals and the caller may read the globals afterwards. A failed
// ASSERT inside the body leaves only the body, so Shutdown still runs; a failed Start skips both.
void OnUiThread(const std::function<void()>& body) {
    std::thread([&] {
        ASSERT_TRUE(CMainThreadDispatcher::Instance()->Start());
        body();
        CMainThreadDispatcher::Instance()->Shutdown();
    }).join();
}

std::vector<int> g_ran;  // user-interface thread only
// Counts destroyed tasks whether they ran or not, which is how the tests tell a dropped task from
// one still queued.
std::atomic<int> g_destroyed{0};

class RecordTask : public MainThreadTaskBase {
public:
    // The optional callback runs after the value is recorded, so whatever it posts or changes
    // comes later than this task's own entry.
    explicit RecordTask(int value, std::function<void()> then = {})
        : m_value(value), m_then(std::move(then)) {}
    ~RecordTask() override { ++g_destroyed; }
    void Run() override {
        g_ran.push_back(m_value);
        if (m_then) {
            m_then();
        }
    }

private:
    int m_value;
    std::function<void()> m_then;
};

// Takes a raw pointer straight from new; the reference made here keeps the task alive until the
// queue has its own.
void Post(MainThreadTaskBase* task) {
    PostMainThreadTask(CRefPtr<MainThreadTaskBase>(task));
}

// Dispatches one message; returns it (WM_NULL when none was ready).
UINT DispatchOne() {
    // Peeking does not block, so a test can also assert that no message is waiting.
    MSG msg;
    if (!PeekMessage(&msg, PM_REMOVE)) {
        return WM_NULL;
    }
    DispatchMessage(&msg);
    return msg.message;
}

// Empties the message queue and counts only the given message. WM_NULL ends the loop and is never
// counted, so passing 0 simply drains.
int DispatchAllCounting(UINT message) {
    int count = 0;
    for (UINT m; (m = DispatchOne()) != WM_NULL;) {
        count += m == message ? 1 : 0;
    }
    return count;
}

TEST(Dispatcher, TenPostsBringOneMessageAndRunInOrder) {
    OnUiThread([] {
        g_ran.clear();
        std::thread worker([] {
            for (int i = 0; i < 10; ++i) {
                Post(new RecordTask(i));
            }
        });
        // All ten posts are in the queue before the first dispatch. Otherwise a pass could run
        // between two posts and a second message would be correct.
        worker.join();
        const UINT fired = CMainThreadDispatcher::Instance()->Message();
        EXPECT_EQ(fired, RegisterWindowMessage(u"com.tervola.MainThreadFired"));
        EXPECT_TRUE(IsMessageOnlyWindow(CMainThreadDispatcher::Instance()->Window()));
        EXPECT_EQ(DispatchAllCounting(fired), 1);
        EXPECT_EQ(g_ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    });
}

TEST(Dispatcher, ATaskPostedByATaskRunsInTheSamePass) {
    OnUiThread([] {
        g_ran.clear();
        // The inner post happens while the pass is running. One dispatch must yield both values,
        // so the pass has to look at the queue again after each task.
        Post(new RecordTask(1, [] { Post(new RecordTask(2)); }));
        EXPECT_EQ(DispatchOne(), CMainThreadDispatcher::Instance()->Message());
        EXPECT_EQ(g_ran, (std::vector<int>{1, 2}));
        // Clears messages that the inner post may have left behind.
        DispatchAllCounting(0);
    });
}

// Seconds, moved by the tasks themselves so that pass lengths do not depend on the machine. The
// value carries over between tests, so only differences count unless a test sets it.
double g_fakeNow = 1000.0;
double FakeClock() {
    return g_fakeNow;
}

TEST(Dispatcher, TwentyMillisecondTasksRunThreePerPass) {
    OnUiThread([] {
        g_ran.clear();
        CMainThreadDispatcher::Instance()->SetClockForTesting(FakeClock);
        for (int i = 0; i < 7; ++i) {
            Post(new RecordTask(i, [] { g_fakeNow += 0.020; }));
        }
        const UINT fired = CMainThreadDispatcher::Instance()->Message();
        std::vector<size_t> perPass;
        for (UINT m; (m = DispatchOne()) != WM_NULL;) {
            if (m == fired) {
                // Records the running total after each pass, not the size of the pass: 3, 6, 7
                // means passes of three, three and one task.
                perPass.push_back(g_ran.size());
            }
        }
        // The dispatcher is a single shared instance, so the fake clock is taken off before
        // another test uses it.
        CMainThreadDispatcher::Instance()->SetClockForTesting(nullptr);
        // 20, 40, then 60 ms > 50 ms: the third task ends the pass and re-posts.
        // The seventh runs alone within budget and the queue is empty: no message.
        EXPECT_EQ(perPass, (std::vector<size_t>{3, 6, 7}));
    });
}

TEST(Dispatcher, AClockStepBackDoesNotStretchAPass) {
    OnUiThread([] {
        g_ran.clear();
        CMainThreadDispatcher::Instance()->SetClockForTesting(FakeClock);
        // The readings go 5000, 4990, 4990.03 and 4990.06. All the later ones stay below the
        // starting time, so none counts towards the 50 ms budget and task 3 still fits in the
        // pass.
        g_fakeNow = 5000.0;
        Post(new RecordTask(0, [] { g_fakeNow -= 10.0; }));  // the clock jumps back
        Post(new RecordTask(1, [] { g_fakeNow += 0.030; }));
        Post(new RecordTask(2, [] { g_fakeNow += 0.030; }));
        Post(new RecordTask(3));
        EXPECT_EQ(DispatchOne(), CMainThreadDispatcher::Instance()->Message());
        CMainThreadDispatcher::Instance()->SetClockForTesting(nullptr);
        // Readings below the last time seen count as no time at all, so the pass
        // still runs tasks 1 and 2; the later readings never exceed the budget.
        EXPECT_EQ(g_ran, (std::vector<int>{0, 1, 2, 3}));
        DispatchAllCounting(0);
    });
}

TEST(Dispatcher, ShutdownReleasesQueuedTasksUnrunAndLaterPostsStayQueued) {
    g_ran.clear();
    g_destroyed = 0;
    OnUiThread([] {
        Post(new RecordTask(1));
        Post(new RecordTask(2));
        CMainThreadDispatcher::Instance()->Shutdown();
        // Shutdown destroys the queued tasks before it returns, so the count can be checked at
        // once.
        EXPECT_EQ(g_destroyed, 2);
        EXPECT_EQ(CMainThreadDispatcher::Instance()->Window(), nullptr);
        Post(new RecordTask(3));
        EXPECT_EQ(DispatchOne(), WM_NULL);  // no message after shutdown
        EXPECT_EQ(CMainThreadDispatcher::Instance()->QueuedCount(), 1u);
        // Shows that a stopped dispatcher can start again, and leaves a running one for the
        // Shutdown in OnUiThread.
        EXPECT_TRUE(CMainThreadDispatcher::Instance()->Start());
    });
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(g_destroyed, 3);  // the last one went with the final shutdown
}

// A task posted while the dispatcher was stopped must not keep a later start's
// posts from waking a pass.
TEST(Dispatcher, AStartAfterAShutdownDropsWhatWasPostedMeanwhileAndRunsNewPosts) {
    g_ran.clear();
    g_destroyed = 0;
    OnUiThread([] {
        CMainThreadDispatcher::Instance()->Shutdown();
        Post(new RecordTask(1));
        ASSERT_TRUE(CMainThreadDispatcher::Instance()->Start());
        EXPECT_EQ(g_destroyed, 1);
        Post(new RecordTask(2));
        // Exactly one message proves that the earlier post left no "already signalled" state
        // behind; with such a leftover the new task would wait without a wake-up.
        EXPECT_EQ(DispatchAllCounting(CMainThreadDispatcher::Instance()->Message()), 1);
    });
    EXPECT_EQ(g_ran, std::vector<int>{2});
}

TEST(Dispatcher, TypedTasksCopyTheirArgumentsAtCreation) {
    struct Result {
        std::string text;
        int number = 0;
        unsigned extra = 0;
        std::u16string wide;
    };
    // Static, because the callbacks given to the tasks capture nothing and can still reach it.
    static Result got;
    OnUiThread([] {
        std::string text = "body";
        // The template arguments come in pairs, and the second of each pair is the parameter type
        // of the callback. The string is held by value but passed by const reference.
        Post(new MainThreadTask2<std::string, const std::string&, int, int>(
            [](const std::string& s, int n) {
                got.text = s;
                got.number = n;
            },
            text, 7));
        // Changed before any dispatch, so a task that kept a reference would deliver "changed"
        // instead of "body".
        text = "changed";
        Post(new MainThreadTask3<int, int, unsigned, unsigned, std::string, std::string>(
            [](int, unsigned u, std::string) { got.extra = u; }, 0, 42u, "x"));
        Post(new MainThreadTask4<void*, void*, int, int, int, int, std::u16string, const std::u16string&>(
            [](void*, int, int, const std::u16string& w) { got.wide = w; }, nullptr, 1, 2, u"宽"));
        DispatchAllCounting(0);
    });
    EXPECT_EQ(got.text, "body");
    EXPECT_EQ(got.number, 7);
    EXPECT_EQ(got.extra, 42u);
    EXPECT_EQ(got.wide, u"宽");
}

// Shared across threads by reference count, as transfers are.
std::atomic<int> g_payloadsDestroyed{0};
// Counts its own destruction so that a lost reference (never destroyed) and an extra release
// (destroyed too early) both show up.
class Payload : public CRefThreadSafeBase<Payload> {
public:
    virtual ~Payload() { ++g_payloadsDestroyed; }
    int hits = 0;  // user-interface thread only
};

TEST(Dispatcher, ManyWorkersPostingIsCompleteAndReferencesBalance) {
    constexpr int kWorkers = 4;
    constexpr int kEach = 1000;
    g_payloadsDestroyed = 0;
    OnUiThread([] {
        CRefPtr<Payload> payload(new Payload);
        static int total;
        // The callback captures nothing, so the total is static; it is set to zero here because a
        // static initializer runs only once, even if the test is repeated in one process.
        total = 0;
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            // Capturing by value gives each worker its own reference, and each task adds another,
            // so the count is changed from several threads at once.
            workers.emplace_back([payload] {
                for (int i = 0; i < kEach; ++i) {
                    CRefPtr<MainThreadTaskBase> task(
                        new MainThreadTask2<CRefPtr<Payload>, CRefPtr<Payload>, int, int>(
                            [](CRefPtr<Payload> p, int) {
                                // Plain increments are enough because the callbacks run only on
                                // the user-interface thread, however many workers post.
                                ++p->hits;
                                ++total;
                            },
                            payload, i));
                    PostMainThreadTask(task);
                }
            });
        }
        MSG msg;
        // Dispatching starts while the workers are still posting. GetMessage blocks between
        // messages, so a lost wake-up would show as a hang before the total reaches 4 x 1000 =
        // 4000.
        while (total < kWorkers * kEach && GetMessage(&msg) != 0) {
            DispatchMessage(&msg);
        }
        // A worker holds its references until it ends, so the count is only meaningful after the
        // joins.
        for (std::thread& t : workers) {
            t.join();
        }
        EXPECT_EQ(payload->hits, kWorkers * kEach);
        // Only the local pointer is left: each of the 4000 tasks has given its reference back.
        EXPECT_EQ(payload->RefCount(), 1);
    });
    EXPECT_EQ(g_payloadsDestroyed, 1);
}

}  // namespace
