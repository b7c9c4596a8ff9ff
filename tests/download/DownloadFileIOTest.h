#pragma once
// The data file tests' fixture: a data file beside its destination on drive C:,
// and what may become of the data file's name before the final move.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "commonlib/peer/DownloadFileIO.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"
#include "tests/support/TestPrefix.h"

namespace fs = std::filesystem;

// Host paths through the standard library, so the same steps run on either system.
inline fs::path HostPath(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

inline void RemoveHost(const std::string& host) {
    std::error_code ec;
    fs::remove(HostPath(host), ec);
}

inline bool LinkHost(const std::string& target, const std::string& link) {
    std::error_code ec;
    fs::create_symlink(HostPath(target), HostPath(link), ec);
    return !ec;
}

inline bool IsLinkHost(const std::string& host) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(HostPath(host), ec));
}

class DownloadFileIOTest : public ::testing::Test {
public:
    // Drive C: outlives the test where it is the system's own: no file of an earlier test stays.
    void SetUp() override {
        for (const std::u16string& name : {destination, data, MetaFilePath(data)}) {
            platform::DeleteFile(name);
        }
    }
    std::string Data() { return TestPrefix::ReadHostFile(prefix.Host(data)); }
    CRefPtr<CDataFile> OpenData() {
        uint32_t error = 0;
        CRefPtr<CDataFile> file = CDataFile::Open(data, error);
        EXPECT_TRUE(file) << error;
        return file;
    }
    // A finished data file holding "new!", with a meta file beside it.
    CRefPtr<CDataFile> FinishedData() {
        CRefPtr<CDataFile> file = OpenData();
        uint32_t error = 0;
        EXPECT_TRUE(CreateEmptyFile(*file, 4, false) && file->WriteAt(0, "new!", 4, error));
        TestPrefix::WriteHostFile(prefix.Host(MetaFilePath(data)), "m");
        return file;
    }
    std::string Elsewhere(const std::string& name) { return prefix.DriveHost('D') + "/" + name; }
    TestPrefix prefix;
    const std::u16string destination = u"C:\\setup.exe";
    const std::u16string data = u"C:\\setup.exe.xqdt";
};

// What became of the data file's name before the final move.
struct FinalMoveCase {
    const char* what;
    std::function<void(DownloadFileIOTest&, const std::string& dataHost)> tamper;
    int32_t type;
    int32_t code;
};

inline void PrintTo(const FinalMoveCase& row, std::ostream* out) {
    *out << row.what << " (expected type " << row.type << ", code " << row.code << ")";
}

// Tampers with the name of a finished data file, makes the final move and checks
// that only the task's own whole file reached the destination.
inline void CheckFinalMove(DownloadFileIOTest& t, const FinalMoveCase& c) {
    CRefPtr<CDataFile> file = t.FinishedData();
    TestPrefix::WriteHostFile(t.prefix.Host(t.destination), "old");
    const std::string target = t.Elsewhere("other.bin");
    TestPrefix::WriteHostFile(target, "othr");
    c.tamper(t, t.prefix.Host(t.data));

    FinalMoveResult result = MoveDataFileToDestination(*file, t.destination, 4);
    EXPECT_EQ(result.type, c.type);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(TestPrefix::ReadHostFile(t.prefix.Host(t.destination)), c.type == 0 ? "new!" : "old");
    EXPECT_EQ(TestPrefix::ReadHostFile(target), "othr");
    EXPECT_LT(GetFileSize(MetaFilePath(t.data)), 0);  // moved, or describing a file that is gone
}
