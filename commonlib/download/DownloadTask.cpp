/*
 * Downloads one file from several sources: a gap list holds the missing ranges, idle sources take
 * blocks from it, and a finished block is cut out of it until nothing is left. StartTask opens the
 * data file, restores saved progress or starts empty, and adds the first source. After that, block
 * completions, look-up results and the timer drive the task and ask for further blocks. Success
 * and failure both end in EndTask, which stops the sources, settles the progress record, moves
 * complete data into place and takes the task out of the queue. The task is destroyed there, so
 * callers must return without touching it.
 */
#include "commonlib/download/DownloadTask.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>

#include "commonlib/download/CdnReport.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/peer/DownloadFileIO.h"
#include "commonlib/thread/EngineClock.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Encoding.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "platform/Errors.h"
#include "platform/File.h"

namespace {

constexpr const char16_t* kSource = u"DownloadTask";
constexpr const char16_t* kCategoryState = u"任务状态";
constexpr const char16_t* kCategoryFailure = u"源失败";
constexpr const char16_t* kCategoryRetry = u"源重试";
constexpr const char16_t* kCategoryChoice = u"选取源";
constexpr const char16_t* kCategoryResolve = u"源解析";
constexpr size_t kLoggedGaps = 20;

// Errors of the local disk: every source writes to the same file, so none can do better.
bool IsLocalWriteFailure(int32_t et, int32_t ec) {
    // The code counts only together with the system type; the same number under another type does
    // not end the task.
    return et == kErrorTypeSys && (ec == static_cast<int32_t>(platform::ERROR_DISK_FULL) ||
                                   ec == static_cast<int32_t>(platform::ERROR_ACCESS_DENIED) ||
                                   ec == static_cast<int32_t>(platform::ERROR_WRITE_PROTECT));
}

// The default source factory. Only an Ip source gets a fixed address and port; the other kinds are
// given nothing but their URL.
std::unique_ptr<CDownloadPeer> HttpSource(CDownloadTask& task, const SourceSpec& spec) {
    auto peer = std::make_unique<CHttpDownloadPeer>(task.OpenDataFile(), task.Key(), spec.url,
                                                    spec.kind == SourceKind::Ip);
    peer->SetDoneCallback(&CDownloadTaskQueue::OnPeerDone);
    if (spec.kind == SourceKind::Ip) {
        peer->SetIP(spec.address, spec.port);
    }
    return peer;
}

// A plain function, so the member function can stand behind the same pointer that a test replaces.
bool OwnLookup(CDownloadTask& task, const std::string& domain) {
    return task.StartOwnLookup(domain);
}

// User-interface thread only.
CDownloadTask::SourceFactory g_sourceFactory = &HttpSource;
CDownloadTask::LookupStarter g_lookupStarter = &OwnLookup;
// Ids start at 1 and are not reused, so a late result carrying an old id finds no task instead of
// a newer one.
uint64_t g_nextTaskId = 0;
std::map<uint64_t, CDownloadTask*> g_liveTasks;  // by id, for results that may outlive their task

// Accepts exactly 32 hex digits of either case, which is why DestinationIsComplete lowers both
// sides before comparing.
bool IsMd5Key(const std::u16string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char16_t c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
           });
}

// Empty text means the file could not be opened. It equals no 32-digit key, so the caller takes it
// as a mismatch.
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
    // Null puts the default back. The pointer is shared by all tasks, not kept per task.
    g_sourceFactory = factory != nullptr ? factory : &HttpSource;
}

void CDownloadTask::SetLookupStarterForTesting(LookupStarter starter) {
    g_lookupStarter = starter != nullptr ? starter : &OwnLookup;
}

// The data path is derived from the member m_request, because the parameter has been moved from by
// then; m_request must therefore stay declared before m_dataFile. Nothing is opened or requested
// until StartTask.
CDownloadTask::CDownloadTask(CDownloadTaskQueue& queue, DownloadRequest request)
    : m_id(++g_nextTaskId),
      m_queue(queue),
      m_request(std::move(request)),
      m_dataFile(DataFilePath(m_request.fullPath)),
      m_log(new CTaskLog) {
    m_addressPool = SplitList(m_request.addresses, true);
    if (!m_request.statistics.empty()) {
        ParseJsonText(FromUtf8(m_request.statistics), m_log->root);
    }
    // The caller's statistics become the root that FillStatistics later adds to. Text that yields
    // no JSON object is replaced by an empty one, so the keyed writes have an object to go into.
    if (m_log->root.type() != ProtoValue::Object) {
        m_log->root = ProtoValue(ProtoValue::Object);
    }
    m_log->root[u"file_name"] = ProtoValue(GetFileName(m_request.fullPath));
    m_runStartMs = EngineNowMs();
    // Until progress is known, everything counts as missing, so a task that ends early reports 0
    // bytes downloaded.
    m_savedMissing = m_request.size;
    g_liveTasks[m_id] = this;
    m_queue.AddRecord(m_log);
    LogEvent(LOG_INFO, __LINE__, kSource, u"CDownloadTask::CDownloadTask full_name:%s", m_request.fullPath);
}

