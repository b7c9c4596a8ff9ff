#include <gtest/gtest.h>

#include "tests/support/LocalServers.h"

// The test peers themselves must work before any client test can mean anything.
TEST(LocalServers, NginxServesPlainAndTls) {
    for (bool tls : {false, true}) {
        NginxServer server(NginxServer::Options{tls, ""});
        ASSERT_TRUE(server.Running());
        server.Put("hello.txt", "hello");
        std::string cmd = "curl -sS --noproxy '*' " +
                          (tls ? "--cacert " + TestCertificates::Get().caFile + " " : std::string()) +
                          server.BaseUrl() + "/hello.txt";
        FILE* pipe = ::popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[64] = {};
        size_t n = std::fread(buffer, 1, sizeof(buffer), pipe);
        ::pclose(pipe);
        EXPECT_EQ(std::string(buffer, n), "hello") << (tls ? "https" : "http");
    }
}
