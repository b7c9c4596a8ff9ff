/*
 * Parses spare-address regions and picks one of them by a DNS answer. The looked-up address serves
 * as a marker: it is compared with the region markers, and the matching region's address list
 * becomes the download spares.
 */
#include "commonlib/http/SpareAddress.h"

#include "commonlib/logger/Logger.h"
#include "commonlib/util/Encoding.h"

// Matches the whole marker exactly, and the first match wins. The pointer refers into this
// object's region list, so it must not outlive a change to that list.
const std::u16string* CSpareAddress::RegionOf(const std::u16string& marker) const {
    for (const SpareRegion& region : m_values.regions) {
        if (region.marker == marker) {
            return &region.addresses;
        }
    }
    return nullptr;
}

// Splits at the first equals sign, so "a = x;y" gives "a" and "x;y", while "a=b=c" gives "a" and
// "b=c". On failure the region is left untouched.
bool ParseSpareRegion(const std::u16string& text, SpareRegion& region) {
    size_t equals = text.find(u'=');
    if (equals == std::u16string::npos) {
        return false;
    }
    std::u16string marker = Trim(text.substr(0, equals));
    std::u16string addresses = Trim(text.substr(equals + 1));
    if (marker.empty() || addresses.empty()) {
        return false;
    }
    region.marker = std::move(marker);
    region.addresses = std::move(addresses);
    return true;
}

void OnSpareDNSResult(int32_t code, void* requestId, const std::string& domain,
                      const std::string& addressList) {
    const auto id = reinterpret_cast<uintptr_t>(requestId);
    if (code != 0 || addressList.empty()) {
        LogEvent(LOG_INFO, __LINE__, u"MainApp",
                 u"dns_result_callback OnSpareDNSResult 失败 code:%d, domain:%s ,id:0x%x", code, domain, id);
        return;
    }
    LogEvent(LOG_INFO, __LINE__, u"MainApp",
             u"dns_result_callback OnSpareDNSResult 解析成功 code:%d, domain:%s, ip_list:%s, id:0x%x", code,
             domain, addressList, id);
    std::vector<std::u16string> addresses = SplitList(FromUtf8(addressList), false);
    // Only a single address can be a marker; with none or several, or without a matching region,
    // the current spares stay.
    if (addresses.size() != 1) {
        return;
    }
    CSpareAddress* record = CSpareAddress::Instance();
    if (const std::u16string* region = record->RegionOf(addresses.front())) {
        record->SetDownloadSpares(*region);
        LogEvent(LOG_INFO, __LINE__, u"MainApp", u"解析ip列表为:%s", *region);
    }
}
