// The executable's resources, the skin archive read from memory, and what the
// built-in archive holds.

#include <gtest/gtest.h>
#include <json/json.h>
#include <algorithm>

#include <set>

#include "ToolkitTestSupport.h"
#include "skin/SkinResource.h"
#include "toolkit/Render.h"
#include "toolkit/Resource.h"

using namespace toolkit;

// Checks the skin archive from three sides: loading it through the resource functions, the exact
// set of files in it, and the content of its pictures and text tables. Each test starts with
// LoadSkin, because the loaded archive is state shared behind free functions. The listing test
// also opens a ZipArchive of its own on the same bytes to get at the names. The first test offers
// unusable data, expects each refusal to leave the loaded archive in use, then releases that
// archive and loads it again.
TEST(SkinArchive, LoadsOnlyArchivesAndKeepsThePreviousOnFailure) {
    ASSERT_TRUE(toolkit_test::LoadSkin());
    uint64_t generation = resources::Generation();

    EXPECT_FALSE(resources::LoadArchiveFromResource(u"ZIPRES", 151));  // nothing registered
    static const uint8_t garbage[] = {'P', 'K', 3, 4, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    RegisterResource(u"ZIPRES", 152, garbage);
    EXPECT_FALSE(resources::LoadArchiveFromResource(u"ZIPRES", 152));
    // A truncated copy of the real archive is refused too.
    auto real = skin::ArchiveBytes();
    // Keeping the first half drops the end of the file, which is where a ZIP has its central
    // directory.
    RegisterResource(u"ZIPRES", 153, real.first(real.size() / 2));
    EXPECT_FALSE(resources::LoadArchiveFromResource(u"ZIPRES", 153));

    // An unchanged generation shows that the refused loads did not count as a change of archive;
    // the read below shows that the earlier archive still answers.
    EXPECT_EQ(resources::Generation(), generation);
    std::string bytes;
    EXPECT_TRUE(resources::ReadFile(u"MessageBox.xml", bytes));
    EXPECT_FALSE(resources::ReadFile(u"no-such-file.png", bytes));

    resources::ReleaseArchive();
    EXPECT_FALSE(resources::IsArchiveLoaded());
    EXPECT_FALSE(resources::ReadFile(u"MessageBox.xml", bytes));
    // The release outlasts this test, so the archive is put back for whatever runs after it.
    ASSERT_TRUE(toolkit_test::LoadSkin());
}

TEST(SkinArchive, HoldsTheLayoutsPicturesAndTextTables) {
    ASSERT_TRUE(toolkit_test::LoadSkin());
    auto archive = ZipArchive::Open(skin::ArchiveBytes());
    ASSERT_TRUE(archive);
    std::set<std::u16string> names;
    for (auto& n : archive->Names()) {
        names.insert(n);
    }
    const std::u16string pictures[] = {
        u"01.png",
        u"02.png",
        u"ad00.png",
        u"bg1_CN.png",
        u"bg1_EN.png",
        u"bg1_TW.png",
        u"bg2.png",
        u"bg4.png",
        u"btn_close.png",
        u"btn_min.png",
        u"combo_bk.png",
        u"icon_down.png",
        u"icon_up.png",
        u"install_btn_click.png",
        u"install_btn_disable.png",
        u"install_btn_hover.png",
        u"install_btn_nor.png",
        u"progress.png",
        u"progress_bk.png",
        u"progress_fore.png",
        u"route_click.png",
        u"route_hover.png",
        u"route_nor.png",
        u"shadow.png",
        u"triangle.png",
        u"upload_failed.png",
    };
    for (const auto& p : pictures) {
        std::string bytes;
        ASSERT_TRUE(archive->ReadFile(p, bytes)) << Utf8(p);
        EXPECT_TRUE(Image::FromPng(bytes)) << Utf8(p);
        // Every picture checked is struck off, so the names left at the end are the files this
        // list does not mention.
        names.erase(p);
    }
    // Named by the main layout but deliberately absent.
    for (const auto& absent : {u"bg1.png", u"logo.png", u"logo_first.png"}) {
        EXPECT_EQ(names.count(absent), 0u);
    }
    // This is an exact comparison: a file added to the archive fails here until it is entered in
    // the picture list or in this set.
    EXPECT_EQ(names,
              (std::set<std::u16string>{u"InstallPackages.xml", u"MessageBox.xml", u"FolderPicker.xml",
                                        u"vk_string_CN.json", u"vk_string_EN.json", u"vk_string_TW.json"}));
}

TEST(SkinArchive, PicturesHaveTheSizesTheLayoutsCutThemAt) {
    ASSERT_TRUE(toolkit_test::LoadSkin());
    struct Case {
        std::u16string file;
        int width;
        int height;
    };
    // A sheet's size fixes where its cells lie. btn_close.png is 44 wide because it has two
    // 22-pixel cells side by side for a 22 x 22 button, so another width would move the cut.
    const Case cases[] = {
        {u"bg4.png", 540, 462},     {u"bg1_EN.png", 540, 315},  {u"btn_close.png", 44, 22},
        {u"btn_min.png", 22, 22},   {u"combo_bk.png", 400, 30}, {u"triangle.png", 10, 5},
        {u"01.png", 14, 14},        {u"icon_down.png", 15, 15}, {u"install_btn_nor.png", 175, 48},
        {u"route_nor.png", 84, 30}, {u"progress.png", 28, 24},  {u"progress_fore.png", 470, 16},
        {u"shadow.png", 12, 15},
    };
    ImageCache cache;
    for (const auto& c : cases) {
        auto image = cache.Get(c.file);
        ASSERT_TRUE(image) << Utf8(c.file);
        EXPECT_EQ(image->Width(), c.width) << Utf8(c.file);
        EXPECT_EQ(image->Height(), c.height) << Utf8(c.file);
    }
}

TEST(SkinArchive, TextTablesShareTheirKeysInOrder) {
    ASSERT_TRUE(toolkit_test::LoadSkin());
    std::vector<std::string> firstKeys;
    for (const char16_t* lang : {u"CN", u"EN", u"TW"}) {
        std::string bytes;
        ASSERT_TRUE(resources::ReadFile(u"vk_string_" + std::u16string(lang) + u".json", bytes));
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        ASSERT_TRUE(reader->parse(bytes.data(), bytes.data() + bytes.size(), &root, &errors)) << errors;
        ASSERT_TRUE(root.isObject());
        // File order, which JsonCpp's map does not keep.
        std::vector<std::string> keys;
        // Searches the raw text for an opening quote followed by TEXT_. The key runs from just
        // after that quote to the next one: for "TEXT_OK" at position 0 the closing quote is at 8,
        // so 7 characters are taken from position 1.
        for (size_t at = bytes.find("\"TEXT_"); at != std::string::npos; at = bytes.find("\"TEXT_", at + 1)) {
            keys.push_back(bytes.substr(at + 1, bytes.find('"', at + 1) - at - 1));
        }
        // The simplified-Chinese table, which no language choice selects, keeps
        // the keys it has; the two tables in use have the window's later texts too.
        const size_t count = std::u16string(lang) == u"CN" ? 38u : 46u;
        EXPECT_EQ(keys.size(), count);
        // The two counts check each other. A key written twice is found twice in the text but kept
        // once by the parser, and a key without the TEXT_ prefix is counted only by the parser.
        EXPECT_EQ(root.size(), count);
        for (const auto& k : keys) {
            EXPECT_TRUE(root[k].isString()) << k;
        }
        // A longer table must begin with all the keys seen so far and then becomes the reference.
        // The 38 keys of CN are taken first, the 46 of EN must start with them and replace them,
        // and TW is compared with those 46.
        if (firstKeys.size() < keys.size()) {
            EXPECT_TRUE(std::equal(firstKeys.begin(), firstKeys.end(), keys.begin()));
            firstKeys = keys;
        }
        // After the step above keys is never longer than firstKeys, which this form of std::equal
        // needs, as it does not check the end of the second range.
        EXPECT_TRUE(std::equal(keys.begin(), keys.end(), firstKeys.begin()));
        for (const char* url : {"TEXT_TERMS_SEVICE_URL", "TEXT_PRIVACY_POLICY_URL"}) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix.
            EXPECT_EQ(root[url].asString().rfind("https://", 0), 0u) << url;
        }
    }
}
