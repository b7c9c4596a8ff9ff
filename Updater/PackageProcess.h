#pragma once
// The processes of an installation: the package run and waited for within a
// limit, the launcher started, and the processes ended before files are
// replaced (only those whose image is the given file, or lies under the given
// folder). Any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/File.h"

// The package's command line: "<package>" /S "/unpack=<dir>" /launch=off, the
// folder quoted so that its trailing backslashes cannot escape the closing quote.
std::u16string PackageCommandLine(const std::u16string& packagePath, const std::u16string& installDir);
// "<launcher>" -i "<gameId>" -d, then " --tgid <channel>" when the channel is not "0".
std::u16string LauncherCommandLine(const std::u16string& launcherPath, int32_t gameId,
                                   const std::u16string& channelId);

struct PackageRun {
    bool started = false;
    uint32_t startError = 0;  // the system error when it could not start
    bool timedOut = false;    // ended by us after the limit
    bool stopped = false;     // ended by us because `stop` was set
    uint32_t exitCode = 0;
    bool Succeeded() const { return started && !timedOut && !stopped && exitCode == 0; }
};
// Gives the verified package its execute permission, starts it without a shell
// and waits at most `limitMs`; a package still running then, or once `stop` is
// set, is ended. `package` is the handle the package was verified through (see
// OpenPackageToVerify); exactly that file is started, and only while
// `packagePath` still names it (else startError is ERROR_FILE_INVALID).
PackageRun RunPackage(platform::FileHandle package, const std::u16string& packagePath,
                      const std::u16string& installDir, uint32_t limitMs, const std::atomic<bool>& stop);
// The package opened to be verified and then run: read-only, never through a
// link, and with neither write nor delete sharing, so that on Windows no one can
// change, move or replace it until it has started. INVALID_FILE_HANDLE when it
// cannot be opened (last error set).
platform::FileHandle OpenPackageToVerify(const std::u16string& packagePath);
// Test seam: runs after the package was verified, just before it is started.
void SetBeforePackageStartForTesting(std::function<void()> hook);

// Both end each process found once; one that cannot be opened is passed over,
// and all their waits together are bounded.
// Ends every process whose executable is the file `imagePath`; returns how many.
int EndProcessesOfImage(const std::u16string& imagePath);
// Ends the processes running from under `dir`, at most `limit` of them; returns how many.
int EndProcessesInDirectory(const std::u16string& dir, int limit);
