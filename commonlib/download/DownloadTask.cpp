#include "commonlib/download/DownloadTask.h"

#include <algorithm>
#include <cstdio>

#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/download/EngineClock.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/peer/DownloadFileIO.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "platform/File.h"

namespace {

constexpr const char16_t* kSource = u"DownloadTask";
constexpr const char16_t* kCategoryState = u"任务状态";
constexpr const char16_t* kCategoryFailure = u"源失败";
constexpr const char16_t* kCategoryRetry = u"源重试";

std::unique_ptr<CDownloadPeer> DomainSource(CDownloadTask& task) {
    auto peer = std::make_unique<CHttpDownloadPeer>(task.DataFile(), task.Key(), task.Url(), false);
    peer->SetDoneCallback(&CDownloadTaskQueue::OnPeerDone);
    return peer;
}

CDownloadTask::SourceFactory g_sourceFactory = &DomainSource;

bool IsMd5Text(const std::u16string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char16_t c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
           });
}

std::u16string FileMd5(const std::u16string& path) {
    FILE* file = platform::OpenStdioFile(path, "rb");
    if (file == nullptr) {
        return {};
    }
    MD5 digest(file);  // reads to the end and closes the stream
    std::u16string hex;
    digest.HexDigestW(hex);
    return hex;
}

}  // namespace

void CDownloadTask::SetSourceFactoryForTesting(SourceFactory factory) {
    g_sourceFactory = factory != nullptr ? factory : &DomainSource;
}

CDownloadTask::CDownloadTask(CDownloadTaskQueue& queue, DownloadRequest request)
    : m_queue(queue),
      m_request(std::move(request)),
      m_dataFile(DataFilePath(m_request.fullPath)),
      m_log(new CTaskLog) {
    m_addressPool = SplitList(m_request.addresses, true);
    if (!m_request.statistics.empty()) {
        ParseJsonText(FromUtf8(m_request.statistics), m_log->root);
    }
    if (m_log->root.type() != ProtoValue::Object) {
        m_log->root = ProtoValue(ProtoValue::Object);
    }
    m_log->root[u"file_name"] = ProtoValue(GetFileName(m_request.fullPath));
    m_runStartMs = EngineNowMs();
    m_queue.AddRecord(m_log);
    LogEvent(LOG_INFO, __LINE__, kSource, u"CDownloadTask::CDownloadTask full_name:%s", m_request.fullPath);
}

CDownloadTask::~CDownloadTask() {
    Reset();
}

uint64_t CDownloadTask::ElapsedMs() const {
    return EngineNowMs() - m_runStartMs;
}

void CDownloadTask::Reset() {
    for (auto& peer : m_peers) {
        peer->StopSource();
    }
    m_peers.clear();
    m_gaps.Clear();
    m_gapsKnown = false;
}

bool CDownloadTask::DestinationIsComplete() const {
    // Only a file whose digest is the key is trusted; a key that is no digest trusts nothing.
    if (GetFileSize(m_request.fullPath) != static_cast<int64_t>(Size()) || !IsMd5Text(Key())) {
        return false;
    }
    return ToLower(FileMd5(m_request.fullPath)) == ToLower(Key());
}

bool CDownloadTask::StartFresh(bool discardOldData) {
    if (!CreateEmptyFile(m_dataFile, Size(), discardOldData)) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"创建空文件失败 %s %lld", m_dataFile,
                 static_cast<long long>(Size()));
        return false;
    }
    m_gaps.Clear();
    m_gaps.Add(0, Size() - 1);
    m_gapsKnown = true;
    return true;
}

bool CDownloadTask::StartTask() {
    if (m_running) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"StartTask error 状态错误 %s", FullPath());
        return false;
    }
    m_running = true;
    m_runStartMs = EngineNowMs();
    Reset();
    bool loaded = LoadMeta();
    m_log->AddLine(kCategoryState, FormatW(u"开始下载:%s", Url()));
    if (!loaded) {
        if (DestinationIsComplete()) {
            m_log->fileWasComplete = true;
            m_destinationWasComplete = true;
            LogEvent(LOG_ERRO, __LINE__, kSource, u"最终文件大小等于预期大小，认为已经完成 %s %lld",
                     FullPath(), static_cast<long long>(Size()));
            // Leftovers of an older download must not be moved over the good file.
            DeleteFileRetry(m_dataFile, 0);
            DeleteMetaFile(MetaFilePath(m_dataFile));
            OnTaskCompleted(kTaskCompleted);
            return true;
        }
        if (!StartFresh(true)) {
            DeleteMetaFile(MetaFilePath(m_dataFile));
            OnTaskCompleted(kTaskCreateFileFailed);
            return false;
        }
    }
    if (m_gaps.IsComplete(Size() - 1)) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"任务完成，无需开始下载 %s", FullPath());
        OnTaskCompleted(kTaskCompleted);
        return true;
    }
    StartSources();
    DownloadNextEmptyBlock();
    return true;
}

