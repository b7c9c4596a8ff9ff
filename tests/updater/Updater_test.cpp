// The controller's helper window: its class names, and replies that arrive
// when nobody waits for them any more.
#include "Updater/Updater.h"

#include <gtest/gtest.h>

#include "commonlib/util/CommonUtils.h"
#include "platform/Message.h"

namespace {

class RecordingListener : public IGameEventListener {
public:
    void OnDownloadProgress(int64_t, int64_t, int32_t, int32_t) override { ++progress; }
    void OnDownloadFinished(int32_t, int32_t, const std::u16string&) override { ++finished; }
    void OnInstallInfo(int32_t, int32_t, const std::u16string&, const std::u16string&) override { ++infos; }
    int progress = 0;
    int finished = 0;
    int infos = 0;
};

void DispatchAll() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, platform::PM_REMOVE)) {
        platform::DispatchMessage(&msg);
    }
}

int ClassNumber(const Updater& updater) {
    const std::u16string prefix = u"_UPDATE_MODULE_HELPER_WINDOW_TERVOLA";
    EXPECT_TRUE(updater.HelperClassName().starts_with(prefix));
    return DecimalToInt(updater.HelperClassName().substr(prefix.size()));
}

TEST(UpdaterHelper, TwoControllersRegisterClassesNumberedOneAfterTheOther) {
    RecordingListener listener;
    Updater first(u"D:\\G", kModeInternational, &listener, 0);
    ASSERT_EQ(first.CreateHelperWindow(), 0u);
    Updater second(u"D:\\G", kModeInternational, &listener, 0);
    ASSERT_EQ(second.CreateHelperWindow(), 0u);
    EXPECT_EQ(ClassNumber(second), ClassNumber(first) + 1);
    EXPECT_TRUE(platform::IsMessageOnlyWindow(first.HelperWindow()));
}

TEST(UpdaterHelper, RepliesStillOnTheirWayWhenTheControllerStopsReachNobody) {
    RecordingListener listener;
    Updater updater(u"D:\\G", kModeInternational, &listener, 0);
    ASSERT_EQ(updater.CreateHelperWindow(), 0u);
    void* helper = updater.HelperWindow();
    Updater::OnDescriptionReply(helper, "[Install]\n", 0, 0);
    Updater::OnDownloadResult(helper, 0, 1, 2);
    updater.Stop();
    Updater::OnDownloadProgressReport(helper, 0, 10, 5, 1);
    DispatchAll();
    EXPECT_EQ(listener.infos + listener.finished + listener.progress, 0);
}

TEST(UpdaterHelper, ProgressAndResultsOutsideADownloadAreIgnored) {
    RecordingListener listener;
    Updater updater(u"D:\\G", kModeInternational, &listener, 0);
    ASSERT_EQ(updater.CreateHelperWindow(), 0u);
    Updater::OnDownloadProgressReport(updater.HelperWindow(), 0, 10, 5, 1);
    Updater::OnDownloadResult(updater.HelperWindow(), 0, 0, 0);
    platform::PostMessage(updater.HelperWindow(), 2029, 0, 0);
    DispatchAll();
    EXPECT_EQ(listener.progress, 0);
    EXPECT_EQ(listener.finished, 0);
    EXPECT_EQ(updater.StatsContext(), R"({"game":"VK_rira_viroravori","type":2})");
}

}  // namespace
