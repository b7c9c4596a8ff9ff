/*
 * Downloads blocks of a file from HTTP sources, one range request at a time per source.
 * Start(block) queues the source with the download manager, and the parameterless Start builds the
 * transfer and its output stream. OnHeaders vets the answer, OnTransferBytes counts progress, and
 * Done either queues a retry or posts the result to the message loop. PeerState follows the source
 * as a whole and makes late callbacks harmless, while HttpState follows the single request.
 * StartDownloadHttp must have run before a source can be queued.
 */
#include "commonlib/peer/DownloadPeer.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "commonlib/download/DAEventDispatcher.h"
#include "commonlib/download/SpeedCenter.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/peer/DownloadFileIO.h"
#include "commonlib/thread/EngineClock.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "platform/System.h"

namespace {

constexpr const char16_t* kSource = u"peer\\HttpDownloadPeer";
constexpr int32_t kDownloadManagerLimit = 10;
constexpr long kReceiveBufferBytes = 256 * 1024;
// Start()'s answers when there is nothing to request: no block is set, or the block is already
// complete.
constexpr int32_t kUserErrorNoBlock = -1;
constexpr int32_t kUserErrorBlockDone = 2005;

// User-interface thread only.
uint64_t g_nextPeerId = 0;
// Both are null until StartDownloadHttp and again after StopDownloadHttp; sources fetch them anew
// each time they are queued.
std::unique_ptr<CCurlWorkshop> g_downloadWorkshop;
std::unique_ptr<CHttpMgr> g_downloadMgr;

// A source's end, delivered in a later pass of the message loop.
class PeerEndTask : public MainThreadTaskBase {
public:
    PeerEndTask(PeerDoneCallback callback, uint64_t peerId, int32_t et, int32_t ec, std::u16string key,
                std::u16string dataFile)
        : m_callback(callback),
          m_peerId(peerId),
          m_et(et),
          m_ec(ec),
          m_key(std::move(key)),
          m_dataFile(std::move(dataFile)) {}
    // A callback takes the result alone; without one it is fired as kEventRangeDone. The task
    // holds copies of the id, key and file name and no pointer to the source, so the source may be
    // gone by the time it runs.
    void Run() override {
        if (m_callback != nullptr) {
            m_callback(m_peerId, m_et, m_ec, m_key);
            return;
        }
        ProtoValue payload(ProtoValue::Object);
        payload[u"peer"] = ProtoValue(static_cast<int64_t>(m_peerId));
        payload[u"key"] = ProtoValue(m_key);
        payload[u"full_name"] = ProtoValue(m_dataFile);
        DAEventDispatcher::Instance()->Fire(kEventRangeDone, m_et, m_ec, payload);
    }

private:
    PeerDoneCallback m_callback;
    uint64_t m_peerId;
    int32_t m_et;
    int32_t m_ec;
    std::u16string m_key;
    std::u16string m_dataFile;
};

// A field the answer sent twice or more holds an array of its values.
bool IsRepeated(const ProtoValue& header) {
    return header.type() == ProtoValue::Array;
}

// `name` must be given in lower case, as only the header's own keys are lowered. A missing header
// comes back as the shared null value, so callers need only look at the type.
const ProtoValue& HeaderNamed(const ProtoValue& headers, std::u16string_view name) {
    if (headers.type() == ProtoValue::Object) {
        for (ProtoIteratorBase it(headers); !it.atEnd(); it.next()) {
            if (ToLower(it.key()) == name) {
                return it.value();
            }
        }
    }
    return ProtoValue::SharedNull();
}

// A Location resolved against the URL it came from; empty when it cannot be.
std::u16string ResolveLocation(const std::u16string& base, const std::u16string& location) {
    std::u16string resolved;
    CURLU* url = curl_url();
    // Setting a URL on a handle that already has one makes curl resolve a relative reference
    // against it: from path "/a/b.bin", the Location "c.bin" leads to "/a/c.bin". An absolute
    // Location replaces the base.
    if (url != nullptr && curl_url_set(url, CURLUPART_URL, ToAnsi(base).c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, ToAnsi(location).c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
            resolved = FromAnsi(text);
            curl_free(text);
        }
    }
    curl_url_cleanup(url);
    return resolved;
}

const char16_t* StateName(PeerState state) {
    switch (state) {
        case PeerState::Idle:
            return u"idle";
        case PeerState::Requesting:
            return u"requesting";
        case PeerState::RetryWait:
            return u"retry-wait";
        case PeerState::Reporting:
            return u"reporting";
    }
    return u"?";
}

}  // namespace

