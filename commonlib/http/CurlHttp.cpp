/*
 * Carries one HTTP transfer between libcurl's callbacks, the body streams and a listener on the
 * main thread. Headers, body chunks and upload requests arrive through the static functions at the
 * end, which refuse work once the transfer is detached. The end of a header block settles the
 * status, address and limits before body bytes go to the sink, and progress and headers travel to
 * the listener as posted tasks. m_streamMutex guards the streams and the results that CopyReceived
 * and the getters hand out. ResetForAttempt clears the per-attempt state, and OnTransferEnd
 * records the final outcome.
 */
#include "commonlib/http/CurlHttp.h"

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "platform/System.h"

namespace {

constexpr const char16_t* kSource = u"http\\CurlHttp";
constexpr uint32_t kRecvReportMs = 10;
constexpr uint32_t kSendReportMs = 100;
constexpr size_t kLoggedBodyBytes = 1000;

// User-interface thread only, like every listener.
std::set<const CurlListener*>& LiveListeners() {
    // Built on first use, so a listener that is itself a static object finds the set ready. It has
    // no lock, which is why listeners must be created and destroyed on the one thread.
    static std::set<const CurlListener*> listeners;
    return listeners;
}

using TransferRef = CRefPtr<CCurlBase>;

// The transfer holds a bare pointer and the listener may be destroyed while a task is queued, so
// the pointer is looked up in the live set at delivery and not followed before that.
CurlListener* ListenerOf(const TransferRef& transfer) {
    CurlListener* listener = transfer->Listener();
    return CurlListener::IsLive(listener) ? listener : nullptr;
}

void DeliverRecvBytes(const TransferRef& transfer, uint32_t count) {
    if (CurlListener* listener = ListenerOf(transfer)) {
        listener->OnRecvBytes(transfer, count);
    }
}

void DeliverSendBytes(const TransferRef& transfer, uint32_t count) {
    if (CurlListener* listener = ListenerOf(transfer)) {
        listener->OnSendBytes(transfer, count);
    }
}

void DeliverHeaders(const TransferRef& transfer, int32_t status, const ProtoValue& headers) {
    if (CurlListener* listener = ListenerOf(transfer)) {
        listener->OnHeaders(transfer, status, headers);
    }
}

template <void (*Deliver)(const TransferRef&, uint32_t)>
void PostCount(CCurlBase* transfer, uint32_t count) {
    using Task = MainThreadTask2<TransferRef, const TransferRef&, uint32_t, uint32_t>;
    // The task owns a reference, so the transfer outlives its last callback until the count is
    // delivered.
    PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new Task(Deliver, TransferRef(transfer), count)));
}

}  // namespace

CurlListener::CurlListener() {
    LiveListeners().insert(this);
}
CurlListener::~CurlListener() {
    LiveListeners().erase(this);
}
bool CurlListener::IsLive(const CurlListener* listener) {
    return listener != nullptr && LiveListeners().count(listener) != 0;
}

CCurlBase::CCurlBase(CurlListener* listener, CCurlWorkshop* workshop)
    : m_listener(listener), m_workshop(workshop) {}

CCurlBase::~CCurlBase() {
    if (CURL* easy = EasyHandle()) {
        curl_easy_cleanup(easy);
    }
}

void CCurlBase::Detach() {
    // The flag falls first. A body callback already writing or reading holds m_streamMutex, so
    // CloseStreams waits for it, and one that comes later sees the flag and touches no stream.
    m_alive.store(false, std::memory_order_release);
    CloseStreams();
}

CCurlHttp::CCurlHttp(CurlListener* listener, CCurlWorkshop* workshop) : CCurlBase(listener, workshop) {}

CCurlHttp::~CCurlHttp() {
    CloseStreams();
    m_sink.reset();
    m_source.reset();
    curl_slist_free_all(m_headerList);
    curl_slist_free_all(m_connectToList);
    curl_mime_free(m_form);
}

// Must run before a retry: with m_answerEnded still set, EndHeaderBlock would take the new
// answer's headers for trailers. m_bodySize falls to 0 as well, so OnSendBody supplies nothing
// until it is set again.
void CCurlHttp::ResetForAttempt() {
    m_bodySize = 0;
    m_bodySent = 0;
    m_status = kNoStatus;
    m_answerEnded = false;
    m_bodyReceived = 0;
    std::lock_guard lock(m_streamMutex);
    m_answerUrl.clear();
    m_answerOverHttps = false;
    m_finalStatus = kNoStatus;
    m_overLimit = false;
    m_nothingSent = true;
}

void CCurlHttp::SetHeaderLines(const std::vector<std::string>& lines) {
    // curl_slist_append returns the head of the list, and libcurl keeps that pointer without
    // copying the list, so it is a member and lives until the destructor.
    for (const auto& line : lines) {
        m_headerList = curl_slist_append(m_headerList, line.c_str());
    }
    curl_easy_setopt(EasyHandle(), CURLOPT_HTTPHEADER, m_headerList);
}

