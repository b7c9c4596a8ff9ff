/*
 * Turns the fetched INI body into install data and decides whether a download may start from it.
 * WriteScratchFile and ParseInstallDescription both decode the body through DescriptionText, so
 * the file on disk and the parsed fields hold the same characters. Parsing does not report errors:
 * a missing key takes its fallback and a bad number stays 0. CheckInstallDescription must
 * therefore run on the result before its URL is used.
 */
#include "Updater/InstallDescription.h"

#include <limits>

#include "commonlib/util/Encoding.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Profile.h"

namespace {

constexpr size_t kValueBuffer = 2048;
constexpr const char16_t* kSection = u"Install";

// Strict decimal: digits only, no sign, no overflow.
bool ParseSize(const std::u16string& text, uint64_t& out) {
    if (text.empty()) {
        return false;
    }
    uint64_t value = 0;
    // The bound is the signed maximum, so an accepted size also fits an int64_t.
    constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
        uint64_t digit = static_cast<uint64_t>(c - u'0');
        // This is value * 10 + digit <= limit, rearranged so that it cannot overflow. The limit
        // ends in 807: with value 922337203685477580 a digit 7 passes, while a digit 8 lowers the
        // right side to 922337203685477579 and is refused.
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    // Written only on success, so after a failure the caller keeps the value it had.
    out = value;
    return true;
}

bool IsHttpUrl(const std::u16string& url) {
    std::u16string lower = ToLower(url);
    for (std::u16string_view scheme : {u"http://", u"https://"}) {
        if (lower.starts_with(scheme) && lower.size() > scheme.size() && lower[scheme.size()] != u'/') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::u16string ScratchPath(const std::u16string& folder, int64_t unixTime) {
    return FormatW(u"%s\\vkinstall_%d.ini", folder, static_cast<int32_t>(static_cast<uint32_t>(unixTime)));
}

std::u16string DescriptionText(const std::string& utf8Body) {
    // An editor may start UTF-8 text with its own mark; the file's UTF-16 mark stays the only one.
    std::string_view body = utf8Body;
    if (body.starts_with("\xEF\xBB\xBF")) {
        body.remove_prefix(3);
    }
    return FromUtf8(body);
}

namespace {

// CreateNew makes the call fail when the name is taken, and WriteScratchFile relies on that error
// to find a leftover.
platform::FileHandle CreateScratch(const std::u16string& path) {
    return platform::CreateFile(path, platform::ACCESS_WRITE, platform::SHARE_READ,
                                platform::Creation::CreateNew, false, false);
}

bool WriteAll(platform::FileHandle file, const std::string& bytes) {
    // A short write counts as a failure even when the call itself succeeded.
    uint32_t written = 0;
    return platform::WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
           written == bytes.size() && platform::FlushFileBuffers(file);
}

}  // namespace

UpdaterResult WriteScratchFile(const std::u16string& path, const std::string& utf8Body) {
    platform::FileHandle file = CreateScratch(path);
    const auto taken = [] {
        const uint32_t error = platform::GetLastError();
        return error == platform::ERROR_FILE_EXISTS || error == platform::ERROR_CANT_RESOLVE_FILENAME;
    };
    // taken() reads the last error, so it has to run straight after the failed create. Any other
    // error skips the delete and is returned below.
    if (file == platform::INVALID_FILE_HANDLE && taken() && platform::DeleteFile(path)) {
        file = CreateScratch(path);  // once: a name taken again at once is someone's race, not a leftover
    }
    if (file == platform::INVALID_FILE_HANDLE) {
        return UpdaterResult{1, static_cast<int32_t>(platform::GetLastError())};
    }
    std::string bytes = "\xFF\xFE";
    const std::u16string text = DescriptionText(utf8Body);
    bytes.reserve(2 + text.size() * 2);
    for (char16_t unit : text) {
        // Low byte first whatever the host's byte order: U+0416 becomes 16 04.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    const bool written = WriteAll(file, bytes);
    // Taken before CloseHandle, which may replace the last error.
    const uint32_t error = written ? 0 : platform::GetLastError();
    const bool closed = platform::CloseHandle(file);
    if (!written || !closed) {
        const uint32_t code = written ? platform::GetLastError() : error;
        platform::DeleteFile(path);
        return UpdaterResult{1, static_cast<int32_t>(code)};
    }
    return UpdaterResult{};
}

InstallDescription ParseInstallDescription(const std::string& utf8Body,
                                           const std::u16string& defaultBigDataUrl) {
    const platform::CProfileFile profile = platform::CProfileFile::FromText(DescriptionText(utf8Body));
    auto read = [&profile](const char16_t* key, const std::u16string& fallback) {
        return profile.GetString(kSection, key, fallback, kValueBuffer);
    };
    InstallDescription d;
    d.url = read(u"Url", u"");
    d.murl = read(u"murl", u"");
    d.sizeText = read(u"Size", u"");
    // The result is ignored because sizeText keeps the original, which CheckInstallDescription
    // parses again.
    ParseSize(d.sizeText, d.size);
    d.md5 = read(u"Md5", u"");
    d.version = read(u"Version", u"");
    d.cdnHost = read(u"ThirdCDNHost", u"");
    ParseSize(read(u"ThirdCDNMinSpeed", u"0"), d.cdnMinSpeed);
    std::u16string sslUrl = read(u"SSLUrl", u"");
    if (!sslUrl.empty()) {
        d.url = sslUrl;
    }
    d.bigDataUrl = read(u"BigDataUrl", defaultBigDataUrl);
    d.newBigDataUrl = read(u"NewBigDataUrl", u"");
    return d;
}

// Empty text is not a digest here; a caller for whom the digest is optional tests for empty first.
bool IsMd5Text(const std::u16string& text) {
    if (text.size() != 32) {
        return false;
    }
    for (char16_t c : text) {
        bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

int32_t CheckInstallDescription(const InstallDescription& d) {
    if (d.url.empty()) {
        return kDescriptionNoPackage;
    }
    if (!IsHttpUrl(d.url)) {
        return kDescriptionBadUrl;
    }
    // A size of 0 is refused because, without an MD5, the size is the only thing the package is
    // later compared with.
    uint64_t size = 0;
    if (!ParseSize(d.sizeText, size) || size == 0) {
        return kDescriptionBadSize;
    }
    if (!d.md5.empty() && !IsMd5Text(d.md5)) {
        return kDescriptionBadMd5;
    }
    return 0;
}
