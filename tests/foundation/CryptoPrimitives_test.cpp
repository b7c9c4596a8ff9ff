// The cryptography primitives against published vectors, so that every library
// behind them (OpenSSL on Linux, libgcrypt on Windows) gives the same bytes.
#include "commonlib/util/CryptoPrimitives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "commonlib/util/DesEcb.h"
#include "commonlib/util/MD5.h"
#include "platform/File.h"
#include "tests/support/TestPrefix.h"

namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string Bytes(const std::string& hex) {
    return FromHex(hex).value_or("");
}

struct DesRow {
    const char* key;
    const char* plain;
    const char* cipher;
};

void PrintTo(const DesRow& row, std::ostream* out) {
    *out << "key " << row.key << ", plain " << row.plain;
}

// FIPS 81's example, and a known-answer row whose key is one of the four weak
// keys (a library that refuses weak keys fails it).
const DesRow kDesRows[] = {
    {"0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
    {"0101010101010101", "0000000000000000", "8ca64de9c1b123a7"},
};

class DesVectors : public ::testing::TestWithParam<DesRow> {};

std::string CryptBlocks(const DesRow& row, const std::string& input, bool encrypt) {
    const std::string key = Bytes(row.key);
    crypto::DesKey des(reinterpret_cast<const unsigned char*>(key.data()));
    std::string out(input.size(), '\0');
    for (size_t i = 0; i < input.size(); i += crypto::kDesBlockSize) {
        des.CryptBlock(reinterpret_cast<const unsigned char*>(input.data() + i),
                       reinterpret_cast<unsigned char*>(out.data() + i), encrypt);
    }
    return out;
}

TEST_P(DesVectors, EnciphersAndDeciphersThePublishedBlocks) {
    const DesRow& row = GetParam();
    EXPECT_EQ(Hex(CryptBlocks(row, Bytes(row.plain), true)), row.cipher);
    EXPECT_EQ(Hex(CryptBlocks(row, Bytes(row.cipher), false)), row.plain);
}

INSTANTIATE_TEST_SUITE_P(Published, DesVectors, ::testing::ValuesIn(kDesRows),
                         [](const ::testing::TestParamInfo<DesRow>& row) {
                             return "Row" + std::to_string(row.index);
                         });

TEST(DesEcbCipher, PadsToTheNextBlockAndTakesThePaddingOffAgain) {
    CDesEcbCipher cipher("Hq7Tm3Zc");
    ASSERT_TRUE(cipher.HasKey());
    const std::string body = cipher.Encrypt("ab");
    EXPECT_EQ(Hex(body), "1645dd5bda99ca9c");
    EXPECT_EQ(cipher.Decrypt(body).value_or("<refused>"), "ab");
    EXPECT_EQ(cipher.Encrypt("12345678").size(), 16u);  // a full block gets a block of padding
}

struct Md5Row {
    std::string input;
    const char* digest;
};

std::string Md5Of(const std::string& input, size_t chunk) {
    crypto::Md5Context context;
    for (size_t at = 0; at < input.size(); at += chunk) {
        context.Update(input.data() + at, std::min(chunk, input.size() - at));
    }
    unsigned char digest[crypto::kMd5DigestSize];
    context.Final(digest);
    return Hex(std::string(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

TEST(Md5Context, GivesTheRfc1321DigestsWhateverTheChunks) {
    const std::vector<Md5Row> rows = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Md5Row& row : rows) {
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, size_t{65537}}) {
            if (chunk == 1 && row.input.size() > 1000) {
                continue;
            }
            EXPECT_EQ(Md5Of(row.input, chunk), row.digest)
                << row.input.size() << " bytes in chunks of " << chunk;
        }
    }
}

TEST(MD5, FileDigestOfTheMillionLettersAndItsProgress) {
    TestPrefix prefix;
    TestPrefix::WriteHostFile(prefix.Host(u"D:\\a.bin"), std::string(1000000, 'a'));
    std::atomic<int> progress{-1};
    MD5 md5(platform::OpenStdioFile(u"D:\\a.bin", "rb"), &progress, 1000000);
    EXPECT_EQ(md5.hex_digest(), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(progress.load(), 100);
}

}  // namespace
