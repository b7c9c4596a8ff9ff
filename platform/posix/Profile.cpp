/*
 * Reads and changes INI-style settings files through the Windows profile calls and the
 * CProfileFile class. Bytes are decoded to lines of UTF-16, searched by section and key, and for a
 * write encoded again in the form they were read in. The free functions read the file anew on each
 * call and share one mutex, while CProfileFile keeps the lines from a single read and answers from
 * those.
 */
#include "platform/Profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/HostFile.h"
#include "platform/PathSpace.h"
#include "platform/common/NameCompare.h"
#include "platform/common/ProfileLines.h"

namespace platform {

namespace {

using profile::IsSpace;
using profile::KeyValue;
using profile::Lookup;
using profile::SectionName;
using profile::Trim;

// Not recursive. CProfileFile::Read and Load do not take it, so they can be called while it is
// held.
std::mutex g_profileMutex;

// Carries the encoding along with the lines, so that Encode can write a UTF-16 file back with the
// same byte order.
struct ProfileText {
    bool utf16 = false;
    bool bigEndian = false;  // of a UTF-16 file
    std::vector<std::u16string> lines;
};

// The UTF-16 units after a byte-order mark; an odd last byte is dropped.
std::u16string Utf16FromBytes(const std::string& bytes, bool bigEndian) {
    // Needs at least the two bytes of the mark, which Decode has checked. Seven bytes give (7 - 2)
    // / 2 = 2 units.
    std::u16string all((bytes.size() - 2) / 2, u'\0');
    // Offset of the high byte within a pair. For FF FE 41 00, little-endian, the low byte 41 is at
    // index 2 and the high byte 00 at index 3, which gives the letter A.
    const int high = bigEndian ? 0 : 1;
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i + (1 - high)]) |
                                       (static_cast<unsigned char>(bytes[2 + 2 * i + high]) << 8));
    }
    return all;
}

ProfileText Decode(const std::string& bytes) {
    ProfileText text;
    std::u16string all;
    const auto mark = [&](unsigned char a, unsigned char b) {
        return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == a &&
               static_cast<unsigned char>(bytes[1]) == b;
    };
    if (mark(0xFF, 0xFE) || mark(0xFE, 0xFF)) {
        text.utf16 = true;
        text.bigEndian = mark(0xFE, 0xFF);
        all = Utf16FromBytes(bytes, text.bigEndian);
    } else {
        std::string_view view(bytes);
        // The UTF-8 mark is dropped only when the ANSI code page is UTF-8; under another code page
        // the three bytes are decoded as ordinary text.
        if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF" && GetAnsiCodePage() == "UTF-8") {
            view.remove_prefix(3);
        }
        all = AnsiToUtf16(view);
    }
    text.lines = profile::SplitLines(all);
    return text;
}

// A refused file gives no lines, so the caller has to look at the refusal to tell it from an empty
// file.
ProfileText LoadHost(const std::string& hostPath, uint64_t maxBytes, FileRefusal* refusal) {
    RegularFileBytes file = ReadRegularHostFile(hostPath, maxBytes);
    *refusal = file.refusal;
    return file.refusal == FileRefusal::None ? Decode(file.bytes) : ProfileText{};
}

ProfileText Load(const std::u16string& path) {
    auto host = ToHostPath(path);
    if (!host) {
        return {};
    }
    FileRefusal refusal;
    return LoadHost(*host, CProfileFile::kNoLimit, &refusal);
}

std::string Encode(const ProfileText& text) {
    std::u16string all;
    for (const auto& line : text.lines) {
        all += line;
        // Each line gets CR LF, the last one too, whatever line ends the file had before.
        all += u"\r\n";
    }
    if (!text.utf16) {
        return Utf16ToAnsi(all);
    }
    // Neither mark contains a zero byte, so building the string from a literal keeps both bytes.
    std::string bytes = text.bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    bytes.reserve(2 + all.size() * 2);
    for (char16_t c : all) {
        const char low = static_cast<char>(c & 0xFF);
        const char high = static_cast<char>(c >> 8);
        bytes.push_back(text.bigEndian ? high : low);
        bytes.push_back(text.bigEndian ? low : high);
    }
    return bytes;
}

}  // namespace

