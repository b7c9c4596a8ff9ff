/*
 * Formats log lines and writes them to the run log file, the trace output or the console. The base
 * class takes the lock, asks the concrete logger whether it is enabled, builds the line from the
 * option flags and hands it to the virtual Output. The file logger stores each line as a
 * length-prefixed enciphered record, the trace logger escapes control characters, and the console
 * logger writes plain UTF-8. A logger without options stays silent, as does the file logger until
 * Open succeeds. The cipher comes last, with its inverse for reading records back.
 */
#include "commonlib/logger/Logger.h"

#include <string>

#include "platform/File.h"
#include "platform/LocalTime.h"
#include "platform/System.h"

namespace {

// Null for an unknown level; BuildLine then leaves the level tag out.
const char16_t* LevelName(int level) {
    switch (level) {
        case LOG_INFO:
            return u"INFO";
        case LOG_WARN:
            return u"WARN";
        case LOG_ERRO:
            return u"ERRO";
        default:
            return nullptr;
    }
}

// Tags are formatted into 64-unit buffers in the original: at most 63 characters.
std::u16string Capped(std::u16string text) {
    if (text.size() > 63) {
        text.resize(63);
    }
    return text;
}

uint32_t LoadLe(const unsigned char* p) {
    // The casts come before the shifts because an unsigned char is promoted to int, where a top
    // byte of 0x80 or more shifted by 24 would not fit. Bytes 01 02 03 04 give 0x04030201.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreLe(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kCycles = 8;

}  // namespace

BaseLogger::BaseLogger() : m_options(std::make_unique<LogOptions>()) {}
BaseLogger::~BaseLogger() = default;

void BaseLogger::Info(const std::u16string& text) {
    std::lock_guard lock(m_mutex);
    if (IsEnabled()) {
        WriteLine(LOG_INFO, nullptr, text);
    }
}

void BaseLogger::Error(const std::u16string& text) {
    std::lock_guard lock(m_mutex);
    if (IsEnabled()) {
        WriteLine(LOG_ERRO, nullptr, text);
    }
}

void BaseLogger::SetOptions(std::unique_ptr<LogOptions> options) {
    std::lock_guard lock(m_mutex);
    m_options = std::move(options);
}

std::u16string BaseLogger::BuildLine(int level, const std::u16string* sourceTag,
                                     const std::u16string& message) const {
    const LogOptions defaults;
    // A logger without options writes nothing, but BuildLine can also be called directly and then
    // falls back to the defaults: all tags and the line end.
    const LogOptions& options = m_options ? *m_options : defaults;
    std::u16string line;
    if (const char16_t* name = LevelName(level)) {
        line += Capped(FormatW(u"[%4s]", name));
    }
    if ((options.flags & LogOptions::kTime) != 0) {
        const platform::SystemTime now = platform::GetLocalTime();
        // A four-digit year gives 21 characters. A stamp of more than 31 is left out together with
        // the tick count, since both are added as one piece.
        std::u16string stamp = FormatW(u"[%d-%02d-%02d %02d:%02d:%02d]", now.year, now.month, now.day,
                                       now.hour, now.minute, now.second);
        if (stamp.size() <= 31) {  // the time text has a buffer of its own, 32 units
            line += Capped(stamp + FormatW(u"[tick:%u]", platform::GetTickCount()));
        }
    }
    if ((options.flags & LogOptions::kProcess) != 0) {
        line += Capped(FormatW(u"[pid:%d]", static_cast<int>(platform::GetCurrentProcessId())));
    }
    if ((options.flags & LogOptions::kThread) != 0) {
        line += Capped(FormatW(u"[tid:%d]", static_cast<int>(platform::GetCurrentThreadId())));
    }
    if (sourceTag != nullptr) {
        line += *sourceTag;
    }
    line += message;
    if (options.appendNewline) {
        line += u"\r\n";
    }
    return line;
}

// Called with the mutex held: the options and the state that Output uses are read here without
// further locking.
void BaseLogger::WriteLine(int level, const std::u16string* sourceTag, const std::u16string& message) {
    ++m_lockDepth;
    Output(BuildLine(level, sourceTag, message));
    --m_lockDepth;
}

FileLogger::FileLogger() {
    TeaKeyFromText(kDefaultLogKey, m_key);
}

FileLogger::~FileLogger() {
    Close();
}

bool FileLogger::Open(const std::u16string& path) {
    std::lock_guard lock(m_mutex);
    // The earlier file is closed first, so a failed open leaves the logger disabled instead of
    // writing on to the old file. Mode "wb" empties a file that already exists at the path.
    if (m_file != nullptr) {
        std::fflush(m_file);
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_file = platform::OpenStdioFile(path, "wb");
    return m_file != nullptr;
}

void FileLogger::Close() {
    std::lock_guard lock(m_mutex);
    if (m_file != nullptr) {
        std::fflush(m_file);
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void FileLogger::SetKey(const std::string& key) {
    std::lock_guard lock(m_mutex);
    // Applies to the records written from here on. Those already in the file keep the earlier key,
    // so set it before the first line if one key is to read the whole file.
    TeaKeyFromText(key, m_key);
}

bool FileLogger::IsEnabled() const {
    return HasOptions() && m_file != nullptr;
}

void FileLogger::Output(const std::u16string& line) {
    if (!IsEnabled()) {
        return;
    }
    std::string bytes = ToUtf8(line);
    // The cipher works in place and keeps the size, so the count written ahead of the record is
    // that of the UTF-8 bytes, not of the characters. A 20-byte line is stored as 14 00 00 00,
    // then 16 enciphered bytes and 4 plain ones.
    TeaEncipherRecord(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), m_key);
    unsigned char count[4];
    StoreLe(count, static_cast<uint32_t>(bytes.size()));
    std::fwrite(count, 1, sizeof(count), m_file);
    std::fwrite(bytes.data(), 1, bytes.size(), m_file);
    // Without this, the latest lines would still sit in the stdio buffer, and be lost, if the
    // process ended abruptly.
    std::fflush(m_file);
}

bool TraceLogger::IsEnabled() const {
    // Asked before a line is formatted: with trace output off, nothing is.
    return HasOptions() && m_enabled && platform::DebugOutputEnabled();
}

std::u16string EscapeControlCharacters(std::u16string_view line) {
    // Only the final pair is kept. Line breaks inside the text are escaped, so "a\nb\r\n" becomes
    // "a\x0Ab\r\n" and stays one line.
    const bool ownEnd = line.ends_with(u"\r\n");
    if (ownEnd) {
        line.remove_suffix(2);
    }
    std::u16string escaped;
    escaped.reserve(line.size() + 2);
    for (char16_t c : line) {
        if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F)) {
            escaped += FormatW(u"\\x%02X", static_cast<unsigned>(c));
        } else {
            escaped.push_back(c);
        }
    }
    if (ownEnd) {
        escaped += u"\r\n";
    }
    return escaped;
}

void TraceLogger::Output(const std::u16string& line) {
    if (IsEnabled()) {
        platform::OutputDebugString(EscapeControlCharacters(line));
    }
}

void ConsoleLogger::SetEnabled(bool enabled) {
    std::lock_guard lock(m_mutex);
    m_enabled = enabled;
}

bool ConsoleLogger::IsEnabled() const {
    return HasOptions() && m_enabled;
}

void ConsoleLogger::Output(const std::u16string& line) {
    if (IsEnabled()) {
        std::string bytes = ToUtf8(line);
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    }
}

std::u16string MakeLogFilePath(const std::u16string& moduleDir, const platform::SystemTime& start) {
    // Zero padding keeps the fields after the year at a fixed width, so the names sort by start
    // time: 9 hours, 5 minutes and 7 seconds give 090507.
    const std::u16string stamp = FormatW(u"%d%02d%02d_%02d%02d%02d", start.year, start.month, start.day,
                                         start.hour, start.minute, start.second);
    return FormatW(u"%s\\rira_viroravori%s.elog", moduleDir + u"\\MiniLog", stamp);
}

void TeaKeyFromText(const std::string& text, uint32_t key[4]) {
    unsigned char raw[16] = {};
    // Characters past the sixteenth are ignored and missing ones stay zero: "ABCD" gives the key
    // words 0x44434241, 0, 0, 0.
    for (size_t i = 0; i < 16 && i < text.size(); ++i) {
        raw[i] = static_cast<unsigned char>(text[i]);
    }
    for (size_t i = 0; i < 4; ++i) {
        key[i] = LoadLe(raw + 4 * i);
    }
}

void TeaEncipherRecord(unsigned char* data, size_t size, const uint32_t key[4]) {
    // The bound is written as a sum because size - 8 would wrap around for a record shorter than 8
    // bytes, which has to pass through unchanged.
    for (size_t off = 0; off + 8 <= size; off += 8) {
        uint32_t y = LoadLe(data + off);
        uint32_t z = LoadLe(data + off + 4);
        uint32_t sum = 0;
        for (int i = 0; i < kCycles; ++i) {
            sum += kDelta;
            y += ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
            // Uses the y changed just above, so the two steps cannot be swapped; deciphering
            // undoes z first for the same reason.
            z += ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
        }
        StoreLe(data + off, y);
        StoreLe(data + off + 4, z);
    }
}

void TeaDecipherRecord(unsigned char* data, size_t size, const uint32_t key[4]) {
    for (size_t off = 0; off + 8 <= size; off += 8) {
        uint32_t y = LoadLe(data + off);
        uint32_t z = LoadLe(data + off + 4);
        // The sum as it stands after the last enciphering cycle: 0x9E3779B9 * 8 modulo 2^32 is
        // 0xF1BBCDC8. Each cycle below takes one delta off after use, mirroring the addition
        // before use.
        uint32_t sum = kDelta * kCycles;
        for (int i = 0; i < kCycles; ++i) {
            z -= ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
            y -= ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
            sum -= kDelta;
        }
        StoreLe(data + off, y);
        StoreLe(data + off + 4, z);
    }
}
