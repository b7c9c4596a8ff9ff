// The cryptography primitives on libgcrypt (the Windows build; Debian packages
// it for MinGW-w64). MD5 and DES are not for new protocols, so libgcrypt is
// started without FIPS mode and the weak-key check is turned off: the formats
// this serves fix their keys.
#include "commonlib/util/CryptoPrimitives.h"
#include "commonlib/util/crypto/gcrypt/GcryptStart.h"

#include <gcrypt.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace crypto {

// gcry_check_version must run once before any other call.
void EnsureGcryptStarted() {
    static const bool started = [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
            std::fputs("libgcrypt: the library is older than its header\n", stderr);
            std::abort();
        }
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)started;
}

namespace {
// An algorithm libgcrypt lacks is a broken build, not a run-time condition.
void Require(gcry_error_t error, const char* what) {
    if (error != 0) {
        std::fprintf(stderr, "libgcrypt: %s: %s\n", what, gcry_strerror(error));
        std::abort();
    }
}
}  // namespace

struct Md5Context::Impl {
    gcry_md_hd_t handle = nullptr;
    ~Impl() { gcry_md_close(handle); }
};

Md5Context::Md5Context() : m_impl(std::make_unique<Impl>()) {
    EnsureGcryptStarted();
    Require(gcry_md_open(&m_impl->handle, GCRY_MD_MD5, 0), "MD5");
}

Md5Context::~Md5Context() = default;

void Md5Context::Update(const void* data, size_t length) {
    gcry_md_write(m_impl->handle, data, length);
}

void Md5Context::Final(unsigned char digest[kMd5DigestSize]) {
    const unsigned char* result = gcry_md_read(m_impl->handle, GCRY_MD_MD5);
    for (size_t i = 0; i < kMd5DigestSize; ++i) {
        digest[i] = result[i];
    }
}

struct DesKey::Impl {
    gcry_cipher_hd_t handle = nullptr;
    ~Impl() { gcry_cipher_close(handle); }
};

DesKey::DesKey(const unsigned char key[kDesBlockSize]) : m_impl(std::make_unique<Impl>()) {
    EnsureGcryptStarted();
    Require(gcry_cipher_open(&m_impl->handle, GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0), "DES");
    Require(gcry_cipher_ctl(m_impl->handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1), "DES weak keys");
    // With weak keys allowed, a weak key is still reported, and is in force.
    const gcry_error_t error = gcry_cipher_setkey(m_impl->handle, key, kDesBlockSize);
    Require(gcry_err_code(error) == GPG_ERR_WEAK_KEY ? 0 : error, "DES key");
}

// Closing the handle wipes libgcrypt's copy of the key schedule.
DesKey::~DesKey() = default;

void DesKey::CryptBlock(const unsigned char in[kDesBlockSize], unsigned char out[kDesBlockSize],
                        bool encrypt) const {
    gcry_error_t error = encrypt ? gcry_cipher_encrypt(m_impl->handle, out, kDesBlockSize, in, kDesBlockSize)
                                 : gcry_cipher_decrypt(m_impl->handle, out, kDesBlockSize, in, kDesBlockSize);
    Require(error, "DES block");
}

void WipeSecret(void* data, size_t size) {
    SecureZeroMemory(data, size);
}

}  // namespace crypto
