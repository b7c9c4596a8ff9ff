// Loading a hostile meta file: one that passes every check yet lists a gap at
// every other byte, so a 5 MB file carries 2.5 million gaps. Timed from the file
// on disk to the accepted gap list, as a task's start does it; the value tree's
// decoding alone; and the gap list alone, built range by range as the load builds it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commonlib/core/ProtoValueStream.h"
#include "commonlib/download/RangeList.h"
#include "commonlib/download/TaskMetaFile.h"
#include "platform/PathSpace.h"

namespace {

const std::u16string kKey = u"9e107d9d372bb6826bd81d3542a419d6";

// A meta file of `gaps` one-byte gaps, one byte apart; its data file is 2 × gaps bytes.
std::u16string WriteMetaFile(int64_t gaps) {
    static const std::string folder = [] {
        char name[] = "/tmp/vk_meta_benchXXXXXX";
        if (::mkdtemp(name) == nullptr) {
            std::abort();
        }
        ::setenv("VK_PREFIX", (std::string(name) + "/prefix").c_str(), 1);
        platform::ResetPrefixForTesting();
        return std::string(name);
    }();
    MetaProgress progress;
    progress.size = static_cast<uint64_t>(gaps) * 2;
    progress.key = kKey;
    for (int64_t i = 0; i < gaps; ++i) {
        progress.gaps.Add(static_cast<uint64_t>(i) * 2, static_cast<uint64_t>(i) * 2);
    }
    std::string bytes;
    if (!SerializeProtoValue(BuildProgressRecord(progress), bytes)) {
        std::abort();
    }
    const std::string host = folder + "/gaps" + std::to_string(gaps) + ".xqmt";
    FILE* file = std::fopen(host.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::abort();
    }
    std::fclose(file);
    return platform::FromHostPath(host);
}

void LoadHostileMetaFile(benchmark::State& state) {
    const int64_t gaps = state.range(0);
    const std::u16string path = WriteMetaFile(gaps);
    for (auto _ : state) {
        CTaskMetaFile meta;
        if (!meta.LoadFile(path)) {
            state.SkipWithError("load failed");
            break;
        }
        AcceptedProgress accepted =
            AcceptProgressRecord(meta, static_cast<uint64_t>(gaps) * 2, kKey, gaps * 2);
        if (!accepted.progress || accepted.progress->gaps.Count() != static_cast<size_t>(gaps)) {
            state.SkipWithError("not accepted");
            break;
        }
        benchmark::DoNotOptimize(accepted);
    }
    state.counters["gaps"] = static_cast<double>(gaps);
}

// The value tree alone: the part of a load that is no gap list.
void DecodeValueOnly(benchmark::State& state) {
    const std::u16string path = WriteMetaFile(state.range(0));
    for (auto _ : state) {
        CTaskMetaFile meta;
        if (!meta.LoadFile(path)) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(meta);
    }
}

void AddOneByteGaps(benchmark::State& state) {
    const int64_t gaps = state.range(0);
    for (auto _ : state) {
        RangeList list;
        for (int64_t i = 0; i < gaps; ++i) {
            list.Add(static_cast<uint64_t>(i) * 2, static_cast<uint64_t>(i) * 2);
        }
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetComplexityN(gaps);
}

}  // namespace

BENCHMARK(LoadHostileMetaFile)->Arg(10'000)->Arg(160'000)->Arg(2'500'000)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeValueOnly)->Arg(10'000)->Arg(160'000)->Arg(2'500'000)->Unit(benchmark::kMillisecond);
BENCHMARK(AddOneByteGaps)
    ->Arg(10'000)
    ->Arg(160'000)
    ->Arg(2'500'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_MAIN();
