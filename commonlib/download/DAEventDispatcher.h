#pragma once
// The download engine's event bus: sources fire numbered events, every
// registered listener receives them. User-interface thread only.

#include <cstdint>
#include <vector>

#include "commonlib/core/ProtoValue.h"

// Event numbers as the sources fire them; every payload carries "peer" (the
// source's id) and "key" (its task's key).
inline constexpr int32_t kEventRangeDone = 5;
inline constexpr int32_t kEventServerAddress = 6;
inline constexpr int32_t kEventRetry = 9;

class DAEventListener {
public:
    virtual ~DAEventListener() = default;
    virtual void OnEvent(int32_t type, int32_t param1, int32_t param2, const ProtoValue& payload) = 0;
};

class DAEventDispatcher {
public:
    static DAEventDispatcher* Instance();

    void AddListener(DAEventListener* listener);
    void RemoveListener(DAEventListener* listener);
    // Delivers to a copy of the list: a listener may (un)register during delivery.
    void Fire(int32_t type, int32_t param1, int32_t param2, const ProtoValue& payload);
    size_t ListenerCount() const { return m_listeners.size(); }

    // The engine's one-second timer, kept here by the task queue.
    uintptr_t m_timerId = 0;
    bool m_started = false;

private:
    std::vector<DAEventListener*> m_listeners;  // not owned, registration order
};
