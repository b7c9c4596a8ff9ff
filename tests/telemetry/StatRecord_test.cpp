// Statistics records: the record line and its fields, the completion rules and
// the layouts (the DES body against the openssl command line: StatRecordOpenssl_test.cpp).

#include "commonlib/logger/StatRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commonlib/util/DesEcb.h"
#include "commonlib/util/Encoding.h"
#include "tests/telemetry/TelemetryTestSupport.h"

namespace {

// Pins the path from a statistics record to its text. CompleteRecord fills in a record for a
// layout, BuildRecordLine puts its fields into tab-separated columns in the layout's order, and
// FieldText turns one value into the text of one column. The cipher and hex helpers that wrap and
// unwrap such lines are checked for refusing bad input. The tests share no state, and the time is
// passed in, so each result is exact.
TEST(RecordCipher, KeysOfTheWrongLengthAndDamagedBodiesAreRefused) {
    // A DES key is eight bytes, so five characters and nine are both refused, neither padded nor
    // cut to fit.
    EXPECT_FALSE(CDesEcbCipher("short").HasKey());
    EXPECT_FALSE(CDesEcbCipher("nine char").HasKey());
    // Without a usable key Encrypt gives an empty string, which no real ciphertext can be, since
    // padding makes at least one block.
    EXPECT_EQ(CDesEcbCipher("short").Encrypt("x"), "");
    CDesEcbCipher cipher("Hq7Tm3Zc");
    const std::string body = cipher.Encrypt("record");
    EXPECT_FALSE(cipher.Decrypt(body.substr(0, 7)).has_value());        // not whole blocks
    EXPECT_FALSE(CDesEcbCipher("Wr0ngKey").Decrypt(body).has_value());  // padding garbled
    // The explicit length of 3 is needed: the first byte is zero, and a string built from the bare
    // literal would end before it.
    EXPECT_EQ(FromHex("00ff7A"), std::string("\x00\xff\x7a", 3));
    // Half a byte or a digit outside 0-F yields no value at all, not the part that could be read.
    EXPECT_FALSE(FromHex("ABC").has_value());
    EXPECT_FALSE(FromHex("GG").has_value());
}

// The kind decides the text, and the same kind can differ by place: a double inside a map is cut
// to an integer, while a double as the whole field gives an empty column.
TEST(RecordLine, FieldsAreWrittenByKind) {
    ProtoValue map(ProtoValue::Object);
    // Inserted as b, a, c, yet written a, b, c: a map's entries come out in key order.
    map[u"b"] = ProtoValue(-7);
    map[u"a"] = ProtoValue(u"x y");
    // Truncation goes toward zero: 2.9 becomes 2, and -3.7 below becomes -3, where rounding down
    // would give -4.
    map[u"c"] = ProtoValue(2.9);
    map[u"d"] = ProtoValue(ProtoValue::Array);  // skipped
    map[u"e"][u"nested"] = ProtoValue(1);       // skipped
    map[u"f"] = ProtoValue(-3.7);
    map[u"g"] = ProtoValue(1e300);  // no integer to truncate to: skipped
    // When every entry is skipped, neither a key nor a comma may be left behind.
    ProtoValue onlySkipped(ProtoValue::Object);
    onlySkipped[u"z"] = ProtoValue(ProtoValue::Array);
    struct Row {
        ProtoValue value;
        std::string text;
    };
    const Row rows[] = {
        {ProtoValue(u"tab\there\nline"), "tab\there\nline"},
        {ProtoValue(int64_t{-9000000000}), "-9000000000"},
        {ProtoValue(0), "0"},
        {map, "a:x y,b:-7,c:2,f:-3"},
        {ProtoValue(ProtoValue::Object), ""},
        {onlySkipped, ""},
        {ProtoValue(), ""},
        {ProtoValue(1.5), ""},
        {ProtoValue(ProtoValue::Array), ""},
        {ProtoValue(std::string("bytes")), ""},
        {ProtoValue(u"统计"), "统计"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FieldText(row.value), row.text);
    }
}

// With n names a line has n - 1 tabs, whatever the record lacks. The 11 names of DownInstallLayout
// give ten tabs, and a value for the last name follows the tenth.
TEST(RecordLine, EveryLayoutGivesOneTabFewerThanItsNamesAndMissingFieldsStayEmpty) {
    struct Row {
        RecordLayout layout;
        size_t names;
        const char16_t* last;
    };
    // The counts and last names are fixed here, so a column added to or dropped from a layout
    // fails this test until its row is changed too.
    const Row rows[] = {{DownInstallLayout, 11, u"count_value"}, {EventLayout, 14, u"stats_col"},
                        {IntlEventLayout, 16, u"lang"},          {AccountLayout, 10, u"stats_col"},
                        {LoginLayout, 24, u"stats_col"},         {ServerAccessLayout, 20, u"stats_col"},
                        {FileDownloadLayout, 20, u"stats_col"},  {RoleLayout, 14, u"stats_col"},
                        {DeviceEventLayout, 15, u"kv"}};
    for (const Row& row : rows) {
        // Stops the test on a wrong size, because back() and front() need a layout that is not
        // empty and the tab counts below come from the same number.
        ASSERT_EQ(row.layout.size(), row.names);
        EXPECT_EQ(std::u16string(row.layout.back()), row.last);
        EXPECT_EQ(std::u16string(row.layout.front()), u"ftime");
        const std::string empty = BuildRecordLine(ProtoValue(), row.layout);
        EXPECT_EQ(empty, std::string(row.names - 1, '\t'));
        ProtoValue last(ProtoValue::Object);
        last[row.layout.back()] = ProtoValue(u"end");
        const std::string line = BuildRecordLine(last, row.layout);
        EXPECT_EQ(line, std::string(row.names - 1, '\t') + "end");
    }
}

TEST(RecordLine, TheInternationalLayoutIsTheEventLayoutWithRegionAndLang) {
    std::vector<std::u16string> expected(EventLayout.begin(), EventLayout.end());
    // The region goes directly before event_id, which moves that column and those after it one
    // place on. With lang at the end, the 14 names become 16.
    expected.insert(std::find(expected.begin(), expected.end(), u"event_id"), u"region");
    expected.push_back(u"lang");
    EXPECT_EQ(std::vector<std::u16string>(IntlEventLayout.begin(), IntlEventLayout.end()), expected);
}

TEST(RecordLine, ALineFollowsTheLayoutOrderNotTheRecordOrder) {
    ProtoValue record(ProtoValue::Object);
    record[u"version"] = ProtoValue(u"3.1.0");
    record[u"logname"] = ProtoValue(kDownInstallLogName);
    record[u"ftime"] = ProtoValue(u"T");
    record[u"title"] = ProtoValue(u"1");
    record[u"count_dimension"] = ProtoValue(u"installvk_state:0");
    record[u"unknown"] = ProtoValue(u"never written");
    // Column 1 is the time, 3 the log name, 4 the title, 5 the version and 10 the count dimension.
    // The other columns stay empty, and the field no layout name asks for is dropped.
    EXPECT_EQ(BuildRecordLine(record, DownInstallLayout),
              "T\t\tc_downInstall_hollin_5.2\t1\t3.1.0\t\t\t\t\tinstallvk_state:0\t");
}

TEST(CompleteRecord, DeviceAttributesFillOnlyTheLayoutsMissingFieldsAndTheTimeIsAlwaysNew) {
    ProtoValue attributes(ProtoValue::Object);
    attributes[u"device_id"] = ProtoValue(u"00e04c6812ab");
    attributes[u"uid"] = ProtoValue(42);
    attributes[u"os"] = ProtoValue(u"Linux");                 // not in EventLayout
    attributes[u"network"] = ProtoValue(ProtoValue::Object);  // neither string nor integer
    ProtoValue record(ProtoValue::Object);
    // The uid is in both the record and the attributes. The record's 7 wins over 42, because
    // attributes fill gaps only.
    record[u"uid"] = ProtoValue(7);
    record[u"ftime"] = ProtoValue(u"the caller's time");
    const ProtoValue completed = CompleteRecord(record, EventLayout, attributes, FixedTime());
    EXPECT_EQ(completed.get(u"device_id"), ProtoValue(u"00e04c6812ab"));
    EXPECT_EQ(completed.get(u"uid"), ProtoValue(7));
    EXPECT_TRUE(completed.get(u"os").isNull());
    EXPECT_TRUE(completed.get(u"network").isNull());
    EXPECT_EQ(completed.get(u"ftime"), ProtoValue(u"2026-03-04 05:06:07"));
    EXPECT_EQ(record.get(u"ftime"), ProtoValue(u"the caller's time"));  // the caller's record is untouched
}

TEST(CompleteRecord, TheRemoteAddressMarkerGoesToEveryRecordButEventsThatLackAnAddress) {
    struct Row {
        const char16_t* logName;  // nullptr: no logname
        ProtoValue loginIp;
        ProtoValue expected;
    };
    // Only the event log keeps a missing or empty address as it is. The other log names, and a
    // record with none, get the marker when login_ip is missing, empty or not a string, as the 17
    // shows. An address already there is kept.
    const Row rows[] = {
        {u"d_event_hollin_5.2", ProtoValue(), ProtoValue()},
        {u"d_event_hollin_5.2", ProtoValue(u""), ProtoValue(u"")},
        {u"c_downInstall_hollin_5.2", ProtoValue(), ProtoValue(kRemoteIpMarker)},
        {u"event_svpc_2.1", ProtoValue(u""), ProtoValue(kRemoteIpMarker)},
        {u"event_svpc_2.1", ProtoValue(17), ProtoValue(kRemoteIpMarker)},
        {nullptr, ProtoValue(), ProtoValue(kRemoteIpMarker)},
        {u"c_downInstall_hollin_5.2", ProtoValue(u"10.0.0.8"), ProtoValue(u"10.0.0.8")},
    };
    for (const Row& row : rows) {
        ProtoValue record(ProtoValue::Object);
        // Leaves the field out altogether, so the row tests a missing log name and not an empty
        // one.
        if (row.logName != nullptr) {
            record[u"logname"] = ProtoValue(row.logName);
        }
        if (!row.loginIp.isNull()) {
            record[u"login_ip"] = row.loginIp;
        }
        EXPECT_EQ(CompleteRecord(record, LoginLayout, ProtoValue(), FixedTime()).get(u"login_ip"),
                  row.expected)
            << (row.logName ? ToUtf8(row.logName) : "none");
    }
    // Only layouts that list "login_ip" show it.
    ProtoValue install(ProtoValue::Object);
    install[u"logname"] = ProtoValue(kDownInstallLogName);
    // Unlike device attributes, the marker is set even though this layout has no login_ip column.
    // Writing the same completed record with two layouts shows it hidden by one and present in the
    // other.
    const ProtoValue completed = CompleteRecord(install, DownInstallLayout, ProtoValue(), FixedTime());
    EXPECT_EQ(BuildRecordLine(completed, DownInstallLayout).find("${remoteIp}"), std::string::npos);
    EXPECT_NE(BuildRecordLine(completed, LoginLayout).find("${remoteIp}"), std::string::npos);
}

}  // namespace
