// A program whose one suite cannot set up: the honest-count test runs it and
// expects its case reported failed, not skipped (tests/TestMain.cpp).

#include <gtest/gtest.h>

namespace {

class UnreachablePeer : public testing::Test {
protected:
    static void SetUpTestSuite() { FAIL() << "the peer did not start"; }
};

TEST_F(UnreachablePeer, WouldTalkToThePeer) {
    SUCCEED();
}

}  // namespace
