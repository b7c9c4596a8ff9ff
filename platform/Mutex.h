#pragma once
// Named mutexes for the single-instance guard. A name is held by the first
// handle created for it until that handle is closed or its process ends (the
// system releases it then, even after a crash). Names are per user: they live
// in the prefix, as lock files under <prefix>/mutex.

#include <cstdint>
#include <string>

namespace platform {

using MutexHandle = intptr_t;  // 0 is no handle

// Creates the named mutex, not owned. When another handle, in this process or
// another, already holds the name, the handle is still returned, holds
// nothing, and the last error is ERROR_ALREADY_EXISTS; otherwise the last
// error is 0. Returns 0 (last error set) when the lock file can be neither
// made nor read, so that nobody can tell whether the name is held.
// An empty name makes an unnamed mutex, which never exists already.
MutexHandle CreateMutex(const std::u16string& name);
// Closes the handle; a handle that held the name releases it.
bool CloseMutex(MutexHandle handle);

}  // namespace platform
