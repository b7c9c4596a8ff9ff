/*
 * Turns an exception's fields into one line of text, logs it and passes it to a hook. Report
 * reaches Format and OnReport through virtual calls, so a derived class can change either and keep
 * the logging.
 */
#include "commonlib/core/ExceptionImpl.h"

#include "commonlib/logger/Logger.h"
#include "commonlib/util/Encoding.h"

void IException::Format(std::u16string& out) const {
    out = FormatW(u"[Exception]%s(%d): code:%d errMsg:%s", sourceFile, sourceLine, code, message);
}

bool IException::OnReport(const std::u16string& /*description*/) {
    return true;
}

bool IException::Report() {
    std::u16string description;
    Format(description);
    // Passed as an argument, not as the format: the description may hold '%'.
    LogEvent(LOG_ERRO, 23, u"core\\ExceptionImpl", u"%s", description);
    // The hook's result is not used; Report returns true either way.
    OnReport(description);
    return true;
}

void IException::SetSource(const char* file, int32_t line) {
    sourceFile = file != nullptr ? FromAnsi(file) : std::u16string();
    sourceLine = line;
}
