/*
 * Checks the nginx test server from outside, over http and https: a file put into it must come
 * back through libcurl and show up in the access log, and its port must be closed once the object
 * is destroyed.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "tests/support/LocalServers.h"

namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning another count than
// it handed over would abort the transfer.
size_t Keep(char* bytes, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(bytes, size * count);
    return size * count;
}

// The body at url as the host's libcurl gets it, or the error.
std::string Fetch(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty proxy string also overrides proxy settings from the environment, which could divert
    // the request.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_CAINFO, TestCertificates::Get().caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code == CURLE_OK ? body : std::string("error: ") + curl_easy_strerror(code);
}

}  // namespace

// The test peers themselves must work before any client test can mean anything.
TEST(LocalServers, NginxServesPlainAndTlsAndIsGoneOnceDestroyed) {
    for (bool tls : {false, true}) {
        // Declared outside the inner block because the port is probed after the server is gone.
        int port = 0;
        {
            NginxServer server(NginxServer::Options{tls, ""});
            ASSERT_TRUE(server.Running());
            port = server.Port();
            server.Put("hello.txt", "hello");
            EXPECT_EQ(Fetch(server.BaseUrl() + "/hello.txt"), "hello") << (tls ? "https" : "http");
            EXPECT_NE(server.AccessLog().find("GET /hello.txt"), std::string::npos);
        }
        EXPECT_FALSE(WaitForPort(port, 0)) << "still served after the server was destroyed";
    }
}
