#pragma once
// What the two statistics clients share: completing and encoding records into
// a pending batch, and posting the batch as one JSON document with at most one
// post in flight. User-interface thread only: the clients take no locks, and
// calls from another thread are refused.

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/logger/StatLayouts.h"
#include "platform/LocalTime.h"

class CHttpCommand;
class CDesEcbCipher;

inline constexpr const char* kStatisticsContentType = "Content-Type:application/json;charset=utf-8";

class CStatisticsClient {
public:
    // `source` tags the client's lines in the file logger ("logger\BigDataLog").
    explicit CStatisticsClient(std::u16string source);
    virtual ~CStatisticsClient();
    CStatisticsClient(const CStatisticsClient&) = delete;
    CStatisticsClient& operator=(const CStatisticsClient&) = delete;

    // The body key: 8 ASCII characters, a setting that is never logged. Another
    // length is refused (false) and the key in use stays.
    bool SetKey(const std::string& key);
    // Posts the batch. False while a post is in flight (the batch waits), when
    // the batch or the URL is empty, or off the user-interface thread. The batch
    // is cleared once handed over, also when the post could not start.
    bool Send();
    // Completion of a post: the client is idle again.
    void OnStatisticsDone(int32_t type, int32_t code);
    // Deletes the HTTP command at shutdown; a pending batch is discarded.
    void DeleteCommand();

    bool IsBusy() const { return m_busy; }
    bool HasPending() const { return !m_batch.empty(); }
    // The compact JSON the next send would post ("" with nothing pending).
    std::string PendingText() const;
    // (error type, error code) of the last completed post; (-1, -1) before any.
    std::pair<int32_t, int32_t> LastResult() const { return m_lastResult; }
    const std::u16string& Url() const { return m_url; }
    const ProtoValue& DeviceAttributes() const { return m_deviceAttributes; }

    // The time limit of each post's HTTP command, in milliseconds. A post is sent once: a
    // retry after a transport error could store its records twice.
    void SetPostTimeout(uint32_t timeoutMs);
    // Replaces the local clock of "ftime"; nullptr restores it.
    void SetClockForTesting(platform::SystemTime (*now)());

protected:
    // False for an empty URL, a record that is neither a map nor null, or a
    // call off the user-interface thread.
    bool AcceptsRecord(const ProtoValue& record) const;
    ProtoValue Complete(const ProtoValue& record, RecordLayout layout) const;
    // Enciphers the record line into {"body", "headers"} at the end of the batch.
    void QueueClassic(const ProtoValue& completed, RecordLayout layout);
    // Appends {"log_name", "datas"} to the batch's "logs".
    void QueueLogList(const ProtoValue& completed, RecordLayout layout);

    const std::u16string& Source() const { return m_source; }

    std::u16string m_url;           // empty disables the client
    ProtoValue m_deviceAttributes;  // merged into every record
    Json::Value m_batch;            // pending records: an array, or {"logs": [...]}

private:
    static void OnPostDone(void* postId, const std::string& body, int32_t type, int32_t code);
    bool StartPost(const std::string& text);

    std::u16string m_source;
    bool m_busy = false;                               // true while a post is in flight
    uintptr_t m_postId = 0;                            // the post in flight, 0 when none
    std::unique_ptr<CHttpCommand> m_command;           // created on the first send, reused, owned here
    std::unique_ptr<CDesEcbCipher> m_cipher;           // the body key's schedule
    std::pair<int32_t, int32_t> m_lastResult{-1, -1};  // of the last completed post
    uint32_t m_timeoutMs = 0;                          // 0: the command's own limits
    platform::SystemTime (*m_now)() = nullptr;
};
