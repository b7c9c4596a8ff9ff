// Named mutexes are the system's: a second CreateMutex of a held name gets a
// handle to the same object and ERROR_ALREADY_EXISTS, and the system releases
// the name when the last handle goes, a crashed process's included.
#include "platform/Mutex.h"

#include "platform/win32/WinApi.h"

namespace platform {

MutexHandle CreateMutex(const std::u16string& name) {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.empty() ? nullptr : win32::Wide(name));
    if (mutex == nullptr) {
        return 0;
    }
    // The last error is ERROR_ALREADY_EXISTS or, for a new name, success.
    const DWORD error = ::GetLastError();
    ::SetLastError(error == ERROR_ALREADY_EXISTS ? error : ERROR_SUCCESS);
    return reinterpret_cast<MutexHandle>(mutex);
}

bool CloseMutex(MutexHandle handle) {
    return handle != 0 && ::CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0;
}

}  // namespace platform
