/*
 * Answers questions about the system, its processes and URLs through the platform layer, and keeps
 * no state of its own between calls, so each system answer is a fresh query. Version lookups go in
 * two stages: the reported version first, then the real one if the report is above 6.1. Searches
 * by executable path filter the list from OtherProcessImages, which leaves out the calling
 * process, while those by executable name walk a snapshot themselves. URL host and port both come
 * from GetUrlAuthority, and the default port and the HTTPS sorting rest on IsHttpsUrl.
 */
#include "commonlib/util/CommonUtils.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <optional>
#include <utility>

#include "commonlib/logger/Logger.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Errors.h"
#include "platform/LocalTime.h"
#include "platform/Network.h"
#include "platform/OsVersion.h"
#include "platform/Registry.h"
#include "platform/System.h"

namespace {

// Decides whether the reported version needs a second look: 6.1 does not pass, 6.2 and 10.0 do.
// Windows may report 6.2 to a program on a later system, so a number above 6.1 is not conclusive.
bool Above61(uint32_t major, uint32_t minor) {
    return major > 6 || (major == 6 && minor > 1);
}

// Versions above 6.1, by the true version: (workstation, server) formats with the service pack.
std::u16string NameFromRealVersion(uint32_t major, uint32_t minor, uint32_t servicePack, bool server) {
    const struct {
        uint32_t major;
        uint32_t minor;
        const char16_t* workstation;
        const char16_t* server;
    } rows[] = {
        {6, 2, u"Microsoft Windows 8 SP%d", u"Microsoft Windows Server 2012 SP%d"},
        {6, 3, u"Microsoft Windows 8.1 SP%d", u"Microsoft Windows Server 2012 R2 SP%d"},
        {10, 0, u"Microsoft Windows 10 SP%d", u"Microsoft Windows Server Technical Preview SP%d"},
    };
    // Both numbers must match a row exactly. The service pack goes through "%d", hence the cast to
    // int: 10.0 with pack 0 on a workstation gives "Microsoft Windows 10 SP0".
    for (const auto& row : rows) {
        if (row.major == major && row.minor == minor) {
            return FormatW(server ? row.server : row.workstation, static_cast<int>(servicePack));
        }
    }
    // Empty means "no row", which GetOSName takes as the signal to fall back on NameFromVersion.
    return {};
}

std::u16string NameFromVersion(const platform::OsVersionInfo& v) {
    const bool workstation = v.productType == platform::VER_NT_WORKSTATION;
    switch (v.major) {
        case 4:
            switch (v.minor) {
                case 0:
                    // Version 4.0 belongs to both NT 4.0 and Windows 95, so the platform field has
                    // to tell them apart.
                    return v.platform == platform::OsPlatform::Win32NT ? u"Microsoft Windows NT 4.0"
                                                                       : u"Microsoft Windows 95";
                case 10:
                    return u"Microsoft Windows 98";
                case 90:
                    return u"Microsoft Windows Me";
                default:
                    return {};
            }
        case 5:
            switch (v.minor) {
                case 0:
                    return u"Microsoft Windows 2000";
                case 1:
                    return u"Microsoft Windows XP";
                case 2:
                    // 5.2 is shared by the 64-bit XP and the 2003 servers. Both the product type
                    // and the processor must agree before it is called XP; everything else under
                    // 5.2 is a server name.
                    if (workstation && v.x64Processor) {
                        return u"Microsoft Windows XP Professional x64 Edition";
                    }
                    return v.serverR2 ? u"Microsoft Windows Server 2003 R2"
                                      : u"Microsoft Windows Server 2003";
                default:
                    return {};
            }
        case 6:
            switch (v.minor) {
                case 0:
                    return workstation ? u"Microsoft Windows Vista" : u"Microsoft Windows Server 2008";
                case 1:
                    return workstation ? u"Microsoft Windows 7" : u"Microsoft Windows Server 2008 R2";
                case 2:
                    return workstation ? u"Microsoft Windows 8" : u"Microsoft Windows Server 2012";
                case 3:
                    return workstation ? u"Microsoft Windows 8.1" : u"Microsoft Windows Server 2012 R2";
                default:
                    return {};
            }
        // Reached by every major number without a case, including 10 when the real version could
        // not be read. A known major with an unknown minor gives empty text instead, so callers
        // see two different "unknown" results.
        default:
            return u"未知操作系统";
    }
}

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
    return ToLower(a) == ToLower(b);
}

}  // namespace

