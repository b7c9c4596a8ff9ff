// The installer statistics client without a network: its event builders, the
// install records' columns, the batch it would post, and what it refuses.

#include "commonlib/logger/BigDataLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/logger/StatRecord.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/DeviceId.h"
#include "commonlib/util/Encoding.h"
#include "platform/PathSpace.h"
#include "platform/Profile.h"
#include "tests/support/TestPrefix.h"
#include "tests/telemetry/TelemetryTestSupport.h"

namespace {

// Every test starts with its own client on a fixed clock, so whole records can be compared as
// literal text. The client is declared after the prefix and is therefore destroyed before it.
class BigDataLogTest : public testing::Test {
protected:
    void SetUp() override {
        // The client refuses records added from a thread other than the one marked here, so this
        // comes before anything is added.
        SetMainThread();
        m_log.SetUrl(u"http://127.0.0.1:9/stats");  // nothing is sent in these tests
        m_log.SetClockForTesting(&FixedTime);
    }
    // Deciphers the pending batch under the built-in key and splits one body into its columns. An
    // index past the last body gives an empty vector, so the caller's comparison or size check
    // fails instead of reading out of range. It is of no use once a test has set another key.
    std::vector<std::string> PendingColumns(size_t index = 0) {
        const auto lines = DecodeBodies(m_log.PendingText(), kDefaultStatisticsKey);
        return index < lines.size() ? Columns(lines[index]) : std::vector<std::string>{};
    }
    static ProtoValue InstallStarted() {
        ProtoValue record(ProtoValue::Object);
        record[u"info_version"] = ProtoValue(u"1.0.2|rira_viroravori|GameId:249");
        record[u"event_type"] = ProtoValue(2);  // the caller's survives
        record[u"uid"] = ProtoValue(99);        // the caller's does not
        // Indexing creates the nested map and the reference writes straight into the record, so
        // nothing has to be stored back.
        ProtoValue& column = record[u"stats_col"];
        column[u"edition_type"] = ProtoValue(u"std");
        column[u"channel_type"] = ProtoValue(1);
        column[u"channel_id"] = ProtoValue(u"249");
        column[u"isconfirmxieyi"] = ProtoValue(1);
        return record;
    }