CDownloadTask::~CDownloadTask() {
    // The id goes before the sources and the look-up are torn down, so no result can reach a
    // half-destroyed task.
    g_liveTasks.erase(m_id);
    Reset();
    m_lookup.reset();  // waits for the look-up; what it posts finds no task
}

// Covers the current run only. StartTask moves the starting point, and the time of earlier runs is
// added from m_earlierTimeMs where a total is needed.
uint64_t CDownloadTask::ElapsedMs() const {
    return EngineNowMs() - m_runStartMs;
}

void CDownloadTask::Reset() {
    for (auto& peer : m_peers) {
        peer->StopSource();
    }
    m_peers.clear();
    m_gaps.Clear();
    // Falls together with the list, which keeps SaveMeta from writing anything until progress is
    // established again.
    m_gapsKnown = false;
}

// The size test comes first: it is cheap, and a difference spares reading and hashing the whole
// file.
bool CDownloadTask::DestinationIsComplete() const {
    // Only a file whose digest is the key is trusted; a key that is no digest trusts nothing.
    if (GetFileSize(m_request.fullPath) != static_cast<int64_t>(Size()) || !IsMd5Key(Key())) {
        return false;
    }
    return ToLower(FileMd5(m_request.fullPath)) == ToLower(Key());
}

// On failure the gap list is left alone and m_gapsKnown is not raised, so no progress is claimed
// for a file that was not prepared. The caller ends the task.
bool CDownloadTask::StartFresh(bool discardOldData) {
    if (!CreateEmptyFile(*m_file, Size(), discardOldData)) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"创建空文件失败 %s %lld", m_dataFile,
                 static_cast<long long>(Size()));
        return false;
    }
    m_gaps.Clear();
    // Both ends of a range are inclusive: a size of 1000 gives the single gap 0-999.
    m_gaps.Add(0, Size() - 1);
    m_gapsKnown = true;
    return true;
}

// A true result does not promise that the task still exists: when the file turns out to be
// complete, OnTaskCompleted ends and destroys it in here. Each such branch returns at once for
// that reason.
bool CDownloadTask::StartTask() {
    if (m_running) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"StartTask error 状态错误 %s", FullPath());
        return false;
    }
    // Raised before anything that can fail, because the failure paths run through StopTask, which
    // turns away a task that is not running and would then skip its clean-up.
    m_running = true;
    m_runStartMs = EngineNowMs();
    m_lastFastMs = m_runStartMs;
    m_lastSaveMs = m_runStartMs;  // the first save waits a full interval, not the first block
    Reset();
    // A save of an earlier run of this download may still hold the data file and its meta file.
    m_queue.MetaSaver().WaitIdle();
    // When this returns false the task has already been ended, so there is nothing left to report
    // or undo.
    if (!OpenOwnDataFile()) {
        return false;
    }
    // Needs the open data file, because the saved record is checked against the file's real
    // length.
    bool loaded = LoadMeta();
    m_log->AddLine(kCategoryState, FormatW(u"开始下载:%s", Url()));
    if (!loaded) {
        // The destination is examined only without usable progress; a download that can resume
        // goes on without hashing it.
        if (DestinationIsComplete()) {
            m_log->fileWasComplete = true;
            // Tells FinalResult that there is nothing to move.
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
    // Reached with complete progress when an earlier run got every byte but its final move failed:
    // FinalResult saved an empty gap list, and this run goes straight to the move.
    if (m_gaps.IsComplete(Size() - 1)) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"任务完成，无需开始下载 %s", FullPath());
        OnTaskCompleted(kTaskCompleted);
        return true;
    }
    StartSources();
    // Puts the domain source just added to work; IP sources ask for their blocks in AddIPSource.
    DownloadNextEmptyBlock();
    return true;
}

bool CDownloadTask::OpenOwnDataFile() {
    uint32_t error = 0;
    m_file = CDataFile::Open(m_dataFile, error);
    if (m_file) {
        return true;
    }
    if (error == platform::ERROR_LOCK_VIOLATION) {
        // Another task or process is downloading here: nothing of its files is touched.
        m_log->AddLine(kCategoryState, FormatW(u"being downloaded by another process: %s", m_dataFile));
        // EndTask writes no record on this path, since no gaps are known yet.
        EndTask(kErrorTypeUser, kDownloadErrorDataFileBusy);
        return false;
    }
    LogEvent(LOG_ERRO, __LINE__, kSource, u"创建空文件失败 %s %lld", m_dataFile,
             static_cast<long long>(Size()));
    // The record describes data that could not be opened, so the next run must not resume from it.
    DeleteMetaFile(MetaFilePath(m_dataFile));
    OnTaskCompleted(kTaskCreateFileFailed);
    return false;
}

