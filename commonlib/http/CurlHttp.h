#pragma once
// One libcurl transfer: the easy handle with its callbacks, the body streams and
// what is gathered while the response arrives. Shared by reference count between
// the request (user-interface thread), the transfer thread's lists and posted tasks.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/core/ProtoValueStream.h"
#include "commonlib/thread/RefPtr.h"

class CCurlBase;
class CCurlWorkshop;

// The header fields of one response as a transfer posts them: an object keyed by each
// name as first received; a name received more than once (in any letter case) holds
// an array of its values in order, so a repeat is never lost to the last one.
// How often `name` occurs there, in any letter case; `last` gets its last value.
int HeaderCount(const ProtoValue& headers, std::u16string_view name, std::u16string* last = nullptr);

// Receives the events of transfers; the HTTP manager is the one implementation.
// Runs on the user-interface thread only.
class CurlListener {
public:
    CurlListener();
    virtual ~CurlListener();
    CurlListener(const CurlListener&) = delete;
    CurlListener& operator=(const CurlListener&) = delete;

    virtual void OnDone(const CRefPtr<CCurlBase>& transfer, int32_t curlCode) = 0;
    virtual void OnRecvBytes(const CRefPtr<CCurlBase>& transfer, uint32_t count) = 0;
    virtual void OnSendBytes(const CRefPtr<CCurlBase>& transfer, uint32_t count) = 0;
    virtual void OnHeaders(const CRefPtr<CCurlBase>& transfer, int32_t status, const ProtoValue& headers) = 0;
    virtual void OnRemoved(const CRefPtr<CCurlBase>& transfer, int32_t unused) = 0;
    virtual void OnAdded(const CRefPtr<CCurlBase>& transfer, int32_t unused) = 0;

    // A task posted for a transfer may arrive after its listener is gone.
    static bool IsLive(const CurlListener* listener);
};

class CCurlBase : public CRefThreadSafeBase<CCurlBase> {
public:
    CCurlBase(CurlListener* listener, CCurlWorkshop* workshop);
    virtual ~CCurlBase();

    virtual size_t OnRecieveHeader(const char* data, size_t length) = 0;
    virtual size_t OnRecieveBody(const char* data, size_t length) = 0;
    virtual size_t OnSendBody(char* buffer, size_t capacity) = 0;
    virtual void CloseStreams() = 0;
    // The transfer thread, once libcurl has ended the transfer and before the handle goes.
    virtual void OnTransferEnd() {}

    // Read on both threads: the workshop releases the handle while the owner may look.
    CURL* EasyHandle() const { return m_easy.load(std::memory_order_acquire); }
    void SetEasyHandle(CURL* easy) { m_easy.store(easy, std::memory_order_release); }
    CurlListener* Listener() const { return m_listener; }
    CCurlWorkshop* Workshop() const { return m_workshop; }
    bool IsAlive() const { return m_alive.load(std::memory_order_acquire); }
    // The owner lets go: callbacks from now on abort the transfer.
    void Detach();

protected:
    std::atomic<CURL*> m_easy{nullptr};
    CurlListener* m_listener;
    std::atomic<bool> m_alive{true};
    CCurlWorkshop* m_workshop;
};

class CCurlHttp : public CCurlBase {
public:
    static constexpr int32_t kNoStatus = 700;

    CCurlHttp(CurlListener* listener, CCurlWorkshop* workshop);
    ~CCurlHttp() override;

    size_t OnRecieveHeader(const char* data, size_t length) override;
    size_t OnRecieveBody(const char* data, size_t length) override;
    size_t OnSendBody(char* buffer, size_t capacity) override;
    void CloseStreams() override;
    void OnTransferEnd() override;

    // The three libcurl callbacks; user data is the transfer.
    static size_t HeaderFunction(char* data, size_t size, size_t count, void* transfer);
    static size_t WriteFunction(char* data, size_t size, size_t count, void* transfer);
    static size_t ReadFunction(char* buffer, size_t size, size_t count, void* transfer);

