/*
 * Hands each fired event to the registered listeners synchronously, in registration order, through
 * one shared instance built on first use.
 */
#include "commonlib/download/DAEventDispatcher.h"

#include <algorithm>

DAEventDispatcher* DAEventDispatcher::Instance() {
    static DAEventDispatcher dispatcher;
    return &dispatcher;
}

void DAEventDispatcher::AddListener(DAEventListener* listener) {
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
        m_listeners.push_back(listener);
    }
}

void DAEventDispatcher::RemoveListener(DAEventListener* listener) {
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

void DAEventDispatcher::Fire(int32_t type, int32_t param1, int32_t param2, const ProtoValue& payload) {
    // A listener removed during delivery is still called from this copy, so it must stay alive
    // until Fire returns.
    std::vector<DAEventListener*> copy = m_listeners;
    for (DAEventListener* listener : copy) {
        listener->OnEvent(type, param1, param2, payload);
    }
}
