/*
 * Runs GET and POST commands through a list of fallbacks and posts one outcome to the caller's
 * callback. Get, GetWithAlternates and Post store the targets and call Issue, which begins a run,
 * and Reissue lists the command with the manager for each attempt. Start builds the transfer, and
 * Done judges its end and asks DecideAfter whether to retry, take the next URL or address, look
 * the name up afresh or finish. The front of m_urls is the current target; once that list is
 * empty, the front of m_ips is, reached under the name in m_domainUrl.
 */
#include "commonlib/http/HttpCommand.h"

#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

#include "commonlib/core/ProtoValueStream.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/DNSThread.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/ErrorReport.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"

namespace {

constexpr const char16_t* kSource = u"http\\HttpCommand";
constexpr uint32_t kCommandTimeoutMs = 20000;
constexpr uint32_t kSinkCapacity = 65535;
constexpr int32_t kErrorSource = 9003;
constexpr int32_t kCurlPeerVerificationFailed = 60;  // CURLE_PEER_FAILED_VERIFICATION in this libcurl

// User-interface thread only: the serials of the commands not yet deleted.
std::set<uint64_t>& LiveCommands() {
    static std::set<uint64_t> serials;
    return serials;
}
// Raised before use and not reused, so a new command at a deleted one's memory address cannot
// receive the old one's callback.
uint64_t g_lastSerial = 0;

// A command's outcome, delivered in a later pass of the message loop to a caller
// that may have deleted the command (and itself) meanwhile: then nothing runs.
class CallbackTask : public MainThreadTaskBase {
public:
    CallbackTask(uint64_t serial, HttpCommandCallback callback, void* userData, std::string body,
                 int32_t type, int32_t code)
        : m_serial(serial),
          m_callback(callback),
          m_userData(userData),
          m_body(std::move(body)),
          m_type(type),
          m_code(code) {}
    // The command's life stands in for that of m_userData, which cannot be checked: a caller must
    // delete the command no later than what m_userData points to. The outcome is held in copies,
    // so the callback may delete the command.
    void Run() override {
        if (LiveCommands().count(m_serial) != 0) {
            m_callback(m_userData, m_body, m_type, m_code);
        }
    }

private:
    uint64_t m_serial;
    HttpCommandCallback m_callback;
    void* m_userData;
    std::string m_body;
    int32_t m_type;
    int32_t m_code;
};

bool IsRedirectStatus(int32_t status) {
    return status >= 300 && status <= 399;
}

void Report(bool enabled, int32_t type, int32_t level, int32_t code, const std::u16string& message) {
    if (enabled) {
        ReportError(kErrorSource, type, nullptr, level, code, message);
    }
}

}  // namespace

CHttpCommand::CHttpCommand() : m_serial(++g_lastSerial) {
    LiveCommands().insert(m_serial);
    SetTimeout(kCommandTimeoutMs);
}

// Erasing the serial turns callbacks already posted into no-ops. The look-up has to end here,
// because the base destructor knows nothing of it.
CHttpCommand::~CHttpCommand() {
    LiveCommands().erase(m_serial);
    StopLookup();
    CHttpCommand::Stop();
}

void CHttpCommand::StopLookup() {
    if (m_dnsThread) {
        m_dnsThread->DestroyThread(100);
        m_dnsThread.reset();
    }
}

// On an address run this is still the URL with its host name, while Prepare sends the connection
// to m_ips.front(). The request and the certificate check therefore keep using the name.
std::u16string CHttpCommand::GetUrl() {
    if (!m_urls.empty()) {
        return m_urls.front();
    }
    if (!m_ips.empty()) {
        return m_domainUrl;
    }
    return {};
}

bool CHttpCommand::Prepare() {
    if (m_urls.empty() && !m_domainUrl.empty() && !m_ips.empty()) {
        LogEvent(LOG_INFO, 90, kSource, u"CHttpCommand setip %s %s", GetUrl(), m_ips.front());
        SetIP(m_ips.front(), static_cast<uint16_t>(GetUrlPort(m_domainUrl)));
    }
    return CHttpBase::Prepare();
}

