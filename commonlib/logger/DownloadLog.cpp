/*
 * Collects download records in a JSON batch and posts the whole batch as one signed form, with one
 * upload in flight at a time. AddLog appends under the mutex and then calls Send, directly on the
 * main thread or through a posted task from another one. Send turns the batch into text,
 * StartUpload signs and posts it, and the completion returns through OnPostDone, which finds the
 * log by its upload id. Records added meanwhile gather in the batch until a later Send. Init has
 * to run first, and after Shutdown nothing is added or sent until the next Init.
 */
#include "commonlib/logger/DownloadLog.h"

#include <json/writer.h>

#include "commonlib/http/HttpCommand.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/logger/StatRecord.h"
#include "commonlib/thread/CallbackIds.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/DeviceId.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "platform/OsVersion.h"

namespace {

constexpr const char16_t* kSource = u"logger\\DownloadLog";
constexpr size_t kSigningKeyLength = 16;
using UploadIds = CCallbackIds<CDownloadLog>;

// The system's name with its word size: " x64" on a 64-bit system, else " x32".
std::u16string OsText() {
    platform::OsVersionInfo info;
    // A failed version query counts as 32-bit; the && keeps the processor field from being read in
    // that case.
    const bool x64 = platform::GetVersionEx(&info) && info.x64Processor;
    return GetOSName() + (x64 ? u" x64" : u" x32");
}

}  // namespace

// Owned by the log and watched by the tasks through weak pointers, so a task still queued when the
// log is destroyed finds an expired pointer instead of a dangling one.
struct CDownloadLog::Anchor {
    CDownloadLog* log;
};

// Runs a send handed over from another thread; finds nothing once the log is gone.
class CDownloadLogSendTask : public MainThreadTaskBase {
public:
    explicit CDownloadLogSendTask(std::weak_ptr<CDownloadLog::Anchor> anchor) : m_anchor(std::move(anchor)) {}
    void Run() override;

private:
    std::weak_ptr<CDownloadLog::Anchor> m_anchor;
};

std::string DownloadLogSignature(const std::string& signingKey, const std::string& data) {
    MD5 digest;
    // Two updates digest the same bytes as one update over the joined text. The key has to come
    // first, since the other order gives a different digest.
    digest.update(signingKey.data(), signingKey.size());
    digest.update(data.data(), data.size());
    digest.finalize();
    return digest.hex_digest();
}

CDownloadLog::CDownloadLog()
    : m_signingKey(kDefaultDownloadLogKey), m_anchor(std::make_shared<Anchor>(Anchor{this})) {}

CDownloadLog::~CDownloadLog() {
    // Giving up the id makes a completion that arrives later find no log.
    UploadIds::Take(m_uploadId);
}

bool CDownloadLog::Init(const std::u16string& url, const std::u16string& product,
                        const std::u16string& name) {
    std::lock_guard lock(m_mutex);
    m_batch = std::make_unique<Json::Value>(Json::arrayValue);
    m_command = std::make_unique<CHttpCommand>();
    m_command->SetSendOnce(true);
    m_url = url;
    m_product = product;
    m_name = name;
    m_osText = OsText();
    m_mac = GetDeviceId();
    m_localIp = GetLocalIPv4();
    return true;
}

bool CDownloadLog::SetSigningKey(const std::string& key) {
    if (key.size() != kSigningKeyLength) {
        LogEvent(LOG_WARN, __LINE__, kSource, u"download-log signing key refused: it needs 16 characters");
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_signingKey = key;
    return true;
}

void CDownloadLog::SetPostTimeout(uint32_t timeoutMs) {
    std::lock_guard lock(m_mutex);
    m_timeoutMs = timeoutMs;
}

void CDownloadLog::SetClockForTesting(platform::SystemTime (*now)()) {
    std::lock_guard lock(m_mutex);
    m_now = now;
}

bool CDownloadLog::IsBusy() const {
    std::lock_guard lock(m_mutex);
    return m_busy;
}

size_t CDownloadLog::PendingCount() const {
    std::lock_guard lock(m_mutex);
    return m_batch ? m_batch->size() : 0;
}

Json::Value CDownloadLog::UploadRecord(const ProtoValue& record) const {
    Json::Value upload;
    ProtoValueToJson(record, upload);
    if (!upload.isObject()) {
        upload = Json::Value(Json::objectValue);  // an empty map converts to null
    }
    const platform::SystemTime now = m_now != nullptr ? m_now() : platform::GetLocalTime();
    // The identity members are written after the conversion, so they win over members of the same
    // name in the record.
    upload["upload_platform"] = "PC";
    upload["product_id"] = ToUtf8(m_name);
    upload["login_ip"] = m_localIp;
    upload["mac"] = ToUtf8(m_mac);
    upload["os"] = ToUtf8(m_osText);
    upload["version"] = ToUtf8(m_product);
    upload["id"] = m_id;
    upload["ftime"] = ToUtf8(FormatRecordTime(now));
    return upload;
}

void CDownloadLog::AddLog(const ProtoValue& record) {
    if (record.type() != ProtoValue::Object && !record.isNull()) {
        LogEvent(LOG_WARN, __LINE__, kSource, u"download log: a record that is not a map is ignored");
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_url.empty() || !m_batch) {
            return;
        }
        m_batch->append(UploadRecord(record));
    }
    // The lock is released before this point because Send takes the same mutex, which is not
    // recursive.
    if (IsMainThread()) {
        Send();
    } else {
        SendLater();
    }
}

