#pragma once
// The publisher's own HTTP server (cpp-httplib) behind nginx: the install
// descriptions, the protocol list, the account pages and the collectors. It
// listens on its own loopback port; requests reach it through the front.
// Handlers run on the server's threads.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/publisher/RecordStore.h"

namespace httplib {
class Server;
}

struct ServiceContent {
    std::string description;               // the same for every build kind's path
    std::string signature;                 // base64, sent in the answer's signature header; empty for none
    std::string baseUrl;                   // the front's "http://address:port", for the pages' links
    std::vector<std::string> clauseNames;  // the protocol list's, in order
};

class CPublisherService {
public:
    CPublisherService(ServiceContent content, CRecordStore& records);
    ~CPublisherService();
    CPublisherService(const CPublisherService&) = delete;
    CPublisherService& operator=(const CPublisherService&) = delete;

    // Binds a free port on the address and serves on a thread of its own; the
    // port, or 0 when nothing could be bound.
    int Start(const std::string& address);
    void Stop();

private:
    void AddRoutes();

    ServiceContent m_content;  // read only once serving
    CRecordStore& m_records;   // outlives this object
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
};

// The protocol list's reply: the terms (id 1001) with a clause per name, the
// first on the service agreement's page of `baseUrl`, the next on the privacy
// policy's, and so on in turn.
std::string ProtocolListReply(const std::string& baseUrl, const std::vector<std::string>& names);
