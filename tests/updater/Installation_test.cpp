// The pieces of an installation that stand alone: command lines, the clean-up
// guard, attempt paths, description URLs, the files written for the launcher
// and the install-finished record.
#include "Updater/Installation.h"

#include <gtest/gtest.h>

#include "AppSettings.h"
#include "Updater/InstallReports.h"
#include "Updater/PackageProcess.h"
#include "Updater/Updater.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "tests/support/TestPrefix.h"

namespace {

class PackageCommand : public testing::TestWithParam<std::u16string> {};

// Builds the command line and splits it again by the system's rules, so the quoting is tested by
// its effect rather than its spelling. The risky folders are those ending in a backslash: in a
// quoted argument, a single backslash before the closing quote would escape that quote and swallow
// /launch=off into the folder, giving three words instead of four. The folder with a space would
// split into too many words if left unquoted.
TEST_P(PackageCommand, GivesThePackageItsFolderWhateverItEndsWith) {
    const std::u16string dir = GetParam();
    auto words = platform::CommandLineToArgv(PackageCommandLine(u"D:\\My Games\\xqinstaller.exe", dir));
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], u"D:\\My Games\\xqinstaller.exe");
    EXPECT_EQ(words[1], u"/S");
    EXPECT_EQ(words[2], u"/unpack=" + dir);
    EXPECT_EQ(words[3], u"/launch=off");
}

INSTANTIATE_TEST_SUITE_P(Folders, PackageCommand,
                         testing::Values(u"D:\\Games\\Solvane", u"D:\\Pine brook\\Solvane", u"D:\\Games\\",
                                         u"D:\\", u"D:\\a\\\\"));

// The first half compares parsed words, where quotes have disappeared; the second pins the exact
// text, in which the number is quoted and the channel is not. Channel "0" counts as no channel and
// adds no --tgid.
TEST(LauncherCommand, QuotesTheProgramAndAddsTheChannelOnlyWhenItIsNotZero) {
    auto words = platform::CommandLineToArgv(LauncherCommandLine(u"D:\\My Games\\Solvane.exe", 249, u"0"));
    EXPECT_EQ(words, (std::vector<std::u16string>{u"D:\\My Games\\Solvane.exe", u"-i", u"249", u"-d"}));
    EXPECT_EQ(LauncherCommandLine(u"D:\\G\\Solvane.exe", 249, u"77"),
              u"\"D:\\G\\Solvane.exe\" -i \"249\" -d --tgid 77");
}

struct CleanupRow {
    const char16_t* installDir;
    const char16_t* launcher;
    bool allowed;
    // When set, the allowed field is ignored and the expected result comes from
    // platform::FileNamesIgnoreCase(), so one row suits both kinds of system.
    bool caseVariant = false;  // then allowed exactly where the system ignores the case of names
};

// GoogleTest finds this overload by argument lookup and uses it to describe a failing row by its
// paths instead of raw bytes.
void PrintTo(const CleanupRow& row, std::ostream* out) {
    *out << ToUtf8(row.installDir) << " with the launcher at " << ToUtf8(row.launcher)
         << (row.allowed ? ": cleaned" : ": left alone");
}

class Cleanup : public testing::TestWithParam<CleanupRow> {
protected:
    TestPrefix m_prefix;
};

