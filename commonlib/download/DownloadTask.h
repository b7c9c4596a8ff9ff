#pragma once
// One download: a file of known size and key fetched in blocks from HTTP sources
// into a data file beside its destination, resumable through its meta file, and
// moved onto the destination when no byte is missing. Owned by the task queue;
// owns its sources, its meta file and a counted reference to its task log.
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/download/RangeList.h"
#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/http/DNSThread.h"
#include "commonlib/nettool/TaskLog.h"
#include "commonlib/peer/DownloadPeer.h"

class CDownloadTaskQueue;

// (callback context, caller context, size, completed bytes, bytes per second)
using DownloadProgressCallback = void (*)(void* context, int32_t caller, uint64_t size, uint64_t completed,
                                          uint32_t speed);
// (callback context, caller context, result type, result code)
using DownloadCompletionCallback = void (*)(void* context, int32_t caller, int32_t type, int32_t code);

struct DownloadRequest {
    std::u16string url;
    std::u16string addresses;  // candidate addresses for IP sources, ";"-separated
    std::u16string cdnHost;    // fallback CDN host, may be empty
    std::u16string fullPath;   // the destination
    std::u16string key;        // the expected MD5 (hex) or another text naming the file
    uint64_t size = 0;
    uint64_t minSpeed = 0;
    int64_t context = 0;
    std::string statistics;  // UTF-8 JSON object of the caller's statistics fields
    DownloadProgressCallback progress = nullptr;
    void* progressContext = nullptr;
    DownloadCompletionCallback completion = nullptr;
    void* completionContext = nullptr;
};

// Completion codes of a task.
inline constexpr int32_t kTaskCompleted = 0;
inline constexpr int32_t kTaskCreateFileFailed = 6;
inline constexpr int32_t kTaskNoSource = 809;

inline constexpr uint64_t kHttpBlockLimit = 1310720;
inline constexpr uint64_t kOtherBlockLimit = 262144;
inline constexpr uint64_t kNoSourceLimitMs = 10000;
// Finished blocks are saved at most this often (each save waits for the disk); a
// stop saves at once.
inline constexpr uint64_t kMetaSaveIntervalMs = 1000;
// Source selection: IP sources at first, the tick that adds them without waiting,
// the CDN reports' period in ticks, and how long the sources may stay slow.
inline constexpr size_t kMaxIpSources = 2;
// Extra sources on the domain's own address when the look-up gave no other and a
// round trip to it is long enough to leave one connection idle between blocks (a
// block of the HTTP limit takes about 10 ms at 1 Gbit/s). Below that they would
// cost processor time and gain nothing.
inline constexpr size_t kSameServerSources = 3;
inline constexpr uint64_t kSameServerMinRoundTripMicros = 1000;
inline constexpr size_t kMaxCandidates = 10;
inline constexpr uint32_t kIpSourceTick = 4;
inline constexpr uint32_t kCdnReportTicks = 5;
inline constexpr uint64_t kSlowSpeedLimitMs = 20000;
// A minimum speed from here up means "always too slow".
inline constexpr uint64_t kMinSpeedAlwaysSlow = uint64_t{1} << 32;

// The last failure of one of the task's sources: what a failed task reports beside its code.
struct SourceFailure {
    int32_t type = 0;
    int32_t code = 0;
    std::u16string source;  // the source's name
};

// A source the task asks for.
struct SourceSpec {
    SourceKind kind = SourceKind::Domain;
    std::u16string url;
    std::u16string address;  // IP sources: the pinned server address
    uint16_t port = 0;
};

class CDownloadTask {
public:
    // Builds the sources the task asks for; HTTP sources unless a test says otherwise.
    using SourceFactory = std::unique_ptr<CDownloadPeer> (*)(CDownloadTask& task, const SourceSpec& spec);
    // Starts the task's own look-up of the URL's host; the result comes to dns_result_callback.
    using LookupStarter = bool (*)(CDownloadTask& task, const std::string& domain);

    CDownloadTask(CDownloadTaskQueue& queue, DownloadRequest request);
    ~CDownloadTask();
    CDownloadTask(const CDownloadTask&) = delete;
    CDownloadTask& operator=(const CDownloadTask&) = delete;

    bool StartTask();
    void StopTask();
    // False once the task has had no source for longer than the limit.
    bool OnTimer();
    // A source's request ended; the source has taken its report already.
    void OnRangeCompleted(int32_t et, int32_t ec, CDownloadPeer* peer);
    // Ends the task, reports the result and deletes the task: callers return at once.
    void OnTaskCompleted(int32_t code);
    // The same with a result pair of its own: (3, engine code) or (1, system error).
    void EndTask(int32_t type, int32_t code);
    bool DownloadNextEmptyBlock();
    uint64_t CompletedBytes() const;
    // Hands the progress to the queue's saver now; the saver forces the data file
    // to disk before it writes the meta file.
    void SaveMeta();
    bool LoadMeta();

