#pragma once
// The download log: each finished download's diagnostics record, with the
// identity of the installer and the machine, uploaded as a signed two-part
// form ("sign", "data") to the log collector. Records may be added from any
// thread; uploads start and complete on the user-interface thread.

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/util/Singleton.h"
#include "platform/LocalTime.h"

class CHttpCommand;

// 32 lower-case hex characters: MD5 of the signing key followed by the data text.
std::string DownloadLogSignature(const std::string& signingKey, const std::string& data);

class CDownloadLog : public CSingleton<CDownloadLog> {
public:
    using CSingleton<CDownloadLog>::Instance;
    CDownloadLog();
    ~CDownloadLog();

    // Creates the batch and the HTTP command, keeps the three texts and works
    // out the machine's identity once. Returns true.
    bool Init(const std::u16string& url, const std::u16string& product, const std::u16string& name);
    // The signing key shared with the collector: 16 ASCII characters, a setting
    // that is never logged. Another length is refused (false).
    bool SetSigningKey(const std::string& key);
    // Queues the record (a map) with the identity members, then sends. Does
    // nothing before Init or with an empty URL. From another thread than the
    // user-interface thread, the send is handed to that thread.
    void AddLog(const ProtoValue& record);
    // Posts the batch: false without a command, while an upload is in flight
    // (the batch waits), with an empty batch, or off the user-interface thread.
    bool Send();
    void OnUploadDone(int32_t type, int32_t code, const std::string& response);
    // Destroys the batch and the command (shutdown).
    void Shutdown();

    bool IsBusy() const;
    size_t PendingCount() const;
    // The time limit of each upload's HTTP command, in milliseconds. A upload is sent once: a
    // retry after a transport error could store its records twice.
    void SetPostTimeout(uint32_t timeoutMs);
    // Replaces the local clock of "ftime"; nullptr restores it.
    void SetClockForTesting(platform::SystemTime (*now)());

private:
    friend class CDownloadLogSendTask;
    struct Anchor;
    static void OnPostDone(void* uploadId, const std::string& body, int32_t type, int32_t code);
    // Only called with m_mutex held.
    Json::Value UploadRecord(const ProtoValue& record) const;
    bool StartUpload(const std::string& data, std::string& sign);
    void SendLater();

    mutable std::mutex m_mutex;               // guards the batch, `busy` and the upload
    std::unique_ptr<Json::Value> m_batch;     // pending upload records; created by Init
    std::unique_ptr<CHttpCommand> m_command;  // used for every upload; user-interface thread
    std::u16string m_url;
    std::u16string m_product;  // reported as "version"
    std::u16string m_name;     // reported as "product_id"
    std::u16string m_osText;
    std::u16string m_mac;
    std::string m_localIp;
    int32_t m_id = 0;
    std::string m_signingKey;  // never logged
    bool m_busy = false;
    uintptr_t m_uploadId = 0;  // the upload in flight, 0 when none
    uint32_t m_timeoutMs = 0;  // 0: the command's own limits
    platform::SystemTime (*m_now)() = nullptr;
    // Lets a send handed to the user-interface thread find this log, or nothing once it is gone.
    std::shared_ptr<Anchor> m_anchor;
};