// Each attempt gets a new transfer, sink and source, so a retry does not append to an earlier
// body, and a post is sent again from its first byte. The source goes in before BeginAttempt, as
// Prepare sets the length only when it finds one.
HttpResult CHttpCommand::Start() {
    if (IsStarted()) {
        return {};
    }
    CCurlHttp& transfer = NewTransfer(CommandHttpMgr(), CommandWorkshop());
    transfer.SetSink(std::make_unique<OBufferStream>(kSinkCapacity));
    transfer.SetKeepHeaderFields(m_answerCheck != nullptr);  // else only the status is read
    transfer.SetBodyLimit(m_answerLimit);
    if (IsPost() && !m_body.empty()) {
        transfer.SetSource(std::make_unique<IBufferStream>(m_body));
    }
    m_answerHeaders = ProtoValue();
    return BeginAttempt();
}

bool CHttpCommand::Stop() {
    StopLookup();
    return CHttpBase::Stop();
}

// Used between attempts in place of Stop, which would also clear the header lines and form fields
// the next attempt must send.
void CHttpCommand::StopForRetry() {
    StopLookup();
    StopAttempt();
}

// Handles one header block at a time, so a 302 followed by a 200 leaves status 200 and the second
// block's fields, and the time limit counts from the latest block.
void CHttpCommand::OnHeaders(int32_t status, const ProtoValue& headers) {
    CHttpBase::OnHeaders(status, headers);
    RestartTimeLimit();
    NoteResult(u"http", status);
    m_answerHeaders = headers;
}

HttpResult CHttpCommand::CheckAnswer(const std::string& body, const std::string& answerUrl) const {
    return m_answerCheck != nullptr ? m_answerCheck(body, m_answerHeaders, answerUrl) : HttpResult{};
}

// Puts the URL in front of those already listed. One of two characters or fewer is ignored, yet
// the call succeeds if the list already holds another.
bool CHttpCommand::TakeUrl(const std::u16string& url) {
    if (IsStarted()) {
        return false;
    }
    if (url.size() > 2) {
        m_urls.push_front(url);
    }
    return !m_urls.empty();
}

bool CHttpCommand::Get(const std::u16string& url, HttpCommandCallback callback, void* userData,
                       bool reportErrors) {
    if (!TakeUrl(url)) {
        return false;
    }
    m_callback = callback;
    m_userData = userData;
    m_reportErrors = reportErrors;
    Issue();
    return true;
}

// With url a and alternatives b, a, c, the list becomes b, c and Get then puts a in front;
// skipping url here keeps it from being listed twice. Empty alternatives leave the present list
// alone.
bool CHttpCommand::GetWithAlternates(const std::u16string& alternatives, const std::u16string& url,
                                     HttpCommandCallback callback, void* userData, bool reportErrors,
                                     const std::u16string& spares) {
    if (IsStarted()) {
        return false;
    }
    if (!alternatives.empty()) {
        m_urls.clear();
        for (auto& part : SplitList(alternatives, false)) {
            if (part != url && part.size() > 2) {
                m_urls.push_back(std::move(part));
            }
        }
    }
    if (!spares.empty()) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        std::vector<std::u16string> parts = SplitList(spares, true);
        // Draws up to three spares; erasing each one picked prevents drawing the same entry again,
        // and the emptiness test keeps the remainder from dividing by zero.
        for (int picked = 0; picked < 3 && !parts.empty(); ++picked) {
            size_t index = static_cast<size_t>(std::rand()) % parts.size();
            m_ips.push_back(parts[index]);
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(index));
        }
    }
    return Get(url, callback, userData, reportErrors);
}

