// The client language and the text table of the skin archive.

#include <gtest/gtest.h>

#include <cstdlib>

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "commonlib/core/ProtoValue.h"
#include "skin/SkinResource.h"
#include "toolkit/Resource.h"

namespace {

// The text table, the registered resource and the environment are shared by the whole process.
// Each test therefore starts with an empty table and the real archive registered, and sets LC_ALL
// itself.
struct Texts : ::testing::Test {
    void SetUp() override {
        skin::RegisterSkinResource();
        TextTable().clear();
        // Cleared together with LC_MESSAGES, so that the LC_ALL of each test is the only one of
        // the three that can pick the language.
        unsetenv("LANGUAGE");
        unsetenv("LC_MESSAGES");
    }
    void TearDown() override {
        unsetenv("LC_ALL");
        // Puts the real archive back after a test that registered other bytes under its name.
        skin::RegisterSkinResource();
    }
};

}  // namespace

TEST_F(Texts, TaiwanGetsTheTwTableAndEveryOtherLanguageTheEnTable) {
    struct Case {
        const char* locale;
        std::u16string language;
        std::u16string clientLanguage;
        std::u16string install;
    };
    const Case cases[] = {
        {"zh_TW.UTF-8", u"TW", u"客戶端語言", u"立即安裝"},
        {"zh_CN.UTF-8", u"EN", u"Language", u"Install Now"},  // simplified Chinese too
        {"en_US.UTF-8", u"EN", u"Language", u"Install Now"},
        {"C", u"EN", u"Language", u"Install Now"},
    };
    for (const auto& c : cases) {
        // Without this, texts left from the previous locale could satisfy the checks even if
        // nothing were loaded.
        TextTable().clear();
        setenv("LC_ALL", c.locale, 1);
        ChooseLanguageAndLoadTexts();
        EXPECT_EQ(AppSettings::Instance()->language, c.language) << c.locale;
        EXPECT_EQ(Text(u"TEXT_CLIENT_LANGUAGE"), c.clientLanguage) << c.locale;
        EXPECT_EQ(Text(u"TEXT_INSTALL"), c.install) << c.locale;
        EXPECT_TRUE(toolkit::resources::IsArchiveLoaded());
    }
}

TEST_F(Texts, TheTablesHoldTheExactFormatsAndAddresses) {
    setenv("LC_ALL", "en_US.UTF-8", 1);
    ChooseLanguageAndLoadTexts();
    EXPECT_EQ(TextTable().size(), 46u);
    // The run of spaces between the two values is part of the text and differs by language: 29
    // here, 10 in the Taiwanese table. It is built from a count so that its length can be read.
    EXPECT_EQ(Text(u"TEXT_DISK_SPACE"),
              u"Required Disk Space: %s" + std::u16string(29, u' ') + u"Available Disk Space: %s");
    EXPECT_EQ(Text(u"TEXT_TERMS_SEVICE_URL"),
              u"https://account.solvane.example/solvane/html/xieyi.html?lang=en-US");
    EXPECT_EQ(Text(u"TEXT_PRIVACY_POLICY_URL"),
              u"https://account.solvane.example/solvane/html/privacy-en.html");

    TextTable().clear();
    // Without the encoding suffix this time; the language and region alone select the table.
    setenv("LC_ALL", "zh_TW", 1);
    ChooseLanguageAndLoadTexts();
    EXPECT_EQ(Text(u"TEXT_DISK_SPACE"),
              u"所需磁碟空間\uff1a%s" + std::u16string(10, u' ') + u"可用磁碟空間\uff1a%s");
    EXPECT_EQ(Text(u"TEXT_PRIVACY_POLICY_URL"), u"https://account.solvane.example/solvane/html/privacy.html");
}

TEST_F(Texts, MissingKeysAndAMissingArchiveGiveEmptyTexts) {
    setenv("LC_ALL", "en_US", 1);
    ChooseLanguageAndLoadTexts();
    EXPECT_EQ(Text(u"TEXT_NO_SUCH_KEY"), u"");
    EXPECT_EQ(Text(u""), u"");
    TextTable()[u"TEXT_NUMBER"] = ProtoValue(5);
    EXPECT_EQ(Text(u"TEXT_NUMBER"), u"");  // not a string

    // The resource is not a readable archive: the table stays empty.
    TextTable().clear();
    // Static, so the bytes are still valid when TearDown registers the real resource again.
    static const uint8_t notZip[] = {1, 2, 3};
    toolkit::RegisterResource(u"ZIPRES", 150, notZip);
    // The archive stays loaded after the first call, so it must be released before the newly
    // registered bytes are read.
    toolkit::resources::ReleaseArchive();
    ChooseLanguageAndLoadTexts();
    // The language is chosen even though loading the table fails.
    EXPECT_EQ(AppSettings::Instance()->language, u"EN");
    // Null rather than an empty table, and looking up a text in it must still give an empty
    // string.
    EXPECT_TRUE(TextTable().isNull());
    EXPECT_EQ(Text(u"TEXT_CLOSE"), u"");
}
