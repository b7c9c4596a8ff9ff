/*
 * Computes an MD5 digest step by step over a crypto context. Data goes in through update, finalize
 * closes the digest, and only then do the hex functions return it. The constructors that take
 * memory or a stream run that whole sequence themselves. Calls out of order change nothing;
 * update, finalize and hex_digest also print a message to stderr.
 */
#include "commonlib/util/MD5.h"

#include <cstdio>
#include <vector>

#include "commonlib/util/CryptoPrimitives.h"
#include "commonlib/util/Encoding.h"

namespace {
constexpr size_t kChunk = 1024;
constexpr size_t kStreamBuffer = 1 << 20;
}  // namespace

// Defined here so that the header does not need the crypto types.
struct MD5::State {
    crypto::Md5Context context;
};

MD5::MD5() : m_state(std::make_unique<State>()) {}

MD5::MD5(const void* data, size_t length) : MD5() {
    update(data, length);
    finalize();
}

MD5::MD5(FILE* file, std::atomic<int>* progress, uint64_t totalSize) : MD5() {
    // A null stream yields the digest of zero bytes, already finalised.
    if (file == nullptr) {
        finalize();
        return;
    }
    // A large stream buffer keeps the 1 KiB reads from turning into 1 KiB system calls.
    std::vector<char> streamBuffer(kStreamBuffer);
    // Has to precede the first read. The stream uses this buffer until fclose, which therefore
    // runs before the vector goes out of scope.
    std::setvbuf(file, streamBuffer.data(), _IOFBF, streamBuffer.size());
    unsigned char chunk[kChunk];
    uint64_t done = 0;
    for (;;) {
        size_t n = std::fread(chunk, 1, sizeof(chunk), file);
        if (n == 0) {
            break;
        }
        update(chunk, n);
        done += n;
        // A total of 0 would divide by zero. With 3000 bytes, the chunks store 34, 68 and 100.
        if (progress != nullptr && totalSize > 0) {
            uint64_t percent = done * 100 / totalSize;
            progress->store(static_cast<int>(percent > 100 ? 100 : percent), std::memory_order_relaxed);
        }
    }
    std::fclose(file);
    finalize();
}

// Must be in this file, where State is complete and unique_ptr can delete it.
MD5::~MD5() = default;

void MD5::update(const void* data, size_t length) {
    if (m_finalized) {
        std::fputs("MD5::update:  Can't update a finalized digest!\n", stderr);
        return;
    }
    if (length > 0) {
        m_state->context.Update(data, length);
    }
}

void MD5::finalize() {
    if (m_finalized) {
        std::fputs("MD5::finalize:  Already finalized this digest!\n", stderr);
        return;
    }
    m_state->context.Final(m_digest);
    m_finalized = true;
}

std::string MD5::hex_digest() const {
    if (!m_finalized) {
        std::fputs("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n", stderr);
        return {};
    }
    return ToHexLower(m_digest, sizeof(m_digest));
}

void MD5::HexDigestW(std::u16string& out) const {
    if (m_finalized) {
        out = FromUtf8(ToHexLower(m_digest, sizeof(m_digest)));
    }
}
