// The error-report hook: a failing command reaches it at both levels, and the
// reports have no effect.

#include "commonlib/logger/ErrorReport.h"

#include <gtest/gtest.h>

#include "commonlib/http/HttpCommand.h"
#include "tests/http/HttpTestLoop.h"
#include "tests/support/LocalServers.h"

namespace {

TEST(ErrorReport, ACommandsRetriesAndFinalFailureReachTheHookAndNothingElseHappens) {
    HttpTestLoop loop;
    CErrorReport* reporter = CErrorReport::Instance();
    const int before = reporter->ReceivedForTesting();
    const std::string url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/closed";
    CHttpCommand command;
    command.SetRetryLimit(1);
    CommandOutcome outcome;
    ASSERT_TRUE(
        command.Get(std::u16string(url.begin(), url.end()), &CommandOutcome::Callback, &outcome, true));
    ASSERT_TRUE(loop.RunUntil([&] { return outcome.calls == 1; }, 20000));
    EXPECT_EQ(outcome.type, 5);                             // refused: a libcurl error
    EXPECT_EQ(reporter->ReceivedForTesting() - before, 2);  // one retry (level 1), the end (level 2)
}

}  // namespace
