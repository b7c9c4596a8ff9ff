/*
 * Answers the publisher's HTTP requests from an httplib server that listens on a background
 * thread. The constructor registers the routes, Start binds a port and launches the thread, and
 * Stop, which the destructor also runs, ends the listening and joins it. The GET handlers answer
 * from content fixed at construction or from a static page table, while the POST handlers pass
 * what they receive to the record store and turn its refusal into an error status, with the reason
 * on stderr. Handlers reach the content and the store through the service object, so both must
 * last until the thread is joined.
 */
#include "tools/publisher/Service.h"

#include <httplib.h>
#include <json/value.h>
#include <json/writer.h>

#include <iostream>
#include <map>

#include "Updater/DescriptionSignature.h"
#include "tools/publisher/Publisher.h"

namespace {

// The account pages the installer's links open.
const std::map<std::string, std::string>& AccountPages() {
    static const std::map<std::string, std::string> pages = {
        {"service-agreement.html", "Service agreement"},
        {"xieyi.html", "Service agreement"},
        {"privacy.html", "Privacy policy"},
    };
    return pages;
}

std::string PageHtml(const std::string& title) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body><h1>" + title +
           "</h1><p>The publisher stand-in's page.</p></body></html>\n";
}

}  // namespace

std::string ProtocolListReply(const std::string& baseUrl, const std::vector<std::string>& names) {
    static const char* const kPages[] = {"/html/service-agreement.html", "/html/privacy.html"};
    Json::Value clauses(Json::arrayValue);
    for (size_t i = 0; i < names.size(); ++i) {
        Json::Value clause;
        clause["name"] = names[i];
        // The index alternates the pages: three names link to the agreement, the privacy page and
        // the agreement again.
        clause["link"] = baseUrl + kPages[i % 2];
        clauses.append(clause);
    }
    Json::Value terms;
    terms["protocolId"] = 1001;
    terms["clauseList"] = clauses;
    Json::Value reply;
    reply["code"] = 0;
    // Appending to the still null member makes it an array, so "message" is a list with the terms
    // as its one element.
    reply["message"].append(terms);
    Json::StreamWriterBuilder builder;
    builder["emitUTF8"] = true;  // the names as a publisher writes them
    builder["indentation"] = "";
    return Json::writeString(builder, reply);
}

CPublisherService::CPublisherService(ServiceContent content, CRecordStore& records)
    : m_content(std::move(content)), m_records(records), m_server(std::make_unique<httplib::Server>()) {
    AddRoutes();
}

CPublisherService::~CPublisherService() {
    Stop();
}

int CPublisherService::Start(const std::string& address) {
    // Binding on the caller's thread makes the port, or the failure, known before any thread
    // exists.
    const int port = m_server->bind_to_any_port(address);
    if (port > 0) {
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
    }
    return port > 0 ? port : 0;
}

void CPublisherService::Stop() {
    // Joinable only between a successful Start and the join, so a repeated Stop, or one without a
    // Start, does nothing.
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

void CPublisherService::AddRoutes() {
    for (const char* path : kDescriptionPaths) {
        m_server->Get(path, [this](const httplib::Request&, httplib::Response& res) {
            if (!m_content.signature.empty()) {
                res.set_header(kDescriptionSignatureHeader, m_content.signature);
            }
            res.set_content(m_content.description, "text/plain");
        });
    }
    m_server->Get(kProtocolListPath, [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(ProtocolListReply(m_content.baseUrl, m_content.clauseNames), "application/json");
    });
    m_server->Get(R"(/html/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
        // The route's group leaves out the slash: "/html/privacy.html" looks up "privacy.html".
        const auto page = AccountPages().find(req.matches[1].str());
        if (page == AccountPages().end()) {
            res.status = 404;
            return;
        }
        res.set_content(PageHtml(page->second), "text/html; charset=utf-8");
    });
    for (const char* path : {kInstallerStatisticsPath, kDownloadStatisticsPath}) {
        const std::string collector = path == kInstallerStatisticsPath ? "installer" : "download";
        // The name is captured by value because the local ends with this pass of the loop, while
        // the handler lives as long as the server.
        m_server->Post(path, [this, collector](const httplib::Request& req, httplib::Response& res) {
            std::string problem;
            if (!m_records.AddStatistics(collector, req.body, problem)) {
                std::cerr << "vk_publisher: " << collector << " statistics: " << problem;
                res.status = 400;
                res.set_content(problem, "text/plain");
                return;
            }
            res.set_content("ok", "text/plain");
        });
    }
    m_server->Post(kDownloadLogPath, [this](const httplib::Request& req, httplib::Response& res) {
        std::string problem;
        if (!req.has_file("sign") || !req.has_file("data") ||
            !m_records.AddDownloadLog(req.get_file_value("sign").content, req.get_file_value("data").content,
                                      problem)) {
            // The store is asked only when both parts are there, so an empty problem is read as a
            // missing part.
            std::cerr << "vk_publisher: download log refused: "
                      << (problem.empty() ? "no sign and data parts" : problem) << "\n";
            res.status = 403;
            return;
        }
        res.set_content("{\"code\":0}", "application/json");
    });
}
