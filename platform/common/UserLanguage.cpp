#include <atomic>

#include "platform/Locale.h"

namespace platform {

namespace {
// 0: none; a language id is never 0.
std::atomic<uint16_t> g_userLanguage{0};
}  // namespace

void SetUserLanguageForTesting(std::optional<uint16_t> languageId) {
    g_userLanguage = languageId.value_or(0);
}

std::optional<uint16_t> UserLanguageForTesting() {
    uint16_t id = g_userLanguage;
    return id != 0 ? std::optional<uint16_t>(id) : std::nullopt;
}

}  // namespace platform