// Draws up to kMaxCandidates entries at random from the address pool, without putting them back,
// and begins with the domain source alone. IP sources follow once the look-up has answered and the
// domain source has reported its address, or at a fixed timer tick.
void CDownloadTask::StartSources() {
    std::minstd_rand random(static_cast<uint32_t>(std::time(nullptr)));
    for (size_t i = 0; i < kMaxCandidates && !m_addressPool.empty(); ++i) {
        size_t pick = random() % m_addressPool.size();
        m_candidates.push_back(m_addressPool[pick]);
        m_addressPool.erase(m_addressPool.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    std::u16string host = GetUrlHost(Url());
    // A host of one or two bytes is not looked up, but its domain source is still added below.
    if (std::string domain = ToUtf8(host); domain.size() > 2) {
        g_lookupStarter(*this, domain);
    }
    AddSelectionLine(FormatW(u"选取域名源：%s", host));
    AddSourceOf({SourceKind::Domain, Url(), {}, 0});
}

bool CDownloadTask::StartOwnLookup(const std::string& domain) {
    if (!m_lookup) {
        m_lookup = std::make_unique<CDNSThread>();
    }
    // The context pointer carries the task's id, not its address, so dns_result_callback can find
    // out through g_liveTasks whether the task still exists.
    return StartLookup(&CDownloadTask::dns_result_callback, m_lookup.get(),
                       reinterpret_cast<void*>(static_cast<uintptr_t>(m_id)), domain);
}

// The factory may return null; the task then goes on with the sources it has. The kind is set
// before the source is listed, because OnServerAddress tells sources apart by it.
void CDownloadTask::AddSourceOf(const SourceSpec& spec) {
    std::unique_ptr<CDownloadPeer> peer = g_sourceFactory(*this, spec);
    if (peer) {
        peer->SetKind(spec.kind);
        AddSource(std::move(peer));
    }
}

void CDownloadTask::AddSelectionLine(const std::u16string& line) {
    m_log->AddLine(kCategoryChoice, line);
}

// Rounds down, so 999 of 1000 bytes gives 99. A size of zero gives 0 instead of dividing by zero.
int32_t CDownloadTask::Percent(uint64_t completed) const {
    if (Size() == 0) {
        return 0;
    }
    return static_cast<int32_t>(static_cast<double>(completed) * 100.0 / static_cast<double>(Size()));
}

bool CDownloadTask::HasHttpSource() const {
    return std::any_of(m_peers.begin(), m_peers.end(), [](const auto& peer) { return !peer->IsP2P(); });
}

void CDownloadTask::dns_result_callback(int32_t code, void* requestId, const std::string& domain,
                                        const std::string& addressList) {
    auto found = g_liveTasks.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(requestId)));
    CDownloadTask* task = found != g_liveTasks.end() ? found->second : nullptr;
    // Being alive is not enough: EndTask takes the task out of the queue while still holding it,
    // and another task may then be found under the same key.
    if (task == nullptr || task->m_queue.FindByKey(task->Key()) != task) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"dns_result_callback 任务已不存在");
        return;
    }
    std::u16string wideDomain = FromUtf8(domain);
    std::u16string list = FromUtf8(addressList);
    if (code != 0 || list.empty()) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"dns_result_callback 解析失败 code:%d, domain:%s", code,
                 wideDomain);
    } else {
        LogEvent(LOG_INFO, __LINE__, kSource, u"dns_result_callback 解析成功, domain:%s, ip_list:%s",
                 wideDomain, list);
    }
    // A failure is passed on too. OnDnsResult has to note that the answer came, or the IP sources
    // would wait for the timer.
    task->OnDnsResult(list, code);
}

void CDownloadTask::OnDnsResult(const std::u16string& addressList, int32_t code) {
    m_dnsResultArrived = true;
    if (code == 0 && !addressList.empty()) {
        for (const std::u16string& address : SplitList(addressList, true)) {
            // The domain source already downloads from this address, so it brings no further
            // server.
            if (address == m_domainAddress) {
                continue;
            }
            // Removed first so that no address stands twice. Each one goes to the front, ahead of
            // the pool's entries, which also reverses the order: answers A, B before candidate C
            // leave B, A, C.
            std::erase(m_candidates, address);
            m_candidates.insert(m_candidates.begin(), address);
        }
    }
    // The look-up answer and the domain source's address may come in either order. OnServerAddress
    // makes the mirrored test, so whichever comes second adds the IP sources.
    if (!m_ipSourcesAdded && m_domainAddressKnown) {
        AddIPSourcesOnce();
    }
}

void CDownloadTask::AddIPSourcesOnce() {
    // Set even when no source gets added, so the look-up, the address report and the timer tick
    // bring about one round between them.
    m_ipSourcesAdded = true;
    if (m_candidates.empty() && m_domainAddressKnown) {
        // There is no other address to try. Further connections to the domain's own server are
        // worth opening only when the round trip is long enough for the wait between blocks to
        // cost something; below the limit, none are added.
        if (m_domainRoundTripMicros >= kSameServerMinRoundTripMicros) {
            AddSameServerSources();
        }
        return;
    }
    AddIPSources(kMaxIpSources);
}