bool CHttpCommand::Post(const std::string& body, const std::u16string& url, HttpCommandCallback callback,
                        void* userData) {
    if (!TakeUrl(url)) {
        return false;
    }
    m_body = body;
    SetPost(body.size());
    m_reportErrors = false;
    m_callback = callback;
    m_userData = userData;
    Issue();
    return true;
}

// Begins a run. The domain URL is read after the sort, so it is the URL tried first. The look-up
// flag is reset only here, which allows one fresh look-up per run.
void CHttpCommand::Issue() {
    std::vector<std::u16string> urls(m_urls.begin(), m_urls.end());
    SortHttpsFirst(urls);
    m_urls.assign(urls.begin(), urls.end());
    m_domainUrl = GetUrl();
    m_dnsTried = false;
    m_ipMode = false;
    ClearConnectTo();  // a forced address belongs to the run that set it
    const std::u16string host = GetUrlHost(m_domainUrl);
    if (!host.empty() && (IsNumericAddress(host) || host.front() == u'[')) {
        // A literal address has no name to look up. With m_domainUrl empty, DecideAfter sees named
        // as false and chooses neither spare addresses nor a look-up.
        m_domainUrl.clear();
    }
    Reissue();
}

void CHttpCommand::Reissue() {
    ClearResult();
    CHttpMgr* commandMgr = CommandHttpMgr();
    if (Manager() != nullptr && Manager() != commandMgr) {
        Manager()->Remove(this);
        Stop();
        return;
    }
    SetManager(commandMgr);
    if (commandMgr != nullptr) {
        commandMgr->Add(this);
    }
}

void CHttpCommand::PostCallback(const std::string& body, int32_t type, int32_t code) {
    if (m_callback != nullptr) {
        PostMainThreadTask(CRefPtr<MainThreadTaskBase>(
            new CallbackTask(m_serial, m_callback, m_userData, body, type, code)));
    }
}

