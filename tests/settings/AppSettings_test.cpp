/*
 * Checks how the executable's build strings become build flags, and how the settings record gets
 * its defaults and command-line overrides. String lookups accept a hand-made table, so other
 * channels and ids can be tried without another build. Flags are derived from channel and game id
 * text and then decide the product folder; options are parsed first and then applied to a new
 * record.
 */
#include "AppSettings.h"

#include <gtest/gtest.h>

#include <climits>

#include "commonlib/util/Encoding.h"
#include "commonlib/util/OptionParser.h"

namespace {

// The expected texts are UTF-8, so they are converted to UTF-16 before comparing. An id without a
// string must give empty text, not a failure.
TEST(BuildStrings, ExecutableCarriesTheConfiguredStrings) {
    EXPECT_EQ(LoadResString(IDS_CHANNEL), FromUtf8(EXPECT_CHANNEL));
    EXPECT_EQ(LoadResString(IDS_GAME_ID), FromUtf8(EXPECT_GAME_ID));
    EXPECT_EQ(LoadResString(IDS_GAME_NAME), FromUtf8(EXPECT_GAME_NAME));
    EXPECT_EQ(LoadResString(0), u"");
    EXPECT_EQ(LoadResString(4), u"");
    EXPECT_EQ(LoadResString(17), u"");
}

// An id names block id / 16 + 1 and index id % 16, so 79 is block 5, index 15. Empty text comes
// back for a null entry (2, 78), an index past a short block's end (15) and a block the table
// lacks (32).
TEST(BuildStrings, LookupUsesBlockAndIndex) {
    const StringTable table = {
        {1, {u"zero", u"one", nullptr, u"three"}},
        {2, {u"sixteen", u"seventeen"}},
        {5,
         {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr, nullptr, u"seventy-nine"}},
    };
    const struct {
        uint32_t id;
        std::u16string text;
    } cases[] = {{0, u"zero"},     {1, u"one"},        {2, u""},  {3, u"three"},         {15, u""},
                 {16, u"sixteen"}, {17, u"seventeen"}, {32, u""}, {79, u"seventy-nine"}, {78, u""}};
    for (const auto& c : cases) {
        EXPECT_EQ(LoadResString(c.id, table), c.text) << c.id;
    }
    EXPECT_EQ(LoadResString(1, StringTable{}), u"");
}

struct DeriveCase {
    std::u16string channel;
    std::u16string gameId;
    int32_t expectGameId;
    bool test;
    bool publicTest;
    bool international;
    std::u16string channelId;
    std::u16string folder;
};

// A negative id marks a test edition and loses its sign, so -7 gives 7, but -1 and -2 give 0, and
// -2 is also the public test. Only lower-case intl is international; steam_intl maps to channel id
// 1 and is not. The test folder wins over the international one, as intl with -1 shows.
TEST(BuildFlags, Derivation) {
    const DeriveCase cases[] = {
        {u"intl", u"249", 249, false, false, true, u"0", u"Solvane"},
        {u"intl", u"-1", 0, true, false, true, u"0", u"Valkeen内部版"},
        {u"", u"-2", 0, true, true, false, u"", u"Valkeen内部版"},
        {u"7001", u"-7", 7, true, false, false, u"7001", u"Valkeen内部版"},
        {u"steam_intl", u"249", 249, false, false, false, u"1", u"TervolaValkeen"},
        {u"", u"249", 249, false, false, false, u"", u"TervolaValkeen"},
        {u"INTL", u" 12abc", 12, false, false, false, u"INTL", u"TervolaValkeen"},
        {u"intl", u"", 0, false, false, true, u"0", u"Solvane"},
        {u"x", u"-2147483648", INT32_MAX, true, false, false, u"x", u"Valkeen内部版"},
        {u"x", u"99999999999", INT32_MAX, false, false, false, u"x", u"TervolaValkeen"},
    };
    for (const DeriveCase& c : cases) {
        SCOPED_TRACE(ToUtf8(c.channel + u" / " + c.gameId));
        BuildFlags flags = DeriveBuildFlags(c.channel, c.gameId, u"Game");
        // Id text is read as a number prefix: " 12abc" gives 12 and empty text gives 0. Values too
        // large for int32_t stop at INT32_MAX, and so does -2147483648, whose positive form does
        // not fit.
        EXPECT_EQ(flags.gameId, c.expectGameId);
        EXPECT_EQ(flags.testEdition, c.test);
        EXPECT_EQ(flags.publicTestEdition, c.publicTest);
        EXPECT_EQ(flags.international, c.international);
        EXPECT_EQ(flags.channelId, c.channelId);
        EXPECT_EQ(flags.gameName, u"Game");
        EXPECT_EQ(ProductFolderName(flags), c.folder);
    }
}

TEST(BuildFlags, LoadSetsInternationalInTheRecordOnlyForIntl) {
    // Ids 1, 2 and 3 hold the channel, game id and game name; the null entry fills index 0 so that
    // they line up.
    const StringTable intl = {{1, {nullptr, u"intl", u"-7", u"Name"}}};
    const StringTable domestic = {{1, {nullptr, u"steam_intl", u"249", u"Name"}}};
    AppSettings a;
    BuildFlags flags = LoadBuildFlags(a, intl);
    EXPECT_TRUE(a.international);
    EXPECT_EQ(flags.gameId, 7);
    EXPECT_EQ(flags.gameName, u"Name");
    AppSettings b;
    LoadBuildFlags(b, domestic);
    EXPECT_FALSE(b.international);
}

TEST(AppSettingsRecord, DefaultsAndOneInstance) {
    AppSettings s;
    EXPECT_EQ(s.mainWindow, nullptr);
    EXPECT_EQ(s.gameIdOverride, 0);
    EXPECT_FALSE(s.hidden);
    EXPECT_FALSE(s.forceInstall);
    EXPECT_TRUE(s.launchAfterInstall);
    EXPECT_EQ(s.downloadLogUrl, DefaultDownloadLogUrl());
    EXPECT_EQ(s.logEnabled, 0);
    EXPECT_FALSE(s.international);
    EXPECT_TRUE(s.language.empty());
    EXPECT_TRUE(s.installPathOption.empty());
    EXPECT_EQ(AppSettings::Instance(), AppSettings::Instance());
}

TEST(AppSettingsRecord, BuiltInAddressesKeepTheirFixedParts) {
    EXPECT_TRUE(DefaultDownloadLogUrl().starts_with(u"http://"));
    EXPECT_TRUE(DefaultDownloadLogUrl().ends_with(u":8080/api/vk/data/rece_download_data"));
    EXPECT_TRUE(ConfigUrlDomestic().starts_with(u"https://"));
    // Dropping the 8 characters of the https scheme leaves host and path, so the two domestic
    // addresses may differ in scheme alone.
    EXPECT_EQ(ConfigUrlDomesticHttp(), u"http://" + ConfigUrlDomestic().substr(8));
    EXPECT_TRUE(ConfigUrlInternalTest().ends_with(u"/test/xqinstall_public.txt"));
    EXPECT_TRUE(ConfigUrlPublicTest().ends_with(u"/test/xqinstall_public_test.txt"));
    EXPECT_TRUE(ConfigUrlInternational().ends_with(u"/win/install_intl.txt"));
    EXPECT_NE(DefaultBigServerUrl(true), DefaultBigServerUrl(false));
    EXPECT_TRUE(DefaultProtocolListUrl(true).starts_with(u"http://"));
    EXPECT_TRUE(DefaultProtocolListUrl(false).starts_with(u"https://"));
}

struct OptionsCase {
    std::vector<std::u16string> args;
    bool hidden;
    int32_t gameIdOverride;
    bool launch;
    std::u16string path;
    bool force;
};

// A value for -r that reads as 0 turns launching off, so x has the same effect as 0, while 5
// leaves it on. The path keeps its leading and trailing blanks.
TEST(AppSettingsRecord, OptionsApplied) {
    const OptionsCase cases[] = {
        {{}, false, 0, true, u"", false},
        {{u"-r", u"0"}, false, 0, false, u"", false},
        {{u"-r", u"5"}, false, 0, true, u"", false},
        {{u"-r", u"x"}, false, 0, false, u"", false},
        {{u"-h", u"-i", u"0"}, true, 0, true, u"", false},
        {{u"--id", u"-5"}, false, 0, true, u"", false},  // "-5" is an option, so id has no value
        {{u"-i", u"1234", u"-z", u"-p", u" D:\\My Games "}, false, 1234, true, u" D:\\My Games ", true},
    };
    for (const OptionsCase& c : cases) {
        std::vector<const char16_t*> argv{u"installer.exe"};
        for (const auto& a : c.args) {
            argv.push_back(a.c_str());
        }
        COptionParser parser;
        parser.Parse(static_cast<int>(argv.size()), argv.data());
        AppSettings s;
        ApplyOptions(parser, s);
        EXPECT_EQ(s.hidden, c.hidden);
        EXPECT_EQ(s.gameIdOverride, c.gameIdOverride);
        EXPECT_EQ(s.launchAfterInstall, c.launch);
        EXPECT_EQ(s.installPathOption, c.path);
        EXPECT_EQ(s.forceInstall, c.force);
    }
}

}  // namespace