void CDownloadTask::AddSameServerSources() {
    // One connection holds one block at a time and waits a round trip between blocks;
    // with no other address to spread over, more connections to the one server keep
    // its link busy. Each asks exactly what the domain source would.
    for (size_t i = 0; i < kSameServerSources; ++i) {
        AddIPSource(m_domainAddress);
    }
}

void CDownloadTask::AddIPSources(size_t count) {
    for (size_t i = 0; i < count && !m_candidates.empty(); ++i) {
        // Copied out before the erase, which would leave a reference to the front entry dangling.
        // The entry is gone before it is tried, so a source that fails is replaced by the next
        // entry. Fewer than count sources are added when the list runs out.
        std::u16string address = m_candidates.front();
        m_candidates.erase(m_candidates.begin());
        AddIPSource(address);
    }
}

void CDownloadTask::AddIPSource(const std::u16string& address) {
    AddSelectionLine(FormatW(u"选取IP源：%s", address));
    LogEvent(LOG_INFO, __LINE__, kSource, u"添加ip peer url:%s ip:%s", Url(), address);
    AddSourceOf({SourceKind::Ip, Url(), address, static_cast<uint16_t>(GetUrlPort(Url()))});
    // The block goes to the first idle source in the list, which need not be the one just added.
    DownloadNextEmptyBlock();
}

void CDownloadTask::OnServerAddress(CDownloadPeer* peer) {
    if (peer->IsP2P()) {
        return;
    }
    std::u16string host = peer->GetHost();
    std::u16string address = peer->GetServerAddress();
    if (peer->IsCdn()) {
        m_log->AddLine(kCategoryResolve, FormatW(u"CDN%s解析ip为：%s", host, address));
        return;
    }
    // After a redirect the address may belong to another host than the task's URL names, so it is
    // logged but leaves the candidates alone.
    if (peer->IsRedirected()) {
        m_log->AddLine(kCategoryResolve, FormatW(u"重定向源%s解析ip为：%s", host, address));
        return;
    }
    if (peer->Kind() != SourceKind::Domain) {
        return;  // a pinned source knows its address from the start
    }
    m_log->AddLine(kCategoryResolve, FormatW(u"域名源%s解析ip为：%s", host, address));
    LogEvent(LOG_INFO, __LINE__, kSource, u"移除域名解析到的ip:%s", address);
    // Must happen before AddIPSourcesOnce below, which would otherwise open an IP source to the
    // server the domain source is already using.
    std::erase(m_candidates, address);
    m_domainAddressKnown = true;
    m_domainAddress = address;
    // Stored before AddIPSourcesOnce runs, which uses it to decide on extra connections to the
    // same server.
    m_domainRoundTripMicros = peer->RoundTripMicros();
    if (!m_ipSourcesAdded && m_dnsResultArrived) {
        AddIPSourcesOnce();
    }
}

// A failed HTTP source is replaced by one further candidate. The CDN is called in only if no HTTP
// source is left after that. CheckSlowSpeed shares m_cdnSwitched, so whichever of the two acts
// first makes the only switch.
void CDownloadTask::OnSourceFailed(bool wasHttp) {
    if (wasHttp && !m_candidates.empty()) {
        AddIPSources(1);
    }
    if (m_cdnSwitched || m_request.cdnHost.empty() || HasHttpSource()) {
        return;
    }
    m_cdnSwitched = true;
    m_isCdn = true;
    uint64_t completed = CompletedBytes();
    SwitchToCDN();
    std::u16string line = FormatW(u"%d%%,已下载%s,下载源全部失败，切换为第三方cdn下载源：%s",
                                  Percent(completed), FormatSize(completed, true), m_request.cdnHost);
    AddSelectionLine(line);
    LogEvent(LOG_INFO, __LINE__, kSource, u"%s", line);
}

void CDownloadTask::CheckSlowSpeed(uint64_t httpSpeed, uint64_t completed) {
    if (m_cdnSwitched || m_request.cdnHost.empty()) {
        return;
    }
    uint64_t now = EngineNowMs();
    // Each tick above the minimum moves m_lastFastMs on, and the switch comes once it has stood
    // still for longer than kSlowSpeedLimitMs. With a minimum of 1000, a speed of 1001 is fast and
    // 1000 is slow. From kMinSpeedAlwaysSlow up no speed counts as fast, so the CDN joins as soon
    // as the limit has passed.
    if (m_request.minSpeed < kMinSpeedAlwaysSlow && httpSpeed > m_request.minSpeed) {
        m_lastFastMs = now;
    }
    if (now - m_lastFastMs <= kSlowSpeedLimitMs) {
        return;
    }
    m_cdnSwitched = true;
    m_isCdn = true;
    SwitchToCDN();
    std::u16string line =
        FormatW(u"任务进度%d%%,已下载%s,下载速度为%s/秒低于阈值%s/秒，切换为第三方cdn下载源：%s",
                Percent(completed), FormatSize(completed, true), FormatSize(httpSpeed, true),
                FormatSize(m_request.minSpeed, true), m_request.cdnHost);
    AddSelectionLine(line);
    LogEvent(LOG_INFO, __LINE__, kSource, u"%s", line);
}