// Works out what the attempt came to and what follows. A curl result, 0 included, is classified
// again with the codes noted so far: (5, 0) after status 404 becomes (4, 404), and after status
// 200 it becomes (0, 0). A time-out arrives as (3, 3002) and keeps its code.
void CHttpCommand::Done(int32_t type, int32_t code) {
    if (Transfer() == nullptr) {
        LogEvent(LOG_ERRO, 300, kSource, u"m_curlHttp is Null et:%d ec:%d", type, code);
        return;
    }
    // A time-out comes while the transfer thread may still be writing: copy under its lock.
    CCurlHttp::Received received = Transfer()->CopyReceived();
    std::u16string ip = FromAnsi(received.serverAddress);
    if (type == kErrorTypeCurl) {
        NoteResult(u"curl", code);
        // ClassifyResult ranks sys and user above curl, so a sink failure noted under either is
        // reported rather than libcurl's own code.
        if (received.sinkErrorCode != 0 || received.sinkErrorKind != 0) {
            NoteResult(FromUtf8(ErrorCategoryName(received.sinkErrorKind)), received.sinkErrorCode);
        }
        HttpResult classified = ClassifyResult();
        type = classified.type;
        code = classified.code;
        if (type == kErrorTypeCurl && code == kCurlPeerVerificationFailed) {
            LogEvent(LOG_INFO, 320, kSource, u"ssl 验证失败:%s", GetUrl());
        }
    }
    std::string body = std::move(received.body);
    std::u16string url = GetUrl();
    // A time-out does not count as nothing sent, so a send-once command that times out is not
    // tried again.
    m_nothingSent = type == kErrorTypeCurl && received.nothingSent;
    bool refused = false;
    if (received.overLimit) {
        // The transfer ended itself (a write error); the reason is the size.
        type = kErrorTypeUser;
        code = kUserErrorAnswerTooLarge;
        refused = true;
        body.clear();
    } else if (type == 0 && IsRedirectStatus(received.finalStatus)) {
        // libcurl stopped at a redirect it could not follow (no Location): no answer came.
        LogEvent(LOG_ERRO, __LINE__, kSource, u"a redirect without a place to go: %d url:%s",
                 received.finalStatus, url);
        type = kErrorTypeHttp;
        code = received.finalStatus;
        body.clear();
    }
    if (type == 0) {
        const HttpResult verdict = CheckAnswer(body, received.answerUrl);
        refused = verdict.type != 0;
        if (refused) {
            body.clear();  // a refused answer never reaches the caller
        }
        type = verdict.type;
        code = verdict.code;
    }
    const HttpResult result{type, code};
    if (RefusedAtItsUrl(result)) {
        // A refused scheme (a redirect off HTTP, or off HTTPS for an HTTPS-only command), a
        // reply that is no HTTP or a Location libcurl cannot take: refused again at this URL,
        // so only the next one is asked.
        LogEvent(LOG_ERRO, __LINE__, kSource,
                 u"refused: a scheme not allowed or no HTTP answer, code %d, url:%s", code, GetUrl());
    }
    switch (DecideAfter(result, refused, Attempts())) {
        case HttpNext::Retry:
            RetrySame(result, url, ip);
            return;
        case HttpNext::NextUrl:
            TakeNextUrl(result, url, ip);
            return;
        case HttpNext::NextAddress:
            DropCurrentAddress();
            TakeNextAddress(result);
            return;
        case HttpNext::LookUpAgain:
            DropCurrentAddress();
            StartFreshLookup(result);
            return;
        case HttpNext::Finish:
            break;
    }
    if (m_sendOnce && type != 0) {
        LogEvent(LOG_ERRO, __LINE__, kSource,
                 u"CHttpCommand::Done() 发送一次，不重试 type:%d code:%d url:%s ip:%s", type, code, url, ip);
    } else if (type != 0) {
        LogEvent(LOG_ERRO, 430, kSource, u"CHttpCommand::Done() 最终失败.... type:%d code:%d  url:%s ip:%s",
                 type, code, url, ip);
        Report(m_reportErrors, type, 2, code,
               FormatW(u"CHttpCommand::Done() 最终失败.... url:%s ip:%s", url, ip));
    }
    Finish(body, result);
}

// Picks the next step from plain values alone. With one URL, no addresses and a limit of 2, a
// transient failure at starts 1 and 2 gives Retry and at 3 moves on. With two URLs the first gets
// two attempts, and the second, then alone, gets three. An HTTP error status moves on without a
// retry, and a sys error finishes at once unless it is a refused answer.
HttpNext DecideAfter(HttpResult result, bool answerRefused, const HttpAttempts& attempts) {
    // What may have reached the server is never sent again; what cannot have, may be.
    if (attempts.sendOnce && !attempts.nothingSent) {
        return HttpNext::Finish;
    }
    const bool refusedScheme = RefusedAtItsUrl(result);
    const bool transient = (result.type == kErrorTypeCurl && result.code != 0 && !refusedScheme) ||
                           (result.type == kErrorTypeUser && result.code == kUserErrorTimeout);
    const bool movesOn =
        transient || refusedScheme || answerRefused || (result.type == kErrorTypeHttp && result.code != 0);
    // With somewhere else to go, one retry of a URL is enough.
    const int32_t retries = (attempts.urls > 1 || attempts.addresses > 0) ? 1 : attempts.retryLimit;
    if (transient && attempts.starts <= retries) {
        return HttpNext::Retry;
    }
    if (movesOn && attempts.urls > 1) {
        return HttpNext::NextUrl;
    }
    // The address in use still heads the list: 3 listed means 2 left, and 1 means none, which
    // leads on to the look-up. Before address mode, all of them are untried.
    const size_t addressesLeft =
        attempts.onAddress && attempts.addresses > 0 ? attempts.addresses - 1 : attempts.addresses;
    if (movesOn && attempts.named && addressesLeft > 0) {
        return HttpNext::NextAddress;
    }
    if (movesOn && attempts.named && !attempts.lookedUp) {
        return HttpNext::LookUpAgain;
    }
    return HttpNext::Finish;
}