void CDownloadTask::StartSources() {
    // The address pool waits for source selection; the domain source starts alone.
    AddSource(g_sourceFactory(*this));
}

void CDownloadTask::AddSource(std::unique_ptr<CDownloadPeer> peer) {
    if (peer) {
        m_peers.push_back(std::move(peer));
    }
}

CDownloadPeer* CDownloadTask::FindPeer(uint64_t id) const {
    for (const auto& peer : m_peers) {
        if (peer->Id() == id) {
            return peer.get();
        }
    }
    return nullptr;
}

void CDownloadTask::RemovePeer(CDownloadPeer* peer) {
    auto it = std::find_if(m_peers.begin(), m_peers.end(), [peer](const auto& p) { return p.get() == peer; });
    if (it != m_peers.end()) {
        (*it)->StopSource();
        m_peers.erase(it);
    }
}

CDownloadPeer* CDownloadTask::FirstIdlePeer() const {
    for (const auto& peer : m_peers) {
        if (!peer->IsBusy()) {
            return peer.get();
        }
    }
    return nullptr;
}

RangeList CDownloadTask::Outstanding() const {
    RangeList outstanding;
    outstanding.CopyFrom(m_gaps);
    for (const auto& peer : m_peers) {
        if (peer->HasBlock()) {
            outstanding.Remove(peer->Block().start, peer->Block().end);
        }
    }
    return outstanding;
}

RangeList CDownloadTask::GapsLessReceived() const {
    RangeList gaps;
    gaps.CopyFrom(m_gaps);
    for (const auto& peer : m_peers) {
        if (peer->HasBlock() && peer->Block().received > 0) {
            gaps.Remove(peer->Block().start, peer->Block().start + peer->Block().received - 1);
        }
    }
    return gaps;
}

std::u16string CDownloadTask::BlockGapText() const {
    std::u16string text = u"block(";
    for (const auto& peer : m_peers) {
        if (peer->HasBlock()) {
            text += FormatW(u" %lld-%lld", static_cast<long long>(peer->Block().start),
                            static_cast<long long>(peer->Block().end));
        }
    }
    text += u") gap(";
    for (const ByteRange& r : m_gaps) {
        text += FormatW(u" %lld-%lld", static_cast<long long>(r.start), static_cast<long long>(r.end));
    }
    return text + u")";
}

bool CDownloadTask::DownloadNextEmptyBlock() {
    CDownloadPeer* peer = FirstIdlePeer();
    if (peer == nullptr) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"DownloadNextEmptyBlock 目前没有空闲的源");
        return false;
    }
    std::u16string description = FormatW(u"p2p:0 url:%s", Url());
    RangeList outstanding = Outstanding();
    if (outstanding.Empty()) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"DownloadNextEmptyBlock %s 选取空白文件块失败  %s", Url(),
                 BlockGapText());
        return false;
    }
    uint64_t limit = peer->IsP2P() ? kOtherBlockLimit : kHttpBlockLimit;
    ByteRange first = outstanding.First();
    DownloadBlock block{first.start,
                        first.end - first.start + 1 <= limit ? first.end : first.start + limit - 1, 0};
    if (peer->Start(block)) {
        LogEvent(LOG_INFO, __LINE__, kSource,
                 u"%s 选取空白文件块成功 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d", description,
                 Url(), static_cast<long long>(block.start), static_cast<long long>(block.end),
                 static_cast<int32_t>(m_peers.size()));
        return true;
    }
    LogEvent(LOG_INFO, __LINE__, kSource,
             u"%s DownloadNextEmptyBlock 失败 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d", description,
             Url(), static_cast<long long>(block.start), static_cast<long long>(block.end),
             static_cast<int32_t>(m_peers.size()));
    if (peer->IsBusy()) {
        RemovePeer(peer);
    } else {
        peer->ReleaseBlock();
    }
    return false;
}

