// The user's UI language from the system, and locale names through the
// system's own locale table.
#include "platform/Locale.h"

#include "platform/win32/WinApi.h"

namespace platform {

namespace {
// "zh_TW.UTF-8@euro" -> "zh-TW", the form the system's names take.
std::wstring SystemLocaleName(const std::string& locale) {
    std::wstring name;
    for (char c : locale.substr(0, locale.find_first_of(".@"))) {
        name.push_back(c == '_' ? L'-' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return name;
}
}  // namespace

uint16_t LanguageIdFromLocaleName(const std::string& locale) {
    std::wstring name = SystemLocaleName(locale);
    if (name.empty()) {
        return LANG_ID_ENGLISH_US;
    }
    // A bare language ("zh") resolves to its most likely territory ("zh-CN").
    wchar_t resolved[LOCALE_NAME_MAX_LENGTH] = {};
    if (::ResolveLocaleName(name.c_str(), resolved, LOCALE_NAME_MAX_LENGTH) > 0 && resolved[0] != L'\0') {
        name = resolved;
    }
    const LCID id = ::LocaleNameToLCID(name.c_str(), 0);
    if (id == 0 || SUBLANGID(LANGIDFROMLCID(id)) == SUBLANG_NEUTRAL) {
        return LANG_ID_ENGLISH_US;
    }
    return LANGIDFROMLCID(id);
}

uint16_t GetUserDefaultUILanguage() {
    if (std::optional<uint16_t> forced = UserLanguageForTesting()) {
        return *forced;
    }
    return ::GetUserDefaultUILanguage();
}

}  // namespace platform
