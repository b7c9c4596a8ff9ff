// The transfer thread's lists against the fault server: what an addition, a
// removal, a detach or UnInit posts back, including before the thread first runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/http/CurlWorkshop.h"
#include "tests/http/FaultServer.h"
#include "tests/http/HttpTestLoop.h"

namespace {

// The transfer events, in the order they arrive on the user-interface thread.
struct Events : CurlListener {
    // Exact order matters, since the tests compare the whole list. The byte and header callbacks
    // record nothing, because their number depends on how the reply is split up.
    std::vector<std::string> seen;
    void OnDone(const CRefPtr<CCurlBase>&, int32_t code) override {
        seen.push_back("done " + std::to_string(code));
    }
    void OnRecvBytes(const CRefPtr<CCurlBase>&, uint32_t) override {}
    void OnSendBytes(const CRefPtr<CCurlBase>&, uint32_t) override {}
    void OnHeaders(const CRefPtr<CCurlBase>&, int32_t, const ProtoValue&) override {}
    void OnRemoved(const CRefPtr<CCurlBase>&, int32_t) override { seen.push_back("removed"); }
    void OnAdded(const CRefPtr<CCurlBase>&, int32_t) override { seen.push_back("added"); }
    size_t Count(const std::string& event) const {
        return static_cast<size_t>(std::count(seen.begin(), seen.end(), event));
    }
};

class Workshop : public ::testing::Test {
protected:
    void SetUp() override { workshop.Init(); }
    // The thread ends before UnInit releases what it works with. Some tests have already made one
    // or both calls, so both must bear being repeated.
    void TearDown() override {
        workshop.DestroyThread(INFINITE);
        workshop.UnInit();
        faults.Release();
    }
    // Builds a transfer that is ready to add but not yet known to the workshop. The URL bypasses
    // any proxy set in the environment. The easy handle passes to the transfer, which no longer
    // has it once it has ended or UnInit has run.
    CRefPtr<CCurlHttp> Transfer(const std::string& path) {
        CRefPtr<CCurlHttp> transfer(new CCurlHttp(&events, &workshop));
        CURL* easy = curl_easy_init();
        urls.push_back(faults.BaseUrl() + path);
        curl_easy_setopt(easy, CURLOPT_URL, urls.back().c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CCurlHttp::HeaderFunction);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CCurlHttp::WriteFunction);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        transfer->SetSink(std::make_unique<OBufferStream>(16));
        transfer->SetEasyHandle(easy);
        return transfer;
    }
    static CRefPtr<CCurlBase> Base(const CRefPtr<CCurlHttp>& transfer) {
        return CRefPtr<CCurlBase>(transfer.get());
    }
    // The thread is stopped, so whatever it posted is queued: let it run.
    void StopAndDrain() {
        workshop.DestroyThread(INFINITE);
        // The condition never holds, so the loop runs to its limit and delivers late events too,
        // not just those a test expects.
        loop.RunUntil([] { return false; }, 100);
    }

    // Members are destroyed in reverse order, so the workshop goes before the listener, the server
    // and the loop it was used with.
    HttpTestLoop loop;
    FaultServer faults;
    Events events;
    CCurlWorkshop workshop;
    std::vector<std::string> urls;
};

TEST_F(Workshop, RemoveThenAddBeforeTheThreadRunsRunsTheTransfer) {
    faults.SetLateDelayMs(0);
    CRefPtr<CCurlHttp> transfer = Transfer("/late");
    // Removing a transfer that was never added succeeds and posts nothing, and it must not cancel
    // the addition that follows.
    ASSERT_TRUE(workshop.RemoveHttp(Base(transfer)));
    ASSERT_TRUE(workshop.AddHttp(Base(transfer)));
    ASSERT_TRUE(workshop.StartThread());
    ASSERT_TRUE(loop.RunUntil([&] { return events.Count("done 0") == 1; }, 10000));
    EXPECT_EQ(events.seen, (std::vector<std::string>{"added", "done 0"}));
}

