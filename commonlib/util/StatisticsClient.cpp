#include "commonlib/util/StatisticsClient.h"

#include <json/writer.h>

#include "commonlib/http/HttpCommand.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/DefaultKeys.h"
#include "commonlib/logger/Logger.h"
#include "commonlib/logger/StatRecord.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/DesEcb.h"
#include "commonlib/util/Encoding.h"

#include "commonlib/thread/CallbackIds.h"

namespace {
// Posts in flight by id: a completion reaches its client only while the client
// still waits for that post, never a new object at the old address.
using PostIds = CCallbackIds<CStatisticsClient>;
}  // namespace

CStatisticsClient::CStatisticsClient(std::u16string source)
    : m_source(std::move(source)), m_cipher(std::make_unique<CDesEcbCipher>(kDefaultStatisticsKey)) {}

CStatisticsClient::~CStatisticsClient() {
    PostIds::Take(m_postId);
}

bool CStatisticsClient::SetKey(const std::string& key) {
    auto cipher = std::make_unique<CDesEcbCipher>(key);
    if (!cipher->HasKey()) {
        LogEvent(LOG_WARN, __LINE__, m_source, u"statistics key refused: it needs 8 characters");
        return false;
    }
    m_cipher = std::move(cipher);
    return true;
}

void CStatisticsClient::SetPostTimeout(uint32_t timeoutMs) {
    m_timeoutMs = timeoutMs;
}

void CStatisticsClient::SetClockForTesting(platform::SystemTime (*now)()) {
    m_now = now;
}

bool CStatisticsClient::AcceptsRecord(const ProtoValue& record) const {
    if (m_url.empty() || (record.type() != ProtoValue::Object && !record.isNull())) {
        return false;
    }
    if (!IsMainThread()) {
        LogEvent(LOG_ERRO, __LINE__, m_source, u"statistics record refused off the user-interface thread");
        return false;
    }
    return true;
}

ProtoValue CStatisticsClient::Complete(const ProtoValue& record, RecordLayout layout) const {
    const platform::SystemTime now = m_now != nullptr ? m_now() : platform::GetLocalTime();
    return CompleteRecord(record, layout, m_deviceAttributes, now);
}

void CStatisticsClient::QueueClassic(const ProtoValue& completed, RecordLayout layout) {
    const std::string line = BuildRecordLine(completed, layout);
    const std::string cipher = m_cipher->Encrypt(line);
    Json::Value entry(Json::objectValue);
    entry["headers"] = Json::Value(Json::objectValue);
    entry["body"] = ToHexUpper(cipher.data(), cipher.size());
    if (!m_batch.isArray()) {
        m_batch = Json::Value(Json::arrayValue);
    }
    m_batch.append(entry);
    LogEvent(LOG_INFO, __LINE__, m_source, u"统计数据 %s", FromUtf8(line));
}

void CStatisticsClient::QueueLogList(const ProtoValue& completed, RecordLayout layout) {
    Json::Value entry(Json::objectValue);
    entry["log_name"] =
        ToUtf8(completed.get(u"logname").type() == ProtoValue::String ? completed.get(u"logname").string()
                                                                      : std::u16string());
    Json::Value& datas = entry["datas"] = Json::Value(Json::arrayValue);
    for (const std::string& field : RecordFields(completed, layout)) {
        datas.append(field);
    }
    if (!m_batch.isObject()) {
        m_batch = Json::Value(Json::objectValue);
    }
    Json::Value& logs = m_batch["logs"];
    if (!logs.isArray()) {
        logs = Json::Value(Json::arrayValue);
    }
    logs.append(entry);
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    LogEvent(LOG_INFO, __LINE__, m_source, u"统计数据 %s", FromUtf8(writer.write(entry)));
}

bool CStatisticsClient::Send() {
    if (!IsMainThread()) {
        LogEvent(LOG_ERRO, __LINE__, m_source, u"statistics send refused off the user-interface thread");
        return false;
    }
    if (m_busy || m_batch.empty() || m_url.empty()) {
        return false;
    }
    const std::string text = Json::FastWriter().write(m_batch);
    const bool started = StartPost(text);
    LogEvent(LOG_INFO, __LINE__, m_source, u"开始统计 url:%s data:%s", m_url, FromUtf8(text));
    if (started) {
        m_busy = true;
    }
    m_batch = Json::Value();
    return true;
}

bool CStatisticsClient::StartPost(const std::string& text) {
    // Without a running command manager a post would never complete, and the
    // client would stay busy for good.
    if (CommandHttpMgr() == nullptr) {
        LogEvent(LOG_ERRO, __LINE__, m_source, u"统计无法发送：HTTP 命令服务未启动");
        return false;
    }
    if (!m_command) {
        m_command = std::make_unique<CHttpCommand>();
        m_command->SetSendOnce(true);
    }
    if (m_timeoutMs != 0) {
        m_command->SetTimeout(m_timeoutMs);
    }
    m_command->SetHeaderLines({kStatisticsContentType});
    m_postId = PostIds::Register(this);
    if (!m_command->Post(text, m_url, &CStatisticsClient::OnPostDone, PostIds::AsContext(m_postId))) {
        PostIds::Take(m_postId);
        m_postId = 0;
        return false;
    }
    return true;
}

void CStatisticsClient::OnPostDone(void* postId, const std::string& body, int32_t type, int32_t code) {
    TraceLogger::Instance()->Log(LOG_INFO, u"统计结果 %d:%d %s", type, code, FromUtf8(body));
    if (CStatisticsClient* client = PostIds::Take(PostIds::FromContext(postId))) {
        client->m_postId = 0;
        client->OnStatisticsDone(type, code);
    }
}

void CStatisticsClient::OnStatisticsDone(int32_t type, int32_t code) {
    LogEvent(LOG_INFO, __LINE__, m_source, u"OnStatisticsDone et:%d ec:%d", type, code);
    m_lastResult = {type, code};
    m_busy = false;
}

std::string CStatisticsClient::PendingText() const {
    return m_batch.empty() ? std::string() : Json::FastWriter().write(m_batch);
}

void CStatisticsClient::DeleteCommand() {
    PostIds::Take(m_postId);
    m_postId = 0;
    m_command.reset();
    m_batch = Json::Value();
    m_busy = false;
}