// Only curl errors other than a refused scheme, and the engine's own timeout, are worth another
// attempt; HTTP statuses and length or encoding errors are reported at once. With a retry limit of
// 1, a start count of 1 gives Retry and 2 gives Report.
PeerNext DecideAfterResult(HttpResult result, int32_t startCount, int32_t retryLimit) {
    // A refused scheme (a Location to gopher:, file:, ...) refuses again on every attempt.
    bool transient = (result.type == kErrorTypeCurl && result.code != 0 && !RefusedAtItsUrl(result)) ||
                     (result.type == kErrorTypeUser && result.code == kUserErrorTimeout);
    return transient && startCount <= retryLimit ? PeerNext::Retry : PeerNext::Report;
}

// Ids begin at 1 and come from a plain counter, so sources must be constructed on the
// user-interface thread.
CDownloadPeer::CDownloadPeer(std::u16string dataFile, std::u16string key)
    : m_id(++g_nextPeerId), m_dataFile(std::move(dataFile)), m_key(std::move(key)), m_speed(EngineNowMs()) {}

void CDownloadPeer::Enter(PeerState next) {
    if (next != m_state) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"peer %lld %s -> %s", static_cast<long long>(m_id),
                 StateName(m_state), StateName(next));
        m_state = next;
    }
}

// Does nothing in other states, so a source that has been stopped or given a new block meanwhile
// keeps its state.
void CDownloadPeer::TakeReport() {
    if (m_state == PeerState::Reporting) {
        Enter(PeerState::Idle);
    }
}

void CDownloadPeer::SetBlock(const DownloadBlock& block) {
    m_block = block;
    m_hasBlock = true;
}

void CDownloadPeer::ClearBlock() {
    m_hasBlock = false;
    m_block = {};
}

// Progress is capped at the block's length: 90 of 100 received plus 20 more gives 100. The speed
// and CDN counters take the full count, as they measure traffic and not progress.
void CDownloadPeer::AddReceived(uint64_t count) {
    if (m_hasBlock) {
        m_block.received = std::min(m_block.received + count, m_block.Length());
    }
    m_speed.Add(count);
    m_cdn.bytes += count;
}

// Zero stands for "not started yet"; later starts leave the mark alone, so time already running is
// not lost.
void CDownloadPeer::NoteStart(uint64_t nowMs) {
    if (m_activeSinceMs == 0) {
        m_activeSinceMs = nowMs;
    }
}

// Hands over the counters and zeroes them, so bytes are not reported twice.
CdnCounters CDownloadPeer::TakeCdnCounters() {
    CdnCounters taken = m_cdn;
    m_cdn = {};
    return taken;
}

// Returns the time since the previous call, or since the first start, and moves the mark. Started
// at 1000, a call at 4000 gives 3000 and one at 4500 gives 500. A clock that stepped back gives 0
// instead of a wrapped huge value.
uint64_t CDownloadPeer::TakeActiveTime(uint64_t nowMs) {
    if (m_activeSinceMs == 0) {
        return 0;
    }
    uint64_t elapsed = nowMs > m_activeSinceMs ? nowMs - m_activeSinceMs : 0;
    m_activeSinceMs = nowMs;
    return elapsed;
}

