#include "commonlib/http/HttpBase.h"

#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/util/Encoding.h"
#include "platform/System.h"

namespace {
constexpr const char16_t* kSource = u"http\\HttpBase";
constexpr uint32_t kRetryDelayMs = 500;
constexpr const char* kAllowedSchemes = "http,https";

std::string& ExtraCaBundle() {
    static std::string path;
    return path;
}

int32_t CategoryCode(const ProtoValue& result, std::u16string_view name) {
    if (result.type() != ProtoValue::Object || !result.has(name)) {
        return 0;
    }
    const ProtoValue& category = result.get(name);
    if (category.type() != ProtoValue::Object || !category.has(u"code") ||
        category.get(u"code").type() != ProtoValue::Integer) {
        return 0;
    }
    return static_cast<int32_t>(category.get(u"code").integer());
}
}  // namespace

void SetHttpExtraCaBundle(const std::string& hostPath) {
    ExtraCaBundle() = hostPath;
}
const std::string& HttpExtraCaBundle() {
    return ExtraCaBundle();
}

CHttpBase::CHttpBase() = default;

CHttpBase::~CHttpBase() {
    CHttpBase::Stop();
}

std::u16string CHttpBase::GetUrl() {
    return m_url;
}

void CHttpBase::SetIP(const std::u16string& address, uint16_t port) {
    m_connectTo.clear();
    if (address.empty()) {
        return;
    }
    LogEvent(LOG_INFO, 60, kSource, u"设置ip%s--%s:%u", GetUrl(), address, static_cast<unsigned>(port));
    m_connectTo.push_back(ToAnsi(FormatW(u"::%s:%u", address, static_cast<unsigned>(port))));
}

bool CHttpBase::IsRetryDelayElapsed() {
    return platform::GetTickCount() - m_retryWaitTick > kRetryDelayMs;
}

std::u16string CHttpBase::FullUrl() {
    std::u16string url = GetUrl();
    if (m_query.empty()) {
        return url;
    }
    if (url.find(u'?') == std::u16string::npos) {
        url += u'?';
    }
    if (url.back() != u'?' && url.back() != u'&') {
        url += u'&';
    }
    return url + m_query;
}

std::string CHttpBase::RangeText() const {
    if (m_rangeStart > 0 && m_rangeEnd == 0) {
        return FormatA("%llu-", static_cast<unsigned long long>(m_rangeStart));
    }
    if (m_rangeEnd > m_rangeStart) {
        return FormatA("%llu-%llu", static_cast<unsigned long long>(m_rangeStart),
                       static_cast<unsigned long long>(m_rangeEnd));
    }
    return {};
}

bool CHttpBase::Prepare() {
    CCurlHttp* transfer = m_curlHttp.get();
    if (transfer == nullptr) {
        return false;
    }
    CURL* easy = transfer->EasyHandle();
    if (easy != nullptr) {
        curl_easy_reset(easy);
    } else {
        easy = curl_easy_init();
        transfer->SetEasyHandle(easy);
    }
    transfer->m_bodySize = 0;
    transfer->m_bodySent = 0;
    transfer->m_status = CCurlHttp::kNoStatus;
    transfer->m_headers.clear();
    if (easy == nullptr) {
        return true;  // the workshop drops a transfer without a handle; see CHttpMgr
    }
    std::string url = ToAnsi(FullUrl());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CCurlHttp::HeaderFunction);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CCurlHttp::WriteFunction);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CCurlHttp::ReadFunction);
    curl_easy_setopt(easy, CURLOPT_READDATA, transfer);
    // Every transfer and every redirect it follows speaks HTTP(S) only: a server's
    // Location must never make the installer send bytes over another protocol.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedSchemes);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedSchemes);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "HTTP-XQVK-1.0");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_connectTimeout));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (!HttpExtraCaBundle().empty()) {
        // The extra file joins the system's certificate folder rather than replacing it.
        curl_easy_setopt(easy, CURLOPT_CAINFO, HttpExtraCaBundle().c_str());
        static const std::string systemFolder = platform::SystemCertificateFolder();
        curl_easy_setopt(easy, CURLOPT_CAPATH, systemFolder.c_str());
    }
    if (m_method == kHttpMethodPost) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (transfer->m_source) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_postSize));
            transfer->m_bodySize = m_postSize;
        }
    } else {
        std::string range = RangeText();
        if (!range.empty()) {
            curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
        }
    }
    if (!m_headers.empty()) {
        for (const auto& line : m_headers) {
            transfer->m_headerList = curl_slist_append(transfer->m_headerList, line.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->m_headerList);
    }
    if (!m_connectTo.empty()) {
        for (const auto& entry : m_connectTo) {
            transfer->m_connectToList = curl_slist_append(transfer->m_connectToList, entry.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer->m_connectToList);
    }
    if (!m_formFields.empty()) {
        transfer->m_form = curl_mime_init(easy);
        for (const auto& [name, value] : m_formFields) {
            curl_mimepart* part = curl_mime_addpart(transfer->m_form);
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.data(), value.size());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer->m_form);
    }
    return true;
}

HttpResult CHttpBase::Start() {
    if (m_started) {
        return {kErrorTypeUser, -1};
    }
    ++m_startCount;
    m_started = true;
    Prepare();
    return AddToWorkshop();
}

HttpResult CHttpBase::AddToWorkshop() {
    if (m_curlHttp && m_workshop != nullptr && !m_workshop->AddHttp(CRefPtr<CCurlBase>(m_curlHttp.get()))) {
        // No transfer thread to run it: fail as a transfer that could not be added does.
        return {kErrorTypeCurl, CURLE_FAILED_INIT};
    }
    return {};
}

void CHttpBase::DetachTransfer() {
    if (m_curlHttp) {
        m_curlHttp->Detach();
        m_curlHttp.reset();
    }
}

bool CHttpBase::Stop() {
    m_headers.clear();
    m_formFields.clear();
    StopAttempt();
    return true;
}

void CHttpBase::StopAttempt() {
    if (m_started) {
        m_started = false;
        if (m_curlHttp && m_workshop != nullptr) {
            m_workshop->RemoveHttp(CRefPtr<CCurlBase>(m_curlHttp.get()));
        }
        m_startTick = 0;
    }
    DetachTransfer();
    if (m_mgr != nullptr && m_mgr->Remove(this)) {
        m_mgr = nullptr;
    }
}

void CHttpBase::OnAdded() {
    m_startTick = platform::GetTickCount();
}

void CHttpBase::OnRemoved() {}

void CHttpBase::OnHeaders(int32_t status, const ProtoValue& /*headers*/) {
    if (status >= 300 && status <= 399) {
        m_redirected = true;
        if (!m_connectTo.empty()) {
            m_connectTo.clear();
            LogEvent(LOG_INFO, 200, kSource, u"取消指定ip");
        }
    }
}

void CHttpBase::OnTransferBytes(uint64_t /*count*/) {}

HttpResult CHttpBase::ClassifyResult() const {
    if (int32_t code = CategoryCode(m_result, u"sys"); code != 0) {
        return {kErrorTypeSys, code};
    }
    if (int32_t code = CategoryCode(m_result, u"user"); code != 0) {
        return {kErrorTypeUser, code};
    }
    if (m_result.type() == ProtoValue::Object && m_result.has(u"http")) {
        int32_t code = CategoryCode(m_result, u"http");
        if (code < 100 || code >= 400) {
            return {kErrorTypeHttp, code};
        }
    }
    if (int32_t code = CategoryCode(m_result, u"curl"); code != 0) {
        return {kErrorTypeCurl, code};
    }
    return {};
}
