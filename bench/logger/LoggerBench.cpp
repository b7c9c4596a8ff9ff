// What one run-log line costs: formatting, enciphering, and the file logger's
// write with its flush per record (into a throw-away prefix under /tmp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commonlib/logger/Logger.h"
#include "platform/PathSpace.h"

namespace {

// Overrides the output step so that a formatted line goes nowhere; DoNotOptimize keeps the
// compiler from dropping the formatting whose result nobody reads.
class NullLogger : public BaseLogger {
protected:
    void Output(const std::u16string& line) override { benchmark::DoNotOptimize(line.data()); }
    bool IsEnabled() const override { return HasOptions(); }
};

void BM_FormatLine(benchmark::State& state) {
    NullLogger logger;
    for (auto _ : state) {
        logger.LogAt(LOG_INFO, 220, u"download\\DownloadTask", u"block %d of %s done, %lld bytes", 17,
                     u"xqinstaller.exe", 1310720LL);
    }
}
BENCHMARK(BM_FormatLine);

void BM_TeaRecord(benchmark::State& state) {
    uint32_t key[4];
    // Derived once, before the loop, so that the timing covers the enciphering alone.
    TeaKeyFromText(kDefaultLogKey, key);
    std::string record(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        TeaEncipherRecord(reinterpret_cast<unsigned char*>(record.data()), record.size(), key);
        // Makes the compiler treat the record's bytes as read by someone, so the in-place writes
        // stay in the loop.
        benchmark::ClobberMemory();
    }
    // Each pass counts as one record: 1000 passes at size 128 report 128000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TeaRecord)->Arg(128)->Arg(4096);

void BM_FileLoggerLine(benchmark::State& state) {
    const std::string root = (std::filesystem::temp_directory_path() / "vkbench_logger").string();
    // Clears what an interrupted run may have left behind, before the prefix is pointed here.
    std::filesystem::remove_all(root);
    ::setenv("VK_PREFIX", (root + "/prefix").c_str(), 1);
    platform::ResetPrefixForTesting();
    FileLogger* logger = FileLogger::Instance();
    if (!logger->Open(u"C:\\bench.elog")) {
        state.SkipWithError("cannot open the log file");
        return;
    }
    for (auto _ : state) {
        logger->LogAt(LOG_INFO, 220, u"download\\DownloadTask", u"block %d of %s done, %lld bytes", 17,
                      u"xqinstaller.exe", 1310720LL);
    }
    // Closed before the directory is removed, so that the logger is done with its file by then.
    logger->Close();
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_FileLoggerLine);

}  // namespace

BENCHMARK_MAIN();