    // What the transfer thread has written so far, copied under the lock it writes
    // with: a time-out reads it while the body may still be arriving.
    struct Received {
        std::string body;  // a buffer sink's bytes
        std::string serverAddress;
        // Where the answer came from, as libcurl reports the URL and scheme it followed:
        // the first hop not over HTTPS (whoever answered there chose the rest), else the last.
        std::string answerUrl;
        int32_t sinkErrorKind = 0;
        int32_t sinkErrorCode = 0;
        // The last response's status as libcurl took it, once the transfer has ended; kNoStatus before.
        int32_t finalStatus = kNoStatus;
        // The answer announced or brought more body than the limit; nothing past it was kept.
        bool overLimit = false;
        // libcurl sent no byte of the request (no connection, or none that carried it).
        bool nothingSent = true;
    };
    Received CopyReceived();

    // Set up by the request before the transfer is added (user-interface thread).
    void SetSink(std::unique_ptr<OBaseStream> sink) { m_sink = std::move(sink); }
    void SetSource(std::unique_ptr<IBaseStream> source) { m_source = std::move(source); }
    bool HasSource() const { return m_source != nullptr; }
    // Bytes the source supplies; the rest of it is never read.
    void SetBodySize(uint64_t size) { m_bodySize = size; }
    // Byte counts go to the listener (at most every 10 ms) and the workshop.
    void SetReportProgress(bool report) { m_progress = report; }
    // The request names a range: a 200 answer empties the sink first.
    void SetResume(bool resume) { m_resume = resume; }
    bool Resumes() const { return m_resume; }
    // false: only the status is posted, for owners that read nothing else.
    void SetKeepHeaderFields(bool keep) { m_keepHeaderFields = keep; }
    // Bytes of body the answer may have (0: no limit): a longer one, announced or
    // arriving, ends the transfer before the excess is held.
    void SetBodyLimit(uint64_t bytes) { m_bodyLimit = bytes; }
    // Before each attempt: no body sent, no status, no header fields.
    void ResetForAttempt();
    // Each sets its libcurl option on the easy handle; the transfer owns the lists.
    void SetHeaderLines(const std::vector<std::string>& lines);
    void SetConnectTo(const std::vector<std::string>& entries);
    void SetForm(const std::vector<std::pair<std::string, std::string>>& fields);

    // The last status line's code; kNoStatus before one.
    int32_t Status() const { return m_status; }
    // The transfer thread writes through it; read it once the transfer has ended.
    const OBaseStream* Sink() const { return m_sink.get(); }
    // The address of the last response, copied under the stream lock.
    std::string ServerAddress();
    // From the request's last byte to the last response's first, in microseconds: one
    // round trip and the server's own time. 0 when unknown.
    uint64_t FirstByteWaitMicros();

private:
    void PostHeaders(const ProtoValue& headers);
    // A response's header block has ended (libcurl passes its blank line): its status,
    // address and fields are read from libcurl. False ends the transfer.
    bool EndHeaderBlock();
    // Where the hop came from, under the stream lock.
    void NoteHop(CURL* easy);
    void NoteAnswerUrl(CURL* easy);
    // False (and the reason logged) when the announced length passes the limit.
    bool WithinBodyLimit(CURL* easy);
    // Guards the streams: the owner may close them while a callback is using them.
    std::mutex m_streamMutex;

    bool m_progress = false;
    uint64_t m_recvAccumulator = 0;  // transfer thread
    uint32_t m_lastReportTick = 0;   // transfer thread; the platform tick paces reports, not engine time
    int32_t m_status = kNoStatus;
    bool m_answerEnded = false;  // transfer thread: a final block has ended; trailers follow at most
    uint64_t m_bodyLimit = 0;
    uint64_t m_bodyReceived = 0;  // transfer thread
    uint64_t m_bodySize = 0;
    uint64_t m_bodySent = 0;
    bool m_resume = false;
    bool m_keepHeaderFields = true;
    std::string m_serverAddress;         // written under m_streamMutex; read through CopyReceived
    uint64_t m_firstByteWaitMicros = 0;  // the same
    std::string m_answerUrl;             // the same
    bool m_answerOverHttps = false;      // the same
    int32_t m_finalStatus = kNoStatus;   // the same
    bool m_overLimit = false;            // the same
    bool m_nothingSent = true;           // the same
    std::unique_ptr<OBaseStream> m_sink;
    std::unique_ptr<IBaseStream> m_source;
    curl_slist* m_headerList = nullptr;
    curl_slist* m_connectToList = nullptr;
    curl_mime* m_form = nullptr;  // multipart form data
};
