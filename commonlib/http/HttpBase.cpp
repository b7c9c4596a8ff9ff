/*
 * Turns a request's settings into libcurl options, runs one attempt at a time on a transfer object
 * and names the failure at its end. BeginAttempt counts the attempt, lets Prepare set the options
 * and hands the transfer to the workshop; a derived class handles the end in Done. The state
 * written by Enter gates this: a started request refuses a second Start, and one in RetryWait
 * stays there through stopping and relisting until EndRetryWait. NoteResult collects one code per
 * category, and ClassifyResult later picks the one to report.
 */
#include "commonlib/http/HttpBase.h"

#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/thread/EngineClock.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "platform/System.h"

namespace {
constexpr const char16_t* kSource = u"http\\HttpBase";
constexpr uint32_t kRetryDelayMs = 500;
constexpr const char* kAllowedSchemes = "http,https";
constexpr const char* kHttpsOnly = "https";
constexpr long kConnectTimeoutSeconds = 5;

std::string& ExtraCaBundle() {
    static std::string path;
    return path;
}

// Gives 0 when the result is not an object, the category is absent or its code is not an integer.
// A missing category thus looks like a recorded 0, which is why ClassifyResult asks has() itself
// for http, where 0 is a failure.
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

const char16_t* HttpStateName(HttpState state) {
    switch (state) {
        case HttpState::Idle:
            return u"idle";
        case HttpState::Queued:
            return u"queued";
        case HttpState::RetryWait:
            return u"retry-wait";
        case HttpState::Requesting:
            return u"requesting";
        case HttpState::Receiving:
            return u"receiving";
        case HttpState::Resolving:
            return u"resolving";
        case HttpState::Done:
            return u"done";
        case HttpState::Failed:
            return u"failed";
    }
    return u"?";
}

bool RefusedAtItsUrl(HttpResult result) {
    return result.type == kErrorTypeCurl &&
           (result.code == CURLE_UNSUPPORTED_PROTOCOL || result.code == CURLE_URL_MALFORMAT);
}

void SetHttpExtraCaBundle(const std::string& hostPath) {
    ExtraCaBundle() = hostPath;
}
const std::string& HttpExtraCaBundle() {
    return ExtraCaBundle();
}

CHttpBase::CHttpBase() = default;

// The overrides of a derived class are gone by now, so it must stop its own work in its own
// destructor, as CHttpCommand does.
CHttpBase::~CHttpBase() {
    CHttpBase::Stop();
}

void CHttpBase::Enter(HttpState next) {
    if (next == m_state) {
        return;
    }
    // Trace only, and asked first: with trace output off a change costs a flag's read,
    // not the logger's lock.
    if (platform::DebugOutputEnabled()) {
        TraceLogger::Instance()->Log(LOG_INFO, u"http %u %s -> %s", m_id, HttpStateName(m_state),
                                     HttpStateName(next));
    }
    m_state = next;
}

bool CHttpBase::IsStarted() const {
    return m_state == HttpState::Requesting || m_state == HttpState::Receiving ||
           m_state == HttpState::Resolving;
}

bool CHttpBase::IsStartable() const {
    return !IsStarted() && m_state != HttpState::RetryWait;
}

void CHttpBase::SetListing(uint32_t id, uint64_t addedMs) {
    m_id = id;
    m_addedMs = addedMs;
    // A request waiting to retry keeps RetryWait when it is listed again; queueing it here would
    // cut its delay short.
    if (IsStartable()) {
        Enter(HttpState::Queued);
    }
}

void CHttpBase::EndRetryWait() {
    if (m_state == HttpState::RetryWait) {
        Enter(HttpState::Queued);
    }
}

void CHttpBase::WaitBeforeRetry() {
    m_retryWaitSinceMs = EngineNowMs();
    Enter(HttpState::RetryWait);
}

void CHttpBase::RestartTimeLimit() {
    m_limitSinceMs = EngineNowMs();
}

// The comparison is strict: with a limit of 20000 ms started at 1000, the request is in time at
// 21000 and late at 21001.
bool CHttpBase::IsPastTimeLimit(uint64_t nowMs) const {
    return m_timeoutMs != 0 && m_limitSinceMs && nowMs - *m_limitSinceMs > m_timeoutMs;
}

void CHttpBase::TimeOut() {
    Done(kErrorTypeUser, kUserErrorTimeout);
    StopTimeLimit();
}

void CHttpBase::ForgetManager() {
    m_mgr = nullptr;
    m_workshop = nullptr;
}

void CHttpBase::SetRange(uint64_t start, uint64_t end) {
    m_rangeStart = start;
    m_rangeEnd = end;
}

void CHttpBase::SetPost(uint64_t bodySize) {
    m_method = kHttpMethodPost;
    m_postSize = bodySize;
}

// A second code for the same category replaces the first, while the other categories keep theirs.
void CHttpBase::NoteResult(std::u16string_view category, int32_t code) {
    if (m_result.type() != ProtoValue::Object) {
        m_result = ProtoValue(ProtoValue::Object);
    }
    m_result[std::u16string(category)][u"code"] = ProtoValue(static_cast<int64_t>(code));
}

void CHttpBase::ClearResult() {
    m_result = ProtoValue();
}

CCurlHttp& CHttpBase::NewTransfer(CurlListener* listener, CCurlWorkshop* workshop) {
    DetachTransfer();
    m_workshop = workshop;
    m_curlHttp = CRefPtr<CCurlHttp>(new CCurlHttp(listener, workshop));
    return *m_curlHttp;
}

std::u16string CHttpBase::GetUrl() {
    return m_url;
}

void CHttpBase::SetIP(const std::u16string& address, uint16_t port) {
    m_connectTo.clear();
    if (address.empty()) {
        return;
    }
    // GetUrl is virtual, so a derived class decides which host the address is bound to. For host h
    // and port 443, address A with port 8080 gives h:443:A:8080.
    const std::u16string url = GetUrl();
    LogEvent(LOG_INFO, 60, kSource, u"设置ip%s--%s:%u", url, address, static_cast<unsigned>(port));
    // "HOST:PORT:ADDR:PORT" matches the URL's own host and port only; an empty host or
    // port would match every host a redirect leads to. An IPv6 address needs brackets
    // there, or its colons would read as the field separators.
    bool bare6 = address.front() != u'[' && address.find(u':') != std::u16string::npos;
    const std::u16string target = bare6 ? u"[" + address + u"]" : address;
    m_connectTo.push_back(ToAnsi(
        FormatW(u"%s:%d:%s:%u", GetUrlHost(url), GetUrlPort(url), target, static_cast<unsigned>(port))));
}

bool CHttpBase::IsRetryDelayElapsed() {
    return EngineNowMs() - m_retryWaitSinceMs > kRetryDelayMs;
}

// With the query x=1, a URL ending in /a gains ?x=1, one ending in /a?b=2 gains &x=1, and one
// already ending in ? or & gains x=1 alone. An empty URL has become ? before back() is called on
// it.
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

// Both bounds are inclusive, as in an HTTP Range header: 100 and 0 give 100-, 0 and 499 give
// 0-499, while 0 and 0 give an empty text, for which Prepare sets no range.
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
        // A reset drops the options of an earlier attempt but keeps the handle's open connections,
        // so whatever an attempt needs must be set again below.
        curl_easy_reset(easy);
    } else {
        easy = curl_easy_init();
        transfer->SetEasyHandle(easy);
    }
    transfer->ResetForAttempt();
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
    const char* schemes = m_httpsOnly && HasHttpsScheme(url) ? kHttpsOnly : kAllowedSchemes;
    // An HTTPS-only request whose own URL is plain HTTP still gets both schemes; the narrower list
    // needs an HTTPS URL to begin with.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, schemes);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    // A proxy's CONNECT answer is not the server's: its status and fields never reach the callback.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "HTTP-XQVK-1.0");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its time-outs, since signals act on the whole process
    // and transfers run on a thread of their own.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (!HttpExtraCaBundle().empty()) {
        // The extra file joins the system's certificate folder rather than replacing it.
        curl_easy_setopt(easy, CURLOPT_CAINFO, HttpExtraCaBundle().c_str());
        static const std::string systemFolder = platform::SystemCertificateFolder();
        curl_easy_setopt(easy, CURLOPT_CAPATH, systemFolder.c_str());
    }
    if (m_method == kHttpMethodPost) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (transfer->HasSource()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_postSize));
            transfer->SetBodySize(m_postSize);
        }
    } else {
        std::string range = RangeText();
        if (!range.empty()) {
            curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
        }
    }
    if (!m_headers.empty()) {
        transfer->SetHeaderLines(m_headers);
    }
    if (!m_connectTo.empty()) {
        transfer->SetConnectTo(m_connectTo);
    }
    if (!m_formFields.empty()) {
        transfer->SetForm(m_formFields);
    }
    return true;
}

