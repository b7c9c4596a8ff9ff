#pragma once
// MD5 and single-DES blocks from the system's cryptography library: OpenSSL on
// Linux, libgcrypt on Windows. The build links one of the two implementations
// under crypto/; MD5 and CDesEcbCipher build on these and nothing else does.

#include <cstddef>
#include <memory>

namespace crypto {

inline constexpr size_t kMd5DigestSize = 16;
inline constexpr size_t kDesBlockSize = 8;

class Md5Context {
public:
    Md5Context();
    ~Md5Context();
    Md5Context(const Md5Context&) = delete;
    Md5Context& operator=(const Md5Context&) = delete;

    void Update(const void* data, size_t length);
    // Writes the digest; the context takes no data afterwards.
    void Final(unsigned char digest[kMd5DigestSize]);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// One DES key (parity bits ignored; weak keys accepted, as the formats use fixed keys).
class DesKey {
public:
    explicit DesKey(const unsigned char key[kDesBlockSize]);
    // Wipes the key schedule.
    ~DesKey();
    DesKey(const DesKey&) = delete;
    DesKey& operator=(const DesKey&) = delete;

    void CryptBlock(const unsigned char in[kDesBlockSize], unsigned char out[kDesBlockSize],
                    bool encrypt) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Overwrites secret bytes in a way the compiler does not remove.
void WipeSecret(void* data, size_t size);

}  // namespace crypto