// The base class is initialised first, so the path is read before `dataFile` is moved into m_file.
// A null file is accepted here and fails later, in OpenStream, with kDownloadErrorNoFile. The
// first URL is kept because redirects overwrite the current one.
CHttpDownloadPeer::CHttpDownloadPeer(CRefPtr<CDataFile> dataFile, std::u16string key, std::u16string url,
                                     bool pinned)
    : CDownloadPeer(dataFile ? dataFile->Path() : std::u16string(), std::move(key)),
      m_file(std::move(dataFile)),
      m_pinned(pinned),
      m_initialUrl(url) {
    SetUrl(std::move(url));
    SetTimeout(kTimeoutMs);
    SetRetryLimit(1);
}

CHttpDownloadPeer::~CHttpDownloadPeer() {
    CHttpDownloadPeer::Stop();
}

// Takes the manager and workshop afresh at each queueing; false means that the download HTTP
// service is not running.
bool CHttpDownloadPeer::AddToManager() {
    SetManager(DownloadHttpMgr());
    SetWorkshop(DownloadWorkshop());
    if (Manager() == nullptr) {
        return false;
    }
    Manager()->Add(this);
    return true;
}

// Refuses a source that is already at work before touching its block. The redirect flag is cleared
// here, so a pinned source may restart once for each block, not once in its lifetime.
bool CHttpDownloadPeer::Start(const DownloadBlock& block) {
    NoteStart(EngineNowMs());
    if (IsStarted() || IsBusy()) {
        return false;
    }
    SetBlock(block);
    m_contentLength = 0;
    m_redirectRestarted = false;
    Enter(PeerState::Requesting);
    return AddToManager();
}

// Leaves the Requesting state, so a callback of the stopped request that still arrives is ignored
// by OnHeaders, OnTransferBytes and Done.
void CHttpDownloadPeer::StopSource() {
    ClearBlock();
    Stop();
    Enter(PeerState::Idle);
}

std::u16string CHttpDownloadPeer::GetHost() {
    return GetUrlHost(Url());
}

// The server address names the source only when it is known and the source is neither a CDN nor
// redirected; otherwise the URL's host does.
std::u16string CHttpDownloadPeer::GetName() {
    if (!IsCdn() && !WasRedirected() && !m_serverAddress.empty()) {
        return m_serverAddress;
    }
    return GetHost();
}

// The address and port are kept so that Done can set them again after a redirect. Filling
// m_serverAddress here also means that NoteServerAddress returns early, so a pinned source fires
// no address event and records no round trip.
void CHttpDownloadPeer::SetIP(const std::u16string& address, uint16_t port) {
    m_pinnedAddress = address;
    m_serverAddress = address;
    m_pinnedPort = port;
    CHttpBase::SetIP(address, port);
}

bool CHttpDownloadPeer::IsRetryDelayElapsed() {
    return EngineNowMs() - RetryWaitSinceMs() >= kRetryDelayMs;
}

bool CHttpDownloadPeer::Prepare() {
    if (!CHttpBase::Prepare()) {
        return false;
    }
    if (CURL* easy = Transfer()->EasyHandle()) {
        // Always a closed range, also for a single byte (the base leaves "s-s" out).
        std::string range = FormatA("%llu-%llu", static_cast<unsigned long long>(RangeStart()),
                                    static_cast<unsigned long long>(RangeEnd()));
        // Set after the base's Prepare, so this range is the one that holds. curl copies the
        // string, so the local may go out of scope.
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                         CSpeedCenter::Instance()->BufferBytes(kReceiveBufferBytes));
    }
    return true;
}

// The stream begins at the first missing byte: block 1000-1999 with 300 received opens at 1300 and
// ends at 1999. The transfer must already exist, as it takes ownership of the stream. On failure
// the error is copied before Close clears it.
HttpResult CHttpDownloadPeer::OpenStream() {
    const DownloadBlock& block = Block();
    auto stream = std::make_unique<CXQDownloadFileIO>();
    if (!stream->open(m_file, block.start + block.received, block.end)) {
        HttpResult failed{stream->errorKind, stream->errorCode};
        stream->Close();
        return failed;
    }
    Transfer()->SetSink(std::move(stream));
    return {};
}