// The CDN source joins those still running; none is stopped here. Both callers set m_cdnSwitched
// first, which keeps this from running twice.
void CDownloadTask::SwitchToCDN() {
    std::u16string cdnUrl = ReplaceAll(Url(), GetUrlHost(Url()), m_request.cdnHost);
    AddSourceOf({SourceKind::Cdn, cdnUrl, {}, 0});
    DownloadNextEmptyBlock();
}

void CDownloadTask::AddSourceBytes(CDownloadPeer* peer, uint64_t count) {
    std::u16string name = peer->GetName();
    if (!name.empty()) {
        // Sums go by name, so sources that share a name add up to one entry.
        m_log->sourceBytes[name] += static_cast<int64_t>(count);
    }
}

// Called when a source leaves, either on its failure or in StopTask, and always before the source
// is destroyed.
void CDownloadTask::AddSourceTime(CDownloadPeer* peer) {
    std::u16string name = peer->GetName();
    if (!name.empty()) {
        m_log->sourceTimes[name] += static_cast<int64_t>(peer->TakeActiveTime(EngineNowMs()));
    }
}

// Sent at intervals by the timer and once more when the source fails or the task stops, so what
// was fetched since the last report is not lost.
void CDownloadTask::SendCdnReport(CDownloadPeer* peer) {
    if (!peer->IsCdn()) {
        return;
    }
    CdnCounters counters = peer->TakeCdnCounters();
    m_queue.SendCdnEvent(BuildCdnReport(peer->GetHost(), counters.requests, counters.bytes));
}

void CDownloadTask::FailLostDataFile() {
    LogEvent(LOG_ERRO, __LINE__, kSource, u"the data file was deleted or replaced during the download: %s",
             m_dataFile);
    m_log->AddLine(kCategoryState, FormatW(u"the data file was deleted or replaced: %s", m_dataFile));
    // Its progress describes a file that is gone; kept, it would be lent to whatever stands there now.
    DeleteMetaFile(MetaFilePath(m_dataFile));
    EndTask(kErrorTypeUser, kDownloadErrorDataFileLost);
}

