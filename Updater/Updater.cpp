/*
 * Runs one install attempt as a chain of window messages: the description is fetched and checked,
 * the package it names is downloaded, and the listener hears the outcome. The static callbacks get
 * the helper window as their context, leave any data in the Updater found through it and post a
 * message; HelperProc then goes on in OnInfo, OnProgress or OnDone. CreateHelperWindow must
 * therefore succeed before FetchDescription. m_downloading marks a running download, and a
 * progress or result message handled without it reports nothing.
 */
#include "Updater/Updater.h"

#include "AppSettings.h"
#include "Updater/DescriptionSignature.h"
#include "Updater/PackageProcess.h"
#include "Updater/Version.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/http/SpareAddress.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/Statistic.h"
#include "platform/Clock.h"
#include "platform/Errors.h"

using namespace platform;

namespace {

constexpr const char16_t* kSource = u"Updater\\Updater";
constexpr const char16_t* kPackageFileName = u"xqinstaller.exe";
// The suffix kept in m_attemptPath also counts the tries: OnDone restarts after this one but not
// after kRestartSuffix.
constexpr const char16_t* kFirstSuffix = u".tmp";
constexpr const char16_t* kRestartSuffix = u".tmptmp";
// Process-wide: every Updater registers a class of its own.
int g_helperClassCounter = 0;  // user-interface thread only

// A dot left of the last backslash belongs to a folder, so "C:\a.b\file" has no extension, while
// "xqinstaller_1.2.3.tmp" gives ".tmp".
std::u16string ExtensionOf(const std::u16string& path) {
    size_t dot = path.rfind(u'.');
    size_t slash = path.rfind(u'\\');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) {
        return u"";
    }
    return path.substr(dot);
}

}  // namespace

UpdaterMode ChooseUpdaterMode(bool testEdition, bool publicTest, bool international) {
    // publicTest counts in the test edition alone, and there international is not looked at.
    if (testEdition) {
        return publicTest ? kModePublicTest : kModeTest;
    }
    return international ? kModeInternational : kModeDomestic;
}

std::vector<std::u16string> DescriptionUrlsFor(UpdaterMode mode, const std::u16string& updateUrlSetting) {
    if (!updateUrlSetting.empty()) {
        return {updateUrlSetting};
    }
    switch (mode) {
        case kModeTest:
            return {ConfigUrlInternalTest()};
        case kModePublicTest:
            return {ConfigUrlPublicTest()};
        case kModeInternational:
            return {ConfigUrlInternational()};
        case kModeDomestic:
            break;
    }
    // The order matters: FetchDescription passes the first as its main address.
    return {ConfigUrlDomestic(), ConfigUrlDomesticHttp()};
}

std::u16string PackagePathIn(const std::u16string& folder) {
    return FormatW(u"%s\\%s", folder, kPackageFileName);
}

// "D:\g\xqinstaller.exe" with version "1.2.3" and ".tmp" gives "D:\g\xqinstaller_1.2.3.tmp"; an
// invalid version leaves its place empty, as in "xqinstaller_.tmp".
std::u16string MakeAttemptPath(const std::u16string& packagePath, const std::u16string& version,
                               const std::u16string& suffix) {
    std::u16string stem = packagePath;
    size_t dot = stem.rfind(u'.');
    size_t slash = stem.rfind(u'\\');
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) {
        stem.resize(dot);
    }
    // A version that is not a triple could carry separators or dot segments.
    const std::u16string safeVersion = CVersion::Parse(version).valid ? Trim(version) : u"";
    return FormatW(u"%s_%s%s", stem, safeVersion, suffix);
}

Updater::Updater(std::u16string downloadDir, UpdaterMode mode, IGameEventListener* listener, int /*reserved*/)
    : m_listener(listener), m_mode(mode), m_downloadDir(std::move(downloadDir)) {
    const SettingsFile& config = AppSettings::Instance()->config;
    // Without a settings file the URL is passed as empty, which selects the addresses by mode.
    m_descriptionUrls = DescriptionUrlsFor(mode, config.exists ? config.updateUrl : u"");
    m_descriptionCommand.SetAnswerCheck(&CheckDescriptionAnswer);
    // With a key, a description asked over HTTPS never comes back over plain HTTP.
    m_descriptionCommand.SetHttpsOnly(!config.publisherKey.empty());
    m_statsContext = R"({"game":"VK_rira_viroravori","type":2})";
}