// Begins the request for the rest of the current block, both for a first attempt and for a retry.
// A non-zero result means that no request was sent; {} also comes back when one is already
// running.
HttpResult CHttpDownloadPeer::Start() {
    if (IsStarted()) {
        return {};
    }
    if (State() == PeerState::RetryWait) {
        Enter(PeerState::Requesting);
    }
    if (!HasBlock()) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"CHttpDownloadFile::Start() url:%s BLOCK==NULL", Url());
        return {kErrorTypeUser, kUserErrorNoBlock};
    }
    const DownloadBlock& block = Block();
    if (block.received > block.Length()) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"%s已经完成大小(%lld)超过预期(%lld)大小  ", DataFile(),
                 static_cast<long long>(block.received), static_cast<long long>(block.Length()));
        return {kErrorTypeUser, kDownloadErrorLength};
    }
    // A complete block has no bytes left to ask for: its range would start beyond its end.
    if (block.received == block.Length()) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"文件大小等于预计大小，下载已完成 %s pos:%d", DataFile(),
                 static_cast<int32_t>(block.Length()));
        return {kErrorTypeUser, kUserErrorBlockDone};
    }
    NewTransfer(DownloadHttpMgr(), DownloadWorkshop()).SetReportProgress(true);
    if (HttpResult failed = OpenStream(); failed.code != 0 || failed.type != 0) {
        DetachTransfer();
        return failed;
    }
    LogEvent(LOG_INFO, __LINE__, kSource, u"CHttpDownloadFile::Start() url:%s", Url());
    CountRequest();
    // Every request names its range, so a full answer is always a refusal.
    Transfer()->SetResume(true);
    // Must match the offset the stream was opened at. Bytes are written where the stream stands,
    // and CheckLength and CheckRange compare the answer with this range.
    SetRange(block.start + block.received, block.end);
    return CHttpBase::Start();
}

// Ends the request only; PeerState is left alone, and StopSource and Done set it after this call.
bool CHttpDownloadPeer::Stop() {
    m_contentLength = 0;
    if (RequestState() == HttpState::RetryWait) {
        Enter(HttpState::Idle);  // a stopped source waits for nothing
    }
    return CHttpBase::Stop();
}

ProtoValue CHttpDownloadPeer::Payload() const {
    ProtoValue payload(ProtoValue::Object);
    payload[u"peer"] = ProtoValue(static_cast<int64_t>(Id()));
    payload[u"key"] = ProtoValue(Key());
    payload[u"full_name"] = ProtoValue(DataFile());
    return payload;
}

// The first address learned is kept for the source's lifetime, so the event fires at most once. An
// empty address is left for a later answer to fill.
void CHttpDownloadPeer::NoteServerAddress() {
    if (Transfer() == nullptr || !m_serverAddress.empty()) {
        return;
    }
    const std::string address = Transfer()->ServerAddress();
    if (address.empty()) {
        return;
    }
    m_serverAddress = FromAnsi(address);
    m_roundTripMicros = Transfer()->FirstByteWaitMicros();
    ProtoValue payload = Payload();
    payload[u"server_ip"] = ProtoValue(m_serverAddress);
    DAEventDispatcher::Instance()->Fire(kEventServerAddress, 0, 0, payload);
}

