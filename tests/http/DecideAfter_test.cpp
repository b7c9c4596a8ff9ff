// The command's retry ladder as a table: what follows an attempt's end for each
// kind of outcome and each place in the run. The integration tests in
// command_test.cpp see the same ladder through real servers.

#include <gtest/gtest.h>

#include <string>

#include "commonlib/http/HttpCommand.h"

namespace {

constexpr HttpResult kSuccess{0, 0};
constexpr HttpResult kRefusedConnection{kErrorTypeCurl, CURLE_COULDNT_CONNECT};
constexpr HttpResult kTimeOut{kErrorTypeUser, kUserErrorTimeout};
constexpr HttpResult kNotFound{kErrorTypeHttp, 404};
constexpr HttpResult kRefusedScheme{kErrorTypeCurl, CURLE_UNSUPPORTED_PROTOCOL};
// A Location libcurl cannot follow: file: for a libcurl built without that scheme.
constexpr HttpResult kUnusableUrl{kErrorTypeCurl, CURLE_URL_MALFORMAT};
constexpr HttpResult kDiskFull{kErrorTypeSys, 112};
constexpr HttpResult kSignatureRefused{kErrorTypeUser, 1120};  // what the description check gives

// One URL that is an address: nothing stands in for it.
HttpAttempts AddressUrl(int32_t starts) {
    return {starts, 2, 1, 0, false, false, false, false};
}
// One URL naming a host, no spare addresses.
HttpAttempts NamedUrl(int32_t starts, bool lookedUp = false) {
    return {starts, 2, 1, 0, false, true, lookedUp, false};
}
// The first of `urls` alternatives.
HttpAttempts Alternates(int32_t starts, size_t urls) {
    return {starts, 2, urls, 0, false, true, false, false};
}
// A named URL with `addresses` spares; `onAddress`: the attempt went to the first of them.
HttpAttempts Spares(int32_t starts, size_t addresses, bool onAddress, bool lookedUp = false) {
    return {starts, 2, onAddress ? 0u : 1u, addresses, onAddress, true, lookedUp, false};
}

struct Row {
    const char* name;
    HttpResult result;
    bool answerRefused;
    HttpAttempts attempts;
    HttpNext next;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class DecideAfterTable : public ::testing::TestWithParam<Row> {};

TEST_P(DecideAfterTable, NextStepOfTheLadder) {
    const Row& row = GetParam();
    EXPECT_EQ(DecideAfter(row.result, row.answerRefused, row.attempts), row.next);
}

HttpAttempts SendOnce(HttpAttempts attempts) {
    attempts.sendOnce = true;
    return attempts;
}
// The attempt's request never left: no connection, or none that carried it.
HttpAttempts NothingSent(HttpAttempts attempts) {
    attempts.nothingSent = true;
    return attempts;
}
HttpAttempts WithRetryLimit(HttpAttempts attempts, int32_t limit) {
    attempts.retryLimit = limit;
    return attempts;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecideAfterTable,
    ::testing::Values(
        Row{"SuccessFinishes", kSuccess, false, Spares(1, 3, false), HttpNext::Finish},
        // A lone URL: three attempts with the default limit, then the end.
        Row{"TransportErrorRetriesALoneUrl", kRefusedConnection, false, AddressUrl(1), HttpNext::Retry},
        Row{"TheThirdAttemptIsStillAllowed", kRefusedConnection, false, AddressUrl(2), HttpNext::Retry},
        Row{"AfterTheThirdAnAddressUrlFinishes", kRefusedConnection, false, AddressUrl(3), HttpNext::Finish},
        Row{"TimeOutRetriesLikeATransportError", kTimeOut, false, AddressUrl(1), HttpNext::Retry},
        Row{"ALimitOfNoRetryFinishesAtOnce", kTimeOut, false, WithRetryLimit(AddressUrl(1), 0),
            HttpNext::Finish},
        Row{"ALimitOfOneEndsAfterTheSecondAttempt", kRefusedConnection, false,
            WithRetryLimit(AddressUrl(2), 1), HttpNext::Finish},
        Row{"AnHttpErrorIsNeverRetried", kNotFound, false, AddressUrl(1), HttpNext::Finish},
        Row{"ASystemErrorFinishes", kDiskFull, false, Spares(1, 3, false), HttpNext::Finish},
        Row{"ACurlCodeOfZeroIsNoError", HttpResult{kErrorTypeCurl, 0}, false, Alternates(1, 2),
            HttpNext::Finish},
        // A named URL ends with a fresh look-up, once.
        Row{"AfterTheLastAttemptANameIsLookedUp", kRefusedConnection, false, NamedUrl(3),
            HttpNext::LookUpAgain},
        Row{"AnHttpErrorOnANameGoesStraightToTheLookUp", kNotFound, false, NamedUrl(1),
            HttpNext::LookUpAgain},
        Row{"ANameIsLookedUpOnlyOnce", kRefusedConnection, false, NamedUrl(3, true), HttpNext::Finish},
        // Alternatives: each gets one retry; the last one the full limit.
        Row{"AnAlternativeIsRetriedOnce", kRefusedConnection, false, Alternates(1, 2), HttpNext::Retry},
        Row{"ThenTheNextUrl", kRefusedConnection, false, Alternates(2, 2), HttpNext::NextUrl},
        Row{"AnHttpErrorTakesTheNextUrlAtOnce", kNotFound, false, Alternates(1, 3), HttpNext::NextUrl},
        Row{"TheLastUrlGetsTheFullLimit", kRefusedConnection, false, Alternates(2, 1), HttpNext::Retry},
        // Spare addresses: the URL and each address get one retry, then the look-up.
        Row{"SparesLeaveTheUrlOneRetry", kRefusedConnection, false, Spares(1, 3, false), HttpNext::Retry},
        Row{"ThenTheFirstSpare", kRefusedConnection, false, Spares(2, 3, false), HttpNext::NextAddress},
        Row{"ASpareIsRetriedOnce", kRefusedConnection, false, Spares(1, 2, true), HttpNext::Retry},
        Row{"ThenTheNextSpare", kRefusedConnection, false, Spares(2, 2, true), HttpNext::NextAddress},
        Row{"AfterTheLastSpareTheLookUp", kRefusedConnection, false, Spares(2, 1, true),
            HttpNext::LookUpAgain},
        Row{"AfterTheLookedUpAddressesTheEnd", kRefusedConnection, false, Spares(2, 1, true, true),
            HttpNext::Finish},
        Row{"SparesNeedANamedUrl", kRefusedConnection, false,
            HttpAttempts{2, 2, 1, 3, false, false, false, false}, HttpNext::Finish},
        // A refused scheme, a reply that is no HTTP or a URL libcurl cannot take is refused again at its URL,
        // so never retried there; like a refused answer, it moves on as an HTTP error does.
        Row{"ARefusedSchemeIsNotRetriedOnALoneUrl", kRefusedScheme, false, AddressUrl(1), HttpNext::Finish},
        Row{"ARefusedSchemeTakesTheNextUrl", kRefusedScheme, false, Alternates(1, 2), HttpNext::NextUrl},
        Row{"ARefusedSchemeTakesTheFirstSpare", kRefusedScheme, false, Spares(1, 3, false),
            HttpNext::NextAddress},
        Row{"ARefusedSchemeOnANameIsLookedUp", kRefusedScheme, false, NamedUrl(1), HttpNext::LookUpAgain},
        Row{"AnUnusableUrlIsNotRetriedOnALoneUrl", kUnusableUrl, false, AddressUrl(1), HttpNext::Finish},
        Row{"AnUnusableUrlTakesTheNextUrl", kUnusableUrl, false, Alternates(1, 2), HttpNext::NextUrl},
        Row{"ARefusedAnswerTakesTheNextUrl", kSignatureRefused, true, Alternates(1, 2), HttpNext::NextUrl},
        Row{"ARefusedAnswerIsNotRetried", kSignatureRefused, true, AddressUrl(1), HttpNext::Finish},
        Row{"ARefusedAnswerOnANameIsLookedUp", kSignatureRefused, true, NamedUrl(1), HttpNext::LookUpAgain},
        Row{"TheSameUserErrorUnrefusedFinishes", kSignatureRefused, false, NamedUrl(1), HttpNext::Finish},
        // A post sent once ends at its first end, whatever there is left to try, unless
        // none of it was sent: then it follows the ladder.
        Row{"SendOnceFinishesATransportError", kRefusedConnection, false, SendOnce(Spares(1, 3, false)),
            HttpNext::Finish},
        Row{"SendOnceFinishesAnHttpError", kNotFound, false, SendOnce(Alternates(1, 2)), HttpNext::Finish},
        Row{"SendOnceRetriesWhatWasNeverSent", kRefusedConnection, false,
            NothingSent(SendOnce(AddressUrl(1))), HttpNext::Retry},
        Row{"SendOnceNeverSentTakesTheNextUrl", kRefusedConnection, false,
            NothingSent(SendOnce(Alternates(2, 2))), HttpNext::NextUrl},
        Row{"SendOnceNeverSentStillEndsAfterItsRetries", kRefusedConnection, false,
            NothingSent(SendOnce(AddressUrl(3))), HttpNext::Finish}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