// The helper window's user data points to this object, so the window has to go before the memory
// does.
Updater::~Updater() {
    Stop();
}

uint32_t Updater::CreateHelperWindow() {
    // Windows refuses to register a class name twice in one process, so the counter gives each
    // call a name of its own.
    m_helperClassName = FormatW(u"_UPDATE_MODULE_HELPER_WINDOW_TERVOLA%d", ++g_helperClassCounter);
    WNDCLASS windowClass;
    windowClass.lpfnWndProc = &Updater::HelperProc;
    windowClass.hInstance = GetModuleInstance();
    windowClass.lpszClassName = m_helperClassName;
    if (RegisterClass(windowClass) == 0) {
        uint32_t error = GetLastError();
        ConsoleLogger::Instance()->Log(LOG_ERRO, u"[UM]regclass %d", error);
        FileLogger::Instance()->LogAt(LOG_ERRO, 405, kSource, u"[UM]rcls %d:%d", 1, error);
        return error;
    }
    m_helperWindow =
        CreateWindowEx(0, m_helperClassName, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, GetModuleInstance(), nullptr);
    if (m_helperWindow == nullptr) {
        // Read before UnregisterClass and the loggers run, since a later system call may overwrite
        // the last error.
        uint32_t error = GetLastError();
        UnregisterClass(m_helperClassName, GetModuleInstance());
        ConsoleLogger::Instance()->Log(LOG_ERRO, u"[UM]unregclass %d", error);
        FileLogger::Instance()->LogAt(LOG_ERRO, 414, kSource, u"[UM]urcls %d:%d", 1, error);
        return error;
    }
    // Messages sent while the window is being created arrive before this line. FromWindow gives
    // null for them, and HelperProc passes them to DefWindowProc, which creation relies on.
    SetWindowLongPtr(m_helperWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return 0;
}

void Updater::FetchDescription() {
    if (m_descriptionUrls.empty()) {
        return;
    }
    // Stays empty for a single address. Two addresses A and B become "A;B", so the list repeats
    // the main address as its first entry.
    std::u16string alternates;
    if (m_descriptionUrls.size() >= 2) {
        for (const std::u16string& url : m_descriptionUrls) {
            alternates += alternates.empty() ? url : u";" + url;
        }
    }
    m_descriptionCommand.GetWithAlternates(alternates, m_descriptionUrls.front(),
                                           &Updater::OnDescriptionReply, m_helperWindow, false,
                                           CSpareAddress::Instance()->ConfigSpares());
}

// Both sources of callbacks are stopped before the window they post to is destroyed, and the
// window goes before its class, because a class with a living window cannot be unregistered. A
// second call, such as the destructor's, finds the handle null and skips the window part.
void Updater::Stop() {
    m_descriptionCommand.Stop();
    if (!m_packagePath.empty()) {
        CDownloadTaskQueue::Instance()->CancelDownload(m_packagePath);
    }
    m_descriptionText.clear();
    m_downloading = false;
    if (m_helperWindow != nullptr) {
        DestroyWindow(m_helperWindow);
        m_helperWindow = nullptr;
        UnregisterClass(m_helperClassName, GetModuleInstance());
    }
}

// Null for a callback that comes after Stop has destroyed the window, and for a window whose user
// data is not set yet.
Updater* Updater::FromWindow(HWND hwnd) {
    if (hwnd == nullptr || !IsWindow(hwnd)) {
        return nullptr;
    }
    return reinterpret_cast<Updater*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
}

void Updater::PostToHelper(HWND hwnd, UINT message, int32_t wParam, int32_t lParam) {
    // Passing through uint32_t keeps a negative value from filling the upper half of a 64-bit
    // WPARAM: -1 travels as 0xFFFFFFFF, and HelperProc's casts turn it back into -1. A failed post
    // is logged and not repeated, so that step never reaches the listener.
    if (!PostMessage(hwnd, message, static_cast<WPARAM>(static_cast<uint32_t>(wParam)),
                     static_cast<LPARAM>(lParam))) {
        uint32_t error = GetLastError();
        ConsoleLogger::Instance()->LogAt(LOG_ERRO, 83, kSource, u"[UM] post_message failed:%u", error);
        FileLogger::Instance()->LogAt(LOG_ERRO, 84, kSource, u"[UM] post message failed:%u", error);
    }
}

void Updater::OnDescriptionReply(void* helperWindow, const std::string& body, int32_t type, int32_t code) {
    HWND hwnd = static_cast<HWND>(helperWindow);
    Updater* self = FromWindow(hwnd);
    if (self == nullptr) {
        return;
    }
    // Stored before the post, as the message carries just type and code and OnInfo reads the body
    // from here.
    self->m_descriptionText = body;
    PostToHelper(hwnd, WM_UPDATER_INFO, type, code);
}

void Updater::OnDownloadProgressReport(void* helperWindow, int32_t /*caller*/, uint64_t total,
                                       uint64_t complete, uint32_t speed) {
    HWND hwnd = static_cast<HWND>(helperWindow);
    Updater* self = FromWindow(hwnd);
    if (self == nullptr) {
        return;
    }
    ProtoValue process(ProtoValue::Object);
    process[u"total"] = static_cast<int64_t>(total);
    process[u"complete"] = static_cast<int64_t>(complete);
    process[u"speed"] = static_cast<int64_t>(speed);
    // Holds the newest report alone. If two reports come in before the loop runs, the first
    // message delivers the second report's numbers and the second message finds nothing left.
    self->m_progress = ProtoValue(ProtoValue::Object);
    self->m_progress[u"process"] = process;
    PostToHelper(hwnd, WM_UPDATER_PROGRESS, 0, 0);
}

// Type and code fit into the message, so nothing is stored and the Updater is not looked up here.
void Updater::OnDownloadResult(void* helperWindow, int32_t /*caller*/, int32_t type, int32_t code) {
    PostToHelper(static_cast<HWND>(helperWindow), WM_UPDATER_DONE, type, code);
}

LRESULT Updater::HelperProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Updater* self = FromWindow(hwnd);
    const auto type = static_cast<int32_t>(static_cast<uint32_t>(wParam));
    const auto code = static_cast<int32_t>(lParam);
    if (self != nullptr) {
        switch (message) {
            case WM_UPDATER_INFO:
                self->OnInfo(type, code);
                return 0;
            case WM_UPDATER_PROGRESS:
                self->OnProgress();
                return 0;
            case WM_UPDATER_DONE:
                self->OnDone(type, code);
                return 0;
            default:
                break;
        }
    }
    // The messages 2024 to 2031 and WM_TIMER end here with 0 when no case took them, also when the
    // window has no Updater; everything else gets the default handling.
    if ((message >= WM_UPDATER_INFO && message <= kUpdaterLastReserved) || message == WM_TIMER) {
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Type 0 means that a body arrived, and ReadDescription may still turn it into a failure. On
// success the download has been started before the listener hears of the description, yet its
// result cannot overtake this call, because it is posted and waits for the next pass of the loop.
void Updater::OnInfo(int32_t type, int32_t code) {
    m_descriptionCommand.Stop();
    if (type == 0) {
        UpdaterResult result = ReadDescription();
        type = result.type;
        code = result.code;
    }
    m_listener->OnInstallInfo(type, code, m_description.version, m_description.md5);
}

UpdaterResult Updater::ReadDescription() {
    const int64_t now = GetSystemTimeMillis() / 1000;
    const std::u16string scratch = ScratchPath(m_downloadDir, now);
    UpdaterResult result = WriteScratchFile(scratch, m_descriptionText);
    if (result.type == 0) {
        // The bytes the answer check verified, not what the file holds by now.
        m_description =
            ParseInstallDescription(m_descriptionText, DefaultBigServerUrl(m_mode == kModeInternational));
        // The first check that fails decides the code, and the download starts when none does. A
        // package exactly as large as the free space passes: with 100 bytes free, 100 is accepted
        // and 101 refused.
        if (int32_t problem = CheckInstallDescription(m_description); problem != 0) {
            LogEvent(LOG_ERRO, __LINE__, kSource, u"install description refused: %d", problem);
            result = UpdaterResult{kOwnErrorType, problem};
        } else if (!AppSettings::Instance()->config.publisherKey.empty() && !IsMd5Text(m_description.md5)) {
            // Signed bytes that do not name their package vouch only for a size.
            LogEvent(LOG_ERRO, __LINE__, kSource, u"install description refused: no MD5 of its package");
            result = UpdaterResult{kOwnErrorType, kDescriptionSignatureRefused};
        } else if (GetFreeDiskSpace(m_downloadDir) < m_description.size) {
            // The data file is made at full size: refused here, nothing is written at all.
            LogEvent(LOG_ERRO, __LINE__, kSource, u"package of %llu bytes does not fit on the disk of %s",
                     static_cast<unsigned long long>(m_description.size), m_downloadDir);
            result = UpdaterResult{kOwnErrorType, kNoSpaceForPackage};
        } else {
            StartPackageDownload(kFirstSuffix);
        }
    }
    if (result.type != 1) {
        DeleteFileRetry(scratch, 0);  // only a file this attempt made
    }
    return result;
}

void Updater::StartPackageDownload(const std::u16string& suffix) {
    if (!CreateDirByVk(m_downloadDir)) {
        return;
    }
    m_packagePath = PackagePathIn(m_downloadDir);
    m_attemptPath = MakeAttemptPath(m_packagePath, m_description.version, suffix);
    // Set before the queue is asked, because OnDone ignores a result while this is false,
    // including the refusal posted below.
    m_downloading = true;
    // An old package still running from this path would block the final move for ever.
    EndProcessesOfImage(m_packagePath);
    CStatistic* statistic = CStatistic::Instance();
    statistic->Init(m_description.newBigDataUrl, m_description.bigDataUrl);
    statistic->AddCommonBigDataAttribute(u"info_version", m_description.version);

    // The contexts are the window handle and not `this`: a late callback can then find that the
    // window is gone instead of reaching into a destroyed Updater.
    DownloadRequest request;
    request.url = m_description.url;
    request.addresses = CSpareAddress::Instance()->DownloadSpares();
    request.cdnHost = m_description.cdnHost;
    request.fullPath = m_packagePath;
    request.key = m_description.md5;
    request.size = m_description.size;
    request.minSpeed = m_description.cdnMinSpeed;
    request.context = reinterpret_cast<intptr_t>(m_helperWindow);
    request.statistics = m_statsContext;
    request.progress = &Updater::OnDownloadProgressReport;
    request.progressContext = m_helperWindow;
    request.completion = &Updater::OnDownloadResult;
    request.completionContext = m_helperWindow;
    if (!CDownloadTaskQueue::Instance()->StartDownload(std::move(request))) {
        // The queue calls nobody back for a refused task; without a result the
        // attempt would wait for ever.
        PostToHelper(m_helperWindow, WM_UPDATER_DONE, kOwnErrorType, kDownloadRefused);
    }
}

void Updater::OnProgress() {
    // The flag drops progress messages that were still queued when the result was handled.
    if (m_downloading && m_progress.type() == ProtoValue::Object && m_progress.has(u"process")) {
        const ProtoValue& process = m_progress.get(u"process");
        m_listener->OnDownloadProgress(process.get(u"total").integer(), process.get(u"complete").integer(),
                                       static_cast<int32_t>(process.get(u"speed").integer()), 0);
    }
    // This runs after the listener returns, so the listener must not destroy the Updater from
    // within OnDownloadProgress.
    m_progress.clear();
}

void Updater::OnDone(int32_t type, int32_t code) {
    // A second result, or one for a download already stopped, ends here, so the listener gets one
    // final report per attempt.
    if (!m_downloading) {
        return;
    }
    // Comes before the restart below, which asks for the same path again; the queue refuses a file
    // that still has a running task.
    CDownloadTaskQueue::Instance()->CancelDownload(m_packagePath);
    m_downloading = false;
    CStatistic::Instance()->Send();
    if (type == 0) {
        // With this privilege, where the account holds it, the process can open processes of other
        // accounts. It is requested before the listener learns that the package is there.
        EnableDebugPrivilege();
        m_listener->OnDownloadFinished(0, code, u"");
        return;
    }
    // A leftover that holds data stays on disk.
    if (GetFileSize(m_attemptPath) <= 0) {
        DeleteFileRetry(m_attemptPath, 0);
    }
    // System error 5 gets one silent retry. The first failure finds ".tmp" and starts again with
    // ".tmptmp"; the same error then no longer matches kFirstSuffix and is reported to the
    // listener.
    if (type == kErrorTypeSys && code == 5 && ExtensionOf(m_attemptPath) == kFirstSuffix) {
        StartPackageDownload(kRestartSuffix);
        return;
    }
    m_listener->OnDownloadFinished(type, code, u"安装失败");
}