void CDownloadTask::OnRangeCompleted(int32_t et, int32_t ec, CDownloadPeer* peer) {
    if (peer == nullptr || FindPeer(peer->Id()) != peer) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"peer未找到 0x%x", 0);
        return;
    }
    if (!peer->HasBlock()) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"et:%d ec:%d peer block_未分配而移除", et, ec);
        RemovePeer(peer);
        return;
    }
    // A copy: the block goes back to the task before its range is used.
    const DownloadBlock block = peer->Block();
    std::u16string name = peer->GetName();
    LogEvent(LOG_INFO, __LINE__, kSource, u"%s code=%d:%d OnRangeCompleted task %s start:%lld size:%d",
             FormatW(u"p2p:0 url:%s", Url()), et, ec, FullPath(), static_cast<long long>(block.start),
             static_cast<int32_t>(block.Length()));
    LogEvent(LOG_INFO, __LINE__, kSource, u"%s block+gap begin: %s", FullPath(), BlockGapText());
    peer->ReleaseBlock();
    if (et == 0) {
        m_gaps.Remove(block.start, block.end);
        if (peer->IsP2P()) {
            m_otherBytes += block.Length();
        } else {
            m_log->sourceBytes[name] += static_cast<int64_t>(block.Length());
        }
        m_metaDirty = true;
        if (m_gaps.IsComplete(Size() - 1)) {
            LogEvent(LOG_INFO, __LINE__, kSource,
                     u"download task completed 正常完成 %s p2p部分/总大小:%lld/%lld", FullPath(),
                     static_cast<long long>(m_otherBytes), static_cast<long long>(Size()));
            OnTaskCompleted(kTaskCompleted);
            return;
        }
        SaveMetaIfDue();
    } else {
        m_log->AddLine(kCategoryFailure, FormatW(u"源：%s失败,et:%d,ec:%d", name, et, ec));
        RemovePeer(peer);
        // Source selection may add a replacement here once it exists; the block stays missing.
    }
    LogEvent(LOG_INFO, __LINE__, kSource, u"%s block+gap end: %s", FullPath(), BlockGapText());
    DownloadNextEmptyBlock();
}

bool CDownloadTask::OnTimer() {
    uint64_t now = EngineNowMs();
    if (m_peers.empty() && !m_noSourceSinceMs) {
        m_noSourceSinceMs = now;
    } else if (!m_peers.empty()) {
        m_noSourceSinceMs.reset();
    }
    if (m_noSourceSinceMs && now - *m_noSourceSinceMs > kNoSourceLimitMs) {
        return false;
    }
    ++m_ticks;
    SaveMetaIfDue();
    uint64_t completed = CompletedBytes();
    uint64_t speed = 0;
    for (auto& peer : m_peers) {
        speed += peer->Speed().Sample(now);
    }
    m_lastSpeed = static_cast<uint32_t>(std::min<uint64_t>(speed, UINT32_MAX));
    if (completed < Size() && FirstIdlePeer() != nullptr) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"%s 任务未完成，但还有空闲peer，开始调度下载", Url());
        DownloadNextEmptyBlock();
    }
    LogEvent(LOG_INFO, __LINE__, kSource, u"%s 任务下载 speed:%d completed:%lld/%lld peer_count:%d", Url(),
             m_lastSpeed, static_cast<long long>(completed), static_cast<long long>(Size()),
             static_cast<int32_t>(m_peers.size()));
    if (m_request.progress != nullptr) {
        m_request.progress(m_request.progressContext, static_cast<int32_t>(m_request.context), Size(),
                           completed, m_lastSpeed);
    }
    return true;
}

uint64_t CDownloadTask::CompletedBytes() const {
    if (m_gaps.IsComplete(Size() - 1)) {
        return Size();
    }
    return Size() - GapsLessReceived().CountUpTo(Size() - 1);
}

void CDownloadTask::SaveMetaIfDue() {
    if (m_metaDirty && EngineNowMs() - m_lastSaveMs >= kMetaSaveIntervalMs) {
        SaveMeta();
    }
}

void CDownloadTask::SaveMeta() {
    if (!m_gapsKnown) {
        return;  // nothing describes the data file yet: an empty list would claim it complete
    }
    // The blocks the meta file calls done must be on the disk before it says so.
    if (!FlushDataFile(m_dataFile)) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"SaveMeta: flush failed %s", m_dataFile);
        return;
    }
    MetaProgress progress;
    GetFileModifiedTime(m_dataFile, progress.fileTime);
    progress.size = Size();
    progress.key = Key();
    progress.otherBytes = m_otherBytes;
    progress.totalTimeMs = m_earlierTimeMs + ElapsedMs();
    m_log->Save(progress.log);
    progress.gaps = GapsLessReceived();
    static_cast<ProtoValue&>(m_meta) = BuildProgressRecord(progress);
    m_meta.SetPath(MetaFilePath(m_dataFile));
    m_meta.Save();
    m_metaDirty = false;
    m_lastSaveMs = EngineNowMs();
}

