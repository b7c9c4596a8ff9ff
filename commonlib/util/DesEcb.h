#pragma once
// Single DES in ECB mode with PKCS#5 padding, as the statistics record bodies
// are enciphered. The cipher itself is the system library's (CryptoPrimitives.h);
// this only pads and walks the blocks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CDesEcbCipher {
public:
    // The key bytes are the 8 characters of `key` (parity bits ignored). A key
    // that is not exactly 8 bytes long leaves the cipher without a key.
    explicit CDesEcbCipher(std::string_view key);
    ~CDesEcbCipher();
    CDesEcbCipher(const CDesEcbCipher&) = delete;
    CDesEcbCipher& operator=(const CDesEcbCipher&) = delete;

    bool HasKey() const { return m_hasKey; }
    // Pads to the next multiple of 8 (k bytes of value k, 8 when already a
    // multiple) and enciphers; empty without a key.
    std::string Encrypt(std::string_view plain) const;
    // Deciphers and removes the padding; nullopt when the length is not a
    // multiple of 8, the padding is malformed, or there is no key.
    std::optional<std::string> Decrypt(std::string_view cipher) const;

private:
    void CryptBlock(const unsigned char* in, unsigned char* out, bool encrypt) const;

    // The key schedule, prepared once from the key; null without a key.
    struct Schedule;
    std::unique_ptr<Schedule> m_schedule;
    bool m_hasKey = false;
};

// Uppercase hex ("%02X" per byte) back to bytes; nullopt for an odd length or a non-hex character.
std::optional<std::string> FromHex(std::string_view hex);
