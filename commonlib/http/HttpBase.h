#pragma once
// An HTTP request: what the caller asks for, turned into libcurl options on a
// fresh transfer for every attempt. Lives on the user-interface thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/thread/RefPtr.h"

class CHttpMgr;
class CCurlWorkshop;

// (error type, error code): 0 none, 1 sys, 3 user, 4 http, 5 curl; (0, 0) is success.
struct HttpResult {
    int32_t type = 0;
    int32_t code = 0;
    friend bool operator==(const HttpResult&, const HttpResult&) = default;
};

inline constexpr int32_t kHttpMethodGet = 1;
inline constexpr int32_t kHttpMethodPost = 2;
inline constexpr int32_t kErrorTypeSys = 1;
inline constexpr int32_t kErrorTypeUser = 3;
inline constexpr int32_t kErrorTypeHttp = 4;
inline constexpr int32_t kErrorTypeCurl = 5;
inline constexpr int32_t kUserErrorTimeout = 3002;

// An attempt's end that its URL gives again, so it is never retried there: a scheme
// not allowed or a reply that is no HTTP (CURLE_UNSUPPORTED_PROTOCOL), or a URL
// libcurl cannot take (CURLE_URL_MALFORMAT: what a libcurl built without file:, as
// the Windows build is, says of a Location to file:).
bool RefusedAtItsUrl(HttpResult result);

// Certificate authorities trusted beside the system's own (a PEM file on the host);
// empty for the system's alone. Verification of peer and host stays on either way.
void SetHttpExtraCaBundle(const std::string& hostPath);
const std::string& HttpExtraCaBundle();

// Where a request is; CHttpBase::Enter is the only writer.
enum class HttpState {
    Idle,        // not listed with a manager; nothing runs
    Queued,      // listed, waits for a free slot
    RetryWait,   // waits out the retry delay; Stop leaves it, so a restart still waits
    Requesting,  // an attempt runs: its transfer is with the transfer thread
    Receiving,   // the attempt's answer has sent headers (a redirect's count)
    Resolving,   // (commands) the attempt has ended and a fresh name look-up runs
    Done,        // (commands) ended with success; the outcome is posted
    Failed,      // (commands) ended with an error; the outcome is posted
};
const char16_t* HttpStateName(HttpState state);

class CHttpBase {
public:
    CHttpBase();
    virtual ~CHttpBase();
    CHttpBase(const CHttpBase&) = delete;
    CHttpBase& operator=(const CHttpBase&) = delete;

    virtual std::u16string GetUrl();
    // Connects to this address and port for the URL's own host and port only (a
    // redirect elsewhere goes where it says); an empty address clears it.
    virtual void SetIP(const std::u16string& address, uint16_t port);
    virtual bool IsRetryDelayElapsed();
    virtual bool Prepare();
    virtual HttpResult Start();
    virtual bool Stop();
    virtual void OnAdded();
    virtual void OnRemoved();
    virtual void Done(int32_t type, int32_t code) = 0;
    virtual void OnHeaders(int32_t status, const ProtoValue& headers);
    virtual void OnTransferBytes(uint64_t count);

    // What a caller may set before the request is issued.
    // Milliseconds an attempt may go without a header block (a download source: nor a
    // byte) before it fails with (3, 3002); 0: no limit.
    void SetTimeout(uint32_t ms) { m_timeoutMs = ms; }
    // Retries of a transient failure when one URL is all there is (with other URLs or
    // addresses to go to, a command retries once).
    void SetRetryLimit(int32_t retries) { m_retryLimit = retries; }
    // Header lines ("Name: value") sent with every attempt until the request stops.
    void SetHeaderLines(std::vector<std::string> lines) { m_headers = std::move(lines); }
    // Multipart form fields (name, value), sent until the request stops.
    void SetFormFields(std::vector<std::pair<std::string, std::string>> fields) {
        m_formFields = std::move(fields);
    }
    // Joined to the URL after "?" or "&" as needed.
    void SetQuery(std::u16string query) { m_query = std::move(query); }
    // Priority 1 starts before 0 when a slot frees; a running request is never preempted.
    void SetPriority(int32_t priority) { m_priority = priority; }
    // An attempt at an HTTPS URL speaks HTTPS only, its redirects included: libcurl
    // refuses a redirect to plain HTTP (5, CURLE_UNSUPPORTED_PROTOCOL).
    void SetHttpsOnly(bool httpsOnly) { m_httpsOnly = httpsOnly; }
    bool HttpsOnly() const { return m_httpsOnly; }

    HttpState RequestState() const { return m_state; }
    // An attempt holds the request: requesting, receiving or (commands) resolving.
    bool IsStarted() const;
    uint32_t Timeout() const { return m_timeoutMs; }
    int32_t RetryLimit() const { return m_retryLimit; }
    int32_t Priority() const { return m_priority; }
    // Attempts since the last reset (a new URL or address, or the end).
    int32_t StartCount() const { return m_startCount; }
    const std::vector<std::string>& HeaderLines() const { return m_headers; }
    const std::vector<std::pair<std::string, std::string>>& FormFields() const { return m_formFields; }
    const std::vector<std::string>& ConnectTo() const { return m_connectTo; }
    // Set by the first redirect; a download source clears it at its end.
    bool WasRedirected() const { return m_redirected; }
    CCurlHttp* Transfer() const { return m_curlHttp.get(); }
    bool IsTimeLimitRunning() const { return m_limitSinceMs.has_value(); }