void CDownloadTask::FillStatistics() {
    ProtoValue& root = m_log->root;
    if (m_lastFailure) {
        root[u"last_error_type"] = ProtoValue(static_cast<int64_t>(m_lastFailure->type));
        root[u"last_error_code"] = ProtoValue(static_cast<int64_t>(m_lastFailure->code));
        root[u"last_error_source"] = ProtoValue(m_lastFailure->source);
    }
    // Uses m_savedMissing because StopTask has already emptied the gap list. With size 1000 and
    // 250 missing this gives 750. The min keeps the unsigned subtraction from wrapping if the
    // missing count exceeds the size.
    uint64_t downloaded = Size() - std::min(m_savedMissing, Size());
    uint64_t timeMs = m_earlierTimeMs + ElapsedMs();
    root[u"size"] = ProtoValue(static_cast<int64_t>(Size()));
    root[u"download_size"] = ProtoValue(static_cast<int64_t>(downloaded));
    root[u"time_comsuming"] = ProtoValue(static_cast<int64_t>(std::max<uint64_t>(timeMs / 1000, 1)));
    // Bytes and time both span all runs of this download: 750 bytes in 1500 ms give 500 bytes per
    // second. The seconds reported above are at least 1, while the speed works with the exact
    // milliseconds.
    root[u"avg_speed"] = ProtoValue(static_cast<int64_t>(timeMs == 0 ? 0 : downloaded * 1000 / timeMs));
    root[u"status"] = ProtoValue(static_cast<int64_t>(m_status));
    root[u"is_cdn"] = ProtoValue(static_cast<int64_t>(m_isCdn ? 1 : 0));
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

// Destroys the source, so the caller's pointer is dead afterwards. A pointer that is not in the
// list is ignored.
void CDownloadTask::RemovePeer(CDownloadPeer* peer) {
    auto it = std::find_if(m_peers.begin(), m_peers.end(), [peer](const auto& p) { return p.get() == peer; });
    if (it != m_peers.end()) {
        (*it)->StopSource();
        m_peers.erase(it);
    }
}

// Goes by order of adding, so when several sources are idle the earliest one is served first.
CDownloadPeer* CDownloadTask::FirstIdlePeer() const {
    for (const auto& peer : m_peers) {
        if (!peer->IsBusy()) {
            return peer.get();
        }
    }
    return nullptr;
}

// Finds the first missing range that no source is working on. Nothing is returned when every gap
// is in flight or no gap is left.
std::optional<ByteRange> CDownloadTask::FirstOutstanding() const {
    std::vector<ByteRange> blocks;
    for (const auto& peer : m_peers) {
        if (peer->HasBlock()) {
            blocks.push_back({peer->Block().start, peer->Block().end});
        }
    }
    // Ascending order lets a single pass carry next across adjoining blocks. Unsorted, a block
    // already passed over could be the one that starts at the new next.
    std::sort(blocks.begin(), blocks.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    // The gaps less the blocks, without copying the gap list: a gap that blocks cut keeps its
    // pieces in place and in ascending order, so the first piece of the first gap with one is first.
    for (const ByteRange& gap : m_gaps) {
        uint64_t next = gap.start;
        // With gap 0-999 and blocks 0-99, 100-199 and 500-599, next moves from 0 to 100 and then
        // to 200. The loop further down pulls end back from 999 to 499, so the result is 200-499.
        for (const ByteRange& block : blocks) {
            if (block.start <= next && block.end >= next) {
                next = block.end + 1;
            }
        }
        if (next < gap.start || next > gap.end) {
            continue;  // wholly in flight (or its last byte was the offset space's last)
        }
        uint64_t end = gap.end;
        for (const ByteRange& block : blocks) {
            if (block.start > next && block.start <= end) {
                end = block.start - 1;
            }
        }
        return ByteRange{next, end};
    }
    return std::nullopt;
}

RangeList CDownloadTask::GapsLessReceived() const {
    RangeList gaps;
    gaps.CopyFrom(m_gaps);
    for (const auto& peer : m_peers) {
        // A block at 500 with 120 bytes received takes 500-619 out of the copy. Zero is skipped
        // because the range would end before it starts. m_gaps itself keeps the whole block until
        // it completes, so a failed one is handed out again in full.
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
    size_t listed = 0;
    for (const ByteRange& r : m_gaps) {
        // With 25 gaps, the first 20 are written out and the 21st ends the list with a count of 5
        // more.
        if (++listed > kLoggedGaps) {
            // Every block logs this: a full list of many gaps would make each line as long as the list.
            text += FormatW(u" ...%d more", static_cast<int32_t>(m_gaps.Count() - kLoggedGaps));
            break;
        }
        text += FormatW(u" %lld-%lld", static_cast<long long>(r.start), static_cast<long long>(r.end));
    }
    return text + u")";
}

// Hands out at most one block per call, to the first idle source. False covers a refused start as
// well as having no idle source or no range to give.
bool CDownloadTask::DownloadNextEmptyBlock() {
    CDownloadPeer* peer = FirstIdlePeer();
    if (peer == nullptr) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"DownloadNextEmptyBlock 目前没有空闲的源");
        return false;
    }
    std::u16string description = FormatW(u"p2p:0 url:%s", Url());
    std::optional<ByteRange> outstanding = FirstOutstanding();
    if (!outstanding) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"DownloadNextEmptyBlock %s 选取空白文件块失败  %s", Url(),
                 BlockGapText());
        return false;
    }
    uint64_t limit = peer->IsP2P() ? kOtherBlockLimit : kHttpBlockLimit;
    ByteRange first = *outstanding;
    // The end is inclusive, hence the minus one: with a limit of 100, a range 0-999 gives block
    // 0-99, while a range 0-49 is taken whole.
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
    // A source still busy after a refused start would not be picked as idle, so it is dropped.
    // Otherwise it only gives its block back and can be tried again; either way the range is no
    // longer held and stays missing.
    if (peer->IsBusy()) {
        RemovePeer(peer);
    } else {
        peer->ReleaseBlock();
    }
    return false;
}

// Settles one block, where et 0 means success. The call may end the task and destroy it, so
// nothing may follow OnTaskCompleted or EndTask but a return.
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
    // Given back before the gap is closed: while the source holds the block, CompletedBytes and
    // FirstOutstanding count it as in flight.
    peer->ReleaseBlock();
    if (et == 0) {
        m_gaps.Remove(block.start, block.end);
        if (peer->IsP2P()) {
            m_otherBytes += block.Length();
        } else {
            AddSourceBytes(peer, block.Length());
        }
        // Allows the next save. The record is written only when the interval has passed as well,
        // so not every block causes a write.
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
        // Read now, because the source no longer exists when OnSourceFailed needs the answer.
        bool wasHttp = !peer->IsP2P();
        if (wasHttp) {
            SendCdnReport(peer);
            m_log->AddLine(kCategoryFailure, FormatW(u"源：%s失败,et:%d,ec:%d", name, et, ec));
        }
        // Kept for EndTask and FillStatistics, which name it as the last cause. The report and the
        // active time are likewise taken before RemovePeer destroys the source.
        m_lastFailure = SourceFailure{et, ec, name};
        AddSourceTime(peer);
        RemovePeer(peer);
        if (IsLocalWriteFailure(et, ec)) {
            // No other source can write to a full or refusing disk: waiting for them all to fail
            // would only hide the cause behind the no-source code.
            EndTask(et, ec);
            return;
        }
        OnSourceFailed(wasHttp);  // the block stays missing and goes out again
    }
    LogEvent(LOG_INFO, __LINE__, kSource, u"%s block+gap end: %s", FullPath(), BlockGapText());
    DownloadNextEmptyBlock();
}

