#pragma once
// The three process-wide loggers and their shared line format. A call site
// logs one event to both the file and the trace logger; LogEvent does both.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/Singleton.h"
#include "platform/LocalTime.h"

inline constexpr int LOG_INFO = 0;
inline constexpr int LOG_WARN = 1;
inline constexpr int LOG_ERRO = 2;

struct LogOptions {
    static constexpr uint32_t kTime = 2;
    static constexpr uint32_t kProcess = 4;
    static constexpr uint32_t kThread = 8;
    uint32_t flags = 0xFFFFFFFFu;
    bool appendNewline = true;
};

class BaseLogger {
public:
    BaseLogger();
    virtual ~BaseLogger();
    BaseLogger(const BaseLogger&) = delete;
    BaseLogger& operator=(const BaseLogger&) = delete;

    template <typename... Args>
    void Log(int level, std::u16string_view format, const Args&... args) {
        std::lock_guard lock(m_mutex);
        if (!IsEnabled()) {
            return;  // nothing is formatted for a disabled logger
        }
        WriteLine(level, nullptr, FormatW(format, args...));
    }
    template <typename... Args>
    void LogAt(int level, int line, std::u16string_view sourceFile, std::u16string_view format,
               const Args&... args) {
        std::lock_guard lock(m_mutex);
        if (!IsEnabled()) {
            return;
        }
        std::u16string tag = FormatW(u"[%s:%d]", sourceFile, line);
        if (tag.size() > 2047) {
            tag.resize(2047);
        }
        WriteLine(level, &tag, FormatW(format, args...));
    }
    // The text is written literally, never used as a format.
    virtual void Info(const std::u16string& text);
    virtual void Error(const std::u16string& text);

    void SetOptions(std::unique_ptr<LogOptions> options);
    // Builds one line (without locking) as Log/LogAt would; exposed for tests.
    std::u16string BuildLine(int level, const std::u16string* sourceTag, const std::u16string& message) const;

protected:
    virtual void Output(const std::u16string& line) = 0;
    virtual bool IsEnabled() const = 0;
    bool HasOptions() const { return m_options != nullptr; }

    mutable std::recursive_mutex m_mutex;

private:
    void WriteLine(int level, const std::u16string* sourceTag, const std::u16string& message);

    std::unique_ptr<LogOptions> m_options;
    int m_lockDepth = 0;
};

// Writes the run log: one enciphered record per line, flushed at once.
class FileLogger : public BaseLogger, public CSingleton<FileLogger> {
public:
    using CSingleton<FileLogger>::Instance;
    ~FileLogger() override;
    bool Open(const std::u16string& path);
    void Close();
    // The cipher key (16 ASCII characters); a setting, never logged.
    void SetKey(const std::string& key);

protected:
    void Output(const std::u16string& line) override;
    bool IsEnabled() const override;

private:
    friend class CSingleton<FileLogger>;
    FileLogger();
    FILE* m_file = nullptr;
    uint32_t m_key[4] = {};
};

// The trace goes to a terminal, so a control character (C0 but tab, DEL, C1) of
// the text becomes "\xHH": no outside text can send the terminal a sequence.
// A final CR LF, the line's own end, stays.
std::u16string EscapeControlCharacters(std::u16string_view line);

// Writes the trace output; escapes control characters (the run log keeps them).
class TraceLogger : public BaseLogger, public CSingleton<TraceLogger> {
public:
    using CSingleton<TraceLogger>::Instance;

protected:
    void Output(const std::u16string& line) override;
    bool IsEnabled() const override;

private:
    friend class CSingleton<TraceLogger>;
    TraceLogger() = default;
    bool m_enabled = true;
};

class ConsoleLogger : public BaseLogger, public CSingleton<ConsoleLogger> {
public:
    using CSingleton<ConsoleLogger>::Instance;
    void SetEnabled(bool enabled);

protected:
    void Output(const std::u16string& line) override;
    bool IsEnabled() const override;

private:
    friend class CSingleton<ConsoleLogger>;
    ConsoleLogger() = default;
    bool m_enabled = false;
};

// One event to both loggers: the file logger with its source tag, the trace logger without.
template <typename... Args>
void LogEvent(int level, int line, std::u16string_view sourceFile, std::u16string_view format,
              const Args&... args) {
    FileLogger::Instance()->LogAt(level, line, sourceFile, format, args...);
    TraceLogger::Instance()->Log(level, format, args...);
}

// The run log's path for an executable's folder and a start time:
// <folder>\MiniLog\rira_viroravori<start>.elog, the start formatted "%d%02d%02d_%02d%02d%02d".
std::u16string MakeLogFilePath(const std::u16string& moduleDir, const platform::SystemTime& start);

// The run log's cipher: TEA reduced to 8 cycles over each whole 8-byte block of
// a record; the tail of fewer than 8 bytes stays plain.
void TeaEncipherRecord(unsigned char* data, size_t size, const uint32_t key[4]);
void TeaDecipherRecord(unsigned char* data, size_t size, const uint32_t key[4]);
// Key words from 16 ASCII characters, little-endian; shorter keys are zero-padded.
void TeaKeyFromText(const std::string& text, uint32_t key[4]);
