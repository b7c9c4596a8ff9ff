#pragma once
// The base of the foundation's exceptions: a code, a message and where it was raised.

#include <cstdint>
#include <string>

class IException {
public:
    IException() = default;
    IException(int32_t errorCode, std::u16string errorMessage)
        : code(errorCode), message(std::move(errorMessage)) {}
    virtual ~IException() = default;
    IException(const IException&) = default;
    IException& operator=(const IException&) = default;

    // "[Exception]%s(%d): code:%d errMsg:%s" with source file, line, code and message.
    virtual void Format(std::u16string& out) const;
    virtual bool OnReport(const std::u16string& description);
    // Logs the description literally (level 2, both loggers), then calls OnReport.
    virtual bool Report();

    // The file name is narrow text in the ANSI code page.
    void SetSource(const char* file, int32_t line);

    int32_t code = 0;
    std::u16string message;
    std::u16string sourceFile;
    int32_t sourceLine = 0;
};

// Raised by CFileEx; always located at "core\FileEx" line 28.
class CFileExException : public IException {
public:
    CFileExException() { SetSource("core\\FileEx", 28); }
    CFileExException(int32_t errorCode, std::u16string errorMessage)
        : IException(errorCode, std::move(errorMessage)) {
        SetSource("core\\FileEx", 28);
    }
};