bool CDownloadTask::LoadMeta() {
    m_gaps.Clear();
    std::u16string path = MetaFilePath(m_dataFile);
    if (!m_meta.LoadFile(path)) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"无任务断点信息 %s", m_dataFile);
        return false;
    }
    int64_t fileTime = 0;
    GetFileModifiedTime(m_dataFile, fileTime);
    const ProtoValue& ft = m_meta.get(u"ft");
    const ProtoValue& fs = m_meta.get(u"fs");
    const ProtoValue& fh = m_meta.get(u"fh");
    LogEvent(LOG_INFO, __LINE__, kSource,
             u"read_ft:%lld save_ft:%lld size:%lld save_size:%lld hash:%s save_hash:%s",
             static_cast<long long>(fileTime),
             static_cast<long long>(ft.type() == ProtoValue::Integer ? ft.integer() : 0),
             static_cast<long long>(Size()),
             static_cast<long long>(fs.type() == ProtoValue::Integer ? fs.integer() : 0), Key(),
             fh.type() == ProtoValue::String ? fh.string() : std::u16string());
    AcceptedProgress accepted = AcceptProgressRecord(m_meta, Size(), Key(), GetFileSize(m_dataFile));
    if (!accepted.progress) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"断点信息不符，重新下载 %s: %s", m_dataFile, accepted.refusal);
        return false;
    }
    m_otherBytes = accepted.progress->otherBytes;
    m_earlierTimeMs = accepted.progress->totalTimeMs;
    m_gaps = accepted.progress->gaps;
    m_gapsKnown = true;
    m_log->Load(accepted.progress->log);
    return true;
}

void CDownloadTask::StopTask() {
    if (!m_running) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"StopTask error 状态错误 %s", FullPath());
        return;
    }
    m_running = false;
    for (auto& peer : m_peers) {
        if (!peer->IsP2P()) {
            m_log->sourceTimes[peer->GetName()] += static_cast<int64_t>(ElapsedMs());
        }
    }
    SaveMeta();
    Reset();
}

void CDownloadTask::AddPauseLine() {
    uint64_t completed = CompletedBytes();
    m_log->AddLine(kCategoryState, FormatW(u"暂停下载,%d%%,已下载%s,下载速度为%s/秒",
                                           static_cast<int32_t>(Size() == 0 ? 0 : completed * 100 / Size()),
                                           FormatSize(completed, true), FormatSize(m_lastSpeed, true)));
}

void CDownloadTask::OnServerAddress(CDownloadPeer* peer) {
    LogEvent(LOG_INFO, __LINE__, kSource, u"源地址 %s %s", peer->GetName(), peer->GetServerAddress());
}

void CDownloadTask::AddRetryLine(CDownloadPeer* peer, int64_t times, int64_t et, int64_t ec) {
    m_log->AddLine(kCategoryRetry,
                   FormatW(u"下载源%s 第%d次重试 et:%d ec:%d", peer->GetName(), static_cast<int32_t>(times),
                           static_cast<int32_t>(et), static_cast<int32_t>(ec)));
}

int32_t CDownloadTask::FinalResult(int32_t code, int32_t& type) {
    type = 0;
    if (code != kTaskCompleted) {
        type = 3;
        return code;
    }
    if (m_destinationWasComplete) {
        return 0;
    }
    FinalMoveResult moved = MoveDataFileToDestination(m_dataFile, FullPath(), Size());
    type = moved.type;
    return moved.code;
}

void CDownloadTask::OnTaskCompleted(int32_t code) {
    m_log->AddLine(kCategoryState, FormatW(u"下载完成 code:%d", code));
    m_status = code == kTaskCompleted ? 1 : 2;
    StopTask();
    m_log->completed = true;
    m_queue.CompleteRecord(m_log);
    int32_t type = 0;
    int32_t result = FinalResult(code, type);
    // Out of the list before the caller hears of it; deleted when this returns.
    std::unique_ptr<CDownloadTask> self = m_queue.TakeTask(this);
    if (m_request.completion != nullptr) {
        m_request.completion(m_request.completionContext, static_cast<int32_t>(m_request.context), type,
                             result);
    }
    LogEvent(LOG_INFO, __LINE__, kSource, u"task:%s OnTaskCompleted:et %d,ec,%d", FullPath(), type, result);
}
