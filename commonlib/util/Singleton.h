#pragma once

// A process-wide object of its own class, created on first use (thread-safe,
// as a function-local static is) and destroyed at process exit.
template <typename T>
class CSingleton {
public:
    static T* Instance() {
        static T instance;
        return &instance;
    }

protected:
    CSingleton() = default;
    ~CSingleton() = default;

public:
    CSingleton(const CSingleton&) = delete;
    CSingleton& operator=(const CSingleton&) = delete;
};
