/*
 * Isolates the caller in steps that each depend on the one before: new namespace, id mapping for a
 * non-root user, then loopback up. The environment variable is set only after all of them
 * succeeded, and child processes that inherit it skip the whole procedure.
 */
#include "tests/support/LoopbackNetwork.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "tests/support/XServer.h"

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // The kernel may refuse the text only when it is written, so flush before looking at the
    // stream's state.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

bool EnterLoopbackOnlyNetwork(std::string* why) {
    const char* already = ::getenv("VK_LOOPBACK_ONLY");
    if (already != nullptr && *already != '\0') {
        return true;
    }
    // Read before unshare: in a new user namespace the ids show as the overflow id until they are
    // mapped.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Root makes the namespace directly; anyone else through a user namespace of
    // their own (which needs a single-threaded caller).
    const int flags = uid == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET;
    if (::unshare(flags) != 0) {
        *why = std::string("unshare: ") + ::strerror(errno);
        return false;
    }
    // setgroups must be denied before an unprivileged process may write gid_map. For uid 1000 the
    // map is "0 1000 1": id 0 inside stands for 1000 outside, for one id.
    if (uid != 0 && !(WriteProcFile("/proc/self/setgroups", "deny") &&
                      WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                      WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
        *why = "cannot map the user into the new namespace";
        return false;
    }
    // Loopback starts out down in a new network namespace.
    if (RunCommand({"ip", "link", "set", "lo", "up"}) != 0) {
        *why = "ip link set lo up failed";
        return false;
    }
    ::setenv("VK_LOOPBACK_ONLY", "1", 1);
    return true;
}
