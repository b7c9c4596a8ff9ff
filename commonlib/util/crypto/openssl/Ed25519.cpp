// Ed25519 on OpenSSL (the Linux build), keys kept as OpenSSL writes them.
#include "commonlib/util/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

// A unique_ptr never calls its deleter on null, so the result of a failing OpenSSL constructor can
// be wrapped at once and tested afterwards.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Null covers both a wrong length and a refusal by OpenSSL, so callers need a single test before
// they use the key.
Pkey PrivateKey(const std::string& raw) {
    if (raw.size() != kEd25519PrivateKeySize) {
        return nullptr;
    }
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(raw), raw.size()));
}

std::optional<std::string> RawKey(EVP_PKEY* key, bool privateHalf) {
    std::string raw(privateHalf ? kEd25519PrivateKeySize : kEd25519PublicKeySize, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written; a result that does not
    // fill the buffer exactly is refused below.
    size_t length = raw.size();
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    const int ok = privateHalf ? EVP_PKEY_get_raw_private_key(key, out, &length)
                               : EVP_PKEY_get_raw_public_key(key, out, &length);
    if (ok != 1 || length != raw.size()) {
        return std::nullopt;
    }
    return raw;
}

}  // namespace

std::optional<Ed25519KeyPair> GenerateEd25519KeyPair() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        return std::nullopt;
    }
    // Both halves are read from the same key object, so they match; if either read fails, no pair
    // is returned.
    std::optional<std::string> privateKey = RawKey(key.get(), true);
    std::optional<std::string> publicKey = RawKey(key.get(), false);
    if (!privateKey || !publicKey) {
        return std::nullopt;
    }
    return Ed25519KeyPair{std::move(*privateKey), std::move(*publicKey)};
}

// The public half is computed from the private one, so a caller that stores only the private key
// can recover it.
std::optional<std::string> Ed25519PublicKeyOf(const std::string& privateKey) {
    Pkey key = PrivateKey(privateKey);
    return key ? RawKey(key.get(), false) : std::nullopt;
}

std::optional<std::string> SignEd25519(const std::string& privateKey, std::string_view message) {
    Pkey key = PrivateKey(privateKey);
    MdCtx ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; naming a digest here
    // makes the init fail.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return std::nullopt;
    }
    std::string signature(kEd25519SignatureSize, '\0');
    size_t length = signature.size();
    // Ed25519 signs in one call over the complete message; OpenSSL offers no Update/Final sequence
    // for it.
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, Bytes(message),
                       message.size()) != 1 ||
        length != kEd25519SignatureSize) {
        return std::nullopt;
    }
    return signature;
}

bool VerifyEd25519(const std::string& publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
        return false;
    }
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(publicKey), publicKey.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // The result is 1 for a match, 0 for a mismatch and possibly negative for other errors.
    // Comparing with 1 matters: converted straight to bool, a negative error would count as a
    // valid signature.
    return EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(message), message.size()) ==
           1;
}

std::string Ed25519PrivateKeyPem(const std::string& privateKey) {
    Pkey key = PrivateKey(privateKey);
    Bio bio(BIO_new(BIO_s_mem()));
    // With no cipher and no pass-phrase the PEM text holds the private key unencrypted, so the
    // returned string is itself a secret.
    if (!key || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer: copy first, then wipe, both before the BIO is
    // freed on return.
    const long length = BIO_get_mem_data(bio.get(), &data);
    std::string pem(data, static_cast<size_t>(length));
    OPENSSL_cleanse(data, static_cast<size_t>(length));
    return pem;
}

std::optional<std::string> Ed25519PrivateKeyFromPem(std::string_view pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return std::nullopt;
    }
    // No pass-phrase: a protected key is refused rather than asked for on a terminal.
    Pkey key(PEM_read_bio_PrivateKey(
        bio.get(), nullptr, [](char*, int, int, void*) { return -1; }, nullptr));
    // PEM can carry other key types, such as RSA, which parse without error and must be turned
    // away here.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return std::nullopt;
    }
    return RawKey(key.get(), true);
}
