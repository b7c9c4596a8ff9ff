/*
 * Checks the MD5 class against published test strings, against its own misuse messages and against
 * the md5sum program run on the same file. The cases use both routes to a digest: constructors
 * that hash and finalize in one go, and an empty object that is fed in pieces and must be
 * finalized before its digest can be read. The file case needs a shell that can find md5sum.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "commonlib/util/MD5.h"
#include "platform/File.h"
#include "tests/support/TestPrefix.h"

TEST(MD5, Rfc1321Suite) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MD5(c.input, std::strlen(c.input)).hex_digest(), c.digest) << c.input;
    }
}

TEST(MD5, IncrementalUpdatesAndMisuseMessages) {
    MD5 md5;
    std::u16string wide = u"untouched";
    testing::internal::CaptureStderr();
    EXPECT_EQ(md5.hex_digest(), "");
    md5.HexDigestW(wide);
    EXPECT_EQ(wide, u"untouched");
    md5.update("message ", 8);
    md5.update("digest", 6);
    md5.finalize();
    md5.finalize();
    md5.update("more", 4);
    std::string messages = testing::internal::GetCapturedStderr();
    // Both digest calls made before finalize fail, yet one line about it is expected: hex_digest
    // reports and returns an empty string, while HexDigestW stays silent and leaves its argument
    // alone.
    EXPECT_EQ(messages,
              "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::finalize:  Already finalized this digest!\n"
              "MD5::update:  Can't update a finalized digest!\n");
    EXPECT_EQ(md5.hex_digest(), "f96b697d7cb7938d525a2f31aaf161d0");
    md5.HexDigestW(wide);
    EXPECT_EQ(wide, u"f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(MD5, FileDigestAgreesWithMd5sumAndReportsProgress) {
    TestPrefix prefix;
    // The extra 123 bytes leave a tail of 59 after the last full 64-byte block. With the 0x80
    // marker and the 8-byte length that makes 68, so the padding spills into one more block.
    std::string data(5 * 1024 * 1024 + 123, '\0');
    std::mt19937 rng(42);
    for (char& c : data) {
        c = static_cast<char>(rng());
    }
    std::string host = prefix.Host(u"D:\\pkg.exe");
    TestPrefix::WriteHostFile(host, data);

    std::string command = "md5sum '" + host + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // md5sum prints 32 hex digits before the file name; the 33rd byte stays zero and ends the
    // string.
    char expected[33] = {};
    ASSERT_EQ(std::fread(expected, 1, 32, pipe), 32u);
    ::pclose(pipe);

    std::atomic<int> progress{-1};
    MD5 md5(platform::OpenStdioFile(u"D:\\pkg.exe", "rb"), &progress, data.size());
    EXPECT_EQ(md5.hex_digest(), expected);
    EXPECT_EQ(progress.load(), 100);

    std::atomic<int> untouched{-1};
    MD5 again(platform::OpenStdioFile(u"D:\\pkg.exe", "rb"), &untouched, 0);
    EXPECT_EQ(again.hex_digest(), expected);
    EXPECT_EQ(untouched.load(), -1);  // no total size, no progress
}