// A missing, unreadable or non-positive length passes, because WroteWholeBlock still catches a
// short body at the end. Otherwise it must equal the bytes asked for: range 1300-1999 expects 700.
// A repeated header is refused, as it does not say which value holds.
bool CHttpDownloadPeer::CheckLength(const ProtoValue& headers) {
    const ProtoValue& header = HeaderNamed(headers, u"content-length");
    if (IsRepeated(header)) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"more than one length url:%s ip:%s", Url(), m_serverAddress);
        return false;
    }
    if (header.type() != ProtoValue::String) {
        return true;
    }
    int64_t length = 0;
    try {
        length = std::stoll(ToUtf8(header.string()));
    } catch (const std::exception&) {
        return true;
    }
    if (length <= 0) {
        return true;
    }
    m_contentLength = length;
    auto expected = static_cast<int64_t>(RangeEnd() - RangeStart() + 1);
    if (length == expected) {
        return true;
    }
    LogEvent(LOG_ERRO, __LINE__, kSource, u"长度不一致 预期值:%lld 实际值:%lld url:%s ip:%s",
             static_cast<long long>(expected), static_cast<long long>(length), Url(), m_serverAddress);
    return false;
}

bool CHttpDownloadPeer::CheckRange(const ProtoValue& headers) const {
    const ProtoValue& header = HeaderNamed(headers, u"content-range");
    if (IsRepeated(header)) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"more than one range url:%s ip:%s", Url(), m_serverAddress);
        return false;
    }
    if (header.type() != ProtoValue::String) {
        return true;  // nothing to compare; the length and the block's end still hold
    }
    // "bytes S-E/T" or "bytes S-E/*": bytes from another offset would land in this block.
    const std::string text = ToUtf8(ToLower(header.string()));
    const char* p = text.data();
    const char* last = p + text.size();
    uint64_t start = 0;
    uint64_t end = 0;
    if (text.starts_with("bytes")) {
        p += 5;
        while (p < last && *p == ' ') {
            ++p;
        }
        auto [afterStart, e1] = std::from_chars(p, last, start);
        if (e1 == std::errc() && afterStart < last && *afterStart == '-') {
            auto [afterEnd, e2] = std::from_chars(afterStart + 1, last, end);
            if (e2 == std::errc() && (afterEnd == last || *afterEnd == '/') && start == RangeStart() &&
                end == RangeEnd()) {
                return true;
            }
        }
    }
    LogEvent(LOG_ERRO, __LINE__, kSource, u"range mismatch: asked %llu-%llu, answered \"%s\" url:%s ip:%s",
             static_cast<unsigned long long>(RangeStart()), static_cast<unsigned long long>(RangeEnd()),
             header.string(), Url(), m_serverAddress);
    return false;
}

// A missing or empty header and "identity" pass; a repeated header is refused whatever its values
// are.
bool CHttpDownloadPeer::CheckEncoding(const ProtoValue& headers) const {
    // The request asks for no encoding, so an encoded body is not the file's bytes.
    const ProtoValue& header = HeaderNamed(headers, u"content-encoding");
    if (!IsRepeated(header) && (header.type() != ProtoValue::String || header.string().empty() ||
                                ToLower(header.string()) == u"identity")) {
        return true;
    }
    LogEvent(LOG_ERRO, __LINE__, kSource, u"an answer in an encoding not asked for: \"%s\" url:%s ip:%s",
             header.type() == ProtoValue::String ? header.string() : u"(several)", Url(), m_serverAddress);
    return false;
}

// The stream's position moves only with successful writes, so for a block ending at 1999 it must
// stand at 2000. A missing transfer or a sink of another type counts as not written.
bool CHttpDownloadPeer::WroteWholeBlock() const {
    const auto* stream =
        Transfer() != nullptr ? dynamic_cast<const CXQDownloadFileIO*>(Transfer()->Sink()) : nullptr;
    return stream != nullptr && HasBlock() && stream->Position() == Block().end + 1;
}

