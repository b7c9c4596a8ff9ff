#pragma once
// The install description: a small INI text from the configuration server,
// kept for a moment as a UTF-16 scratch file and read with the profile
// functions, then checked before anything is downloaded.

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
// Writes FF FE and the UTF-8 body as UTF-16 little-endian; (1, file error) on failure.
UpdaterResult WriteScratchFile(const std::u16string& path, const std::string& utf8Body);
// Every [Install] key in order, with its default.
InstallDescription ReadInstallDescription(const std::u16string& path,
                                          const std::u16string& defaultBigDataUrl);
// 0, or the kDescription* code of the first problem.
int32_t CheckInstallDescription(const InstallDescription& description);
bool IsMd5Text(const std::u16string& text);
