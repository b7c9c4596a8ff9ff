// Ed25519 on libgcrypt (the Windows build). Keys are the raw 32 bytes both
// libraries agree on; the PEM text is the PKCS #8 form OpenSSL writes.
#include "commonlib/util/Ed25519.h"

#include <gcrypt.h>

#include <memory>

#include "commonlib/util/CryptoPrimitives.h"
#include "commonlib/util/crypto/gcrypt/GcryptStart.h"

namespace {

struct SexpFree {
    void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
struct CtxFree {
    void operator()(gcry_ctx_t ctx) const { gcry_ctx_release(ctx); }
};
struct MpiFree {
    void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;
using Ctx = std::unique_ptr<gcry_context, CtxFree>;
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;

// The PKCS #8 envelope of an Ed25519 private key (RFC 8410): fixed up to the key.
constexpr unsigned char kPkcs8Prefix[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                          0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";

Sexp Build(const char* format, int length, const void* bytes) {
    gcry_sexp_t sexp = nullptr;
    if (gcry_sexp_build(&sexp, nullptr, format, length, bytes) != 0) {
        return nullptr;
    }
    return Sexp(sexp);
}

// The value of a token such as (r ...) inside a result, exactly `size` bytes.
std::optional<std::string> TokenBytes(gcry_sexp_t sexp, const char* token, size_t size) {
    Sexp found(gcry_sexp_find_token(sexp, token, 0));
    size_t length = 0;
    const char* data = found ? gcry_sexp_nth_data(found.get(), 1, &length) : nullptr;
    if (data == nullptr || length != size) {
        return std::nullopt;
    }
    return std::string(data, length);
}

}  // namespace

std::optional<Ed25519KeyPair> GenerateEd25519KeyPair() {
    crypto::EnsureGcryptStarted();
    // An Ed25519 private key is any 32 random bytes; the public half follows from it.
    std::string privateKey(kEd25519PrivateKeySize, '\0');
    gcry_randomize(privateKey.data(), privateKey.size(), GCRY_VERY_STRONG_RANDOM);
    std::optional<std::string> publicKey = Ed25519PublicKeyOf(privateKey);
    if (!publicKey) {
        crypto::WipeSecret(privateKey.data(), privateKey.size());
        return std::nullopt;
    }
    return Ed25519KeyPair{std::move(privateKey), std::move(*publicKey)};
}

std::optional<std::string> Ed25519PublicKeyOf(const std::string& privateKey) {
    if (privateKey.size() != kEd25519PrivateKeySize) {
        return std::nullopt;
    }
    crypto::EnsureGcryptStarted();
    Sexp key = Build("(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                     static_cast<int>(privateKey.size()), privateKey.data());
    gcry_ctx_t raw = nullptr;
    if (!key || gcry_mpi_ec_new(&raw, key.get(), nullptr) != 0) {
        return std::nullopt;
    }
    Ctx ctx(raw);
    // "q@eddsa" derives the point from d and gives it in the 32-byte encoding.
    Mpi q(gcry_mpi_ec_get_mpi("q@eddsa", ctx.get(), 1));
    unsigned int bits = 0;
    const auto* bytes = q ? static_cast<const char*>(gcry_mpi_get_opaque(q.get(), &bits)) : nullptr;
    if (bytes == nullptr || bits != 8 * kEd25519PublicKeySize) {
        return std::nullopt;
    }
    return std::string(bytes, kEd25519PublicKeySize);
}

std::optional<std::string> SignEd25519(const std::string& privateKey, std::string_view message) {
    std::optional<std::string> publicKey = Ed25519PublicKeyOf(privateKey);
    if (!publicKey) {
        return std::nullopt;
    }
    gcry_sexp_t raw = nullptr;
    if (gcry_sexp_build(&raw, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                        static_cast<int>(publicKey->size()), publicKey->data(),
                        static_cast<int>(privateKey.size()), privateKey.data()) != 0) {
        return std::nullopt;
    }
    Sexp key(raw);
    Sexp data = Build("(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(message.size()),
                      message.data());
    gcry_sexp_t result = nullptr;
    if (!data || gcry_pk_sign(&result, data.get(), key.get()) != 0) {
        return std::nullopt;
    }
    Sexp signature(result);
    std::optional<std::string> r = TokenBytes(signature.get(), "r", kEd25519SignatureSize / 2);
    std::optional<std::string> s = TokenBytes(signature.get(), "s", kEd25519SignatureSize / 2);
    if (!r || !s) {
        return std::nullopt;
    }
    return *r + *s;
}

bool VerifyEd25519(const std::string& publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
        return false;
    }
    crypto::EnsureGcryptStarted();
    Sexp key = Build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                     static_cast<int>(publicKey.size()), publicKey.data());
    Sexp data = Build("(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(message.size()),
                      message.data());
    gcry_sexp_t raw = nullptr;
    const int half = static_cast<int>(kEd25519SignatureSize / 2);
    if (gcry_sexp_build(&raw, nullptr, "(sig-val (eddsa (r %b) (s %b)))", half, signature.data(), half,
                        signature.data() + half) != 0) {
        return false;
    }
    Sexp sig(raw);
    return key && data && gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

std::string Ed25519PrivateKeyPem(const std::string& privateKey) {
    if (privateKey.size() != kEd25519PrivateKeySize) {
        return {};
    }
    std::string der(reinterpret_cast<const char*>(kPkcs8Prefix), sizeof(kPkcs8Prefix));
    der += privateKey;
    // 48 bytes make one 64-character line, as OpenSSL wraps it.
    std::string pem = std::string(kPemBegin) + "\n" + Base64Encode(der) + "\n" + std::string(kPemEnd) + "\n";
    crypto::WipeSecret(der.data(), der.size());
    return pem;
}

// Only the plain form OpenSSL writes: a key with extra attributes or a public
// half attached is refused rather than half read.
std::optional<std::string> Ed25519PrivateKeyFromPem(std::string_view pem) {
    const size_t begin = pem.find(kPemBegin);
    const size_t end = pem.find(kPemEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
        return std::nullopt;
    }
    std::string text;
    for (char c : pem.substr(begin + kPemBegin.size(), end - begin - kPemBegin.size())) {
        if (c != '\n' && c != '\r') {
            text += c;
        }
    }
    constexpr size_t kDerSize = sizeof(kPkcs8Prefix) + kEd25519PrivateKeySize;
    std::optional<std::string> der = Base64Decode(text, kDerSize);
    if (!der || der->compare(0, sizeof(kPkcs8Prefix), reinterpret_cast<const char*>(kPkcs8Prefix),
                             sizeof(kPkcs8Prefix)) != 0) {
        return std::nullopt;
    }
    std::string key = der->substr(sizeof(kPkcs8Prefix));
    crypto::WipeSecret(der->data(), der->size());
    return key;
}