// Replaces the pinned request with a new one to the redirect's target. PeerState stays Requesting
// throughout, so the new answer is accepted. Without a usable Location the request is left as it
// is.
void CHttpDownloadPeer::FollowPinnedRedirect(const ProtoValue& headers) {
    if (m_redirectRestarted) {
        return;  // restarted once already: later redirects are followed by the transfer
    }
    const ProtoValue& location = HeaderNamed(headers, u"location");
    std::u16string target =
        location.type() == ProtoValue::String ? ResolveLocation(Url(), location.string()) : std::u16string();
    if (target.empty()) {
        return;
    }
    m_redirectRestarted = true;
    CHttpBase::Stop();
    // Otherwise the redirect would use up the single retry, and a later curl error would be
    // reported straight away.
    UncountStart();  // the restart is not a retry
    SetUrl(target);
    AddToManager();
}

// Handles redirects first, then vets the final answer before its body is accepted. The checks that
// fail call Done directly, with codes that are not retried.
void CHttpDownloadPeer::OnHeaders(int32_t status, const ProtoValue& headers) {
    if (State() != PeerState::Requesting) {
        return;
    }
    if (Transfer() == nullptr) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"m_curlHttp is Null");
        return;
    }
    if (status >= 300 && status <= 399) {
        CHttpBase::OnHeaders(status, headers);
        const ProtoValue& location = HeaderNamed(headers, u"location");
        if (m_pinned) {
            FollowPinnedRedirect(headers);
        } else if (location.type() == ProtoValue::String) {
            if (std::u16string target = ResolveLocation(Url(), location.string()); !target.empty()) {
                // Keeps Url() at the current hop, so that a relative Location in the next answer
                // resolves against the right base.
                SetUrl(target);  // the transfer follows by itself
            }
        }
        return;
    }
    // The final answer: its status line was the transfer's last word on the address.
    NoteServerAddress();
    if (RequestState() == HttpState::Requesting) {
        Enter(HttpState::Receiving);
    }
    RestartTimeLimit();
    NoteResult(u"http", status);
    // A 200 carries the file from its first byte, which would be written at the block's offset. It
    // is refused even for a block that starts at 0, as the body may run past the block's end.
    if (status == 200 && Transfer()->Resumes()) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"不支持断点续传 url:%s", Url());
        Done(kErrorTypeHttp, kDownloadErrorFullAnswer);
        return;
    }
    // Error answers skip these checks, since their body has a length of its own; the noted status
    // decides their result later. The return matters because Done has already stopped this request
    // and may have started the next step.
    if (status < 400 && (!CheckLength(headers) || (status == 206 && !CheckRange(headers)))) {
        Done(kErrorTypeUser, kDownloadErrorLength);
        return;
    }
    if (status < 400 && !CheckEncoding(headers)) {
        Done(kErrorTypeUser, kDownloadErrorEncoding);
    }
}

void CHttpDownloadPeer::OnTransferBytes(uint64_t count) {
    if (State() != PeerState::Requesting) {
        return;
    }
    RestartTimeLimit();
    AddReceived(count);
}

