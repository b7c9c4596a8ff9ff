// The main function of every test executable: GoogleTest's, with the proxy
// variables of the environment dropped before any test or thread starts.
//
// GoogleTest marks every case of a suite whose SetUpTestSuite failed as
// skipped, and CTest counts "[  SKIPPED ]" as a skip: a broken peer or fixture
// would then shrink the count without failing anything. Such cases fail here.

#include <gmock/gmock.h>

#include "tests/support/ProxyEnvironment.h"

namespace {

class SuiteSetUpFailures : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override {
        const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
        if (suite != nullptr && suite->ad_hoc_test_result().Failed()) {
            ADD_FAILURE() << info.test_suite_name() << "'s set-up failed (above), so " << info.name()
                          << " did not run";
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    DropProxyEnvironment();
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailures);
    return RUN_ALL_TESTS();
}
