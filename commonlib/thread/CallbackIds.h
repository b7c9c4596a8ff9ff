#pragma once
// Ids for the context word of a callback that may arrive after its owner is
// gone: the owner registers itself and passes the id; the callback takes the
// owner back by id and finds nothing once the owner withdrew it. Any thread.

#include <cstdint>
#include <map>
#include <mutex>

template <class T>
class CCallbackIds {
public:
    static uintptr_t Register(T* owner) {
        std::lock_guard lock(s_mutex);
        s_owners[++s_next] = owner;
        return s_next;
    }
    // The owner of `id`, which is withdrawn; null for an unknown or withdrawn id.
    static T* Take(uintptr_t id) {
        std::lock_guard lock(s_mutex);
        auto it = s_owners.find(id);
        if (it == s_owners.end()) {
            return nullptr;
        }
        T* owner = it->second;
        s_owners.erase(it);
        return owner;
    }
    static void* AsContext(uintptr_t id) { return reinterpret_cast<void*>(id); }
    static uintptr_t FromContext(void* context) { return reinterpret_cast<uintptr_t>(context); }

private:
    static inline std::mutex s_mutex;  // guards s_owners and s_next
    static inline std::map<uintptr_t, T*> s_owners;
    static inline uintptr_t s_next = 0;
};