void CDownloadLog::SendLater() {
    PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new CDownloadLogSendTask(m_anchor)));
}

void CDownloadLogSendTask::Run() {
    // Locking keeps the anchor alive, not the log itself, so the log must not be destroyed on
    // another thread while this runs.
    if (std::shared_ptr<CDownloadLog::Anchor> anchor = m_anchor.lock()) {
        anchor->log->Send();
    }
}

bool CDownloadLog::Send() {
    if (!IsMainThread()) {
        SendLater();
        return false;
    }
    std::string data;
    std::string sign;
    {
        std::lock_guard lock(m_mutex);
        if (!m_command || m_busy || !m_batch || m_batch->empty()) {
            return false;
        }
        // The signature covers exactly this text, indentation and line breaks included, so the
        // same string is both signed and put into the form.
        data = Json::StyledWriter().write(*m_batch);
        if (!data.empty()) {
            m_busy = StartUpload(data, sign);
        }
        *m_batch = Json::Value(Json::arrayValue);
    }
    LogEvent(LOG_INFO, 88, kSource, u"发送网络日志统计 url:%s data:%s sign:%s", m_url, FromUtf8(data),
             FromUtf8(sign));
    return true;
}

bool CDownloadLog::StartUpload(const std::string& data, std::string& sign) {
    // Without a running command manager an upload would never complete, and
    // the log would stay busy for good.
    if (CommandHttpMgr() == nullptr) {
        return false;
    }
    if (m_timeoutMs != 0) {
        m_command->SetTimeout(m_timeoutMs);
    }
    sign = DownloadLogSignature(m_signingKey, data);
    m_command->SetFormFields({{"sign", sign}, {"data", data}});
    // The id is registered before Post so that the completion can find the log, and taken back
    // when Post refuses. Post runs with the mutex held and OnUploadDone locks it too, so the
    // completion must not be called from inside Post.
    m_uploadId = UploadIds::Register(this);
    if (!m_command->Post(std::string(), m_url, &CDownloadLog::OnPostDone, UploadIds::AsContext(m_uploadId))) {
        UploadIds::Take(m_uploadId);
        m_uploadId = 0;
        return false;
    }
    return true;
}

void CDownloadLog::OnPostDone(void* uploadId, const std::string& body, int32_t type, int32_t code) {
    // Once the destructor or Shutdown has taken the id, this finds null and the completion is
    // dropped.
    if (CDownloadLog* log = UploadIds::Take(UploadIds::FromContext(uploadId))) {
        log->OnUploadDone(type, code, body);
    }
}

void CDownloadLog::OnUploadDone(int32_t type, int32_t code, const std::string& response) {
    LogEvent(LOG_INFO, 14, kSource, u"下载日志统计上传结果 %d:%d %s", type, code, FromUtf8(response));
    std::lock_guard lock(m_mutex);
    m_uploadId = 0;
    // Clearing the flag starts nothing by itself; records that gathered during the upload go out
    // with the next AddLog or Send.
    m_busy = false;
}

void CDownloadLog::Shutdown() {
    std::lock_guard lock(m_mutex);
    UploadIds::Take(m_uploadId);
    m_uploadId = 0;
    m_busy = false;
    m_batch.reset();
    m_command.reset();
}
