#pragma once
// The installer's outer frame: the entry routine, the start-up and shutdown of
// its services, and the 500 ms process timer.

#include <cstdint>
#include <string>

#include "platform/Message.h"

class CMainDlg;
struct AppSettings;

// What the process timer drives in an HTTP manager: the time-out check on every
// second tick, the release of requests whose retry wait is over on every tick.
class IProcessTimerClient {
public:
    virtual ~IProcessTimerClient() = default;
    virtual void CheckTimeouts() = 0;
    virtual void ReleaseRetryWaits() = 0;
};

namespace MainApp {

// Brings the services up in order (user-interface thread). Returns true.
bool Init(CMainDlg* mainWindow, AppSettings& settings);
// Takes them down in order (user-interface thread). Returns true.
bool Shutdown(AppSettings& settings);

// The callback of the 500 ms thread timer. On an even tick count the download
// manager and then the command manager check their time-outs; on every tick both
// release their retry waits, in the same order; then the count goes up.
void ProcessTimer(platform::HWND hwnd, platform::UINT message, platform::UINT_PTR id,
                  platform::DWORD tickCount);
// The managers the process timer drives; either may be null (not running).
void SetProcessTimerClients(IProcessTimerClient* downloadManager, IProcessTimerClient* commandManager);

int32_t ProcessTimerTicks();
// The thread timer's id while the network side runs, else 0.
platform::UINT_PTR ProcessTimerId();
bool DispatcherStarted();
bool NetworkStarted();

}  // namespace MainApp

inline constexpr platform::UINT kProcessTimerPeriodMs = 500;

// "xqvk_install_20170309", with "_intl" appended for an international build.
std::u16string SingleInstanceMutexName(bool international);

// The entry routine: options, build strings, single-instance guard, services,
// the message loop, and shutdown. Returns the exit code. SIGINT and SIGTERM end
// the loop as a closed main window does, so shutdown still runs in order.
int InstallerMain(platform::HINSTANCE instance, int argc, const char16_t* const* argv);
