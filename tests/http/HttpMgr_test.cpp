#include <gtest/gtest.h>

#include <vector>

#include "commonlib/http/HttpMgr.h"
#include "tests/support/TestEngineClock.h"

namespace {

// Requests whose Start succeeds (or fails as told) without any transfer.
struct FakeRequest : CHttpBase {
    explicit FakeRequest(CHttpMgr* mgr) { SetManager(mgr); }
    std::vector<HttpResult>* dones = nullptr;
    std::vector<int>* starts = nullptr;
    int tag = 0;
    HttpResult startResult;
    HttpResult Start() override {
        if (starts != nullptr) {
            starts->push_back(tag);
        }
        if (startResult.code != 0) {
            return startResult;
        }
        Enter(HttpState::Requesting);
        return {};
    }
    using CHttpBase::WaitBeforeRetry;
    void GiveTransfer(CurlListener* listener) { NewTransfer(listener, nullptr); }
    void Done(int32_t type, int32_t code) override {
        if (dones != nullptr) {
            dones->push_back({type, code});
        }
        Stop();
    }
};

struct Fixture {
    CHttpMgr mgr{10};
    std::vector<int> starts;
    std::vector<HttpResult> dones;
    std::vector<std::unique_ptr<FakeRequest>> requests;
    FakeRequest* Make(int tag, int priority = 0) {
        auto r = std::make_unique<FakeRequest>(&mgr);
        r->tag = tag;
        r->SetPriority(priority);
        r->starts = &starts;
        r->dones = &dones;
        requests.push_back(std::move(r));
        return requests.back().get();
    }
};

}  // namespace

TEST(HttpManager, TenRunAtOnceAndAFreedSlotStartsTheNext) {
    Fixture f;
    for (int i = 0; i < 12; ++i) {
        f.mgr.Add(f.Make(i));
    }
    EXPECT_EQ(f.mgr.Running(), 10);
    EXPECT_EQ(f.mgr.Total(), 12);
    EXPECT_EQ(f.starts, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(f.requests[9]->RequestState(), HttpState::Requesting);
    EXPECT_EQ(f.requests[10]->RequestState(), HttpState::Queued);
    f.requests[3]->Stop();  // a completion: Remove frees the slot at once
    EXPECT_EQ(f.requests[3]->RequestState(), HttpState::Idle);
    EXPECT_EQ(f.starts.back(), 10);
    EXPECT_EQ(f.mgr.Running(), 10);
    EXPECT_EQ(f.mgr.Total(), 11);
}

TEST(HttpManager, PriorityOrdersStartsButDoesNotPreempt) {
    Fixture f;
    for (int i = 0; i < 11; ++i) {
        f.mgr.Add(f.Make(i));
    }
    f.mgr.Add(f.Make(100, 1));
    EXPECT_EQ(f.starts.size(), 10u);  // the priority request waits like the others
    f.requests[0]->Stop();
    EXPECT_EQ(f.starts.back(), 100);  // but takes the freed slot before request 10
}

TEST(HttpManager, DuplicateAddReturnsTheFirstId) {
    Fixture f;
    FakeRequest* r = f.Make(1);
    auto first = f.mgr.Add(r);
    auto second = f.mgr.Add(r);
    EXPECT_EQ(first, second);
    EXPECT_EQ(f.mgr.Total(), 1);
    FakeRequest* other = f.Make(2);
    EXPECT_EQ(f.mgr.Add(other).first, first.first + 1);
}

TEST(HttpManager, FailedStartsCompleteThroughDone) {
    Fixture f;
    FakeRequest* ok = f.Make(1);
    FakeRequest* failing = f.Make(2);
    failing->startResult = {kErrorTypeUser, 77};
    FakeRequest* finished = f.Make(3);
    finished->startResult = {kErrorTypeUser, 2005};
    f.mgr.Add(failing);
    f.mgr.Add(finished);
    f.mgr.Add(ok);
    EXPECT_EQ(f.dones, (std::vector<HttpResult>{{kErrorTypeUser, 77}, {0, 0}}));
    EXPECT_EQ(f.mgr.Running(), 1);
    EXPECT_EQ(f.mgr.Total(), 1);
}

TEST(HttpManager, RetryWaitDefersTheStartUntilTheDelayElapsed) {
    TestEngineClock clock(TestEngineClock::Mode::Still);
    Fixture f;
    FakeRequest* r = f.Make(1);
    r->WaitBeforeRetry();
    f.mgr.Add(r);
    EXPECT_TRUE(f.starts.empty());
    EXPECT_EQ(r->RequestState(), HttpState::RetryWait);
    f.mgr.RetryWaitStep();
    EXPECT_TRUE(f.starts.empty());
    clock.Advance(500);  // the delay is more than 500 ms
    f.mgr.RetryWaitStep();
    EXPECT_TRUE(f.starts.empty());
    clock.Advance(1);
    f.mgr.RetryWaitStep();
    EXPECT_EQ(f.starts, std::vector<int>{1});
    EXPECT_EQ(r->RequestState(), HttpState::Requesting);
}

TEST(HttpManager, TimeoutCheckFailsOnlyRequestsPastTheirLimit) {
    TestEngineClock clock(TestEngineClock::Mode::Still);
    Fixture f;
    FakeRequest* late = f.Make(1);
    FakeRequest* atTheLimit = f.Make(2);
    FakeRequest* fresh = f.Make(3);
    FakeRequest* unlimited = f.Make(4);
    for (FakeRequest* r : {late, atTheLimit, fresh, unlimited}) {
        f.mgr.Add(r);
        r->SetTimeout(r == unlimited ? 0 : 1000);
    }
    // The limits start when the transfer thread has added each transfer.
    unlimited->OnAdded();
    clock.Advance(98999);
    late->OnAdded();
    clock.Advance(1);
    atTheLimit->OnAdded();
    clock.Advance(1000);
    fresh->OnAdded();
    f.mgr.TimeoutCheck();
    EXPECT_EQ(f.dones, (std::vector<HttpResult>{{kErrorTypeUser, kUserErrorTimeout}}));
    EXPECT_FALSE(late->IsTimeLimitRunning());
    EXPECT_TRUE(atTheLimit->IsTimeLimitRunning());
}

TEST(HttpManager, EventsForTransfersNoRequestHoldsAreIgnored) {
    Fixture f;
    FakeRequest* r = f.Make(1);
    f.mgr.Add(r);
    r->GiveTransfer(&f.mgr);
    CRefPtr<CCurlBase> stray(new CCurlHttp(&f.mgr, nullptr));
    f.mgr.OnDone(stray, 7);
    f.mgr.OnAdded(stray, 0);
    EXPECT_TRUE(f.dones.empty());
    EXPECT_FALSE(r->IsTimeLimitRunning());
    f.mgr.OnAdded(CRefPtr<CCurlBase>(r->Transfer()), 0);
    EXPECT_TRUE(r->IsTimeLimitRunning());
    f.mgr.OnDone(CRefPtr<CCurlBase>(r->Transfer()), 7);
    EXPECT_EQ(f.dones, (std::vector<HttpResult>{{kErrorTypeCurl, 7}}));
}
