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

class CDownloadTask {
public:
    // Builds the first source of a start; the domain source unless a test says otherwise.
    using SourceFactory = std::unique_ptr<CDownloadPeer> (*)(CDownloadTask& task);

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
    bool DownloadNextEmptyBlock();
    uint64_t CompletedBytes() const;
    // Saves now; every save forces the data file to disk first.
    void SaveMeta();
    bool LoadMeta();

    // Sources join here (the domain source at start, later IP sources).
    void AddSource(std::unique_ptr<CDownloadPeer> peer);
    CDownloadPeer* FindPeer(uint64_t id) const;
    void OnServerAddress(CDownloadPeer* peer);
    void AddRetryLine(CDownloadPeer* peer, int64_t times, int64_t et, int64_t ec);
    // The pause line of a cancel.
    void AddPauseLine();

    const std::u16string& Key() const { return m_request.key; }
    const std::u16string& Url() const { return m_request.url; }
    const std::u16string& FullPath() const { return m_request.fullPath; }
    const std::u16string& DataFile() const { return m_dataFile; }
    uint64_t Size() const { return m_request.size; }
    size_t PeerCount() const { return m_peers.size(); }
    const RangeList& Gaps() const { return m_gaps; }
    bool Running() const { return m_running; }
    int32_t Status() const { return m_status; }
    CTaskLog& Log() { return *m_log; }

    static void SetSourceFactoryForTesting(SourceFactory factory);

private:
    void Reset();
    bool StartFresh(bool discardOldData);
    bool DestinationIsComplete() const;
    void StartSources();
    void RemovePeer(CDownloadPeer* peer);
    CDownloadPeer* FirstIdlePeer() const;
    // The gaps less the whole range of every block in flight.
    RangeList Outstanding() const;
    // The gaps less what the blocks in flight have already written.
    RangeList GapsLessReceived() const;
    std::u16string BlockGapText() const;
    uint64_t ElapsedMs() const;
    // Saves when blocks finished since the last save and the interval has passed.
    void SaveMetaIfDue();
    int32_t FinalResult(int32_t code, int32_t& type);
    // The summary members of the diagnostics record's report, after the last save.
    void FillStatistics();

    CDownloadTaskQueue& m_queue;
    const DownloadRequest m_request;
    const std::u16string m_dataFile;
    std::vector<std::u16string> m_addressPool;  // for the IP sources of source selection
    std::vector<std::unique_ptr<CDownloadPeer>> m_peers;
    RangeList m_gaps;
    bool m_gapsKnown = false;  // the gap list describes the data file; only then is it saved
    bool m_destinationWasComplete = false;
    CTaskMetaFile m_meta;
    CRefPtr<CTaskLog> m_log;
    bool m_running = false;
    int32_t m_status = 0;  // 0 unfinished, 1 success, 2 failure
    uint32_t m_ticks = 0;
    uint64_t m_runStartMs = 0;
    uint64_t m_earlierTimeMs = 0;
    uint64_t m_otherBytes = 0;
    uint32_t m_lastSpeed = 0;
    bool m_metaDirty = false;
    uint64_t m_lastSaveMs = 0;
    uint64_t m_savedBytes = 0;  // bytes on disk according to the last meta save
    std::optional<uint64_t> m_noSourceSinceMs;
};
