#pragma once
// Everything an install-flow test runs against, on the test's own thread: the
// task dispatcher, the command and download transfer threads with their
// managers and the 500 ms timer, the download engine's tick; a loopback server
// for the description and the package (PackageServer.h); a statistics
// collector; and a window that records what the flow asks of it.
// Timers of the window run ten times faster than asked, so the install ticks
// and the retry timer pass quickly; the flow's logic is the same.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Updater/InstallFlow.h"
#include "Updater/InstallWindow.h"
#include "platform/Message.h"
#include "platform/Process.h"
#include "tests/updater/PackageServer.h"

class TestPrefix;

// A message-only window standing in for the main window.
class RecordingWindow : public IInstallWindow, public platform::IWindowProc {
public:
    RecordingWindow();
    ~RecordingWindow() override;
    void Attach(CInstallFlow* flow) { m_flow = flow; }

    void SetTimer(platform::UINT id, platform::UINT elapseMs) override;
    void KillTimer(platform::UINT id) override;
    bool Post(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    void Close(platform::UINT_PTR result) override;
    void RedrawProgress(ProgressFigures figures) override { drawn.push_back(figures); }
    void SetInstallingLabel(bool installing) override { m_installingLabel = installing; }
    int RunBox(InstallBox box, const std::u16string& codeText) override;
    void CloseBox(int result) override;
    void Show() override { ++m_shown; }
    platform::LRESULT HandleMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                    platform::LPARAM lParam) override;

    struct Box {
        InstallBox box;
        std::u16string codeText;
    };
    // What RunBox answers, in order (then 0), and what runs while a box is open.
    std::deque<int> boxAnswers;
    std::function<void()> whileBoxOpen;
    std::vector<Box> boxes;
    std::vector<int> closedBoxes;
    int m_shown = 0;
    bool m_installingLabel = false;
    std::atomic<int> closeResult{-1};
    std::vector<platform::UINT> posted;  // user-interface thread only
    std::vector<ProgressFigures> drawn;  // every redraw's figures, in order

private:
    platform::HWND m_hwnd = nullptr;
    CInstallFlow* m_flow = nullptr;
    int m_boxCloseResult = -1;
};

class InstallTestLoop {
public:
    InstallTestLoop();
    ~InstallTestLoop();
    InstallTestLoop(const InstallTestLoop&) = delete;
    InstallTestLoop& operator=(const InstallTestLoop&) = delete;
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);
};

// A copy of the sample launcher that stays running from `folder` until the
// object goes, so that a failed test leaves nothing behind.
class StayingLauncher {
public:
    StayingLauncher(TestPrefix& prefix, const std::u16string& folder,
                    const std::u16string& name = u"Solvane.exe");
    ~StayingLauncher();
    StayingLauncher(const StayingLauncher&) = delete;
    StayingLauncher& operator=(const StayingLauncher&) = delete;
    bool Running() const;
    platform::ProcessHandle Handle() const { return m_info.process; }

private:
    platform::ProcessInformation m_info;
};

// The record lines of every statistics post a collector received.
std::vector<std::string> RecordLines(const std::vector<std::string>& bodies);