std::u16string GetPrivateProfileString(const std::u16string& section, const std::u16string& key,
                                       const std::u16string& defaultValue, size_t bufferSize,
                                       const std::u16string& path) {
    std::lock_guard lock(g_profileMutex);
    return CProfileFile::Read(path).GetString(section, key, defaultValue, bufferSize);
}

int GetPrivateProfileInt(const std::u16string& section, const std::u16string& key, int defaultValue,
                         const std::u16string& path) {
    std::lock_guard lock(g_profileMutex);
    return CProfileFile::Read(path).GetInt(section, key, defaultValue);
}

// Loads the whole file, changes or adds one line and replaces the file. Other lines keep their
// text and order.
bool WritePrivateProfileString(const std::u16string& section, const std::u16string& key,
                               const std::u16string& value, const std::u16string& path) {
    auto host = ToHostPath(path);
    if (!host) {
        return false;
    }
    std::lock_guard lock(g_profileMutex);
    // Read, change and replace under one lock, so that a writer in another process loses no key.
    HostFileWriteLock fileLock(*host);
    if (fileLock.Error() != ERROR_SUCCESS) {
        SetLastError(fileLock.Error());
        return false;
    }
    ProfileText text = Load(path);
    std::u16string entry = key + u"=" + value;
    // Stays empty if the section isn't found. Otherwise it moves past the heading and each line
    // that isn't blank, so a new key goes in before the blank lines that separate sections. Adding
    // y=2 to [a] in "[a]", "x=1", "", "[b]" inserts it at index 2.
    std::optional<size_t> sectionEnd;  // index after the section's last line
    bool inSection = false;
    for (size_t i = 0; i < text.lines.size(); ++i) {
        if (auto name = SectionName(text.lines[i])) {
            // The next heading ends the search, so a second section of the same name further down
            // is not looked at.
            if (inSection) {
                break;
            }
            inSection = SameNameIgnoringCase(*name, section);
            if (inSection) {
                sectionEnd = i + 1;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (auto kv = KeyValue(text.lines[i]); kv && SameNameIgnoringCase(kv->first, key)) {
            // Replaces the whole line, so the key takes the caller's spelling and any spaces
            // around the equals sign go.
            text.lines[i] = entry;
            return ReplaceHostFileAtomically(*host, Encode(text), 0666);
        }
        if (!Trim(text.lines[i]).empty()) {
            sectionEnd = i + 1;
        }
    }
    if (sectionEnd) {
        text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), entry);
    } else {
        // The section doesn't exist yet, or the file is empty: heading and key go at the end.
        text.lines.push_back(u"[" + section + u"]");
        text.lines.push_back(entry);
    }
    return ReplaceHostFileAtomically(*host, Encode(text), 0666);
}

// A path that can't be converted gives an object without lines, on which each lookup yields the
// default.
CProfileFile CProfileFile::Read(const std::u16string& path, uint64_t maxBytes) {
    auto host = ToHostPath(path);
    return host ? ReadHost(*host, maxBytes) : CProfileFile{};
}

CProfileFile CProfileFile::ReadHost(const std::string& hostPath, uint64_t maxBytes) {
    CProfileFile file;
    file.m_lines = LoadHost(hostPath, maxBytes, &file.m_refusal).lines;
    return file;
}

std::u16string CProfileFile::GetString(const std::u16string& section, const std::u16string& key,
                                       const std::u16string& defaultValue, size_t bufferSize) const {
    // The size counts a terminating zero, as on Windows. Zero is handled first because bufferSize
    // - 1 below would wrap to a huge number.
    if (bufferSize == 0) {
        return {};
    }
    std::u16string value;
    if (auto found = Lookup(m_lines, section, key)) {
        value = std::move(*found);
    } else {
        value = defaultValue;
        while (!value.empty() && IsSpace(value.back())) {
            value.pop_back();  // Windows trims a default's trailing blanks
        }
    }
    // A size of 4 cuts "abcdef" to "abc", leaving room for the terminator.
    if (value.size() > bufferSize - 1) {
        value.resize(bufferSize - 1);
    }
    return value;
}

int CProfileFile::GetInt(const std::u16string& section, const std::u16string& key, int defaultValue) const {
    const std::optional<std::u16string> found = Lookup(m_lines, section, key);
    if (!found) {
        return defaultValue;
    }
    // The default stands in only for a missing key; a key that is present goes through LeadingInt
    // whatever its text.
    return profile::LeadingInt(*found);
}

}  // namespace platform
