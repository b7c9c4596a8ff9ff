// Posted-task throughput and latency from a worker thread to the thread that
// runs the message loop (the benchmark's own thread).
//
// Throughput: a worker posts a burst of tasks as fast as it can; the loop runs
// them. Latency is measured per task, from just before the post to the start
// of its Run, both in a burst and for single posts to an idle (sleeping) loop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "commonlib/thread/MainThreadTask.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

struct Tally {
    std::vector<double> latenciesUs;  // loop thread only
    std::atomic<int> done{0};
};

class StampedTask : public MainThreadTaskBase {
public:
    StampedTask(Tally* run, Clock::time_point posted) : m_run(run), m_posted(posted) {}
    void Run() override {
        m_run->latenciesUs.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - m_posted).count());
        ++m_run->done;
    }

private:
    Tally* m_run;
    Clock::time_point m_posted;
};

void Post(Tally* run) {
    PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new StampedTask(run, Clock::now())));
}

void PumpUntil(const Tally& run, int count) {
    MSG msg;
    while (run.done < count && GetMessage(&msg) != 0) {
        DispatchMessage(&msg);
    }
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

void Report(benchmark::State& state, const std::vector<double>& latencies) {
    state.counters["median_us"] = Percentile(latencies, 0.50);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
}

// A burst of N tasks per iteration from one worker.
void BM_PostedTaskBurst(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    CMainThreadDispatcher::Instance()->Start();
    std::vector<double> all;
    for (auto _ : state) {
        Tally run;
        run.latenciesUs.reserve(static_cast<size_t>(count));
        std::thread worker([&run, count] {
            for (int i = 0; i < count; ++i) {
                Post(&run);
            }
        });
        PumpUntil(run, count);
        worker.join();
        all.insert(all.end(), run.latenciesUs.begin(), run.latenciesUs.end());
    }
    CMainThreadDispatcher::Instance()->Shutdown();
    state.SetItemsProcessed(state.iterations() * count);
    Report(state, all);
}
BENCHMARK(BM_PostedTaskBurst)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One post at a time to a loop asleep in poll: the cost of waking it.
constexpr int kIdlePosts = 200;
void BM_PostedTaskToIdleLoop(benchmark::State& state) {
    CMainThreadDispatcher::Instance()->Start();
    std::vector<double> all;
    for (auto _ : state) {
        Tally run;
        std::thread worker([&run] {
            for (int posted = 0; posted < kIdlePosts;) {
                // Lets the loop go back to sleep before the next post.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (run.done == posted) {
                    Post(&run);
                    ++posted;
                }
            }
        });
        PumpUntil(run, kIdlePosts);
        worker.join();
        all.insert(all.end(), run.latenciesUs.begin(), run.latenciesUs.end());
    }
    CMainThreadDispatcher::Instance()->Shutdown();
    state.SetItemsProcessed(state.iterations() * kIdlePosts);
    Report(state, all);
}
BENCHMARK(BM_PostedTaskToIdleLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