// Returns false only after the task has been without sources for longer than kNoSourceLimitMs. The
// task is still running then, and ending it is left to the caller.
bool CDownloadTask::OnTimer() {
    if (m_file && !m_file->IsAtName(m_dataFile)) {
        FailLostDataFile();
        return true;  // the task has ended
    }
    uint64_t now = EngineNowMs();
    // The clock starts at the first tick that finds no source and is cleared by the first tick
    // that finds one, so only an unbroken stretch counts.
    if (m_peers.empty() && !m_noSourceSinceMs) {
        m_noSourceSinceMs = now;
    } else if (!m_peers.empty()) {
        m_noSourceSinceMs.reset();
    }
    if (m_noSourceSinceMs && now - *m_noSourceSinceMs > kNoSourceLimitMs) {
        return false;
    }
    ++m_ticks;
    // The fallback when the look-up or the domain source's address has not come: the IP sources
    // are taken from the candidates at hand.
    if (m_ticks == kIpSourceTick && !m_ipSourcesAdded) {
        AddIPSourcesOnce();
    }
    SaveMetaIfDue();
    uint64_t completed = CompletedBytes();
    uint64_t speed = 0;
    uint64_t httpSpeed = 0;
    for (auto& peer : m_peers) {
        uint32_t average = peer->Speed().Sample(now);
        speed += average;
        if (!peer->IsP2P()) {
            httpSpeed += average;
            if (m_ticks % kCdnReportTicks == 0) {
                SendCdnReport(peer.get());
            }
        }
    }
    m_lastSpeed = static_cast<uint32_t>(std::min<uint64_t>(speed, UINT32_MAX));
    // Has to stay outside the loop above: it may add a source, and growing m_peers would
    // invalidate the loop's iterators.
    CheckSlowSpeed(httpSpeed, completed);
    // Picks up sources that went idle without a new block, for example after a refused start. One
    // block is handed out per tick.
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
    // A block in flight lies inside the gaps, so its received bytes are gap bytes already written.
    uint64_t received = 0;
    for (const auto& peer : m_peers) {
        if (peer->HasBlock()) {
            received += peer->Block().received;
        }
    }
    uint64_t missing = m_gaps.CountUpTo(Size() - 1);
    // With size 1000, gaps of 400 bytes and 150 bytes received in flight, this gives 1000 - (400 -
    // 150) = 750. The min keeps the subtraction from wrapping.
    return Size() - (missing - std::min(missing, received));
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
    MetaProgress progress;
    GetFileModifiedTime(m_dataFile, progress.fileTime);
    progress.size = Size();
    progress.key = Key();
    progress.otherBytes = m_otherBytes;
    // Carries the total across runs: 60 seconds from earlier runs and 30 from this one are saved
    // as 90, which LoadMeta reads back as the earlier time.
    progress.totalTimeMs = m_earlierTimeMs + ElapsedMs();
    m_log->Save(progress.log);
    // What the blocks in flight have received is already in the file: the flush the
    // saver runs before it writes the record covers it.
    progress.gaps = GapsLessReceived();
    // Taken from the same gaps as the record, so the statistics agree with what a later run would
    // resume from.
    m_savedMissing = progress.gaps.CountUpTo(Size() - 1);
    m_queue.MetaSaver().Submit({m_file, m_dataFile, MetaFilePath(m_dataFile), BuildProgressRecord(progress)});
    // Cleared on handing the record over; this method does not learn how the write turned out.
    m_metaDirty = false;
    m_lastSaveMs = EngineNowMs();
}

// On false the gap list is empty and m_gapsKnown stays down, so StartTask has to prepare the file
// anew before anything can be saved.
bool CDownloadTask::LoadMeta() {
    m_gaps.Clear();
    std::u16string path = MetaFilePath(m_dataFile);
    CTaskMetaFile meta;
    if (!meta.LoadFile(path)) {
        LogEvent(LOG_INFO, __LINE__, kSource, u"无任务断点信息 %s", m_dataFile);
        return false;
    }
    int64_t fileTime = 0;
    GetFileModifiedTime(m_dataFile, fileTime);
    // The record may hold any type under these names, so each type is checked before the value is
    // read. The values serve the log line only.
    const ProtoValue& ft = meta.get(u"ft");
    const ProtoValue& fs = meta.get(u"fs");
    const ProtoValue& fh = meta.get(u"fh");
    LogEvent(LOG_INFO, __LINE__, kSource,
             u"read_ft:%lld save_ft:%lld size:%lld save_size:%lld hash:%s save_hash:%s",
             static_cast<long long>(fileTime),
             static_cast<long long>(ft.type() == ProtoValue::Integer ? ft.integer() : 0),
             static_cast<long long>(Size()),
             static_cast<long long>(fs.type() == ProtoValue::Integer ? fs.integer() : 0), Key(),
             fh.type() == ProtoValue::String ? fh.string() : std::u16string());
    // Acceptance is decided here, against the expected size, the key and the length of the open
    // file. No member takes over a saved value until the record has passed.
    AcceptedProgress accepted = AcceptProgressRecord(meta, Size(), Key(), m_file->Length());
    if (!accepted.progress) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"断点信息不符，重新下载 %s: %s", m_dataFile, accepted.refusal);
        return false;
    }
    m_otherBytes = accepted.progress->otherBytes;
    m_earlierTimeMs = accepted.progress->totalTimeMs;
    m_gaps = accepted.progress->gaps;
    m_gapsKnown = true;
    m_savedMissing = m_gaps.CountUpTo(Size() - 1);
    m_log->Load(accepted.progress->log);
    return true;
}

