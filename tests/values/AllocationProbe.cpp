/*
 * Passes global new and delete on to malloc and free and, while armed, raises a shared atomic
 * maximum whenever a request from any thread exceeds it.
 */
#include "tests/values/AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_armed{false};
std::atomic<size_t> g_largest{0};
}  // namespace

void* operator new(size_t size) {
    if (g_armed.load(std::memory_order_relaxed)) {
        size_t seen = g_largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so a larger size stored meanwhile by another thread is
        // compared again and not overwritten.
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace allocation_probe {

void Arm() {
    g_largest = 0;
    g_armed = true;
}

size_t Disarm() {
    g_armed = false;
    return g_largest.load();
}

}  // namespace allocation_probe
