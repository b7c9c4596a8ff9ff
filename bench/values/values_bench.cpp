// Encoding and decoding of a meta-file-sized value tree, and JSON of about 1 MiB.
#include <benchmark/benchmark.h>

#include <string>

#include "commonlib/core/ProtoValueStream.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"

namespace {

// A resumable download's progress record: 400 gap ranges and a log of 400 lines.
ProtoValue MetaTree() {
    // Short keys at the top level, then three nested parts: the gap list, the text log, and six
    // diagnostic entries with per-source counters. All values are fixed, so each run encodes the
    // same tree.
    ProtoValue meta;
    meta[u"ft"] = int64_t{1700000000};
    meta[u"fs"] = int64_t{734003200};
    meta[u"fh"] = u"9e107d9d372bb6826bd81d3542a419d6";
    meta[u"ps"] = 0;
    meta[u"ct"] = int64_t{5843210};
    ProtoValue& gaps = meta[u"gl"];
    for (int64_t i = 0; i < 400; ++i) {
        // Ranges lie 1835008 apart and span 786432 bytes with both ends counted: i = 1 gives
        // 2359296 to 3145727. The file size above is 400 * 1835008, so the last end, 733478911,
        // still falls inside it.
        ProtoValue range;
        range[u"start"] = i * 1835008 + 524288;
        range[u"end"] = i * 1835008 + 1310719;
        gaps.append(std::move(range));
    }
    ProtoValue& log = meta[u"log"];
    for (int i = 0; i < 400; ++i) {
        // The products stay within int, as %d needs: the largest end, at i = 399, is 524287999.
        log[u"tl"].append(FormatW(u"[%d] range %d-%d completed by source 10.0.%d.%d, speed %d KB/s", 1000 + i,
                                  i * 1310720, i * 1310720 + 1310719, i % 8, i % 200, 800 + i));
    }
    for (int i = 0; i < 6; ++i) {
        ProtoValue diag;
        diag[u"time"] = int64_t{1700000000} + i;
        diag[u"domain"] = u"cdn.example";
        diag[u"ping"] = u"rtt min/avg/max = 10.1/12.3/15.8 ms";
        diag[u"traceroot"] = u"1 192.0.2.1 2 198.51.100.1 3 203.0.113.1";
        diag[u"nslookup"] = u"203.0.113.10;203.0.113.11";
        log[u"nt"].append(std::move(diag));
        log[u"ws"][FormatW(u"source%d", i)] = int64_t{120000000} + i;
        log[u"it"][FormatW(u"source%d", i)] = int64_t{600000} + i;
    }
    return meta;
}

// Statistics-like records until the indented JSON text reaches 1 MiB.
std::string JsonDocument() {
    ProtoValue records;
    std::u16string text;
    for (int i = 0;; ++i) {
        ProtoValue record;
        record[u"event"] = u"download_progress";
        record[u"id"] = int64_t{1000000} + i;
        // The half keeps every speed fractional, so the document holds real numbers beside its
        // integers.
        record[u"speed"] = 1234.5 + i;
        // The two ideographs and the dash take three bytes each in UTF-8, so the text is not pure
        // ASCII.
        record[u"name"] = FormatW(u"\x6587\x4EF6 %d \x2014 package part", i);
        record[u"flags"].append(i % 2);
        record[u"flags"].append(i % 3);
        record[u"attrs"][u"os"] = u"linux";
        record[u"attrs"][u"channel"] = u"intl";
        records.append(std::move(record));
        // Each size check writes out all records so far, so it is made only after every 256th. The
        // result therefore holds a multiple of 256 records and can pass 1 MiB by up to one batch.
        if (i % 256 == 255) {
            WriteJsonText(records, text);
            if (ToUtf8(text).size() >= 1024 * 1024) {
                return ToUtf8(text);
            }
        }
    }
}

void BM_EncodeMetaTree(benchmark::State& state) {
    const ProtoValue tree = MetaTree();
    std::string bytes;
    for (auto _ : state) {
        SerializeProtoValue(tree, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    // The tree is constant, so the size left by the last pass holds for every pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["encoded_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_EncodeMetaTree);

void BM_DecodeMetaTree(benchmark::State& state) {
    std::string bytes;
    SerializeProtoValue(MetaTree(), bytes);
    for (auto _ : state) {
        // A fresh tree each pass, so decoding never meets old values; destroying it is timed as
        // well.
        ProtoValue tree;
        benchmark::DoNotOptimize(ParseProtoValue(tree, bytes));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeMetaTree);

void BM_ParseJson1MiB(benchmark::State& state) {
    const std::string json = JsonDocument();
    for (auto _ : state) {
        ProtoValue value;
        benchmark::DoNotOptimize(ParseJsonBytes(json, value));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
    state.counters["json_bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_ParseJson1MiB)->Unit(benchmark::kMillisecond);

void BM_WriteJson1MiB(benchmark::State& state) {
    ProtoValue value;
    // The tree to write comes from parsing the document, so building it stays outside the timing.
    ParseJsonBytes(JsonDocument(), value);
    std::u16string text;
    for (auto _ : state) {
        WriteJsonText(value, text);
        benchmark::DoNotOptimize(text.data());
    }
    // Counts UTF-8 bytes although the writer fills UTF-16 text, which keeps the rate comparable
    // with the parsing benchmark.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ToUtf8(text).size()));
}
BENCHMARK(BM_WriteJson1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
