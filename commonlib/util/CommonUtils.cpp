#include "commonlib/util/CommonUtils.h"

#include <algorithm>
#include <climits>

#include "commonlib/util/Encoding.h"
#include "platform/LocalTime.h"

int32_t DecimalToInt(std::u16string_view text) {
    size_t i = 0;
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

std::u16string GetUrlHost(const std::u16string& url) {
    size_t start = url.find(u"://");
    start = start == std::u16string::npos ? 0 : start + 3;
    size_t end = start;
    auto hostChar = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'.' || c == u'-';
    };
    while (end < url.size() && hostChar(url[end])) {
        ++end;
    }
    return url.substr(start, end - start);
}

int GetUrlPort(const std::u16string& url) {
    size_t start = url.find(u"://");
    start = start == std::u16string::npos ? 0 : start + 3;
    size_t colon = url.find(u':', start);
    int port = 0;
    if (colon != std::u16string::npos) {
        for (size_t i = colon + 1; i < url.size() && url[i] >= u'0' && url[i] <= u'9'; ++i) {
            port = port > 100000 ? port : port * 10 + (url[i] - u'0');  // no port is that long; stop growing
        }
    }
    if (port == 0) {
        return IsHttpsUrl(url) ? 443 : 80;
    }
    return port;
}

bool IsHttpsUrl(const std::u16string& url) {
    return url.size() > 5 && url.compare(0, 5, u"https") == 0;
}

void SortHttpsFirst(std::vector<std::u16string>& urls) {
    std::stable_partition(urls.begin(), urls.end(), IsHttpsUrl);
}

bool IsNumericAddress(const std::u16string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; });
}
