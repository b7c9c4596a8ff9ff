#pragma once
// A request/response command: collects the whole body in memory, retries and
// falls back over alternative URLs, spare addresses and a fresh name look-up,
// and finally calls its caller's function on the user-interface thread.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "commonlib/http/HttpBase.h"

class CDNSThread;

// (user data, response body, error type, error code); always called from a posted task,
// and never once the command is deleted.
using HttpCommandCallback = void (*)(void* userData, const std::string& body, int32_t type, int32_t code);

// The longest body a command takes (commands carry small texts: descriptions, lists,
// version answers). A longer answer, announced or arriving, fails its URL with
// (3, kUserErrorAnswerTooLarge) before the excess is held, as a refused answer does.
inline constexpr uint64_t kMaxCommandAnswerBytes = 4u << 20;
inline constexpr int32_t kUserErrorAnswerTooLarge = 3003;

// Judges a complete answer before it counts as a success: (0, 0) takes it. Any
// other result fails that URL as an HTTP error would, so the command goes on to
// its next URL or address. `answerUrl`: the first URL of the redirect chain that
// was not HTTPS, else the last one.
using HttpAnswerCheck = HttpResult (*)(const std::string& body, const ProtoValue& headers,
                                       const std::string& answerUrl);

// Where a command's run stands when an attempt has ended.
struct HttpAttempts {
    int32_t starts = 0;        // attempts at the current URL or address
    int32_t retryLimit = 0;    // retries after the first attempt when one URL is all there is
    size_t urls = 0;           // URLs still to try, the current one included
    size_t addresses = 0;      // spare or looked-up addresses, the current one included
    bool onAddress = false;    // the attempt went to the first of the addresses
    bool named = false;        // the URL names a host, for which addresses and a look-up may stand in
    bool lookedUp = false;     // this run has asked for a fresh look-up already
    bool sendOnce = false;     // the first end is final, unless the attempt sent nothing
    bool nothingSent = false;  // libcurl sent no byte of this attempt's request
};

// What a command does after an attempt has ended.
enum class HttpNext {
    Retry,        // the same URL or address again, after the retry delay
    NextUrl,      // the next URL, after the retry delay
    NextAddress,  // the host at its next address, after the retry delay
    LookUpAgain,  // a fresh look-up of the host, then its addresses
    Finish,       // the outcome goes to the caller
};

// The retry ladder. `result`: the attempt's outcome after the answer check;
// `answerRefused`: the check (or the size limit) refused the answer. Transport
// errors and time-outs are transient; those, HTTP errors, refused answers and what
// is refused at its URL (RefusedAtItsUrl: never retried there) move on to another
// URL or address. A send-once request finishes at its first end,
// unless that attempt sent nothing.
HttpNext DecideAfter(HttpResult result, bool answerRefused, const HttpAttempts& attempts);

class CHttpCommand : public CHttpBase {
public:
    CHttpCommand();
    ~CHttpCommand() override;

    bool Get(const std::u16string& url, HttpCommandCallback callback, void* userData, bool reportErrors);
    // alternatives and spares are ";"-separated; at most three spares are picked at random.
    bool GetWithAlternates(const std::u16string& alternatives, const std::u16string& url,
                           HttpCommandCallback callback, void* userData, bool reportErrors,
                           const std::u16string& spares);
    // The user data goes in with the post: a post that fails at once calls back before Post returns.
    bool Post(const std::string& body, const std::u16string& url, HttpCommandCallback callback,
              void* userData);
    void SetAnswerCheck(HttpAnswerCheck check) { m_answerCheck = check; }
    // For a post that must never arrive twice (a collector may have stored it before the
    // failure): its first end is final, with no retry, other URL, address or look-up.
    void SetSendOnce(bool sendOnce) { m_sendOnce = sendOnce; }
    // The longest body taken; kMaxCommandAnswerBytes unless set.
    void SetAnswerLimit(uint64_t bytes) { m_answerLimit = bytes; }

    // The URLs still to try, the current one first.
    const std::list<std::u16string>& Urls() const { return m_urls; }
    // The spare or looked-up addresses still to try.
    const std::list<std::u16string>& Addresses() const { return m_ips; }
    // Whether this run has asked for a fresh look-up of the host.
    bool HasLookedUp() const { return m_dnsTried; }

    std::u16string GetUrl() override;
    bool Prepare() override;
    HttpResult Start() override;
    bool Stop() override;
    void OnHeaders(int32_t status, const ProtoValue& headers) override;
    void Done(int32_t type, int32_t code) override;
    void OnDNSResult(const std::u16string& addressList, const std::u16string& domain);

    // The handler given to the name-resolution thread; the request id is the
    // manager's id of the command (RequestId), never its address.
    static void OnLookupResult(int32_t code, void* requestId, const std::string& domain,
                               const std::string& addressList);

private:
    // The answer's verdict of the answer check; (0, 0) without one.
    HttpResult CheckAnswer(const std::string& body, const std::string& answerUrl) const;
    // Puts a usable URL in front; false when started or no URL is left to use.
    bool TakeUrl(const std::u16string& url);
    void Issue();
    void Reissue();
    void StopLookup();
    // Ends an attempt that a retry follows: the header lines and form stay.
    void StopForRetry();
    void StartFreshLookup(HttpResult cause);
    HttpAttempts Attempts() const;
    // The ladder's steps after a failed attempt at `url` (server address `ip`).
    void RetrySame(HttpResult result, const std::u16string& url, const std::u16string& ip);
    void TakeNextUrl(HttpResult result, const std::u16string& url, const std::u16string& ip);
    void TakeNextAddress(HttpResult result);
    // The address an attempt went to is done with once the ladder moves past it.
    void DropCurrentAddress();
    // Clears what the caller gave for this run and posts the outcome.
    void Finish(const std::string& body, HttpResult result);
    void PostCallback(const std::string& body, int32_t type, int32_t code);

    HttpCommandCallback m_callback = nullptr;
    void* m_userData = nullptr;
    std::string m_body;
    bool m_reportErrors = false;
    std::list<std::u16string> m_urls;
    std::u16string m_domainUrl;  // the URL whose host the addresses stand in for; empty for an address URL
    std::list<std::u16string> m_ips;
    bool m_dnsTried = false;
    bool m_ipMode = false;  // the current attempt goes to the first of m_ips
    std::unique_ptr<CDNSThread> m_dnsThread;
    bool m_sendOnce = false;
    HttpResult m_lookupCause;  // while resolving: the result that sent the command to the look-up
    HttpAnswerCheck m_answerCheck = nullptr;
    ProtoValue m_answerHeaders;  // of the current attempt's last response
    bool m_nothingSent = false;  // of the attempt that ended last
    uint64_t m_answerLimit = kMaxCommandAnswerBytes;
    uint64_t m_serial;  // names the command to its posted callbacks; never reused
};
