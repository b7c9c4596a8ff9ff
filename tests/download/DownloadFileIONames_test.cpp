// The data file's name removed, replaced or made a link while the task holds the
// file open. Linux only: Wine keeps a deleted open file under its name until the
// last handle closes and makes no symbolic links.
#include <gtest/gtest.h>

#include <string>

#include "commonlib/peer/DownloadFileIO.h"
#include "tests/download/DownloadFileIOTest.h"

namespace {

TEST_F(DownloadFileIOTest, AStreamKeepsWritingToItsFileWhenTheNameIsDeleted) {
    CRefPtr<CDataFile> file = OpenData();
    ASSERT_TRUE(CreateEmptyFile(*file, 4, false));
    CXQDownloadFileIO stream;
    ASSERT_TRUE(stream.open(file, 0, 3));
    ASSERT_TRUE(fs::remove(HostPath(prefix.Host(data))));
    EXPECT_EQ(stream.Write("ab", 2), 2);
    EXPECT_FALSE(file->IsAtName(data));
    EXPECT_LT(GetFileSize(data), 0);  // no file is made again under the name
}

// A link planted at the data file's name, to a file of the same size or to a small text.
TEST_F(DownloadFileIOTest, ALinkAtTheDataFileIsRemovedAsALinkAndItsTargetIsNeverWritten) {
    for (const std::string& target :
         {std::string(4, 'T'), std::string("a text file of thirty-four bytes\n!")}) {
        SCOPED_TRACE(target.size());
        const std::string targetPath = Elsewhere("target.txt");
        TestPrefix::WriteHostFile(targetPath, target);
        RemoveHost(prefix.Host(data));
        ASSERT_TRUE(LinkHost(targetPath, prefix.Host(data)));
        CRefPtr<CDataFile> file = OpenData();
        ASSERT_TRUE(file);
        ASSERT_TRUE(CreateEmptyFile(*file, 4, true));
        ASSERT_TRUE(file->IsAtName(data));
        uint32_t error = 0;
        ASSERT_TRUE(file->WriteAt(0, "data", 4, error));
        EXPECT_EQ(TestPrefix::ReadHostFile(targetPath), target);
        EXPECT_EQ(Data(), "data");
        EXPECT_FALSE(IsLinkHost(prefix.Host(data)));  // no link any more
    }
}

class FinalMoveAfterANameChange : public DownloadFileIOTest,
                                  public ::testing::WithParamInterface<FinalMoveCase> {};

TEST_P(FinalMoveAfterANameChange, OnlyTheTasksOwnWholeFileReachesTheDestination) {
    CheckFinalMove(*this, GetParam());
}

const FinalMoveCase kNameChanges[] = {
    {"Deleted", [](DownloadFileIOTest&, const std::string& host) { RemoveHost(host); }, 3, 2011},
    {"ReplacedByAnotherFileOfTheSameSize",
     [](DownloadFileIOTest&, const std::string& host) {
         RemoveHost(host);
         TestPrefix::WriteHostFile(host, "fake");
     },
     3, 2011},
    {"ReplacedByALink",
     [](DownloadFileIOTest& t, const std::string& host) {
         RemoveHost(host);
         ASSERT_TRUE(LinkHost(t.Elsewhere("other.bin"), host));
     },
     3, 2011},
};

INSTANTIATE_TEST_SUITE_P(Names, FinalMoveAfterANameChange, ::testing::ValuesIn(kNameChanges),
                         [](const auto& row) { return std::string(row.param.what); });

}  // namespace
