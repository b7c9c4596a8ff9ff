#pragma once
// The install description: a small INI text from the configuration server,
// kept for a moment as a UTF-16 scratch file, read with the profile rules from
// the very bytes that were fetched (and checked against their signature), then
// checked before anything is downloaded.

#include <cstdint>
#include <string>

// Type 3 codes of a description that cannot lead to a safe download.
inline constexpr int32_t kOwnErrorType = 3;
inline constexpr int32_t kDescriptionNoPackage = 1101;  // empty, not INI, no "Url"
inline constexpr int32_t kDescriptionBadSize = 1102;    // "Size" missing, 0 or not a number
inline constexpr int32_t kDescriptionBadUrl = 1103;     // the package URL is not http(s)
inline constexpr int32_t kDescriptionBadMd5 = 1104;     // "Md5" neither empty nor 32 hex digits

struct InstallDescription {
    std::u16string url;  // "SSLUrl" when that is not empty, else "Url"
    std::u16string murl;
    std::u16string sizeText;
    uint64_t size = 0;
    std::u16string md5;
    std::u16string version;
    std::u16string cdnHost;
    uint64_t cdnMinSpeed = 0;
    std::u16string bigDataUrl;
    std::u16string newBigDataUrl;
};

// (type, code); (0, 0) is success.
struct UpdaterResult {
    int32_t type = 0;
    int32_t code = 0;
};

// "%s\vkinstall_%d.ini" from the folder and the low 32 bits of `unixTime`.
std::u16string ScratchPath(const std::u16string& folder, int64_t unixTime);
// The text of a fetched body: UTF-8 without an editor's byte-order mark.
std::u16string DescriptionText(const std::string& utf8Body);
// Writes FF FE and the text as UTF-16 little-endian into a file made new, never
// through a link; an entry already at the name (a link stays a link: its target
// is untouched) is removed and the file made once more. (1, file error) on
// failure, and nothing of it is left.
UpdaterResult WriteScratchFile(const std::u16string& path, const std::string& utf8Body);
// Every [Install] key of the body in order, with its default. The body is
// parsed as it was received, never read back from the scratch file.
InstallDescription ParseInstallDescription(const std::string& utf8Body,
                                           const std::u16string& defaultBigDataUrl);
// 0, or the kDescription* code of the first problem.
int32_t CheckInstallDescription(const InstallDescription& description);
bool IsMd5Text(const std::u16string& text);
