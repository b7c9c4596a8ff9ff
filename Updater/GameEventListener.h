#pragma once
// What the install controller reports to: the main window implements it. The
// slot order is fixed; the reserved operations are never called.

#include <cstdint>
#include <string>

class IGameEventListener {
public:
    virtual ~IGameEventListener() = default;
    virtual void OnReserved1(uint32_t, uint32_t, uint32_t, uint32_t) {}
    virtual void OnReserved2(uint32_t, uint32_t, uint32_t) {}
    virtual void OnDownloadProgress(int64_t total, int64_t completed, int32_t speed, int32_t reserved) = 0;
    virtual void OnDownloadFinished(int32_t type, int32_t code, const std::u16string& message) = 0;
    virtual void OnReserved3(uint32_t, uint32_t, uint32_t) {}
    virtual void OnReserved4(uint32_t) {}
    virtual void OnReserved5(uint32_t, uint32_t, uint32_t) {}
    virtual void OnReserved6(uint32_t, uint32_t) {}
    virtual void OnReserved7(uint32_t, uint32_t) {}
    virtual void OnRestartDownload(uint32_t, uint32_t) {}
    virtual void OnInstallInfo(int32_t type, int32_t code, const std::u16string& version,
                               const std::u16string& md5) = 0;
};
