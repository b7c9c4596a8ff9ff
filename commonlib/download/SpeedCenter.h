#pragma once
// The download rate limit: every received chunk of every download transfer
// passes here, and when a limit is set the transfer thread waits until the
// chunk fits it, so all downloads together stay at the limit. Off (0) unless the
// settings or vkget set one. Thread-safe: set on the user-interface thread,
// consumed on the download transfer thread.

#include <cstdint>
#include <mutex>

class CSpeedCenter {
public:
    static CSpeedCenter* Instance();
    CSpeedCenter() = default;

    // Bytes per second for all downloads together; 0 switches the limit off.
    void SetLimit(uint64_t bytesPerSecond);
    uint64_t Limit() const;
    // Books `bytes` received at nowMs and returns how long the transfers must wait
    // before they read more. Idle time earns no credit, so there is no burst.
    uint64_t Consume(uint64_t nowMs, uint64_t bytes);
    // A receive buffer small enough that one chunk costs about a tenth of a second.
    long BufferBytes(long defaultBytes) const;
    // Transfer thread: books a written chunk on the engine clock and waits it out.
    void Throttle(uint64_t bytes);
    // Every wait it asked for, in milliseconds.
    uint64_t WaitedMs() const;

private:
    mutable std::mutex m_mutex;  // guards everything below
    uint64_t m_limit = 0;
    uint64_t m_nextFreeUs = 0;  // engine time from which the next byte is within the limit
    uint64_t m_waitedMs = 0;
};
