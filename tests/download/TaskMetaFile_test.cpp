/*
 * Exercises how a download's progress record is written, replaced, read back and judged. The file
 * tests turn a MetaProgress into a record with BuildProgressRecord, save it through a
 * CTaskMetaFile under a test prefix, then compare the raw bytes or load them again.
 * AcceptProgressRecord decides whether a record fits an expected size, key and data length; its
 * table cases run on records built in memory and touch no file. The last test takes a CTaskLog
 * through its stored form and back, then feeds it malformed members.
 */
#include "commonlib/download/TaskMetaFile.h"

#include <gtest/gtest.h>

#include <string>

#include "commonlib/nettool/TaskLog.h"
#include "commonlib/peer/DownloadFileIO.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "tests/support/TestPrefix.h"

namespace {

// An independent reading of the binary value encoding, enough for a meta file:
// it renders a value as text so the test can compare the whole layout at once.
class LayoutReader {
public:
    // Keeps a reference, not a copy, so the string must outlive the reader; passing the result of
    // Read(meta) directly would leave it dangling.
    explicit LayoutReader(const std::string& bytes) : m_bytes(bytes) {}
    // Reads one value at the current position, recursing into arrays and objects: a tag byte, then
    // a varint holding the number, the byte length or the element count. One call on a whole file
    // consumes the root value with everything in it.
    std::string Value() {
        uint8_t tag = Byte();
        switch (tag) {
            case 1:
                // The varint holds the plain 64-bit pattern, so the cast alone brings negative
                // numbers back.
                return std::to_string(static_cast<int64_t>(Varint()));
            case 4:
                return "\"" + Units(Varint()) + "\"";
            case 5: {
                uint64_t count = Varint();
                std::string out = "[";
                for (uint64_t i = 0; i < count; ++i)
                    out += (i ? "," : "") + Value();
                return out + "]";
            }
            case 6: {
                uint64_t count = Varint();
                std::string out = "{";
                for (uint64_t i = 0; i < count; ++i) {
                    // A key has no tag byte, only its byte length and units. It is read in a
                    // statement of its own because C++ leaves the order of operands in a + chain
                    // open, and key and value both advance m_pos.
                    std::string key = Units(Varint());
                    out += (i ? "," : "") + key + ":" + Value();
                }
                return out + "}";
            }
            default:
                ADD_FAILURE() << "unexpected tag " << int(tag);
                return "?";
        }
    }
    bool AtEnd() const { return m_pos == m_bytes.size(); }

private:
    // Past the end this yields 0xFF without moving. As a tag that value lands in the default
    // branch and fails the test; inside a varint its high bit asks for another byte, so the loop
    // runs to its own bound.
    uint8_t Byte() { return m_pos < m_bytes.size() ? static_cast<uint8_t>(m_bytes[m_pos++]) : 0xFF; }
    uint64_t Varint() {
        uint64_t value = 0;
        // Seven bits per byte, lowest group first: 0x88 0x27 gives 8 + (39 << 7) = 5000. Ten
        // groups are enough for 64 bits, and the bound ends the loop on input whose high bits
        // never clear.
        for (int shift = 0; shift < 70; shift += 7) {
            uint8_t b = Byte();
            value |= uint64_t(b & 0x7F) << shift;
            if ((b & 0x80) == 0)
                break;
        }
        return value;
    }
    std::string Units(uint64_t byteLength) {  // UTF-16LE, ASCII only in these tests
        std::string out;
        // The length counts bytes, two for each character, so a length of 6 yields the three
        // characters of "abc". The high byte is read only to step over it.
        for (uint64_t i = 0; i + 1 < byteLength + 1 && i < byteLength; i += 2) {
            out += static_cast<char>(Byte());
            Byte();
        }
        return out;
    }
    const std::string& m_bytes;
    size_t m_pos = 0;
};

class TaskMetaFileTest : public ::testing::Test {
protected:
    std::string Read(const std::u16string& path) { return TestPrefix::ReadHostFile(prefix.Host(path)); }
    TestPrefix prefix;
    // A path as the engine sees it; prefix.Host turns it into the host file that Read opens.
    const std::u16string meta = u"C:\\a.bin.xqdt.xqmt";
};

// The baseline download: 100 bytes, so offsets run from 0 to 99, with key "abc". The acceptance
// tests pass the same size and key, so a record built from this fits unless a case changes it.
MetaProgress Progress(RangeList gaps) {
    MetaProgress p;
    p.fileTime = 1700000000;
    p.size = 100;
    p.key = u"abc";
    p.totalTimeMs = 5000;
    p.gaps = gaps;
    return p;
}

TEST_F(TaskMetaFileTest, ASavedRecordHasTheKnownByteLayout) {
    CTaskLog log;
    log.lines = {u"x"};
    log.sourceBytes[u"h"] = 7;
    MetaProgress progress = Progress({});
    progress.gaps.Add(20, 99);
    // The log must be stored into progress.log before BuildProgressRecord runs, since the record
    // is built from progress as it stands then.
    log.Save(progress.log);
    CTaskMetaFile file;
    file.SetPath(meta);
    // Assigns only the ProtoValue part of the object, so the path given to SetPath stays in place.
    static_cast<ProtoValue&>(file) = BuildProgressRecord(progress);
    ASSERT_TRUE(file.Save());
    std::string bytes = Read(meta);
    LayoutReader reader(bytes);
    // Comparing the whole text pins the key order as well as the values: the keys come out
    // alphabetically, even "end" before "start". The log shows only "tl" and "ws", the two
    // collections filled above.
    EXPECT_EQ(
        reader.Value(),
        "{ct:5000,fh:\"abc\",fs:100,ft:1700000000,gl:[{end:99,start:20}],log:{tl:[\"x\"],ws:{h:7}},ps:0}");
    EXPECT_TRUE(reader.AtEnd());
    // A negative size is how GetFileSize reports that there is no such file.
    EXPECT_LT(GetFileSize(MetaBackupPath(meta)), 0);  // moved, not copied
}

TEST_F(TaskMetaFileTest, NothingIsWrittenForAnEmptyValue) {
    CTaskMetaFile file;
    file.SetPath(meta);
    // The value is refused both as default-constructed and as an object without members, and
    // neither attempt may leave a meta file or a backup behind.
    EXPECT_FALSE(file.Save());
    static_cast<ProtoValue&>(file) = ProtoValue(ProtoValue::Object);
    EXPECT_FALSE(file.Save());
    EXPECT_LT(GetFileSize(meta), 0);
    EXPECT_LT(GetFileSize(MetaBackupPath(meta)), 0);
}

TEST_F(TaskMetaFileTest, ACrashBetweenBackupAndMoveKeepsThePreviousMetaFile) {
    CTaskMetaFile file;
    file.SetPath(meta);
    static_cast<ProtoValue&>(file) = BuildProgressRecord(Progress({}));
    ASSERT_TRUE(file.Save());
    std::string first = Read(meta);

    RangeList more;
    // One gap over the whole file makes this record longer than the first, whose gap list is
    // empty. The third save needs that difference to show that nothing of the longer backup
    // survives.
    more.Add(0, 99);
    static_cast<ProtoValue&>(file) = BuildProgressRecord(Progress(more));
    platform::FailNextMovesForTesting(platform::ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(file.Save());  // the backup is complete; only the move failed
    EXPECT_EQ(Read(meta), first);

    // The next save overwrites the leftover (longer) backup and leaves no tail of it.
    static_cast<ProtoValue&>(file) = BuildProgressRecord(Progress({}));
    ASSERT_TRUE(file.Save());
    EXPECT_EQ(Read(meta), first);
    // A new object is loaded so that the accepted progress can come only from the disk, not from
    // the value still held in file.
    CTaskMetaFile loaded;
    ASSERT_TRUE(loaded.LoadFile(meta));
    AcceptedProgress accepted = AcceptProgressRecord(loaded, 100, u"abc", 100);
    ASSERT_TRUE(accepted.progress);
    EXPECT_TRUE(accepted.progress->gaps.Empty());
}

TEST_F(TaskMetaFileTest, LoadFileFailsCleanlyOnMissingEmptyAndGarbageFiles) {
    CTaskMetaFile file;
    EXPECT_FALSE(file.LoadFile(meta));
    // Kind 1 goes with a platform error code, here the one for a missing file.
    EXPECT_EQ(file.m_errorKind, 1);
    EXPECT_EQ(file.m_errorCode, static_cast<int32_t>(platform::ERROR_FILE_NOT_FOUND));
    TestPrefix::WriteHostFile(prefix.Host(meta), "");
    EXPECT_FALSE(CTaskMetaFile().LoadFile(meta));
    // An object tag followed by a member count whose continuation bits are still set when the file
    // ends.
    TestPrefix::WriteHostFile(prefix.Host(meta), std::string("\x06\xff\xff\xff", 4));
    EXPECT_FALSE(CTaskMetaFile().LoadFile(meta));
}

// One record offered for resuming, with the length of the data file found beside it; -1 stands for
// no data file.
struct AcceptCase {
    const char* name;
    ProtoValue record;
    int64_t dataLength;
    bool accepted;
};

// Lets GoogleTest name the row in its messages instead of dumping the bytes of the struct.
void PrintTo(const AcceptCase& row, std::ostream* out) {
    *out << row.name;
}

// Starts from a record that would be accepted and applies the given members on top, so a case
// spells out only what it changes. A null value means the key is to be missing: {u"fh",
// ProtoValue()} yields a record without "fh".
ProtoValue Record(std::initializer_list<std::pair<const char16_t*, ProtoValue>> members) {
    ProtoValue record = BuildProgressRecord(Progress({}));
    for (const auto& [key, value] : members) {
        if (value.isNull()) {
            ProtoValue copy(ProtoValue::Object);
            // Removal is done by copying the other members into a new object; record is replaced
            // only after the loop, because the iterator still walks it.
            for (ProtoIteratorBase it(record); !it.atEnd(); it.next()) {
                if (it.key() != key)
                    copy[it.key()] = it.value();
            }
            record = copy;
        } else {
            record[key] = value;
        }
    }
    return record;
}

// Both ends are inclusive, and nothing is checked or merged here, so a case can build reversed,
// negative or overlapping ranges.
ProtoValue Gaps(std::initializer_list<std::pair<int64_t, int64_t>> ranges) {
    ProtoValue gl(ProtoValue::Array);
    for (auto [s, e] : ranges) {
        ProtoValue r(ProtoValue::Object);
        r[u"start"] = ProtoValue(s);
        r[u"end"] = ProtoValue(e);
        gl.append(r);
    }
    return gl;
}

class AcceptProgress : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptProgress, TakesOnlyARecordThatDescribesThisDownload) {
    const AcceptCase& c = GetParam();
    AcceptedProgress result = AcceptProgressRecord(c.record, 100, u"abc", c.dataLength);
    EXPECT_EQ(result.progress.has_value(), c.accepted) << (result.refusal ? "refused" : "accepted");
}

// Each refused row departs from an accepted record in one respect, so a wrong verdict points at a
// single check. In GapPastTheEnd the range 90 to 100 is one too far, as the last offset of 100
// bytes is 99; DataFileShort lacks one byte of the full length.
const AcceptCase kAcceptCases[] = {
    {"Matching", Record({{u"gl", Gaps({{0, 9}, {50, 99}})}}), 100, true},
    {"EmptyGapListMeansDone", Record({}), 100, true},
    {"NotAnObject", ProtoValue(ProtoValue::Array), 100, false},
    {"OtherSize", Record({{u"fs", ProtoValue(int64_t{101})}}), 100, false},
    {"SizeAsString", Record({{u"fs", ProtoValue(u"100")}}), 100, false},
    {"OtherKey", Record({{u"fh", ProtoValue(u"abd")}}), 100, false},
    {"KeyMissing", Record({{u"fh", ProtoValue()}}), 100, false},
    {"GapListMissing", Record({{u"gl", ProtoValue()}}), 100, false},
    {"GapListNotAnArray", Record({{u"gl", ProtoValue(int64_t{1})}}), 100, false},
    {"GapPastTheEnd", Record({{u"gl", Gaps({{90, 100}})}}), 100, false},
    {"GapReversed", Record({{u"gl", Gaps({{9, 0}})}}), 100, false},
    {"GapNegative", Record({{u"gl", Gaps({{-5, 9}})}}), 100, false},
    {"GapNotAnObject",
     Record({{u"gl",
              [] {
                  // The list is a proper array, but its element is a number where an object with
                  // "start" and "end" is expected.
                  ProtoValue a(ProtoValue::Array);
                  a.append(ProtoValue(int64_t{3}));
                  return a;
              }()}}),
     100, false},
    {"DataFileShort", Record({}), 99, false},
    {"DataFileMissing", Record({}), -1, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, AcceptProgress, ::testing::ValuesIn(kAcceptCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The ranges share offsets 5 to 9. Kept apart they would count 10 + 15 = 25 missing bytes; merged
// they are the 20 bytes from 0 to 19.
TEST(AcceptProgressRecord, OverlappingSavedGapsLoadAsOne) {
    AcceptedProgress result =
        AcceptProgressRecord(Record({{u"gl", Gaps({{0, 9}, {5, 19}})}}), 100, u"abc", 100);
    ASSERT_TRUE(result.progress);
    EXPECT_EQ(result.progress->gaps.Ranges(), (std::vector<ByteRange>{{0, 19}}));
    EXPECT_EQ(result.progress->totalTimeMs, 5000u);
}

TEST(TaskLog, StoredFormRoundTripsAndSkipsWhatIsMalformed) {
    CTaskLog log;
    log.lines = {u"a", u"b"};
    // The five fields all differ, so two of them swapped between Save and Load would break the
    // comparison.
    log.netRecords = {{12, u"d", u"p", u"t", u"n"}};
    log.sourceBytes[u"s"] = 3;
    log.sourceTimes[u"s"] = 4;
    ProtoValue stored;
    log.Save(stored);
    CTaskLog loaded;
    loaded.Load(stored);
    EXPECT_EQ(loaded.lines, log.lines);
    EXPECT_EQ(loaded.netRecords, log.netRecords);
    EXPECT_EQ(loaded.sourceBytes, log.sourceBytes);
    EXPECT_EQ(loaded.sourceTimes, log.sourceTimes);

    ProtoValue empty;
    CTaskLog().Save(empty);
    EXPECT_EQ(empty.size(), 0u);  // every key only when its collection has something
    // The same loaded object is used again while it still holds the first result. Empty lines
    // afterwards therefore show that Load replaces earlier content, even when the new member has
    // the wrong type.
    stored[u"tl"] = ProtoValue(int64_t{5});
    stored[u"ws"][u"t"] = ProtoValue(u"x");
    loaded.Load(stored);
    EXPECT_TRUE(loaded.lines.empty());
    EXPECT_EQ(loaded.sourceBytes.count(u"t"), 0u);
    loaded.Load(ProtoValue(int64_t{1}));
    EXPECT_TRUE(loaded.netRecords.empty());
}

}  // namespace