    // GetUrl with the query appended after "?" or "&" as needed.
    std::u16string FullUrl();
    // "s-", "s-e" or empty, from the range.
    std::string RangeText() const;
    // The first failing category of the recorded result: sys, user, http (outside 100-399), curl.
    HttpResult ClassifyResult() const;
    // Clears the alive flag, closes the streams and drops the transfer.
    void DetachTransfer();
    // Stop without clearing the header lines and form fields: an attempt a retry follows.
    void StopAttempt();
    // Hands the prepared transfer to the workshop; (5, CURLE_FAILED_INIT) when it refuses.
    HttpResult AddToWorkshop();

    // The manager's side; CHttpMgr calls these and nothing else does.
    uint32_t RequestId() const { return m_id; }
    uint64_t AddedMs() const { return m_addedMs; }
    void SetListing(uint32_t id, uint64_t addedMs);
    bool IsScheduled() const { return m_scheduled; }
    void SetScheduled(bool scheduled) { m_scheduled = scheduled; }
    // Neither started nor waiting to retry: a free slot may start it.
    bool IsStartable() const;
    bool IsWaitingToRetry() const { return m_state == HttpState::RetryWait; }
    // The retry delay has passed: the next free slot may start it.
    void EndRetryWait();
    bool IsPastTimeLimit(uint64_t nowMs) const;
    // Fails the attempt with (3, 3002) and stops its time limit.
    void TimeOut();
    // The manager shuts down: the request forgets it and its workshop.
    void ForgetManager();

protected:
    // The only writer of the state; logs each change to the trace.
    void Enter(HttpState next);
    // A new transfer for the next attempt, the old one detached.
    CCurlHttp& NewTransfer(CurlListener* listener, CCurlWorkshop* workshop);
    // Counts the attempt, prepares it and hands it to the workshop.
    HttpResult BeginAttempt();
    const std::u16string& Url() const { return m_url; }
    void SetUrl(std::u16string url) { m_url = std::move(url); }
    void SetRange(uint64_t start, uint64_t end);
    uint64_t RangeStart() const { return m_rangeStart; }
    uint64_t RangeEnd() const { return m_rangeEnd; }
    // A post of a body of this many bytes (a form counts 0).
    void SetPost(uint64_t bodySize);
    bool IsPost() const { return m_method == kHttpMethodPost; }
    void ClearConnectTo() { m_connectTo.clear(); }
    CHttpMgr* Manager() const { return m_mgr; }
    void SetManager(CHttpMgr* mgr) { m_mgr = mgr; }
    CCurlWorkshop* Workshop() const { return m_workshop; }
    void SetWorkshop(CCurlWorkshop* workshop) { m_workshop = workshop; }
    void ResetStartCount() { m_startCount = 0; }
    // A restart that is not a retry (a pinned source's first redirect).
    void UncountStart() { --m_startCount; }
    void ClearRedirected() { m_redirected = false; }
    // Records a category's code ("http", "curl", "sys", ...) for ClassifyResult.
    void NoteResult(std::u16string_view category, int32_t code);
    void ClearResult();
    // Starts (or restarts) the attempt's time limit at the engine clock's now.
    void RestartTimeLimit();
    void StopTimeLimit() { m_limitSinceMs.reset(); }
    // From now on, the retry delay runs.
    void WaitBeforeRetry();
    uint64_t RetryWaitSinceMs() const { return m_retryWaitSinceMs; }

private:
    HttpState m_state = HttpState::Idle;
    CRefPtr<CCurlHttp> m_curlHttp;
    CHttpMgr* m_mgr = nullptr;
    CCurlWorkshop* m_workshop = nullptr;
    std::vector<std::string> m_headers;
    std::vector<std::string> m_connectTo;
    std::vector<std::pair<std::string, std::string>> m_formFields;
    std::u16string m_url;
    std::u16string m_query;
    uint32_t m_id = 0;       // the manager's, unique while the process runs
    uint64_t m_addedMs = 0;  // engine clock, when the manager listed it
    int32_t m_method = kHttpMethodGet;
    uint64_t m_rangeStart = 0;
    uint64_t m_rangeEnd = 0;
    uint64_t m_postSize = 0;
    int32_t m_startCount = 0;
    bool m_scheduled = false;  // holds one of the manager's slots
    ProtoValue m_result;
    int32_t m_retryLimit = 2;
    uint64_t m_retryWaitSinceMs = 0;  // engine clock
    int32_t m_priority = 0;
    std::optional<uint64_t> m_limitSinceMs;  // engine clock; empty while no time limit runs
    uint32_t m_timeoutMs = 0;
    bool m_redirected = false;
    bool m_httpsOnly = false;
};
