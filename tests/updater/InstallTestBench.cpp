#include "tests/updater/InstallTestBench.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "Updater/DescriptionSignature.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/Ed25519.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ProxyEnvironment.h"
#include "tests/support/ServeOnThread.h"
#include "tests/support/TestPrefix.h"
#include "tests/telemetry/TelemetryTestSupport.h"

using namespace platform;

// ---- PackageServer ----------------------------------------------------------

PackageServer::PackageServer() : m_server(std::make_unique<httplib::Server>()) {
    auto serve = [this](const std::string& path, const char* type, std::string PackageServer::*field) {
        m_server->Get(path, [this, path, type, field](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            ++m_requests[path];
            if (field == &PackageServer::m_package && m_packageHook) {
                m_packageHook();
            }
            if (field == &PackageServer::m_description) {
                for (const auto& [name, value] : m_descriptionHeaders) {
                    res.set_header(name, value);
                }
            }
            if (field == &PackageServer::m_description && !m_signingKey.empty()) {
                res.set_header(kDescriptionSignatureHeader,
                               Base64Encode(SignEd25519(m_signingKey, m_description).value_or("")));
            }
            res.set_content(this->*field, type);  // answers a Range with 206 by itself
        });
    };
    serve("/desc.txt", "text/plain", &PackageServer::m_description);
    serve("/xqinstaller.exe", "application/octet-stream", &PackageServer::m_package);
    m_server->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(m_mutex);
        ++m_requests["/slow"];
        m_stopped.wait(lock, [this] { return m_stopping; });
        res.status = 503;
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = ServeOnThread(*m_server);
}

PackageServer::~PackageServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    m_server->stop();
    m_thread.join();
}

std::u16string PackageServer::Url(const std::string& path) const {
    const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + path;
    return std::u16string(url.begin(), url.end());
}

void PackageServer::SetDescription(std::string text) {
    std::lock_guard lock(m_mutex);
    m_description = std::move(text);
}

void PackageServer::SetDescriptionHeader(const std::string& name, std::string value) {
    std::lock_guard lock(m_mutex);
    if (value.empty()) {
        m_descriptionHeaders.erase(name);
    } else {
        m_descriptionHeaders[name] = std::move(value);
    }
}

void PackageServer::SignDescriptionWith(std::string privateKey) {
    std::lock_guard lock(m_mutex);
    m_signingKey = std::move(privateKey);
}

void PackageServer::SetPackage(std::string bytes) {
    std::lock_guard lock(m_mutex);
    m_package = std::move(bytes);
}

void PackageServer::OnPackageRequest(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_packageHook = std::move(hook);
}

int PackageServer::Requests(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_requests.find(path);
    return it == m_requests.end() ? 0 : it->second;
}

// ---- RecordingWindow --------------------------------------------------------

RecordingWindow::RecordingWindow() {
    m_hwnd = CreateWindowEx(this, 0, u"", 0, HWND_MESSAGE);
}

RecordingWindow::~RecordingWindow() {
    DestroyWindow(m_hwnd);
}

void RecordingWindow::SetTimer(UINT id, UINT elapseMs) {
    platform::SetTimer(m_hwnd, id, elapseMs / 10, nullptr);
}

void RecordingWindow::KillTimer(UINT id) {
    platform::KillTimer(m_hwnd, id);
}

bool RecordingWindow::Post(UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessage(m_hwnd, message, wParam, lParam);
}

void RecordingWindow::Close(UINT_PTR result) {
    PostMessage(m_hwnd, WM_CLOSE, result, 0);
}

int RecordingWindow::RunBox(InstallBox box, const std::u16string& codeText) {
    boxes.push_back({box, codeText});
    m_boxCloseResult = -1;
    if (whileBoxOpen) {
        whileBoxOpen();
    }
    if (m_boxCloseResult >= 0) {
        return m_boxCloseResult;
    }
    if (boxAnswers.empty()) {
        return 0;
    }
    int answer = boxAnswers.front();
    boxAnswers.pop_front();
    return answer;
}