// Ends the current request, whether called by the transfer or by OnHeaders. Only a curl end is
// classified from the noted results; other types are taken as given. The outcome is then a retry
// of the same block or a report.
void CHttpDownloadPeer::Done(int32_t type, int32_t code) {
    if (State() != PeerState::Requesting) {
        return;  // a late end of a request this source has already finished
    }
    HttpResult result{type, code};
    if (type == kErrorTypeCurl) {
        NoteResult(u"curl", code);
        // The transfer has ended: its stream's error may be read here.
        if (const OBaseStream* sink = Transfer() != nullptr ? Transfer()->Sink() : nullptr;
            sink != nullptr && sink->errorKind != 0) {
            NoteResult(FromUtf8(ErrorCategoryName(sink->errorKind)), sink->errorCode);
        }
        result = ClassifyResult();
        // Has to be asked before Stop, while the transfer and its stream can still be read.
        if (result.type == 0 && result.code == 0 && !WroteWholeBlock()) {
            // A body that ends early without a transport error (a length of 0, or a
            // close-delimited body) leaves the rest of the block unwritten.
            LogEvent(LOG_ERRO, __LINE__, kSource, u"answer ended before the block's end url:%s ip:%s", Url(),
                     m_serverAddress);
            result = {kErrorTypeUser, kDownloadErrorLength};
        }
    }
    LogEvent(LOG_INFO, __LINE__, kSource, u"HttpPeerDone %d %d %s %s %s", result.type, result.code, Url(),
             m_serverAddress, m_pinnedAddress);
    if (RefusedAtItsUrl(result)) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"refused: only http and https are fetched, code %d, url:%s",
                 result.code, Url());
    }
    // `result` is a local copy, so it outlives both calls; clearing the noted results keeps them
    // out of the next request's classification.
    Stop();
    ClearResult();
    if (DecideAfterResult(result, StartCount(), RetryLimit()) == PeerNext::Retry) {
        LogEvent(LOG_INFO, __LINE__, kSource,
                 u"CHttpDownloadFile::Done() 重试.... type:%d code:%d  url:%s ip:%s", result.type,
                 result.code, Url(), m_serverAddress);
        ProtoValue payload = Payload();
        payload[u"et"] = ProtoValue(static_cast<int64_t>(result.type));
        payload[u"ec"] = ProtoValue(static_cast<int64_t>(result.code));
        payload[u"times"] = ProtoValue(static_cast<int64_t>(StartCount()));
        // The block and its received count are kept, so the retry asks only for the missing bytes;
        // Start() turns RetryWait back into Requesting.
        Enter(PeerState::RetryWait);
        WaitBeforeRetry();
        AddToManager();
        DAEventDispatcher::Instance()->Fire(kEventRetry, 0, 0, payload);
        return;
    }
    // The next block begins at the source's own URL, and at its pinned address if it has one, not
    // at the place the last redirect led to.
    if (WasRedirected()) {
        ClearRedirected();
        SetUrl(m_initialUrl);
        if (m_pinned) {
            CHttpBase::SetIP(m_pinnedAddress, m_pinnedPort);
        }
    }
    // The start count applies to a single block, so the next one gets its own retry.
    ResetStartCount();
    Report(result.type, result.code);
}

// Posted rather than called, so the receiver may restart, stop or release the source without Done
// still running on it. Entering Reporting first makes further callbacks of the old request have no
// effect.
void CHttpDownloadPeer::Report(int32_t et, int32_t ec) {
    Enter(PeerState::Reporting);
    PostMainThreadTask(
        CRefPtr<MainThreadTaskBase>(new PeerEndTask(m_doneCallback, Id(), et, ec, Key(), DataFile())));
}

// Repeated calls keep the existing workshop and manager. The manager is created only once the
// transfer thread has started.
bool StartDownloadHttp() {
    if (!g_downloadWorkshop) {
        g_downloadWorkshop = std::make_unique<CCurlWorkshop>();
        g_downloadWorkshop->Init();
        if (!g_downloadWorkshop->StartThread()) {
            return false;
        }
    }
    if (!g_downloadMgr) {
        g_downloadMgr = std::make_unique<CHttpMgr>(kDownloadManagerLimit);
    }
    return true;
}

// The transfer thread ends first, then the manager lets go of its requests, and only then are both
// freed. Without a prior StartDownloadHttp this does nothing.
void StopDownloadHttp() {
    if (g_downloadWorkshop) {
        g_downloadWorkshop->DestroyThread(0xFFFFFFFFu);
        g_downloadWorkshop->UnInit();
    }
    if (g_downloadMgr) {
        g_downloadMgr->DetachAll();
    }
    g_downloadMgr.reset();
    g_downloadWorkshop.reset();
}

// This and DownloadHttpMgr lend a pointer that stays owned here; it is null while the service is
// stopped and must not be kept across StopDownloadHttp.
CCurlWorkshop* DownloadWorkshop() {
    return g_downloadWorkshop.get();
}
CHttpMgr* DownloadHttpMgr() {
    return g_downloadMgr.get();
}