void CCurlHttp::SetConnectTo(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        m_connectToList = curl_slist_append(m_connectToList, entry.c_str());
    }
    curl_easy_setopt(EasyHandle(), CURLOPT_CONNECT_TO, m_connectToList);
}

void CCurlHttp::SetForm(const std::vector<std::pair<std::string, std::string>>& fields) {
    m_form = curl_mime_init(EasyHandle());
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(m_form);
        curl_mime_name(part, name.c_str());
        // The length is passed, so a value may hold zero bytes; libcurl copies both name and data,
        // so the fields need not outlive this call.
        curl_mime_data(part, value.data(), value.size());
    }
    curl_easy_setopt(EasyHandle(), CURLOPT_MIMEPOST, m_form);
}

std::string CCurlHttp::ServerAddress() {
    std::lock_guard lock(m_streamMutex);
    return m_serverAddress;
}

uint64_t CCurlHttp::FirstByteWaitMicros() {
    std::lock_guard lock(m_streamMutex);
    return m_firstByteWaitMicros;
}

void CCurlHttp::CloseStreams() {
    std::lock_guard lock(m_streamMutex);
    if (m_sink) {
        m_sink->Close();
    }
    if (m_source) {
        m_source->Close();
    }
}

void CCurlHttp::PostHeaders(const ProtoValue& headers) {
    using Task =
        MainThreadTask3<TransferRef, const TransferRef&, int32_t, int32_t, ProtoValue, const ProtoValue&>;
    PostMainThreadTask(
        CRefPtr<MainThreadTaskBase>(new Task(DeliverHeaders, TransferRef(this), m_status, headers)));
}

namespace {

bool IsInterim(int32_t status) {
    return status >= 100 && status <= 199;
}

// libcurl names the scheme in capitals ("HTTPS"); any letter case is taken.
bool IsHttpsScheme(const char* scheme) {
    constexpr std::string_view kHttps = "https";
    if (scheme == nullptr || std::strlen(scheme) != kHttps.size()) {
        return false;
    }
    for (size_t i = 0; i < kHttps.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(scheme[i])) != kHttps[i]) {
            return false;
        }
    }
    return true;
}

bool IsRedirect(int32_t status) {
    return status >= 300 && status <= 399;
}

// The fields of the hop libcurl is on (request -1), server fields only: no interim
// response's, no proxy's CONNECT answer's, no trailer.
ProtoValue HopFields(CURL* easy) {
    ProtoValue fields(ProtoValue::Object);
    std::map<std::u16string, std::u16string> keyOf;  // lower-case name -> the key first received
    for (curl_header* h = nullptr; (h = curl_easy_nextheader(easy, CURLH_HEADER, -1, h)) != nullptr;) {
        const std::u16string name = FromAnsi(h->name);
        ProtoValue value(Trim(FromAnsi(h->value)));
        auto [known, first] = keyOf.emplace(ToLower(name), name);
        ProtoValue& slot = fields[known->second];
        // amount counts the fields of this name in the hop. Two Set-Cookie lines give 2: the first
        // makes an array and both are appended to it, even if the second is spelled set-cookie; a
        // single field is stored as a plain string.
        if (first) {
            slot = h->amount > 1 ? ProtoValue(ProtoValue::Array) : ProtoValue();
        }
        if (h->amount > 1) {
            slot.append(std::move(value));
        } else {
            slot = std::move(value);
        }
    }
    return fields;
}

}  // namespace

// Compares names without regard to case and counts each element of an array, so two Set-Cookie
// fields count 2. *last ends as the value met last, is empty for a non-string, and stays as it was
// when nothing matches.
int HeaderCount(const ProtoValue& headers, std::u16string_view name, std::u16string* last) {
    const std::u16string wanted = ToLower(std::u16string(name));
    int found = 0;
    if (headers.type() != ProtoValue::Object) {
        return 0;
    }
    for (ProtoIteratorBase it(headers); !it.atEnd(); it.next()) {
        if (ToLower(it.key()) != wanted) {
            continue;
        }
        const ProtoValue& value = it.value();
        if (value.type() == ProtoValue::Array) {
            for (size_t i = 0; i < value.size(); ++i) {
                ++found;
                const ProtoValue& one = value[static_cast<int>(i)];
                if (last != nullptr) {
                    *last = one.type() == ProtoValue::String ? one.string() : u"";
                }
            }
        } else {
            ++found;
            if (last != nullptr) {
                *last = value.type() == ProtoValue::String ? value.string() : u"";
            }
        }
    }
    return found;
}