void RecordingWindow::CloseBox(int result) {
    closedBoxes.push_back(result);
    m_boxCloseResult = result;
}

LRESULT RecordingWindow::HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY || message == WM_NCDESTROY) {
        return 0;  // the flow may be gone by now
    }
    if (message == WM_CLOSE) {
        closeResult = static_cast<int>(wParam);
        return 0;
    }
    if (message == WM_TIMER) {
        if (m_flow != nullptr) {
            m_flow->OnTimer(static_cast<UINT>(wParam));
        }
        return 0;
    }
    posted.push_back(message);
    if (m_flow != nullptr) {
        m_flow->HandleMessage(message, wParam, lParam);
    }
    return 0;
}

// ---- InstallTestLoop --------------------------------------------------------

namespace {

int g_processTicks = 0;
UINT_PTR g_processTimer = 0;

void ProcessTimer(HWND, UINT, UINT_PTR, DWORD) {
    for (CHttpMgr* mgr : {DownloadHttpMgr(), CommandHttpMgr()}) {
        if (mgr == nullptr) {
            continue;
        }
        if (g_processTicks % 2 == 0) {
            mgr->TimeoutCheck();
        }
        mgr->RetryWaitStep();
    }
    ++g_processTicks;
}

}  // namespace

InstallTestLoop::InstallTestLoop() {
    DropProxyEnvironment();
    SetMainThread();
    EXPECT_TRUE(CMainThreadDispatcher::Instance()->Start());
    EXPECT_TRUE(StartCommandHttp());
    EXPECT_TRUE(CDownloadTaskQueue::Instance()->StartEngine());
    EXPECT_TRUE(CDownloadTaskQueue::Instance()->StartDispatcher());
    g_processTicks = 0;
    g_processTimer = SetTimer(nullptr, 0, 500, &ProcessTimer);
}

InstallTestLoop::~InstallTestLoop() {
    KillTimer(nullptr, g_processTimer);
    CDownloadTaskQueue* queue = CDownloadTaskQueue::Instance();
    EXPECT_EQ(queue->TaskCount(), 0u) << "a test left a task running";
    queue->StopDispatcher();
    queue->StopEngine();
    StopCommandHttp();
    RunUntil([] { return false; }, 50);
    CMainThreadDispatcher::Instance()->Shutdown();
}

bool InstallTestLoop::RunUntil(const std::function<bool()>& done, int timeoutMs) {
    return RunMessageLoopUntil(done, timeoutMs);
}

std::vector<std::string> RecordLines(const std::vector<std::string>& bodies) {
    std::vector<std::string> lines;
    for (const std::string& body : bodies) {
        for (std::string& line : DecodeBodies(body, kDefaultStatisticsKey)) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// ---- StayingLauncher --------------------------------------------------------

StayingLauncher::StayingLauncher(TestPrefix& prefix, const std::u16string& folder,
                                 const std::u16string& name) {
    CreateDirByVk(folder);
    const std::u16string exe = folder + u"\\" + name;
    TestPrefix::WriteHostFile(prefix.Host(exe), TestPrefix::ReadHostFile(VK_SAMPLE_LAUNCHER));
    platform::SetFileExecutable(exe);
    TestPrefix::WriteHostFile(prefix.Host(folder + u"\\launcher_stay"), "");
    EXPECT_TRUE(platform::CreateProcess(exe, u"\"" + exe + u"\"", &m_info));
}

StayingLauncher::~StayingLauncher() {
    platform::TerminateProcess(m_info.process, 0);
    platform::WaitForProcess(m_info.process, 5000);
    platform::CloseProcessHandle(m_info.thread);
    platform::CloseProcessHandle(m_info.process);
}

bool StayingLauncher::Running() const {
    return platform::WaitForProcess(m_info.process, 0) == platform::WAIT_TIMEOUT;
}