    TestPrefix m_prefix;  // the Documents folder of the language setting
    CBigDataLog m_log;
};

TEST_F(BigDataLogTest, TheDomesticInstallStartedRecordHasTheFixedFieldsInEventOrder) {
    ASSERT_TRUE(m_log.AddInstallEvent(InstallStarted()));
    // The whole vector is compared, so an extra or missing column fails too. The nested stats_col
    // becomes one column of name:value pairs sorted by name: edition_type is set first but comes
    // out fourth, and client_type:1 is added by the client. The caller's uid of 99 shows up
    // nowhere.
    const std::vector<std::string> expected = {
        kFixedTimeText,
        "",
        "d_event_hollin_5.2",
        "2",
        "1.0.2|rira_viroravori|GameId:249",
        "0",
        "3",
        ToUtf8(GetDeviceId()),
        "5",
        "2",
        "vk_install",
        "1",
        "",
        "channel_id:249,channel_type:1,client_type:1,edition_type:std,isconfirmxieyi:1"};
    EXPECT_EQ(PendingColumns(), expected);
}

TEST_F(BigDataLogTest, TheInternationalInstallStartedRecordHasAnEmptyRegionAndTheLanguageSetting) {
    // Added before the settings file is written, so this record has to fall back to the default
    // language. The second one, added afterwards, shows that the setting is read again and not
    // kept from the first call.
    ASSERT_TRUE(m_log.AddIntlInstallEvent(InstallStarted()));
    const std::u16string config =
        platform::GetSpecialFolderPath(platform::SpecialFolder::PersonalDocuments, true) +
        u"\\SolvaneIntl\\config_usr\\permanent_config.ini";
    // The setting's path is in Windows form, and std::filesystem needs the host's form of the same
    // place.
    std::filesystem::create_directories(std::filesystem::path(m_prefix.Host(config)).parent_path());
    ASSERT_TRUE(platform::WritePrivateProfileString(u"Config", u"VKINTLanguage", u"EN", config));
    // A default-constructed value counts as an empty record and is accepted, unlike text, numbers
    // and arrays.
    ASSERT_TRUE(m_log.AddIntlInstallEvent(ProtoValue()));

    std::vector<std::string> first = PendingColumns(0);
    // Asserted, not merely expected, because the lines below index up to column 15.
    ASSERT_EQ(first.size(), IntlEventLayout.size());
    EXPECT_EQ(first[2], "event_svpc_2.1");
    EXPECT_EQ(first[10], "");  // region
    EXPECT_EQ(first[11], "install_solvane");
    EXPECT_EQ(first[12], "1");
    EXPECT_EQ(first[15], "CN");  // no setting yet: its default
    std::vector<std::string> second = PendingColumns(1);
    ASSERT_EQ(second.size(), IntlEventLayout.size());
    EXPECT_EQ(second[3], "1");  // event_type when absent
    EXPECT_EQ(second[14], "client_type:1");
    EXPECT_EQ(second[15], "EN");
}

TEST_F(BigDataLogTest, AFailedInstallFinishedRecordHasEmptyServiceIdAndTimeColumns) {
    ProtoValue record(ProtoValue::Object);
    record[u"logname"] = ProtoValue(kDownInstallLogName);
    record[u"title"] = ProtoValue(u"1");
    record[u"mac"] = ProtoValue(u"00e04c6812ab");
    record[u"package_id"] = ProtoValue(u"00000000");
    record[u"gate"] = ProtoValue(u"0");
    record[u"os"] = ProtoValue(u"Microsoft Windows 7 MajorVersion 6 MinorVersion 1");
    record[u"version"] = ProtoValue(u"0");
    record[u"count_dimension"] = ProtoValue(u"installvk_state:0");
    ASSERT_TRUE(m_log.AddRecord(record, DownInstallLayout));
    // The layout decides the order, not the assignments: version is set next to last but stands
    // before mac. Members that were never set leave empty strings in place, so the columns after
    // them keep their positions.
    const std::vector<std::string> expected = {kFixedTimeText,
                                               "",
                                               "c_downInstall_hollin_5.2",
                                               "1",
                                               "0",
                                               "00e04c6812ab",
                                               "00000000",
                                               "0",
                                               "Microsoft Windows 7 MajorVersion 6 MinorVersion 1",
                                               "installvk_state:0",
                                               ""};
    EXPECT_EQ(PendingColumns(), expected);
}

TEST_F(BigDataLogTest, TheBatchIsACompactArrayOfBodiesWithEmptyHeaders) {
    ASSERT_TRUE(m_log.AddRecord(ProtoValue(), DownInstallLayout));
    ASSERT_TRUE(m_log.AddEventRecord(ProtoValue(ProtoValue::Object)));
    const std::string text = m_log.PendingText();
    const std::string entry = R"(\{"body":"[0-9A-F]+","headers":\{\}\})";
    // regex_match has to cover the whole text, so a space between members, a third entry or a
    // missing final line break fails the test.
    EXPECT_TRUE(std::regex_match(text, std::regex("\\[" + entry + "," + entry + "\\]\n"))) << text;
}

TEST_F(BigDataLogTest, RecordsThatAreNotMapsAnEmptyUrlAndOtherThreadsAreRefused) {
    const ProtoValue notMaps[] = {ProtoValue(u"text"), ProtoValue(3), ProtoValue(ProtoValue::Array)};
    for (const ProtoValue& record : notMaps) {
        EXPECT_FALSE(m_log.AddRecord(record, EventLayout));
        EXPECT_FALSE(m_log.AddEventRecord(record));
        EXPECT_FALSE(m_log.AddIntlEventRecord(record));
        EXPECT_FALSE(m_log.AddInstallEvent(record));
        EXPECT_FALSE(m_log.AddIntlInstallEvent(record));
    }
    // Starts as true, so the check passes only if the thread ran and both calls returned false.
    // Send is reached only when AddRecord has refused, and the join comes before the result is
    // read.
    bool offThread = true;
    std::thread([&] { offThread = m_log.AddRecord(ProtoValue(), EventLayout) || m_log.Send(); }).join();
    EXPECT_FALSE(offThread);
    EXPECT_FALSE(m_log.HasPending());
    EXPECT_FALSE(m_log.Send());  // nothing to send

    // Without an address a record is dropped, not kept for later. This comes last because it
    // changes the client the checks above rely on.
    m_log.SetUrl(u"");
    EXPECT_FALSE(m_log.AddEventRecord(ProtoValue()));
    EXPECT_FALSE(m_log.HasPending());
}

TEST_F(BigDataLogTest, TheBodyKeySettingReplacesTheBuiltInKeyOnlyWithEightCharacters) {
    // Ten characters are refused and the earlier key stays in force, as deciphering with the
    // built-in key shows next.
    EXPECT_FALSE(m_log.SetKey("toolongkey"));
    ASSERT_TRUE(m_log.AddEventRecord(ProtoValue()));
    EXPECT_EQ(Columns(DecodeBodies(m_log.PendingText(), kDefaultStatisticsKey).at(0)).size(),
              EventLayout.size());
    // The batch has to be emptied before the key changes, so that body 0 below is the one
    // enciphered under the new key.
    m_log.DeleteCommand();  // also discards the batch
    EXPECT_FALSE(m_log.HasPending());

    ASSERT_TRUE(m_log.SetKey("n3wK3y!?"));
    ASSERT_TRUE(m_log.AddEventRecord(ProtoValue()));
    // The old key still yields an entry for the body, or at(0) would throw, but its text no longer
    // holds the log name.
    EXPECT_EQ(DecodeBodies(m_log.PendingText(), kDefaultStatisticsKey).at(0).find("d_event_hollin_5.2"),
              std::string::npos);
    EXPECT_EQ(Columns(DecodeBodies(m_log.PendingText(), "n3wK3y!?").at(0)).size(), EventLayout.size());
}

}  // namespace
