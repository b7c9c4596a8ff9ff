// Every peer is on loopback: dnsmasq on 127.0.0.1, silent servers on 127.0.0.2 to .5.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../tests/dns/DnsTestPeers.h"
#include "../../tests/dns/LookupTestSupport.h"
#include "commonlib/http/DNSThread.h"
#include "commonlib/http/DnsClient.h"

namespace {

// The client takes one port for all its servers, so a single port is chosen for the five
// addresses, and it is declared first because the other members are built from it. With
// --local=/test/ dnsmasq answers for .test itself and forwards nothing, which makes missing.test a
// name error.
struct Peers {
    uint16_t port = DnsmasqPort({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"});
    Dnsmasq dnsmasq{
        "127.0.0.1",
        port,
        {"--local=/test/", "--host-record=one.test,192.0.2.10", "--host-record=target.test,192.0.2.21",
         "--host-record=target.test,192.0.2.22", "--cname=alias.test,target.test"}};
    RawResponder silent{"127.0.0.2", port, nullptr};
    RawResponder silent3{"127.0.0.3", port, nullptr};
    RawResponder silent4{"127.0.0.4", port, nullptr};
    RawResponder silent5{"127.0.0.5", port, nullptr};
};

Peers& GetPeers() {
    // Started at the first call and shared by the benchmarks until the process ends.
    static Peers peers;
    if (!peers.dnsmasq.Running()) {
        throw std::runtime_error("dnsmasq did not start: " + peers.dnsmasq.Output());
    }
    return peers;
}

void Resolve(benchmark::State& state, const char* server, const char* host, bool expected) {
    // Fetched before the loop, so that starting the servers is not timed.
    Peers& peers = GetPeers();
    CDnsClient client(peers.port);
    std::vector<std::string> addresses;
    std::vector<std::string> aliases;
    uint32_t elapsed = 0;
    for (auto _ : state) {
        bool ok = client.Resolve(server, host, addresses, aliases, elapsed);
        if (ok != expected) {
            state.SkipWithError("unexpected look-up result");
            break;
        }
    }
    // The time of the last look-up, not an average.
    state.counters["reported_ms"] = elapsed;
}

void BM_ResolveA(benchmark::State& state) {
    Resolve(state, "127.0.0.1", "one.test", true);
}
void BM_ResolveCname(benchmark::State& state) {
    Resolve(state, "127.0.0.1", "alias.test", true);
}
void BM_SilentServer(benchmark::State& state) {
    // No answer comes, so this times how long the client waits before it gives up.
    Resolve(state, "127.0.0.2", "one.test", false);
}
void BM_NameError(benchmark::State& state) {
    Resolve(state, "127.0.0.1", "missing.test", false);
}

// From StartLookup to the result on the main thread, with n silent resolvers
// before dnsmasq (n = 0 to 3), or 4 silent ones and no answer (n = 4).
void BM_LookupThread(benchmark::State& state) {
    Peers& peers = GetPeers();
    StartMainThreadForTests();
    const auto silent = static_cast<size_t>(state.range(0));
    std::vector<std::string> resolvers = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    // Keeps the first n silent addresses: n = 2 leaves .2 and .3, and dnsmasq follows as the
    // third. With n = 4 it is left out and code -1 is expected.
    resolvers.resize(silent);
    if (silent < 4) {
        resolvers.push_back("127.0.0.1");
    }
    SetDnsServerSettings({resolvers, peers.port});
    CDNSThread thread;
    int id = 0;
    for (auto _ : state) {
        // An old result would end PumpUntil at once. The order of the conditions matters too:
        // front() is read after PumpUntil has seen a result.
        RecordedResults().clear();
        if (!StartLookup(&RecordLookupResult, &thread, &id, "one.test") ||
            !PumpUntil([] { return !RecordedResults().empty(); }, 10000) ||
            RecordedResults().front().code != (silent < 4 ? 0 : -1)) {
            state.SkipWithError("look-up did not give the expected result");
            break;
        }
    }
}

void BM_ParseAnswer(benchmark::State& state) {
    // A CNAME to "target.example.test" (at offset 48) and its two A records, as dnsmasq sends them.
    DnsMessage a;
    a.Header(1, 0x8180, 1, 3).Name("alias.example.test").U16(1).U16(1);
    // Offsets: the header takes 12 bytes, the question name 20 and its type and class 4, so the
    // first record starts at 36. Its pointer and fixed fields take 12 more, which puts the target
    // name at 48. Pointer 18 skips "alias" (12 + 6) and reuses "example.test"; 9 is the data
    // length, 1 + 6 + 2.
    a.Pointer(12).RecordHead(5, 9).U8(6).Raw({'t', 'a', 'r', 'g', 'e', 't'}).Pointer(18);
    a.Pointer(48).ARecordAfterName(192, 0, 2, 21).Pointer(48).ARecordAfterName(192, 0, 2, 22);
    const Bytes datagram = a.Get();
    dns::Answer answer;
    for (auto _ : state) {
        bool ok = dns::ParseAnswer(datagram.data(), datagram.size(), answer);
        benchmark::DoNotOptimize(ok);
    }
    // The answer object is reused in each pass, so exactly two addresses also means that they do
    // not pile up.
    if (answer.addresses.size() != 2) {
        state.SkipWithError("benchmark datagram did not parse");
    }
}

}  // namespace

BENCHMARK(BM_ResolveA)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ResolveCname)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Real time is measured because waiting uses hardly any CPU time, and the fixed count keeps the
// number of waits small.
BENCHMARK(BM_SilentServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NameError)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// DenseRange includes both ends, giving five runs.
BENCHMARK(BM_LookupThread)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ParseAnswer);

BENCHMARK_MAIN();
