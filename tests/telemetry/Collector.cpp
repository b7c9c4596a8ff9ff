/*
 * Runs an HTTP server on a free loopback port and turns each post into a stored record, delaying
 * or breaking off the answer on some paths. A handler on a pool thread counts the arrival, may
 * wait in Hold, reads the body, passes it to Record and only then answers. The test's thread looks
 * at the results through copies and counts, and one mutex guards what the two sides share. Held
 * handlers wait on a condition variable, so the destructor must wake them before it stops the
 * server and joins its thread.
 */
#include "tests/telemetry/Collector.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "tests/support/LocalServers.h"

Collector::Collector(std::string signingKey)
    : m_server(std::make_unique<httplib::Server>()), m_signingKey(std::move(signingKey)) {
    // With eight workers, a held post blocks one of them and later posts are still served. The
    // server takes ownership of the pool.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(8); };
    // One request per connection, so an idle kept-alive connection does not occupy a worker.
    m_server->set_keep_alive_max_count(1);
    m_server->Post(
        R"(/(stats|log|fail|hold-first|silent-first|drop-after-body))",
        [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            const std::string path = req.path;
            int seen = 0;
            {
                std::lock_guard lock(m_mutex);
                seen = ++m_seen[path];
                // Two overlapping posts take the running count from 0 to 2 and the maximum stays 2
                // after both have left.
                m_maxConcurrent = std::max(m_maxConcurrent, ++m_concurrent);
            }
            // The wait comes before the body is read and recorded, so a held post is missing from
            // Count until it is released.
            if (seen == 1 && (path == "/hold-first" || path == "/silent-first")) {
                Hold(path == "/silent-first");
            }
            // Form parts are read in the order they came; other bodies whole.
            std::string body;
            std::vector<std::pair<std::string, std::string>> parts;
            if (req.is_multipart_form_data()) {
                reader(
                    [&](const httplib::MultipartFormData& part) {
                        parts.emplace_back(part.name, "");
                        return true;
                    },
                    [&](const char* data, size_t size) {
                        // The content of one part can arrive in several pieces. The header
                        // callback has already added its entry, so back() exists.
                        parts.back().second.append(data, size);
                        return true;
                    });
            } else {
                reader([&](const char* data, size_t size) {
                    body.append(data, size);
                    return true;
                });
            }
            Record(path, req.get_header_value("Content-Type"), body, parts);
            {
                // Counted out before the answer leaves, so a client that waits for each answer is
                // never seen as overlapping with itself.
                std::lock_guard lock(m_mutex);
                --m_concurrent;
            }
            if (path == "/drop-after-body") {
                // The whole body was read and kept; the connection breaks off after the headers.
                res.set_chunked_content_provider("text/plain",
                                                 [](size_t, httplib::DataSink&) { return false; });
                return;
            }
            res.status = path == "/fail" ? 500 : 200;
            res.set_content("ok", "text/plain");
        });
    // Binding before the thread starts makes the port known to Url.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // A stop before the accept loop runs would be lost, and the destructor would wait for ever.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_server->is_running() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    WaitForPort(m_port, 5000);
}

Collector::~Collector() {
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_stopping = true;
    }
    m_cv.notify_all();
    m_server->stop();
    m_thread.join();
}

std::u16string Collector::Url(const std::string& path) const {
    const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + path;
    return std::u16string(url.begin(), url.end());
}

void Collector::Hold(bool untilStop) {
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping, so a release that came earlier is not missed.
    m_cv.wait(lock, [&] { return untilStop ? m_stopping : m_released; });
}

void Collector::Release() {
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_cv.notify_all();
}

void Collector::Record(const std::string& path, const std::string& contentType, const std::string& body,
                       const std::vector<std::pair<std::string, std::string>>& parts) {
    Post post{path, contentType, body, {}, {}, false};
    for (const auto& [name, content] : parts) {
        post.partNames.push_back(name);
        // A repeated part name appears twice in partNames, while the map keeps the last content.
        post.parts[name] = content;
    }
    if (post.parts.count("sign") != 0 && post.parts.count("data") != 0) {
        // Computed over the data part exactly as received. If either part is missing, the flag
        // stays false.
        post.signatureValid = post.parts["sign"] == IndependentMd5(m_signingKey + post.parts["data"]);
    }
    std::lock_guard lock(m_mutex);
    m_posts.push_back(std::move(post));
}

std::vector<Collector::Post> Collector::Posts() const {
    std::lock_guard lock(m_mutex);
    return m_posts;
}

size_t Collector::Count() const {
    std::lock_guard lock(m_mutex);
    return m_posts.size();
}

int Collector::MaxConcurrent() const {
    std::lock_guard lock(m_mutex);
    return m_maxConcurrent;
}
