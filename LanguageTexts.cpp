/*
 * Picks the client language, loads the skin archive and fills one process-wide table that Text
 * searches by key. InstallerMain calls ChooseLanguageAndLoadTexts before it creates the main
 * window, so the texts are ready by then.
 */
#include "LanguageTexts.h"

#include "AppSettings.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "platform/Locale.h"
#include "toolkit/Render.h"
#include "toolkit/Resource.h"

ProtoValue& TextTable() {
    static ProtoValue table;
    return table;
}

void ChooseLanguageAndLoadTexts() {
    AppSettings* settings = AppSettings::Instance();
    settings->language =
        platform::GetUserDefaultUILanguage() == platform::LANG_ID_CHINESE_TAIWAN ? u"TW" : u"EN";
    // Traditional Chinese pages are shaped and drawn as such; every other page
    // is simplified Chinese or English.
    toolkit::TextPainter::SetLanguage(settings->international && settings->language == u"TW" ? "zh-tw"
                                                                                             : "zh-cn");
    // The archive comes first because the table file is read out of it. If either step fails, the
    // chosen language and the painter's setting still stand.
    if (!toolkit::resources::LoadArchiveFromResource(u"ZIPRES", 150)) {
        return;
    }
    std::string bytes;
    if (!toolkit::resources::ReadFile(FormatW(u"vk_string_%s.json", settings->language), bytes)) {
        return;
    }
    ParseJsonBytes(bytes, TextTable());
}

std::u16string Text(std::u16string_view key) {
    const ProtoValue& member = TextTable().get(key);
    return member.type() == ProtoValue::String ? member.string() : std::u16string();
}
