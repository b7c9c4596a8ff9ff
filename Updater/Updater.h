#pragma once
// The install controller: one attempt to fetch the install description and
// download the package, reported to an IGameEventListener. The HTTP command and
// the download engine call back into static functions that only post to a
// private message-only helper window, so every step runs in a later pass of
// the loop. User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "Updater/GameEventListener.h"
#include "Updater/InstallDescription.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/HttpCommand.h"
#include "platform/Message.h"

inline constexpr platform::UINT WM_UPDATER_INFO = 2024;
inline constexpr platform::UINT WM_UPDATER_PROGRESS = 2025;
inline constexpr platform::UINT WM_UPDATER_DONE = 2026;
inline constexpr platform::UINT kUpdaterLastReserved = 2031;

// A download the queue refused (a task for the same file or key runs already).
inline constexpr int32_t kDownloadRefused = 1105;
// The announced package is larger than the free space of the download folder's disk.
inline constexpr int32_t kNoSpaceForPackage = 1110;

// 0 domestic, 1 test edition, 2 public test, 3 international.
enum UpdaterMode : int { kModeDomestic = 0, kModeTest = 1, kModePublicTest = 2, kModeInternational = 3 };

// The mode StartUpdater chooses for a build.
UpdaterMode ChooseUpdaterMode(bool testEdition, bool publicTest, bool international);
// The description URLs: the settings file's UpdateURL alone when it is set, else by mode.
std::vector<std::u16string> DescriptionUrlsFor(UpdaterMode mode, const std::u16string& updateUrlSetting);
// Where the package lands in a download folder ("<folder>\\xqinstaller.exe");
// the controller downloads it there and the flow verifies and runs it there.
std::u16string PackagePathIn(const std::u16string& folder);
// "%s_%s%s": the package path without its extension, the version (only a valid
// triple goes into a path), the suffix.
std::u16string MakeAttemptPath(const std::u16string& packagePath, const std::u16string& version,
                               const std::u16string& suffix);

class Updater {
public:
    Updater(std::u16string downloadDir, UpdaterMode mode, IGameEventListener* listener, int reserved);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // 0 or the system error code.
    uint32_t CreateHelperWindow();
    void FetchDescription();
    void Stop();

    const std::vector<std::u16string>& DescriptionUrls() const { return m_descriptionUrls; }
    const InstallDescription& Description() const { return m_description; }
    const std::u16string& PackagePath() const { return m_packagePath; }
    const std::u16string& AttemptPath() const { return m_attemptPath; }
    const std::u16string& HelperClassName() const { return m_helperClassName; }
    platform::HWND HelperWindow() const { return m_helperWindow; }
    bool Downloading() const { return m_downloading; }
    const std::string& StatsContext() const { return m_statsContext; }

    // The callbacks; each gets the helper window as its context.
    static void OnDescriptionReply(void* helperWindow, const std::string& body, int32_t type, int32_t code);
    static void OnDownloadProgressReport(void* helperWindow, int32_t caller, uint64_t total,
                                         uint64_t complete, uint32_t speed);
    static void OnDownloadResult(void* helperWindow, int32_t caller, int32_t type, int32_t code);

private:
    static platform::LRESULT HelperProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                        platform::LPARAM lParam);
    static Updater* FromWindow(platform::HWND hwnd);
    static void PostToHelper(platform::HWND hwnd, platform::UINT message, int32_t wParam, int32_t lParam);
    void OnInfo(int32_t type, int32_t code);
    UpdaterResult ReadDescription();
    void OnProgress();
    void OnDone(int32_t type, int32_t code);
    void StartPackageDownload(const std::u16string& suffix);

    IGameEventListener* m_listener;  // not owned; outlives this object
    UpdaterMode m_mode;
    std::u16string m_downloadDir;
    platform::HWND m_helperWindow = nullptr;
    std::u16string m_helperClassName;
    std::vector<std::u16string> m_descriptionUrls;
    CHttpCommand m_descriptionCommand;
    std::string m_descriptionText;
    ProtoValue m_progress;  // {"process": {"total", "complete", "speed"}} until handled
    InstallDescription m_description;
    std::u16string m_packagePath;
    std::u16string m_attemptPath;
    bool m_downloading = false;
    std::string m_statsContext;
};
