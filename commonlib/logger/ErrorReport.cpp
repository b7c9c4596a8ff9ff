/*
 * Counts incoming error reports and drops their contents; the free function forwards to the
 * process-wide receiver, whose atomic counter needs no lock.
 */
#include "commonlib/logger/ErrorReport.h"

void CErrorReport::ReportError(int32_t /*source*/, int32_t /*type*/, void* /*reporter*/, int32_t /*level*/,
                               int32_t /*code*/, const std::u16string& /*message*/) {
    ++m_received;
}

void ReportError(int32_t source, int32_t type, void* reporter, int32_t level, int32_t code,
                 const std::u16string& message) {
    CErrorReport::Instance()->ReportError(source, type, reporter, level, code, message);
}