// Filled by position, so the order here must follow HttpAttempts; two swapped values of one type
// would still compile.
HttpAttempts CHttpCommand::Attempts() const {
    return {StartCount(),         RetryLimit(), m_urls.size(), m_ips.size(), m_ipMode,
            !m_domainUrl.empty(), m_dnsTried,   m_sendOnce,    m_nothingSent};
}

// The order matters: StopForRetry must see the started state to take the transfer from the
// workshop, WaitBeforeRetry then sets RetryWait, and relisting in Reissue keeps that state and so
// the delay. The start count is kept, since the target is the same.
void CHttpCommand::RetrySame(HttpResult result, const std::u16string& url, const std::u16string& ip) {
    StopForRetry();
    Report(m_reportErrors, result.type, 1, result.code,
           FormatW(u"CHttpCommand::Done() 失败重试....url:%s ip:%s", url, ip));
    LogEvent(LOG_ERRO, 350, kSource, u"CHttpCommand::Done() 重试.... type:%d code:%d  url:%s ip:%s",
             result.type, result.code, url, ip);
    WaitBeforeRetry();
    Reissue();
}

void CHttpCommand::TakeNextUrl(HttpResult result, const std::u16string& url, const std::u16string& ip) {
    StopForRetry();
    ResetStartCount();
    // DecideAfter asks for this only with more than one URL listed, so the list is not empty
    // afterwards.
    m_urls.pop_front();
    std::u16string next = GetUrl();
    LogEvent(LOG_INFO, 365, kSource,
             u"CHttpCommand::Done() type:%d code:%d  url:%s ip:%s 连接失败，尝试使用备用地址:%s", result.type,
             result.code, url, ip, next);
    Report(m_reportErrors, result.type, 1, result.code,
           FormatW(u"CHttpCommand::Done() url:%s ip:%s 连接失败，尝试使用备用地址:%s", url, ip, next));
    WaitBeforeRetry();
    Reissue();
}

void CHttpCommand::TakeNextAddress(HttpResult result) {
    StopForRetry();
    ResetStartCount();
    WaitBeforeRetry();
    // For GetUrl and Prepare the empty list is the switch to addresses; m_ipMode tells DecideAfter
    // and DropCurrentAddress that the first address is in use.
    m_urls.clear();
    LogEvent(LOG_INFO, 390, kSource, u"CHttpCommand::Done() 重试ip列表.... type:%d code:%d url:%s",
             result.type, result.code, m_domainUrl);
    m_ipMode = true;
    Reissue();
}

// Outside address mode the first spare is still untried and must stay.
void CHttpCommand::DropCurrentAddress() {
    if (m_ipMode && !m_ips.empty()) {
        m_ips.pop_front();
    }
}

// Leaves the command in Resolving until OnLookupResult finds it. The cause is saved now, because
// the failed attempt's transfer is gone by the time the look-up ends.
void CHttpCommand::StartFreshLookup(HttpResult cause) {
    ResetStartCount();
    LogEvent(LOG_INFO, 400, kSource, u"CHttpCommand::Done() 开始重试DNS解析.... type:%d code:%d url:%s ",
             cause.type, cause.code, m_domainUrl);
    m_dnsTried = true;
    m_lookupCause = cause;
    // The attempt is over, so its transfer neither writes nor reports any more and no
    // time-out runs; the command stays listed (and holds its slot), where the result
    // finds it by its id.
    if (IsStarted() && Transfer() != nullptr && Workshop() != nullptr) {
        Workshop()->RemoveHttp(CRefPtr<CCurlBase>(Transfer()));
    }
    Enter(HttpState::Resolving);
    DetachTransfer();
    StopTimeLimit();
    if (!m_dnsThread) {
        m_dnsThread = std::make_unique<CDNSThread>();
    }
    void* requestId = reinterpret_cast<void*>(static_cast<uintptr_t>(RequestId()));
    if (!StartLookup(&CHttpCommand::OnLookupResult, m_dnsThread.get(), requestId,
                     ToUtf8(GetUrlHost(m_domainUrl)))) {
        // The look-up could not even start: end as a failed look-up does.
        OnDNSResult(u"", u"");
    }
}

