#pragma once
// A statistics and download-log collector on loopback (cpp-httplib): keeps
// every post it receives, recomputes the download log's signature with its own
// digest, and misbehaves on request: answer 500, hold the first post until
// released, or never answer the first post.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

class Collector {
public:
    struct Post {
        std::string path;
        std::string contentType;             // the header's value exactly as received
        std::string body;                    // the body of a post that is not a form
        std::vector<std::string> partNames;  // form parts in the order they came
        std::map<std::string, std::string> parts;
        bool signatureValid = false;  // "sign" == MD5(key + "data"), recomputed here
    };

    // `signingKey` is the key the download-log path checks signatures with.
    explicit Collector(std::string signingKey = "");
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Paths: "/stats" and "/log" answer 200 "ok"; "/fail" answers 500;
    // "/hold-first" holds its first post until Release; "/silent-first" holds
    // its first post until the collector stops (the client must give up);
    // "/drop-after-body" keeps the post, then breaks the connection off unanswered.
    std::u16string Url(const std::string& path) const;
    std::vector<Post> Posts() const;
    size_t Count() const;
    // Posts being answered at the same time, at most, so far.
    int MaxConcurrent() const;
    void Release();

private:
    void Record(const std::string& path, const std::string& contentType, const std::string& body,
                const std::vector<std::pair<std::string, std::string>>& parts);
    void Hold(bool untilStop);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::string m_signingKey;
    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_cv;
    std::vector<Post> m_posts;
    std::map<std::string, int> m_seen;  // posts per path, counted on arrival
    bool m_released = false;
    bool m_stopping = false;
    int m_concurrent = 0;
    int m_maxConcurrent = 0;
};

// MD5 of `text` as 32 lower-case hex characters, by another library than the
// installer's own: OpenSSL's digest interface, or the system's on Windows.
std::string IndependentMd5(const std::string& text);
