// The DES body of a statistics record checked against the openssl command line,
// an independent DES. Linux only: the Windows build has no openssl command.

#include <gtest/gtest.h>

#include <string>

#include "commonlib/util/DesEcb.h"
#include "commonlib/util/Encoding.h"
#include "tests/telemetry/OpensslCli.h"

namespace {

struct CipherRow {
    const char* key;
    std::string line;
    size_t hexLength;
};

void PrintTo(const CipherRow& row, std::ostream* out) {
    *out << row.line.size() << " bytes under key " << row.key;
}

class RecordCipher : public testing::TestWithParam<CipherRow> {};

TEST_P(RecordCipher, OpensslDeciphersWhatTheClientEnciphersAndAgreesOnEveryByte) {
    const CipherRow& row = GetParam();
    CDesEcbCipher cipher(row.key);
    ASSERT_TRUE(cipher.HasKey());
    const std::string enciphered = cipher.Encrypt(row.line);
    const std::string hex = ToHexUpper(enciphered.data(), enciphered.size());
    EXPECT_EQ(hex.size(), row.hexLength);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;

    const auto plain = OpensslDesEcb(row.key, enciphered, true);
    ASSERT_TRUE(plain.has_value()) << "openssl refused the padding or the cipher";
    EXPECT_EQ(*plain, row.line);
    const auto reference = OpensslDesEcb(row.key, row.line, false);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(*reference, enciphered);
    EXPECT_EQ(cipher.Decrypt(enciphered), row.line);
}

INSTANTIATE_TEST_SUITE_P(
    LineLengths, RecordCipher,
    testing::Values(CipherRow{"Hq7Tm3Zc", "", 16},                      // a whole block of value 8
                    CipherRow{"Hq7Tm3Zc", "1", 16},                     //
                    CipherRow{"Hq7Tm3Zc", "1234567", 16},               // one byte of padding
                    CipherRow{"Hq7Tm3Zc", "12345678", 32},              // exactly 8: a block more
                    CipherRow{"Hq7Tm3Zc", "123456789", 32},             //
                    CipherRow{"Hq7Tm3Zc", "a\tb\t\t统计\n", 32},        // tabs, UTF-8, a line break
                    CipherRow{"z9!Kq2#m", std::string(64, 'x'), 144}),  // another key setting
    [](const testing::TestParamInfo<CipherRow>& row) {
        return "Bytes" + std::to_string(row.param.line.size()) + "Row" + std::to_string(row.index);
    });

}  // namespace