bool GetRealVersion(uint32_t& major, uint32_t& minor, uint32_t& servicePackMajor) {
    platform::OsVersionInfo v;
    // On failure the three outputs are left untouched, so the caller's own initial values remain.
    if (!platform::RtlGetVersion(&v)) {
        return false;
    }
    major = v.major;
    minor = v.minor;
    servicePackMajor = v.servicePackMajor;
    return true;
}

bool IsServerSystem() {
    return !platform::IsWorkstationProduct();
}

std::u16string GetOSName() {
    platform::OsVersionInfo v;
    if (!platform::GetVersionEx(&v)) {
        return {};
    }
    // Has to come before the version tests: on Linux the numbers are the kernel's, and a 6.1
    // kernel would otherwise be looked up in the Windows tables.
    if (v.platform == platform::OsPlatform::Linux) {
        return v.name;
    }
    if (Above61(v.major, v.minor)) {
        uint32_t major = 0;
        uint32_t minor = 0;
        uint32_t servicePack = 0;
        if (GetRealVersion(major, minor, servicePack)) {
            std::u16string name = NameFromRealVersion(major, minor, servicePack, IsServerSystem());
            // A failed real query or a version without a row is not an error here; control drops
            // to the reported numbers below, whose names carry no service pack.
            if (!name.empty()) {
                return name;
            }
        }
    }
    return NameFromVersion(v);
}

namespace {
// (major, minor): the shimmed numbers up to 6.1, the real ones above; 6.6 when even the basic query fails.
std::pair<int, int> OsVersionNumbers() {
    platform::OsVersionInfo v;
    if (!platform::GetVersionEx(&v)) {
        return {6, 6};
    }
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t servicePack = 0;
    // The real query runs only when the gate passes, and if it fails the reported numbers are
    // returned. The major and minor getters each run this whole lookup and keep one half of the
    // pair.
    if (Above61(v.major, v.minor) && GetRealVersion(major, minor, servicePack)) {
        return {static_cast<int>(major), static_cast<int>(minor)};
    }
    return {static_cast<int>(v.major), static_cast<int>(v.minor)};
}
}  // namespace

int GetOSMajorVersion() {
    return OsVersionNumbers().first;
}

int GetOSMinorVersion() {
    return OsVersionNumbers().second;
}

std::u16string GetSpecialFolder(platform::SpecialFolder folder) {
    return platform::GetSpecialFolderPath(folder, true);
}

bool SetRunValue(const std::u16string& name, const std::u16string& command) {
    return platform::RegSetStringValue(kRunKey, name, command);
}

std::u16string GetRunValue(const std::u16string& name) {
    std::u16string value;
    if (!platform::RegGetStringValue(kRunKey, name, &value)) {
        return {};
    }
    // The length limit applies to the raw text, before trimming, so leading blanks count towards
    // the 256 characters.
    if (value.size() > 256) {
        value.resize(256);
    }
    // Trimming must precede the search for the last space; otherwise a trailing blank would be
    // found and the argument kept. Example: "C:\My App\a.exe" --auto, with its quotes, loses
    // --auto at the last space, then StripQuotes leaves C:\My App\a.exe.
    value = Trim(value);
    size_t space = value.find_last_of(u' ');
    if (space != std::u16string::npos) {
        value.resize(space);  // drops the argument, such as " --auto"
    }
    return StripQuotes(value);
}

uint32_t RunProgram(const std::u16string& application, const std::u16string& commandLine,
                    platform::ProcessInformation* info) {
    platform::ProcessInformation pi;
    if (!platform::CreateProcess(application, commandLine, &pi)) {
        // Read straight after the failed call, before another system call can replace the error
        // code.
        return platform::GetLastError();
    }
    // Both handles are closed before the structure is copied out, so the child runs on by itself
    // and the caller must neither wait on nor close the handles it finds in `info`.
    platform::CloseProcessHandle(pi.process);
    platform::CloseProcessHandle(pi.thread);
    if (info != nullptr) {
        *info = pi;
    }
    return 0;
}

int CountProcesses(const std::u16string& exeName) {
    if (exeName.empty()) {
        return 0;
    }
    auto snapshot = platform::CreateProcessSnapshot();
    int count = 0;
    for (size_t i = 1; i < snapshot.size(); ++i) {  // entry 0 is the idle process
        // Case matters in this comparison, unlike in KillProcessesByName, and the calling process
        // is counted if its name matches.
        if (snapshot[i].exeFile == exeName) {
            ++count;
        }
    }
    return count;
}

