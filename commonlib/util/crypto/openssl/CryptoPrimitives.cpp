// The cryptography primitives on OpenSSL 3 (the Linux build).
#include "commonlib/util/CryptoPrimitives.h"

// The low-level DES functions need no provider to be loaded, so they work on
// every machine that has libcrypto; OpenSSL 3 only marks them deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstring>

namespace crypto {
namespace {
// Fetched once: looking the algorithm up per object costs more than hashing a small block.
const EVP_MD* Md5Algorithm() {
    static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}
}  // namespace

struct Md5Context::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Md5Context::Md5Context() : m_impl(std::make_unique<Impl>()) {
    EVP_DigestInit_ex(m_impl->ctx, Md5Algorithm(), nullptr);
}

Md5Context::~Md5Context() = default;

void Md5Context::Update(const void* data, size_t length) {
    EVP_DigestUpdate(m_impl->ctx, data, length);
}

void Md5Context::Final(unsigned char digest[kMd5DigestSize]) {
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_impl->ctx, digest, &size);
}

struct DesKey::Impl {
    DES_key_schedule schedule;
};

DesKey::DesKey(const unsigned char key[kDesBlockSize]) : m_impl(std::make_unique<Impl>()) {
    DES_cblock block;
    std::memcpy(block, key, sizeof(block));
    DES_set_key_unchecked(&block, &m_impl->schedule);
    OPENSSL_cleanse(block, sizeof(block));
}

DesKey::~DesKey() {
    OPENSSL_cleanse(m_impl.get(), sizeof(Impl));
}

void DesKey::CryptBlock(const unsigned char in[kDesBlockSize], unsigned char out[kDesBlockSize],
                        bool encrypt) const {
    DES_cblock input;
    DES_cblock output;
    std::memcpy(input, in, sizeof(input));
    DES_ecb_encrypt(&input, &output, &m_impl->schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, output, sizeof(output));
}

void WipeSecret(void* data, size_t size) {
    OPENSSL_cleanse(data, size);
}

}  // namespace crypto
