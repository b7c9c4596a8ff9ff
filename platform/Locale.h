#pragma once
// The user's UI language as a Windows language id (LANGID), taken from the
// locale environment the way gettext picks a message language: LC_ALL, else
// LC_MESSAGES, else LANG; when that locale is not "C"/"POSIX", the first entry
// of LANGUAGE wins over it. Unknown or unset languages give 0x0409 (English, US).

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

inline constexpr uint16_t LANG_ID_ENGLISH_US = 0x0409;
inline constexpr uint16_t LANG_ID_CHINESE_TAIWAN = 0x0404;
inline constexpr uint16_t LANG_ID_CHINESE_PRC = 0x0804;

uint16_t GetUserDefaultUILanguage();
// Tests: the language GetUserDefaultUILanguage answers, whatever the system or the
// locale says (nullopt asks them again).
void SetUserLanguageForTesting(std::optional<uint16_t> languageId);
std::optional<uint16_t> UserLanguageForTesting();
// "zh_TW.UTF-8" -> 0x0404, "zh" -> 0x0804, "C" -> 0x0409.
uint16_t LanguageIdFromLocaleName(const std::string& locale);

}  // namespace platform
