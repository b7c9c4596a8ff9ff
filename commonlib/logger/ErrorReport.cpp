#include "commonlib/logger/ErrorReport.h"

#include "commonlib/http/HttpCommand.h"

void CErrorReport::ReportError(int32_t /*source*/, int32_t /*type*/, void* /*reporter*/, int32_t /*level*/,
                               int32_t /*code*/, const std::u16string& /*message*/) {
    ++m_received;
}

// The HTTP command's entry point of the error-report service.
void ReportError(int32_t source, int32_t type, void* reporter, int32_t level, int32_t code,
                 const std::u16string& message) {
    CErrorReport::Instance()->ReportError(source, type, reporter, level, code, message);
}
