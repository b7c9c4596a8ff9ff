// statcat in the test process: captured batches, bare hex bodies, the named
// columns, and the failures a person meets (wrong key, garbled input, usage).

#include "tools/statcat/StatCat.h"

#include <gtest/gtest.h>

#include <sstream>

#include "commonlib/logger/BigDataLog.h"
#include "commonlib/logger/StatRecord.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/DesEcb.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/Statistic.h"
#include "tests/telemetry/TelemetryTestSupport.h"

namespace {

// Eight characters, as the tool demands, and different from the built-in key, so that a run
// without -k fails to decipher the batch.
constexpr const char* kKey = "Pq2Vn8Ct";

class StatCatTest : public testing::Test {
protected:
    void SetUp() override { SetMainThread(); }
    // Clears both outputs first, so a test can run the tool repeatedly and see only the last run's
    // text. The result is the tool's exit code.
    int Run(const std::vector<std::string>& args, const std::string& input = "") {
        std::istringstream in(input);
        m_out.str("");
        m_err.str("");
        return RunStatCat(args, in, m_out, m_err);
    }
    // Captures what a client would post: a download-install record followed by an event record,
    // both enciphered under kKey. The two have different layouts, which lets the tests check that
    // columns are named per record.
    static std::string Batch() {
        CBigDataLog log;
        log.SetUrl(u"http://127.0.0.1:9/stats");
        log.SetClockForTesting(&FixedTime);
        log.SetKey(kKey);
        ProtoValue record(ProtoValue::Object);
        record[u"title"] = ProtoValue(u"1");
        record[u"logname"] = ProtoValue(kDownInstallLogName);
        log.AddRecord(record, DownInstallLayout);
        log.AddEventRecord(ProtoValue());
        return log.PendingText();
    }
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(StatCatTest, ACapturedBatchPrintsOneRecordLinePerBody) {
    ASSERT_EQ(Run({"-k", kKey}, Batch()), 0) << m_err.str();
    // Eleven columns: the time, an empty one, the log name, the title and seven empty ones. The
    // line break straight after them shows that no column was added or trimmed.
    const std::string first = std::string(kFixedTimeText) + "\t\tc_downInstall_hollin_5.2\t1\t\t\t\t\t\t\t";
    EXPECT_EQ(m_out.str().rfind(first + "\n", 0), 0u) << m_out.str();
    EXPECT_NE(m_out.str().find("\td_event_hollin_5.2\t1\t"), std::string::npos);
}

TEST_F(StatCatTest, ColumnsAreNamedByTheLayoutOfTheLogName) {
    ASSERT_EQ(Run({"--columns", "-k", kKey}, Batch()), 0) << m_err.str();
    EXPECT_NE(m_out.str().find("logname\tc_downInstall_hollin_5.2\ntitle\t1\n"), std::string::npos)
        << m_out.str();
    // The second body gets the event layout's names. An empty column still prints its name and a
    // tab.
    EXPECT_NE(m_out.str().find("event_id\t\nevent_label\t\ncontext\t\nstats_col\t\n"), std::string::npos);
}

TEST_F(StatCatTest, BareHexBodiesAreReadOnePerLine) {
    // Three bytes are padded to one block of 8, which makes 16 hex digits.
    const std::string body = CDesEcbCipher(kKey).Encrypt("a\tb");
    const std::string hex = ToHexUpper(body.data(), body.size());
    // The input mixes a CRLF ending, an empty line and a plain line break. Two output lines mean
    // that the carriage return is dropped and the empty line skipped.
    ASSERT_EQ(Run({"-k", kKey}, hex + "\r\n\n" + hex + "\n"), 0) << m_err.str();
    EXPECT_EQ(m_out.str(), "a\tb\na\tb\n");
}

TEST_F(StatCatTest, ALogListBatchIsPrintedAsItIs) {
    CStatistic statistic;
    statistic.SetClockForTesting(&FixedTime);
    statistic.Init(u"http://127.0.0.1:9/new", u"");
    statistic.AddEventRecord(ProtoValue());
    // No key is passed: this client's pending text is readable already, and the record line comes
    // out unchanged.
    ASSERT_EQ(Run({}, statistic.PendingText()), 0) << m_err.str();
    EXPECT_EQ(m_out.str().rfind(std::string(kFixedTimeText) + "\t\td_event_hollin_5.2\t1\t", 0), 0u)
        << m_out.str();
}

TEST_F(StatCatTest, AWrongKeyGarbledInputAndBadUsageAreReported) {
    struct Row {
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        const char* message;
    };
    // Exit code 1 stands for input that cannot be read or deciphered, 2 for wrong usage or
    // settings. "ABC" consists of hex digits, but three of them do not make whole bytes. The row
    // that starts with a bracket is taken for a JSON batch and breaks off in the middle.
    const Row rows[] = {
        {{}, Batch(), 1, "does not decipher; wrong key?"},  // the built-in key
        {{"-k", kKey}, "ABC\n", 1, "not a hex body"},
        {{"-k", kKey}, "[{\"body\":", 1, "not a JSON batch"},
        {{"-k", "short"}, "", 2, "the key needs 8 characters"},
        {{"--bogus"}, "", 2, "unknown option --bogus"},
        {{"-k"}, "", 2, "-k needs a value"},
        {{"-s", "/nonexistent/vkradodezudad.ini"}, "", 2, "no such settings file"},
        {{"-k", kKey, "/nonexistent/capture.json"}, "", 1, "cannot open"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Run(row.args, row.input), row.exitCode) << row.message;
        // The message only has to occur somewhere in the error output, so text around it may
        // change.
        EXPECT_NE(m_err.str().find(row.message), std::string::npos) << m_err.str();
    }
}

}  // namespace
