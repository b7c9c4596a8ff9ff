#pragma once
// The receiver of the HTTP command's failed attempts. It would collect error
// records only with a collector address and a pending batch, and nothing in
// the installer gives it either: every report returns at once without effect.
// Any thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "commonlib/util/Singleton.h"

class CErrorReport : public CSingleton<CErrorReport> {
public:
    using CSingleton<CErrorReport>::Instance;

    // Level 1: a retry or a switch to a spare address; level 2: the command gave up.
    void ReportError(int32_t source, int32_t type, void* reporter, int32_t level, int32_t code,
                     const std::u16string& message);

    // How many reports arrived (and were dropped), for tests that follow a command's failures.
    int ReceivedForTesting() const { return m_received.load(); }

private:
    friend class CSingleton<CErrorReport>;
    CErrorReport() = default;
    std::atomic<int> m_received{0};
};

// The error-report service's entry, called by the HTTP command: keeps no
// collector and no batch, so a report has no effect, as the deployed service is configured.
void ReportError(int32_t source, int32_t type, void* reporter, int32_t level, int32_t code,
                 const std::u16string& message);