TEST_P(Cleanup, RunsOnlyOnTheFoundLaunchersOwnFolder) {
    const CleanupRow& row = GetParam();
    EXPECT_EQ(CleanupAllowed(row.installDir, row.launcher),
              row.caseVariant ? platform::FileNamesIgnoreCase() : row.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cleanup,
    testing::Values(
        CleanupRow{u"D:\\Pinebrook\\Solvane", u"D:\\Pinebrook\\Solvane\\Solvane.exe", true},
        CleanupRow{u"d:\\Pinebrook\\Solvane\\", u"D:\\Pinebrook\\Solvane\\Solvane.exe", true},
        CleanupRow{u"D:\\Pinebrook\\.\\x\\..\\Solvane", u"D:\\Pinebrook\\Solvane\\Solvane.exe", true},
        // The launcher's folder spelt in another case: a sibling here, the same folder on Windows.
        CleanupRow{u"D:\\pinebrook\\solvane", u"D:\\Pinebrook\\Solvane\\Solvane.exe", false, true},
        // Either separator, as Windows takes it.
        CleanupRow{u"D:/Pinebrook/Solvane", u"D:\\Pinebrook\\Solvane\\Solvane.exe", true},
        CleanupRow{u"D:\\Games", u"D:\\Pinebrook\\Solvane\\Solvane.exe", false},
        CleanupRow{u"D:\\Pinebrook", u"D:\\Pinebrook\\Solvane\\Solvane.exe", false},
        CleanupRow{u"D:\\", u"D:\\Solvane.exe", false}, CleanupRow{u"D:", u"D:\\Solvane.exe", false},
        CleanupRow{u"D:\\.", u"D:\\.\\Solvane.exe", false},
        CleanupRow{u"D:\\..\\", u"D:\\..\\Solvane.exe", false},
        CleanupRow{u"D:\\Games\\..", u"D:\\Games\\..\\Solvane.exe", false},
        CleanupRow{u"D:\\Pinebrook\\Solvane", u"", false}, CleanupRow{u"", u"D:\\Solvane.exe", false}));

// The extension gives way to an underscore, the version and the suffix. A version that is not
// three numbers is dropped but the underscore stays, so ..\..\evil cannot lead the path out of its
// folder. In the last case the only dot belongs to the folder G.d, which must not be taken for the
// start of an extension.
TEST(AttemptPath, CarriesTheVersionOnlyWhenItIsATriple) {
    EXPECT_EQ(MakeAttemptPath(u"D:\\G\\xqinstaller.exe", u"2.2.0", u".tmp"), u"D:\\G\\xqinstaller_2.2.0.tmp");
    EXPECT_EQ(MakeAttemptPath(u"D:\\G\\xqinstaller.exe", u"..\\..\\evil", u".tmptmp"),
              u"D:\\G\\xqinstaller_.tmptmp");
    EXPECT_EQ(MakeAttemptPath(u"D:\\G.d\\xqinstaller", u"1.0.0", u".tmp"), u"D:\\G.d\\xqinstaller_1.0.0.tmp");
}

// The domestic mode has two addresses, and their order is part of the expectation. An address from
// the settings file replaces the whole list instead of being added to it.
TEST(DescriptionUrls, FollowTheModeUnlessTheSettingsFileNamesOne) {
    EXPECT_EQ(DescriptionUrlsFor(kModeDomestic, u""),
              (std::vector<std::u16string>{ConfigUrlDomestic(), ConfigUrlDomesticHttp()}));
    EXPECT_EQ(DescriptionUrlsFor(kModeTest, u""), std::vector<std::u16string>{ConfigUrlInternalTest()});
    EXPECT_EQ(DescriptionUrlsFor(kModePublicTest, u""), std::vector<std::u16string>{ConfigUrlPublicTest()});
    EXPECT_EQ(DescriptionUrlsFor(kModeInternational, u""),
              std::vector<std::u16string>{ConfigUrlInternational()});
    EXPECT_EQ(DescriptionUrlsFor(kModeDomestic, u"http://127.0.0.1:1/d.txt"),
              std::vector<std::u16string>{u"http://127.0.0.1:1/d.txt"});
    // The flags are ranked: with the first set, the second picks between the two test modes and
    // the third has no say. The third matters once the first two are off.
    EXPECT_EQ(ChooseUpdaterMode(true, true, true), kModePublicTest);
    EXPECT_EQ(ChooseUpdaterMode(true, false, true), kModeTest);
    EXPECT_EQ(ChooseUpdaterMode(false, false, true), kModeInternational);
    EXPECT_EQ(ChooseUpdaterMode(false, false, false), kModeDomestic);
}

class LauncherFiles : public testing::Test {
protected:
    // Maps the program's path to the host file and returns its raw bytes, so encodings and byte
    // order marks can be checked undecoded.
    std::string Read(const std::u16string& path) { return TestPrefix::ReadHostFile(m_prefix.Host(path)); }
    TestPrefix m_prefix;
    std::u16string m_dir = u"D:\\Pinebrook\\Solvane";
};

TEST_F(LauncherFiles, TgIdHoldsTheChannelAsUtf8AndPreferenceItsTwoKeys) {
    ASSERT_TRUE(WriteTgId(m_dir, u"渠道7"));
    // The expected bytes are the two characters in UTF-8 and then the digit, with no byte order
    // mark or line end. The literal is split because a hex escape takes in every hex digit after
    // it, so the 7 would otherwise join \x93.
    EXPECT_EQ(Read(m_dir + u"\\tg.id"),
              "\xE6\xB8\xA0\xE9\x81\x93"
              "7");
    ASSERT_TRUE(WritePreference(m_dir, 1, 249));
    const std::u16string pref = m_dir + u"\\preference.ini";
    // The default "-" tells a missing key from one that holds a value.
    EXPECT_EQ(platform::GetPrivateProfileString(u"Config", u"StartupWithOS", u"-", 64, pref), u"1");
    EXPECT_EQ(platform::GetPrivateProfileString(u"Config", u"FromGameClientID", u"-", 64, pref), u"249");
    const std::u16string other = u"D:\\Other";
    ASSERT_TRUE(CreateDirByVk(other));
    // A start-up choice of -1 means the key is left out, so reading it below gives the default
    // back.
    ASSERT_TRUE(WritePreference(other, -1, 7));
    EXPECT_EQ(
        platform::GetPrivateProfileString(u"Config", u"StartupWithOS", u"-", 64, other + u"\\preference.ini"),
        u"-");
}

TEST_F(LauncherFiles, TheLocationGoesToBothAllUsersFoldersAsUtf16AndHiddenModeRefreshesAutoStart) {
    const LauncherNames names = LauncherNamesFor(true);
    // An old auto-start entry is put in place first, so the last check can show it was replaced:
    // the new value is the bare path, without the quotes and --auto.
    ASSERT_TRUE(SetRunValue(names.section, u"\"C:\\old\\Solvane.exe\" --auto"));
    WriteLauncherLocation(m_dir, names, false, true);
    const std::u16string appData = u"C:\\ProgramData\\Solvane.ini";
    const std::u16string docs = u"C:\\users\\Public\\Documents\\SolvaneIntl\\Solvane.ini";
    for (const std::u16string& file : {appData, docs}) {
        // FF FE is the little-endian UTF-16 byte order mark, which lets the profile functions read
        // the file as Unicode.
        EXPECT_EQ(Read(file).substr(0, 2), "\xFF\xFE");
        EXPECT_EQ(platform::GetPrivateProfileString(u"Solvane-Launcher", u"InstallPath", u"", 260, file),
                  m_dir + u"\\Solvane.exe");
    }
    EXPECT_EQ(GetRunValue(names.section), m_dir + u"\\Solvane.exe");
}

TEST_F(LauncherFiles, TheFinishedRecordReadsTgIdAndTheInstalledVersion) {
    // Only the first line of tg.id may reach package_id, so the text after the line break must not
    // appear in the record.
    ASSERT_TRUE(WriteTgId(m_dir, u"4711\r\nrest"));
    TestPrefix::WriteHostFile(m_prefix.Host(m_dir + u"\\hlupdate.ini"), "[Setting]\r\nVersion=2.2.0\r\n");
    ProtoValue ok = BuildInstallResultRecord(m_dir, 249, true, 1234);
    EXPECT_EQ(ok.get(u"logname").string(), u"c_downInstall_hollin_5.2");
    EXPECT_EQ(ok.get(u"title").string(), u"2");
    EXPECT_EQ(ok.get(u"package_id").string(), u"4711");
    EXPECT_EQ(ok.get(u"version").string(), u"2.2.0");
    EXPECT_EQ(ok.get(u"gate").string(), u"0");
    EXPECT_EQ(ok.get(u"count_dimension").string(), u"installvk_state:1");
    EXPECT_EQ(ok.get(u"count_value").string(), u"installvk_time:1234");
    // Nothing was written to this folder, so the identifiers fall back to 00000000 and 0. A failed
    // install also carries no count_value, although a time of 1 is passed in. This call differs
    // from the first in both number and outcome, so the gate values are pinned for these two pairs
    // only.
    ProtoValue failed = BuildInstallResultRecord(u"D:\\Empty", 101, false, 1);
    EXPECT_EQ(failed.get(u"title").string(), u"1");
    EXPECT_EQ(failed.get(u"package_id").string(), u"00000000");
    EXPECT_EQ(failed.get(u"version").string(), u"0");
    EXPECT_EQ(failed.get(u"gate").string(), u"sky");
    EXPECT_EQ(failed.get(u"count_dimension").string(), u"installvk_state:0");
    EXPECT_FALSE(failed.has(u"count_value"));
}

// Channel "77" gives channel_type 2, while "0" gives 1 and is still sent as the id. A game id of 0
// drops the whole GameId field from info_version, along with the separator before it.
TEST(InstallStartRecord, NamesTheChannelOrTheGame) {
    ProtoValue withChannel = BuildInstallStartRecord(u"2.2.0", u"77", 249);
    EXPECT_EQ(withChannel.get(u"stats_col").get(u"channel_type").integer(), 2);
    EXPECT_EQ(withChannel.get(u"stats_col").get(u"channel_id").string(), u"77");
    EXPECT_EQ(withChannel.get(u"stats_col").get(u"edition_type").string(), u"2.2.0");
    EXPECT_EQ(withChannel.get(u"info_version").string(), u"1.0.2|rira_viroravori|GameId:249");
    ProtoValue noChannel = BuildInstallStartRecord(u"", u"0", 0);
    EXPECT_EQ(noChannel.get(u"stats_col").get(u"channel_type").integer(), 1);
    EXPECT_EQ(noChannel.get(u"stats_col").get(u"channel_id").string(), u"0");
    EXPECT_EQ(noChannel.get(u"info_version").string(), u"1.0.2|rira_viroravori");
}

}  // namespace