// EndTask sets m_status before it calls this. With status 1 the progress record is discarded; in
// any other case it is saved, so that a later run can resume.
void CDownloadTask::StopTask() {
    if (!m_running) {
        LogEvent(LOG_ERRO, __LINE__, kSource, u"StopTask error 状态错误 %s", FullPath());
        return;
    }
    m_running = false;
    // Times and CDN counters are collected while the sources still exist; Reset below destroys
    // them.
    for (auto& peer : m_peers) {
        if (!peer->IsP2P()) {
            AddSourceTime(peer.get());
            SendCdnReport(peer.get());
        }
    }
    if (m_status == 1) {
        // The meta file goes with the final move; an older save still on its way must not bring it back.
        m_queue.MetaSaver().Discard(MetaFilePath(m_dataFile));
        if (m_gapsKnown) {  // every byte arrived; else the destination was complete already
            m_savedMissing = 0;
        }
    } else {
        // Must precede Reset, which drops the gaps and the blocks in flight that the record is
        // made from.
        SaveMeta();
    }
    Reset();
}

// Has to run before StopTask: after its Reset there are no speeds left to add up, and the empty
// gap list would read as 100%.
void CDownloadTask::AddPauseLine() {
    uint64_t completed = CompletedBytes();
    uint64_t httpSpeed = 0;
    for (const auto& peer : m_peers) {
        if (!peer->IsP2P()) {
            httpSpeed += peer->Speed().Average();
        }
    }
    m_log->AddLine(kCategoryState, FormatW(u"暂停下载,%d%%,已下载%s,下载速度为%s/秒", Percent(completed),
                                           FormatSize(completed, true), FormatSize(httpSpeed, true)));
}

void CDownloadTask::AddRetryLine(CDownloadPeer* peer, int64_t times, int64_t et, int64_t ec) {
    m_log->AddLine(kCategoryRetry,
                   FormatW(u"下载源%s 第%d次重试 et:%d ec:%d", peer->GetName(), static_cast<int32_t>(times),
                           static_cast<int32_t>(et), static_cast<int32_t>(ec)));
}

// Turns a finished download into the outcome of the final move, and type is both read and written.
// An earlier failure passes through unchanged.
int32_t CDownloadTask::FinalResult(int32_t code, int32_t& type) {
    if (type != 0 || code != kTaskCompleted) {
        return code;
    }
    if (m_destinationWasComplete) {
        return 0;
    }
    FinalMoveResult moved = MoveDataFileToDestination(*m_file, FullPath(), Size());
    if (moved.type == kStreamSys) {
        // Every byte is there: saved so, a later run moves the file without downloading it again.
        m_gaps.Clear();
        // StopTask has discarded the record and lowered this flag. It is raised again because
        // SaveMeta would otherwise do nothing; the empty list stands for a file with no byte
        // missing.
        m_gapsKnown = true;
        SaveMeta();
    }
    type = moved.type;
    return moved.code;
}

void CDownloadTask::OnTaskCompleted(int32_t code) {
    // Every code other than kTaskCompleted is reported under the user error type.
    EndTask(code == kTaskCompleted ? 0 : kErrorTypeUser, code);
}

// The order matters. StopTask reads m_status and settles m_savedMissing and the source times, so
// it runs between setting the status and FillStatistics. The final move waits until the sources
// are stopped, and the callback comes last because it needs the outcome of the move.
void CDownloadTask::EndTask(int32_t type, int32_t code) {
    m_log->AddLine(kCategoryState, FormatW(u"下载完成 code:%d", code));
    // Written only on failure; a source error that other sources made up for gets no such line.
    if (type != 0 && m_lastFailure) {
        m_log->AddLine(kCategoryFailure, FormatW(u"last cause: 源：%s失败,et:%d,ec:%d", m_lastFailure->source,
                                                 m_lastFailure->type, m_lastFailure->code));
    }
    m_status = type == 0 && code == kTaskCompleted ? 1 : 2;
    StopTask();
    m_log->completed = true;
    FillStatistics();
    m_queue.CompleteRecord(m_log);
    int32_t result = FinalResult(code, type);
    // Out of the list before the caller hears of it; deleted when this returns.
    std::unique_ptr<CDownloadTask> self = m_queue.TakeTask(this);
    if (m_request.completion != nullptr) {
        m_request.completion(m_request.completionContext, static_cast<int32_t>(m_request.context), type,
                             result);
    }
    // The members can still be read after the callback, because self holds the task until the
    // function returns.
    LogEvent(LOG_INFO, __LINE__, kSource, u"task:%s OnTaskCompleted:et %d,ec,%d", FullPath(), type, result);
}