// Stop comes before the final state: with Done or Failed already entered, it would no longer see a
// started attempt and would leave the transfer with the workshop. The lists are emptied so that
// the next run begins with its own.
void CHttpCommand::Finish(const std::string& body, HttpResult result) {
    Stop();
    Enter(result.type != 0 ? HttpState::Failed : HttpState::Done);
    m_urls.clear();
    m_ips.clear();
    ResetStartCount();
    PostCallback(body, result.type, result.code);
}

void CHttpCommand::OnLookupResult(int32_t code, void* requestId, const std::string& domain,
                                  const std::string& addressList) {
    if (code != 0 || addressList.empty()) {
        LogEvent(LOG_INFO, 460, kSource, u"cmd_dns_result_callback 失败 code:%d, domain:%s ,id:0x%x", code,
                 FromUtf8(domain), static_cast<unsigned>(reinterpret_cast<uintptr_t>(requestId)));
    } else {
        LogEvent(LOG_INFO, 464, kSource,
                 u"cmd_dns_result_callback 解析成功 code:%d, domain:%s, ip_list:%s, id:0x%x", code,
                 FromUtf8(domain), FromUtf8(addressList),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(requestId)));
    }
    CHttpMgr* mgr = CommandHttpMgr();
    auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(requestId));
    auto* command = mgr != nullptr ? dynamic_cast<CHttpCommand*>(mgr->FindById(id)) : nullptr;
    // A result counts only for a command that still waits in Resolving; one stopped since then is
    // left alone.
    if (command != nullptr && command->RequestState() == HttpState::Resolving) {
        command->OnDNSResult(FromUtf8(addressList), FromUtf8(domain));
        return;
    }
    LogEvent(LOG_ERRO, 475, kSource, u"DNS回调失效 找不到相关任务 id:0x%x %s",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(requestId)), FromUtf8(domain));
}

// Drops entries that are not addresses and, if some remain, runs the command against them in turn.
// Each address gets at most two attempts, as the start count is reset before it. Since m_dnsTried
// stays set, the run finishes once the addresses are used up.
void CHttpCommand::OnDNSResult(const std::u16string& addressList, const std::u16string& domain) {
    // What sent the command to the look-up is what a failed look-up reports.
    HttpResult cause = RequestState() == HttpState::Resolving ? m_lookupCause : ClassifyResult();
    StopForRetry();
    m_urls.clear();
    m_ips.clear();
    if (m_domainUrl.empty()) {
        LogEvent(LOG_INFO, 490, kSource, u"CHttpCommand::OnDNSResult() 状态不对，忽略 type:%d code:%d",
                 cause.type, cause.code);
        Finish({}, cause);
        return;
    }
    for (auto& part : SplitList(addressList, false)) {
        if (IsIpAddressText(part)) {
            m_ips.push_back(std::move(part));
        }
    }
    if (!domain.empty() && !m_ips.empty()) {
        WaitBeforeRetry();
        LogEvent(LOG_INFO, 505, kSource,
                 u"CHttpCommand::Done() 重试DNS解析到的ip列表.... type:%d code:%d  url:%s ip_list:%s",
                 cause.type, cause.code, m_domainUrl, addressList);
        m_ipMode = true;
        Reissue();
        return;
    }
    LogEvent(LOG_INFO, 512, kSource, u"CHttpCommand::OnDNSResult() 解析DNS失败 type:%d code:%d  url:%s",
             cause.type, cause.code, m_domainUrl);
    Finish({}, cause);
}
