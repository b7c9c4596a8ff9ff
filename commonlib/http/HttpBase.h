#pragma once
// An HTTP request: what the caller asks for, turned into libcurl options on a
// fresh transfer for every attempt. Lives on the user-interface thread.

#include <cstdint>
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

// Certificate authorities trusted beside the system's own (a PEM file on the host);
// empty for the system's alone. Verification of peer and host stays on either way.
void SetHttpExtraCaBundle(const std::string& hostPath);
const std::string& HttpExtraCaBundle();

class CHttpBase {
public:
    CHttpBase();
    virtual ~CHttpBase();
    CHttpBase(const CHttpBase&) = delete;
    CHttpBase& operator=(const CHttpBase&) = delete;

    virtual std::u16string GetUrl();
    // Connects to this address for whatever host and port the URL names; empty clears it.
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

    // GetUrl with m_query appended after "?" or "&" as needed.
    std::u16string FullUrl();
    // "s-", "s-e" or empty, from the range members.
    std::string RangeText() const;
    // The first failing category of m_result: sys, user, http (outside 100-399), curl.
    HttpResult ClassifyResult() const;
    // Clears the alive flag, closes the streams and drops the transfer.
    void DetachTransfer();
    // Stop without clearing the header lines and form fields: an attempt a retry follows.
    void StopAttempt();
    // Hands the prepared transfer to the workshop; (5, CURLE_FAILED_INIT) when it refuses.
    HttpResult AddToWorkshop();

    CRefPtr<CCurlHttp> m_curlHttp;
    CHttpMgr* m_mgr = nullptr;
    CCurlWorkshop* m_workshop = nullptr;
    std::vector<std::string> m_headers;
    std::vector<std::string> m_connectTo;
    std::vector<std::pair<std::string, std::string>> m_formFields;
    bool m_started = false;
    std::u16string m_unused;
    std::u16string m_url;
    std::u16string m_query;
    uint32_t m_id = 0;
    uint32_t m_addTick = 0;
    int32_t m_method = kHttpMethodGet;
    uint64_t m_rangeStart = 0;
    uint64_t m_rangeEnd = 0;
    uint64_t m_postSize = 0;
    int32_t m_startCount = 0;
    bool m_scheduled = false;
    ProtoValue m_result;
    int32_t m_retryCount = 2;
    int32_t m_connectTimeout = 5;
    bool m_retryWait = false;
    uint32_t m_retryWaitTick = 0;
    int32_t m_priority = 0;
    uint32_t m_startTick = 0;
    uint32_t m_timeout = 0;
    bool m_redirected = false;
};
