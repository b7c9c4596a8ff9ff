#pragma once
// What the install flow needs of its window: timers, posts and the close
// (callable from any thread; the message model hands them to the window's
// thread), and the drawing, boxes and showing of the user-interface thread.
// The main window implements it; tests use a recording fake.

#include <cstdint>
#include <string>

#include "platform/Message.h"

enum class InstallBox {
    ConnectionError,   // a failed download: retry or close
    DescriptionError,  // a failed description: always the built-in Chinese texts
    PackageDamaged,    // "download again" or exit
    InstallFailed,     // the package did not install: retry or exit
    NotEnoughSpace,    // the package does not fit on the folder's disk: retry or exit
};

// The built-in Chinese text of the connection-error box, which every
// connection error also logs.
inline constexpr const char16_t* kConnectionErrorText = u"连接超时，请检查网络是否正常";
// The customise panel's text for a disk without room, also the box's.
inline constexpr const char16_t* kNotEnoughSpaceText = u"该磁盘剩余空间不足，请选择其他目录安装";

// What the bar is drawn from: the attempt owns the figures and hands a copy
// over with each redraw.
struct ProgressFigures {
    int64_t total = 0;      // download total, bytes
    int64_t completed = 0;  // download completed, bytes
    int verifyPercent = 0;  // 0-100
    int installTicks = 0;   // 0 to about 450
    bool verificationStarted = false;
};

class IInstallWindow {
public:
    virtual ~IInstallWindow() = default;
    // Any thread.
    virtual void SetTimer(platform::UINT id, platform::UINT elapseMs) = 0;
    virtual void KillTimer(platform::UINT id) = 0;
    virtual bool Post(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) = 0;
    // Closes the window with this result; the program then ends.
    virtual void Close(platform::UINT_PTR result) = 0;
    // User-interface thread only.
    // Draws the bar from these figures and keeps them for its own redraws.
    virtual void RedrawProgress(ProgressFigures figures) = 0;
    // The percentage label shows "installing" (true) or the percentage again.
    virtual void SetInstallingLabel(bool installing) = 0;
    // Runs the box modally; 1 is the confirm button. `codeText` is its code line.
    virtual int RunBox(InstallBox box, const std::u16string& codeText) = 0;
    // Ends the open box with this result.
    virtual void CloseBox(int result) = 0;
    virtual void Show() = 0;
};