void CCurlHttp::NoteAnswerUrl(CURL* easy) {
    char* url = nullptr;
    char* scheme = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) {
        return;
    }
    curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
    std::lock_guard lock(m_streamMutex);
    // Once a hop was answered without HTTPS its URL stays. For https, then http, then https, the
    // second hop replaces the first and the third is ignored, so m_answerOverHttps ends false.
    if (!m_answerUrl.empty() && !m_answerOverHttps) {
        return;  // whoever answered that hop chose where the rest went
    }
    m_answerUrl = url;
    m_answerOverHttps = IsHttpsScheme(scheme) && HasHttpsScheme(url);
}

void CCurlHttp::NoteHop(CURL* easy) {
    char* ip = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) {
        std::lock_guard lock(m_streamMutex);
        m_serverAddress = ip;
    }
    curl_off_t sent = 0;
    curl_off_t answered = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sent) == CURLE_OK &&
        curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &answered) == CURLE_OK) {
        std::lock_guard lock(m_streamMutex);
        // Both times count from the start of the transfer: 120000 us before the request went out
        // and 170000 us to the first byte give 50000.
        m_firstByteWaitMicros = answered > sent ? static_cast<uint64_t>(answered - sent) : 0;
    }
    NoteAnswerUrl(easy);
}

bool CCurlHttp::WithinBodyLimit(CURL* easy) {
    curl_off_t announced = -1;
    // An answer that announces no length passes here, and OnRecieveBody counts its bytes instead.
    // A limit of 1000 lets 1000 announced bytes through and refuses 1001.
    if (m_bodyLimit == 0 ||
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
        announced < 0 || static_cast<uint64_t>(announced) <= m_bodyLimit) {
        return true;
    }
    LogEvent(LOG_ERRO, __LINE__, kSource, u"answer refused: %lld bytes announced, at most %llu taken",
             static_cast<long long>(announced), static_cast<unsigned long long>(m_bodyLimit));
    std::lock_guard lock(m_streamMutex);
    m_overLimit = true;
    return false;
}

bool CCurlHttp::EndHeaderBlock() {
    CURL* easy = EasyHandle();
    if (easy == nullptr || m_answerEnded) {
        return true;  // the blank line after trailers
    }
    long code = 0;
    const CURLcode result = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    m_status = result == CURLE_OK && code >= 100 && code <= 999 ? static_cast<int32_t>(code) : kNoStatus;
    if (IsInterim(m_status)) {
        return true;  // an interim response ends nothing; its fields are not the answer's
    }
    NoteHop(easy);
    if (result != CURLE_OK || m_status < 100 || m_status > 399) {
        LogEvent(LOG_ERRO, 160, kSource, u"CCurlHttp::OnRecieveHeader HTTP error code:%d httpcode:%d ",
                 static_cast<int>(result), m_status);
    }
    // A redirect leaves this false, so the next hop's block is read too: 302 and then 200 post
    // headers twice, and only the 200 is held to the limit.
    m_answerEnded = !IsRedirect(m_status);
    if (m_answerEnded && !WithinBodyLimit(easy)) {
        return false;
    }
    // 200 to a resumed request means the server sends the whole file from byte 0, so the sink is
    // emptied before the first body byte; otherwise the file would follow the part already kept.
    if (m_status == 200 && m_resume) {
        LogEvent(LOG_INFO, 165, kSource, u"httpcode==200 不支持断点续传，清空文件");
        std::lock_guard lock(m_streamMutex);
        if (m_sink) {
            m_sink->Reset();
        }
    }
    PostHeaders(m_keepHeaderFields ? HopFields(easy) : ProtoValue());
    return true;
}

size_t CCurlHttp::OnRecieveHeader(const char* data, size_t length) {
    // The status line and fields are libcurl's to parse (it keeps each hop's apart);
    // a block is read whole when its blank line comes.
    const std::string_view line(data, length);
    if (line != "\r\n" && line != "\n") {
        return length;
    }
    // Any return other than the given length makes libcurl abort the transfer.
    return EndHeaderBlock() ? length : 0;
}

void CCurlHttp::OnTransferEnd() {
    CURL* easy = EasyHandle();
    if (easy == nullptr) {
        return;
    }
    long code = 0;
    long requestBytes = 0;
    const bool known = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code >= 100;
    const bool counted = curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes) == CURLE_OK;
    NoteAnswerUrl(easy);
    std::lock_guard lock(m_streamMutex);
    m_finalStatus = known ? static_cast<int32_t>(code) : kNoStatus;
    // An unknown request size counts as something sent, so only a confirmed 0 says that no request
    // went out.
    m_nothingSent = counted && requestBytes == 0;
}