namespace {
// The Windows path of every other process's executable that can be read, by id.
std::vector<std::pair<uint32_t, std::u16string>> OtherProcessImages() {
    std::vector<std::pair<uint32_t, std::u16string>> images;
    const uint32_t self = platform::GetCurrentProcessId();
    auto snapshot = platform::CreateProcessSnapshot();
    for (size_t i = 1; i < snapshot.size(); ++i) {
        const uint32_t pid = snapshot[i].processId;
        if (pid == self) {
            continue;
        }
        std::u16string image = platform::GetProcessImageFileName(pid);
        // A process whose path cannot be read is dropped, so the searches built on this list can
        // miss running processes; an empty result does not prove that there are none.
        if (!image.empty()) {
            images.emplace_back(pid, std::move(image));
        }
    }
    return images;
}
}  // namespace

std::vector<uint32_t> FindProcessesInDirectory(const std::u16string& directory) {
    std::vector<uint32_t> found;
    for (const auto& [pid, image] : OtherProcessImages()) {
        if (platform::PathIsInside(image, directory)) {
            found.push_back(pid);
        }
    }
    return found;
}

uint32_t FindProcessInDirectory(const std::u16string& directory) {
    const std::vector<uint32_t> found = FindProcessesInDirectory(directory);
    return found.empty() ? 0 : found.front();
}

std::vector<uint32_t> FindProcessesOfImage(const std::u16string& imagePath) {
    std::vector<uint32_t> found;
    for (const auto& [pid, image] : OtherProcessImages()) {
        if (platform::SamePath(image, imagePath)) {
            found.push_back(pid);
        }
    }
    return found;
}

bool EnableDebugPrivilege() {
    return true;
}

int KillProcessesByName(const std::u16string& exeName) {
    auto snapshot = platform::CreateProcessSnapshot();
    int count = 0;
    for (size_t i = 1; i < snapshot.size(); ++i) {
        if (!SameNoCase(snapshot[i].exeFile, exeName)) {
            continue;
        }
        // Counted before the process is opened, so the result includes matches that could not be
        // opened and says nothing about how many ended.
        ++count;
        platform::ProcessHandle process =
            platform::OpenProcess(platform::PROCESS_TERMINATE, snapshot[i].processId);
        if (process == 0) {
            LogEvent(LOG_ERRO, 676, u"util\\CommonUtils", u"OpenProcess Error!");
            continue;
        }
        platform::TerminateProcess(process, 0);
        platform::CloseProcessHandle(process);
    }
    return count;
}

std::string GetLocalIPv4() {
    std::vector<platform::AdapterAddresses> adapters;
    if (!platform::GetAdaptersAddresses(&adapters)) {
        return {};
    }
    // The adapters' own addresses first; loopback only when there is nothing else.
    for (bool loopback : {false, true}) {
        for (const auto& a : adapters) {
            const bool isLoopback = a.ifType == platform::IF_TYPE_SOFTWARE_LOOPBACK;
            // The "up" requirement holds in the first pass only; in the second, a loopback adapter
            // is accepted whatever its state. Adapters without an IPv4 address are passed over in
            // both.
            if (isLoopback == loopback && (a.operStatusUp || loopback) && !a.ipv4.empty()) {
                return a.ipv4.front();
            }
        }
    }
    return {};
}

uint64_t GetFreeDiskSpace(const std::u16string& path) {
    // Two characters are needed for the drive: "D:\data" is cut to "D:" and queried as "D:\". A
    // result of 0 can mean a failed query as well as a full disk.
    if (path.size() < 2) {
        return 0;
    }
    uint64_t freeBytes = 0;
    if (!platform::GetDiskFreeSpace(path.substr(0, 2) + u"\\", &freeBytes, nullptr)) {
        return 0;
    }
    return freeBytes;
}

int32_t DecimalToInt(std::u16string_view text) {
    size_t i = 0;
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // The cap is one above INT32_MAX so that -2147483648 can still be formed by negation;
        // without a minus sign the last line lowers it to 2147483647. Capping at each digit also
        // keeps the 64-bit value from overflowing, however long the number is.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) {
            value = static_cast<int64_t>(INT32_MAX) + 1;  // saturate; keep reading the digits
        }
    }
    if (negative) {
        return static_cast<int32_t>(-value);
    }
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