    // Sources join here (the domain source at start, later IP sources).
    void AddSource(std::unique_ptr<CDownloadPeer> peer);
    CDownloadPeer* FindPeer(uint64_t id) const;
    // Source selection.
    void OnServerAddress(CDownloadPeer* peer);
    // The look-up's result on the user-interface thread; requestId carries the task's id.
    static void dns_result_callback(int32_t code, void* requestId, const std::string& domain,
                                    const std::string& addressList);
    void OnDnsResult(const std::u16string& addressList, int32_t code);
    void AddIPSources(size_t count);
    void OnSourceFailed(bool wasHttp);
    void CheckSlowSpeed(uint64_t httpSpeed, uint64_t completed);
    void SwitchToCDN();

    // Speed accounting and statistics.
    void AddSourceBytes(CDownloadPeer* peer, uint64_t count);
    void AddSourceTime(CDownloadPeer* peer);
    void SendCdnReport(CDownloadPeer* peer);
    void FillStatistics();
    void AddRetryLine(CDownloadPeer* peer, int64_t times, int64_t et, int64_t ec);
    // The pause line of a cancel.
    void AddPauseLine();

    uint64_t Id() const { return m_id; }
    const std::u16string& Key() const { return m_request.key; }
    const std::u16string& Url() const { return m_request.url; }
    const std::u16string& FullPath() const { return m_request.fullPath; }
    const std::u16string& DataFile() const { return m_dataFile; }
    // The data file the task holds open (and locked) while it runs; null before.
    const CRefPtr<CDataFile>& OpenDataFile() const { return m_file; }
    uint64_t Size() const { return m_request.size; }
    size_t PeerCount() const { return m_peers.size(); }
    CDownloadPeer* PeerAt(size_t index) const { return m_peers[index].get(); }
    const std::vector<std::u16string>& Candidates() const { return m_candidates; }
    bool IsCdnSwitched() const { return m_cdnSwitched; }
    const RangeList& Gaps() const { return m_gaps; }
    bool Running() const { return m_running; }
    int32_t Status() const { return m_status; }
    CTaskLog& Log() { return *m_log; }
    const std::optional<SourceFailure>& LastFailure() const { return m_lastFailure; }

    static void SetSourceFactoryForTesting(SourceFactory factory);
    static void SetLookupStarterForTesting(LookupStarter starter);
    // The default look-up: on the task's own thread, at the DNS servers of the settings.
    bool StartOwnLookup(const std::string& domain);

private:
    void Reset();
    // Opens and locks the data file; on failure the task has ended.
    bool OpenOwnDataFile();
    bool StartFresh(bool discardOldData);
    bool DestinationIsComplete() const;
    void StartSources();
    void AddSourceOf(const SourceSpec& spec);
    void AddIPSourcesOnce();
    void AddSameServerSources();
    void AddIPSource(const std::u16string& address);
    bool HasHttpSource() const;
    int32_t Percent(uint64_t completed) const;
    void AddSelectionLine(const std::u16string& line);
    void RemovePeer(CDownloadPeer* peer);
    CDownloadPeer* FirstIdlePeer() const;
    // The first range of the gaps less the whole range of every block in flight.
    std::optional<ByteRange> FirstOutstanding() const;
    // The gaps less what the blocks in flight have already written.
    RangeList GapsLessReceived() const;
    std::u16string BlockGapText() const;
    uint64_t ElapsedMs() const;
    // Saves when blocks finished since the last save and the interval has passed.
    void SaveMetaIfDue();
    int32_t FinalResult(int32_t code, int32_t& type);
    // Ends the task because its data file's name no longer shows the file it writes.
    void FailLostDataFile();

    const uint64_t m_id;  // never reused: a late look-up result of an ended task finds nothing
    CDownloadTaskQueue& m_queue;
    const DownloadRequest m_request;
    const std::u16string m_dataFile;
    CRefPtr<CDataFile> m_file;                  // opened once at start; every source writes through it
    std::vector<std::u16string> m_addressPool;  // for the IP sources of source selection
    std::vector<std::unique_ptr<CDownloadPeer>> m_peers;
    RangeList m_gaps;
    bool m_gapsKnown = false;  // the gap list describes the data file; only then is it saved
    bool m_destinationWasComplete = false;
    CRefPtr<CTaskLog> m_log;
    bool m_running = false;
    int32_t m_status = 0;  // 0 unfinished, 1 success, 2 failure
    uint32_t m_ticks = 0;
    uint64_t m_runStartMs = 0;
    uint64_t m_earlierTimeMs = 0;
    uint64_t m_otherBytes = 0;
    uint32_t m_lastSpeed = 0;
    uint64_t m_savedMissing = 0;  // bytes missing according to the last save (or load)

    // Source selection.
    std::vector<std::u16string> m_candidates;  // addresses for IP sources, next first
    std::u16string m_domainAddress;
    uint64_t m_domainRoundTripMicros = 0;
    bool m_ipSourcesAdded = false;
    bool m_dnsResultArrived = false;
    bool m_domainAddressKnown = false;
    bool m_cdnSwitched = false;
    bool m_isCdn = false;
    uint64_t m_lastFastMs = 0;
    std::unique_ptr<CDNSThread> m_lookup;  // stopped when the task goes
    bool m_metaDirty = false;
    uint64_t m_lastSaveMs = 0;
    std::optional<uint64_t> m_noSourceSinceMs;
    std::optional<SourceFailure> m_lastFailure;
};