TEST_F(Workshop, AddThenRemoveBeforeTheThreadRunsNeverStartsIt) {
    CRefPtr<CCurlHttp> transfer = Transfer("/stall");
    // Both requests are made before the thread starts. The removal cancels the addition, so not
    // even "added" is posted.
    ASSERT_TRUE(workshop.AddHttp(Base(transfer)));
    ASSERT_TRUE(workshop.RemoveHttp(Base(transfer)));
    ASSERT_TRUE(workshop.StartThread());
    ASSERT_TRUE(loop.RunUntil([&] { return events.Count("removed") == 1; }, 10000));
    StopAndDrain();
    EXPECT_EQ(events.seen, std::vector<std::string>{"removed"});
    // Two counters in one sum: zero means that no request reached the server, neither served nor
    // still held.
    EXPECT_EQ(faults.Served() + faults.MaxConcurrent(), 0);
}

TEST_F(Workshop, RemovingATransferThatEndedPostsNothing) {
    faults.SetLateDelayMs(0);
    CRefPtr<CCurlHttp> transfer = Transfer("/late");
    ASSERT_TRUE(workshop.StartThread());
    ASSERT_TRUE(workshop.AddHttp(Base(transfer)));
    ASSERT_TRUE(loop.RunUntil([&] { return events.Count("done 0") == 1; }, 10000));
    // By the time its end arrives the transfer has left every list: nothing is left to remove.
    EXPECT_EQ(transfer->EasyHandle(), nullptr);
    // RemoveHttp returns true here too, so its result does not tell whether there was anything to
    // remove.
    ASSERT_TRUE(workshop.RemoveHttp(Base(transfer)));
    StopAndDrain();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"added", "done 0"}));
    EXPECT_EQ(workshop.RunningCount(), 0u);
}

TEST_F(Workshop, DetachingARunningTransferPostsItsRemoval) {
    CRefPtr<CCurlHttp> transfer = Transfer("/stall");
    ASSERT_TRUE(workshop.StartThread());
    ASSERT_TRUE(workshop.AddHttp(Base(transfer)));
    // "added" alone does not show that the request is under way; the server's count does, so the
    // detach below meets a transfer in progress.
    ASSERT_TRUE(
        loop.RunUntil([&] { return events.Count("added") == 1 && faults.MaxConcurrent() == 1; }, 10000));
    transfer->Detach();
    ASSERT_TRUE(loop.RunUntil([&] { return events.Count("removed") == 1; }, 10000));
    StopAndDrain();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"added", "removed"}));
    EXPECT_EQ(workshop.RunningCount(), 0u);
}

TEST_F(Workshop, UnInitWithRunningTransfersPostsNothing) {
    CRefPtr<CCurlHttp> first = Transfer("/stall");
    CRefPtr<CCurlHttp> second = Transfer("/stall");
    ASSERT_TRUE(workshop.StartThread());
    ASSERT_TRUE(workshop.AddHttp(Base(first)));
    ASSERT_TRUE(workshop.AddHttp(Base(second)));
    ASSERT_TRUE(
        loop.RunUntil([&] { return events.Count("added") == 2 && faults.MaxConcurrent() == 2; }, 10000));
    // UnInit runs with the thread gone and both transfers unfinished. It takes their easy handles
    // away without posting "removed", and the loop then runs on to catch any stray event.
    workshop.DestroyThread(INFINITE);
    workshop.UnInit();
    loop.RunUntil([] { return false; }, 100);
    EXPECT_EQ(events.seen, (std::vector<std::string>{"added", "added"}));
    EXPECT_EQ(first->EasyHandle(), nullptr);
    EXPECT_EQ(second->EasyHandle(), nullptr);
    EXPECT_FALSE(workshop.AddHttp(Base(first)));  // no multi handle any more
}

}  // namespace