size_t CCurlHttp::OnRecieveBody(const char* data, size_t length) {
    if (m_status >= 400 || m_status < 100) {
        std::string text(data, std::min(length, kLoggedBodyBytes));
        LogEvent(LOG_ERRO, 210, kSource, u"CCurlHttp::OnRecieveBody HTTP error  httpcode:%d %s", m_status,
                 FromAnsi(text));
        return 0;
    }
    // Checked before the write, so a chunk that would pass the limit does not reach the sink: with
    // 900 of 1000 bytes received, a chunk of 101 is refused whole.
    if (m_bodyLimit != 0 && m_bodyReceived + length > m_bodyLimit) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"answer refused: longer than %llu bytes",
                 static_cast<unsigned long long>(m_bodyLimit));
        std::lock_guard lock(m_streamMutex);
        m_overLimit = true;
        return 0;
    }
    m_bodyReceived += length;
    std::lock_guard lock(m_streamMutex);
    // IsAlive is asked again under the lock, because Detach may have closed the sink since
    // WriteFunction asked.
    if (!m_sink || !IsAlive()) {
        return 0;
    }
    int32_t written = m_sink->Write(data, static_cast<int32_t>(length));
    if (written < 0) {
        LogEvent(LOG_ERRO, 222, kSource, u"CCurlHttp::OnRecieveBody  Write file error %d", m_sink->errorCode);
        return 0;
    }
    return static_cast<size_t>(written);
}

CCurlHttp::Received CCurlHttp::CopyReceived() {
    std::lock_guard lock(m_streamMutex);
    Received received;
    received.serverAddress = m_serverAddress;
    received.answerUrl = m_answerUrl;
    received.finalStatus = m_finalStatus;
    received.overLimit = m_overLimit;
    received.nothingSent = m_nothingSent;
    if (m_sink) {
        received.sinkErrorKind = m_sink->errorKind;
        received.sinkErrorCode = m_sink->errorCode;
        // Only an OBufferStream gives a body; for any other sink received.body stays empty.
        if (auto* buffer = dynamic_cast<const OBufferStream*>(m_sink.get())) {
            received.body.assign(buffer->View());
        }
    }
    return received;
}

size_t CCurlHttp::OnSendBody(char* buffer, size_t capacity) {
    std::lock_guard lock(m_streamMutex);
    if (!m_source || m_bodySize == 0 || m_bodySent >= m_bodySize || !IsAlive()) {
        return 0;
    }
    // Keeps the upload within the stated size: 10000 bytes with a buffer of 8192 go out as 8192
    // and then 1808, after which 0 tells libcurl the body is over.
    auto count = static_cast<int32_t>(std::min<uint64_t>(capacity, m_bodySize - m_bodySent));
    int32_t read = m_source->Read(buffer, count);
    if (read < 0) {
        LogEvent(LOG_ERRO, 245, kSource, u"CCurlHttp::OnSendBody  Read file error %d", errno);
        return 0;
    }
    m_bodySent += static_cast<uint64_t>(read);
    return static_cast<size_t>(read);
}

size_t CCurlHttp::HeaderFunction(char* data, size_t size, size_t count, void* transfer) {
    auto* self = static_cast<CCurlHttp*>(transfer);
    if (!self->IsAlive()) {
        return 0;
    }
    return self->OnRecieveHeader(data, size * count);
}

size_t CCurlHttp::WriteFunction(char* data, size_t size, size_t count, void* transfer) {
    auto* self = static_cast<CCurlHttp*>(transfer);
    if (!self->IsAlive()) {
        return 0;
    }
    // Keeps the transfer alive to the end of this call, even if its other owners let go meanwhile.
    TransferRef hold(self);
    size_t result = self->OnRecieveBody(data, size * count);
    self->m_recvAccumulator += result;
    uint32_t now = platform::GetTickCount();
    // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFFFA to 0x0000000A is
    // 16 ms. Chunks in between add to m_recvAccumulator, so the next report covers them too.
    if (self->m_progress && now - self->m_lastReportTick > kRecvReportMs) {
        self->m_lastReportTick = now;
        PostCount<DeliverRecvBytes>(self, static_cast<uint32_t>(self->m_recvAccumulator));
        if (self->m_workshop != nullptr) {
            self->m_workshop->AddReceivedBytes(self->m_recvAccumulator);
        }
        self->m_recvAccumulator = 0;
    }
    return result;
}

size_t CCurlHttp::ReadFunction(char* buffer, size_t size, size_t count, void* transfer) {
    auto* self = static_cast<CCurlHttp*>(transfer);
    if (!self->IsAlive()) {
        return 0;
    }
    TransferRef hold(self);
    size_t supplied = self->OnSendBody(buffer, size * count);
    uint32_t now = platform::GetTickCount();
    if (self->m_progress && now - self->m_lastReportTick > kSendReportMs) {
        // WriteFunction uses the same tick, so a report in either direction restarts the interval
        // for both.
        self->m_lastReportTick = now;
        PostCount<DeliverSendBytes>(self, static_cast<uint32_t>(supplied));
    }
    return supplied;
}
