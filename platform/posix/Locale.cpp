/*
 * Picks a Windows language id for the user interface from the POSIX locale variables.
 * GetUserDefaultUILanguage chooses one locale name, with a test override first, and
 * LanguageIdFromLocaleName looks it up in a fixed table that falls back to US English.
 */
#include "platform/Locale.h"

#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

struct LanguageRow {
    std::string_view name;  // "ll" or "ll_TT"
    uint16_t id;
};

// Territory-specific rows first; a bare language gives its primary variant.
constexpr LanguageRow kLanguages[] = {
    {"zh_TW", 0x0404}, {"zh_CN", 0x0804}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
    {"zh", 0x0804},    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en", 0x0409},    {"ja", 0x0411},    {"ko", 0x0412},    {"de", 0x0407},    {"fr", 0x040C},
    {"es", 0x0C0A},    {"it", 0x0410},    {"ru", 0x0419},    {"pt_PT", 0x0816}, {"pt", 0x0416},
    {"th", 0x041E},    {"vi", 0x042A},    {"id", 0x0421},
};

// A variable set to an empty string counts as unset, so the search goes on to the next one.
const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

}  // namespace

uint16_t LanguageIdFromLocaleName(const std::string& locale) {
    // Drop the code set and modifier: "zh_TW.UTF-8@euro" -> "zh_TW"; accept "zh-TW" too.
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    for (char& c : name) {
        if (c == '-') {
            c = '_';
        }
    }
    // The full name is tried first, then the language alone: "de_AT.UTF-8" becomes "de_AT", which
    // has no row, and "de" then gives 0x0407.
    const std::string language = name.substr(0, name.find('_'));
    for (const LanguageRow& row : kLanguages) {
        if (row.name == name) {
            return row.id;
        }
    }
    for (const LanguageRow& row : kLanguages) {
        if (row.name == language) {
            return row.id;
        }
    }
    return LANG_ID_ENGLISH_US;
}

uint16_t GetUserDefaultUILanguage() {
    if (std::optional<uint16_t> forced = UserLanguageForTesting()) {
        return *forced;
    }
    const char* locale = Env("LC_ALL");
    if (locale == nullptr) {
        locale = Env("LC_MESSAGES");
    }
    if (locale == nullptr) {
        locale = Env("LANG");
    }
    const std::string effective = locale != nullptr ? locale : "C";
    // The plain C locale asks for untranslated text, so LANGUAGE is not consulted in that case.
    if (effective == "C" || effective == "POSIX" || effective.starts_with("C.")) {
        return LANG_ID_ENGLISH_US;
    }
    if (const char* preferred = Env("LANGUAGE")) {
        std::string first(preferred);
        // LANGUAGE is a list in order of preference, and only its first entry counts: "en_GB:fr"
        // gives "en_GB". An empty first entry falls back to the locale itself.
        first = first.substr(0, first.find(':'));
        if (!first.empty()) {
            return LanguageIdFromLocaleName(first);
        }
    }
    return LanguageIdFromLocaleName(effective);
}

}  // namespace platform
