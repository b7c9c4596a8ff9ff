// The installer's main window as the sample international build shows it (game
// 249, "StoneAndSkyfall"), for the programs that show it on a real X server: the
// Windows GUI helper of the tests and the main window's benchmark. Header only:
// the two are built by different presets and share no library but the app's.

#pragma once

#include <memory>

#include "AppSettings.h"
#include "LanguageTexts.h"
#include "MainDlg.h"
#include "platform/Message.h"

// Texts in the language the system names for the user; null when the window
// cannot be made (no display).
inline std::unique_ptr<CMainDlg> CreateSampleMainWindow() {
    AppSettings::Instance()->international = true;
    ChooseLanguageAndLoadTexts();
    const BuildFlags flags = DeriveBuildFlags(u"intl", u"249", u"StoneAndSkyfall");
    auto window = std::make_unique<CMainDlg>(flags);
    if (window->Create(nullptr, flags.gameName, platform::WS_POPUP, 0) == nullptr) {
        return nullptr;
    }
    return window;
}