std::u16string FormatSize(uint64_t bytes, bool spaced) {
    static const char16_t* const kSpaced[] = {u"%.0f B", u"%.2f KB", u"%.2f MB", u"%.2f GB", u"%.2f TB"};
    static const char16_t* const kCompact[] = {u"%.0fB", u"%.2fKB", u"%.2fMB", u"%.2fGB", u"%.2fTB"};
    const char16_t* const* formats = spaced ? kSpaced : kCompact;
    if (bytes < 1000) {
        return FormatW(formats[0], static_cast<double>(bytes));
    }
    // The first unit whose divisor times 1000 exceeds the count; TB is the last.
    int unit = 1;
    double divisor = 1024.0;
    // The switch comes at 1000 units, not 1024, which keeps the number short: 1000 bytes give 0.98
    // KB, and 1024000 bytes are no longer below 1024 * 1000, so they become 0.98 MB. The limit on
    // `unit` keeps the index inside the five formats.
    while (unit < 4 && !(divisor * 1000.0 > static_cast<double>(bytes))) {
        ++unit;
        divisor *= 1024.0;
    }
    std::u16string text = FormatW(formats[unit], static_cast<double>(bytes) / divisor);
    if (text.size() > 259) {
        text.resize(259);
    }
    return text;
}

std::u16string FormatTime(int64_t unixTime) {
    platform::SystemTime t;
    if (!platform::UnixTimeToLocalTime(unixTime, &t)) {
        return {};
    }
    return FormatW(u"%d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

UrlAuthority GetUrlAuthority(const std::u16string& url) {
    std::u16string_view rest(url);
    if (size_t scheme = rest.find(u"://"); scheme != std::u16string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    // Cutting at the path, query or fragment first keeps an "@" or ":" further along from being
    // taken for user information or a port.
    std::u16string_view authority = rest.substr(0, rest.find_first_of(u"/?#"));
    if (size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    // A colon inside IPv6 brackets is the address's own.
    size_t hostEnd = authority.find(authority.starts_with(u'[') ? u']' : u':');
    if (authority.starts_with(u'[') && hostEnd != std::u16string_view::npos) {
        ++hostEnd;
    }
    UrlAuthority result;
    result.host = std::u16string(authority.substr(0, hostEnd));
    // Also covers the case where no delimiter was found: npos is larger than any size, and the
    // host is then the whole authority.
    if (hostEnd >= authority.size() || authority[hostEnd] != u':') {
        return result;
    }
    std::u16string_view digits = authority.substr(hostEnd + 1);
    // Five digits at most keep the sum below within an int. A malformed port leaves the host
    // filled in and the port at 0.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
        return result;
    }
    int port = 0;
    for (char16_t c : digits) {
        port = port * 10 + (c - u'0');
    }
    result.port = port <= 65535 ? port : 0;
    return result;
}

std::u16string GetUrlHost(const std::u16string& url) {
    return GetUrlAuthority(url).host;
}

int GetUrlPort(const std::u16string& url) {
    // 0 stands for "none given or not valid", so a URL with port 0 or 70000 gets the scheme's
    // default as well.
    if (int port = GetUrlAuthority(url).port; port != 0) {
        return port;
    }
    return IsHttpsUrl(url) ? 443 : 80;
}

bool IsHttpsUrl(const std::u16string& url) {
    return url.size() > 5 && url.compare(0, 5, u"https") == 0;
}

bool HasHttpsScheme(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    // The length test must come first, because std::equal reads eight characters from `url`
    // without knowing its end. The cast keeps std::tolower off negative values, which it does not
    // accept.
    return url.size() >= kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

void SortHttpsFirst(std::vector<std::u16string>& urls) {
    std::stable_partition(urls.begin(), urls.end(), IsHttpsUrl);
}

bool IsIpAddressText(std::u16string_view text) {
    auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    // A colon selects the IPv6 test, which goes by characters, length and number of colons: "::1"
    // passes, while "10:80" has one colon too few.
    if (text.find(u':') != std::u16string_view::npos) {
        auto isV6 = [&](char16_t c) {
            return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' ||
                   c == u'.';
        };
        return text.size() >= 2 && text.size() <= 45 && std::all_of(text.begin(), text.end(), isV6) &&
               std::count(text.begin(), text.end(), u':') >= 2;
    }
    int parts = 0;
    size_t start = 0;
    while (true) {
        size_t dot = text.find(u'.', start);
        std::u16string_view part = text.substr(start, dot == std::u16string_view::npos ? dot : dot - start);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit) ||
            (part.size() > 1 && part.front() == u'0')) {
            return false;
        }
        int value = 0;
        for (char16_t c : part) {
            value = value * 10 + (c - u'0');
        }
        if (value > 255) {
            return false;
        }
        ++parts;
        // The last part has no dot after it, and only here is the count checked: "1.2.3" ends with
        // three parts and is refused.
        if (dot == std::u16string_view::npos) {
            return parts == 4;
        }
        start = dot + 1;
    }
}

bool IsNumericAddress(const std::u16string& text) {
    // Neither parts nor ranges are checked, so "1.2" passes here but not in IsIpAddressText.
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; });
}
