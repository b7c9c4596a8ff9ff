#pragma once
// The MD5 message digest (RFC 1321), used to verify the downloaded package and to sign download logs.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class MD5 {
public:
    MD5();
    // Digest of a block of memory, finalised.
    MD5(const void* data, size_t length);
    // Digest of an open stream (mode "rb"), read in 1 KiB chunks and closed at the
    // end. With totalSize above 0, ⌊read × 100 ÷ total⌋ (at most 100) is stored in
    // *progress after every chunk, for another thread to read.
    MD5(FILE* file, std::atomic<int>* progress = nullptr, uint64_t totalSize = 0);
    ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;

    void update(const void* data, size_t length);
    void finalize();
    // 32 lower-case hex characters; empty before finalize.
    std::string hex_digest() const;
    // The same as UTF-16; leaves `out` untouched before finalize.
    void HexDigestW(std::u16string& out) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    unsigned char m_digest[16] = {};
    bool m_finalized = false;
};
