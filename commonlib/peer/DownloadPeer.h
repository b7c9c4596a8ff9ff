#pragma once
// Download sources: a source fetches one block of a task's data file at a time.
// CHttpDownloadPeer fetches it with one HTTP range request on the download
// transfer thread and retries once when the failure looks transient.
// User-interface thread only (the stream it hands its transfer writes on the
// transfer thread). A task owns its sources; a source owns its current block.

#include <cstdint>
#include <string>

#include "commonlib/download/SpeedSampler.h"
#include "commonlib/http/HttpBase.h"
#include "commonlib/peer/DataFile.h"

// One block in flight: [start, end] inclusive, `received` bytes already on disk.
struct DownloadBlock {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t received = 0;
    uint64_t Length() const { return end - start + 1; }
};

// A source's place in its request's life; Enter is the only writer.
enum class PeerState {
    Idle,        // no block
    Requesting,  // a block is handed out; the request is queued or running
    RetryWait,   // one transient failure; the manager restarts it after the wait
    Reporting,   // the end is posted to the task and not yet taken
};

// What a source does after its request ended.
enum class PeerNext { Report, Retry };
// Transport errors and time-outs are retried while the request has started at
// most `retryLimit` times; everything else (success and a refused scheme included)
// is reported.
PeerNext DecideAfterResult(HttpResult result, int32_t startCount, int32_t retryLimit);

// Where a source's end goes: posted as a main-thread task, so the task may delete
// the source. Identifies the source by id and the task by key, never by address.
using PeerDoneCallback = void (*)(uint64_t peerId, int32_t et, int32_t ec, const std::u16string& key);

// Which of a task's sources this is: the URL as given, the URL pinned to one
// server address, or the URL on the fall-back CDN host.
enum class SourceKind { Domain, Ip, Cdn };

// What a CDN source reports since its last report.
struct CdnCounters {
    uint64_t requests = 0;
    uint64_t bytes = 0;
};

class CDownloadPeer {
public:
    CDownloadPeer(std::u16string dataFile, std::u16string key);
    virtual ~CDownloadPeer() = default;
    CDownloadPeer(const CDownloadPeer&) = delete;
    CDownloadPeer& operator=(const CDownloadPeer&) = delete;

    virtual bool Start(const DownloadBlock& block) = 0;
    // Drops the block and ends the request; the source is idle afterwards.
    virtual void StopSource() = 0;
    virtual std::u16string GetServerAddress() { return {}; }
    // The round trip to that address as the first answer's wait showed it, in microseconds; 0 unknown.
    virtual uint64_t RoundTripMicros() { return 0; }
    virtual std::u16string GetHost() { return {}; }
    virtual std::u16string GetName() { return {}; }
    virtual bool IsP2P() = 0;

    uint64_t Id() const { return m_id; }
    const std::u16string& Key() const { return m_key; }
    const std::u16string& DataFile() const { return m_dataFile; }
    PeerState State() const { return m_state; }
    bool IsBusy() const { return m_state != PeerState::Idle; }
    bool HasBlock() const { return m_hasBlock; }
    const DownloadBlock& Block() const { return m_block; }
    CSpeedSampler& Speed() { return m_speed; }
    SourceKind Kind() const { return m_kind; }
    void SetKind(SourceKind kind) { m_kind = kind; }
    bool IsCdn() const { return m_kind == SourceKind::Cdn; }
    // True while the request follows a redirect to another URL.
    virtual bool IsRedirected() const { return false; }
    // The counters of the CDN report, emptied.
    CdnCounters TakeCdnCounters();
    // Milliseconds active since the last call (or the first start); 0 before the first start.
    uint64_t TakeActiveTime(uint64_t nowMs);
    // The task takes the block back (its range completed or failed).
    void ReleaseBlock() { ClearBlock(); }
    // The task has taken the reported end: the source is idle again.
    void TakeReport();

protected:
    void Enter(PeerState next);
    void SetBlock(const DownloadBlock& block);
    void ClearBlock();
    // Counts received bytes into the block (never beyond it), the speed and the CDN report.
    void AddReceived(uint64_t count);
    // A block starts: the first one sets the active-time mark.
    void NoteStart(uint64_t nowMs);
    // A request that fetches data, for the CDN report.
    void CountRequest() { ++m_cdn.requests; }

private:
    const uint64_t m_id;
    const std::u16string m_dataFile;
    const std::u16string m_key;
    PeerState m_state = PeerState::Idle;
    bool m_hasBlock = false;
    DownloadBlock m_block;
    CSpeedSampler m_speed;
    SourceKind m_kind = SourceKind::Domain;
    CdnCounters m_cdn;
    uint64_t m_activeSinceMs = 0;  // engine clock; 0 before the first start
};

class CHttpDownloadPeer : public CDownloadPeer, public CHttpBase {
public:
    static constexpr uint32_t kTimeoutMs = 20000;
    static constexpr uint64_t kRetryDelayMs = 500;

    // Writes through the task's open data file, never by its name.
    CHttpDownloadPeer(CRefPtr<CDataFile> dataFile, std::u16string key, std::u16string url, bool pinned);
    ~CHttpDownloadPeer() override;

    void SetDoneCallback(PeerDoneCallback callback) { m_doneCallback = callback; }

    // CDownloadPeer
    bool Start(const DownloadBlock& block) override;
    void StopSource() override;
    std::u16string GetServerAddress() override { return m_serverAddress; }
    uint64_t RoundTripMicros() override { return m_roundTripMicros; }
    std::u16string GetHost() override;
    std::u16string GetName() override;
    bool IsP2P() override { return false; }
    bool IsRedirected() const override { return WasRedirected(); }

    // CHttpBase
    void SetIP(const std::u16string& address, uint16_t port) override;
    bool IsRetryDelayElapsed() override;
    bool Prepare() override;
    HttpResult Start() override;
    bool Stop() override;
    void Done(int32_t type, int32_t code) override;
    void OnHeaders(int32_t status, const ProtoValue& headers) override;
    void OnTransferBytes(uint64_t count) override;

private:
    // Both bases name their state's one writer Enter.
    using CDownloadPeer::Enter;
    using CHttpBase::Enter;

    bool AddToManager();
    HttpResult OpenStream();
    bool CheckLength(const ProtoValue& headers);
    // Whether a 206's Content-Range names the range asked for.
    bool CheckRange(const ProtoValue& headers) const;
    // Whether the body comes in the identity encoding, the only one the request accepts.
    bool CheckEncoding(const ProtoValue& headers) const;
    // Whether the ended transfer's stream wrote up to the block's last byte.
    bool WroteWholeBlock() const;
    void FollowPinnedRedirect(const ProtoValue& headers);
    void NoteServerAddress();
    void Report(int32_t et, int32_t ec);
    ProtoValue Payload() const;

    CRefPtr<CDataFile> m_file;
    int64_t m_contentLength = 0;
    bool m_pinned;
    uint16_t m_pinnedPort = 0;
    std::u16string m_pinnedAddress;
    std::u16string m_serverAddress;
    uint64_t m_roundTripMicros = 0;
    std::u16string m_initialUrl;
    bool m_redirectRestarted = false;  // a pinned source restarts at a new location once per request
    PeerDoneCallback m_doneCallback = nullptr;
};

// The download side of the HTTP client: its own transfer thread and manager.
// User-interface thread only.
bool StartDownloadHttp();
void StopDownloadHttp();
CCurlWorkshop* DownloadWorkshop();
CHttpMgr* DownloadHttpMgr();
