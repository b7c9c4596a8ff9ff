/*
 * Checks the condition before the clock, so it is looked at at least once, even with a limit of
 * zero.
 */
#include "tests/support/PollUntil.h"

#include <thread>

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