HttpResult CHttpBase::Start() {
    if (IsStarted()) {
        return {kErrorTypeUser, -1};
    }
    return BeginAttempt();
}

// The count rises before the attempt runs, so it is 1 when the first one fails. Requesting is
// entered before the transfer is handed over, because OnHeaders moves to Receiving only from
// there.
HttpResult CHttpBase::BeginAttempt() {
    ++m_startCount;
    Enter(HttpState::Requesting);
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

// The workshop was given a reference of its own, so dropping this one need not end the transfer
// object; Detach has to come first, while it can still be reached.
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

// The transfer is taken from the workshop before DetachTransfer gives up the pointer needed for
// that. RetryWait, Done and Failed are left as they are, and a manager that reports no removal
// stays remembered.
void CHttpBase::StopAttempt() {
    if (IsStarted()) {
        Enter(HttpState::Idle);
        if (m_curlHttp && m_workshop != nullptr) {
            m_workshop->RemoveHttp(CRefPtr<CCurlBase>(m_curlHttp.get()));
        }
        StopTimeLimit();
    } else if (m_state == HttpState::Queued) {
        Enter(HttpState::Idle);  // it leaves the list below
    }
    DetachTransfer();
    if (m_mgr != nullptr && m_mgr->Remove(this)) {
        m_mgr = nullptr;
    }
}

void CHttpBase::OnAdded() {
    RestartTimeLimit();
}

void CHttpBase::OnRemoved() {}

// Receiving is entered only from Requesting, so late headers cannot wake a stopped or resolving
// request. A status from 300 to 399 also drops the forced address: a later Prepare passes none
// unless SetIP is called again, as CHttpCommand::Prepare does on an address run.
void CHttpBase::OnHeaders(int32_t status, const ProtoValue& /*headers*/) {
    if (m_state == HttpState::Requesting) {
        Enter(HttpState::Receiving);
    }
    if (status >= 300 && status <= 399) {
        m_redirected = true;
        if (!m_connectTo.empty()) {
            m_connectTo.clear();
            LogEvent(LOG_INFO, 200, kSource, u"取消指定ip");
        }
    }
}

void CHttpBase::OnTransferBytes(uint64_t /*count*/) {}

// The order is the rule: a sys or user code outranks the status, and a failing status outranks
// libcurl's code. Status 404 with curl 0 gives (4, 404), 200 with curl 28 gives (5, 28), and 200
// with 0 gives (0, 0). An http entry whose code cannot be read fails as (4, 0).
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
