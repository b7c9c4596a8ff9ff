#pragma once
// Thread-safe reference counting for objects that cross threads.

#include <atomic>
#include <cstdint>
#include <utility>

// The count starts at 0; the thread whose release reaches 0 deletes the object
// through T (whose destructor is virtual where T is a base).
template <class T>
class CRefThreadSafeBase {
public:
    CRefThreadSafeBase(const CRefThreadSafeBase&) = delete;
    CRefThreadSafeBase& operator=(const CRefThreadSafeBase&) = delete;

    void AddRef() const { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release() const {
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete static_cast<const T*>(this);
        }
    }
    int32_t RefCount() const { return m_refCount.load(std::memory_order_acquire); }

protected:
    CRefThreadSafeBase() = default;
    ~CRefThreadSafeBase() = default;

private:
    mutable std::atomic<int32_t> m_refCount{0};
};

// Holds one reference for as long as it points at an object.
template <class T>
class CRefPtr {
public:
    CRefPtr() = default;
    CRefPtr(T* object) : m_ptr(object) {  // NOLINT: implicit, as raw pointers are handed in
        if (m_ptr != nullptr) {
            m_ptr->AddRef();
        }
    }
    CRefPtr(const CRefPtr& other) : CRefPtr(other.m_ptr) {}
    template <class U>
    CRefPtr(const CRefPtr<U>& other) : CRefPtr(other.get()) {}  // NOLINT: derived to base
    CRefPtr(CRefPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ~CRefPtr() { reset(); }

    CRefPtr& operator=(const CRefPtr& other) {
        CRefPtr(other).swap(*this);
        return *this;
    }
    CRefPtr& operator=(CRefPtr&& other) noexcept {
        CRefPtr(std::move(other)).swap(*this);
        return *this;
    }
    CRefPtr& operator=(T* object) {
        CRefPtr(object).swap(*this);
        return *this;
    }

    void reset() {
        if (T* old = std::exchange(m_ptr, nullptr)) {
            old->Release();
        }
    }
    void swap(CRefPtr& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    friend bool operator==(const CRefPtr& a, const CRefPtr& b) { return a.m_ptr == b.m_ptr; }

private:
    T* m_ptr = nullptr;
};
