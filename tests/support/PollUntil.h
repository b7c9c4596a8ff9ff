#pragma once
// Waiting in a test for what another process makes visible only in a file: the
// condition is looked at every 10 ms until it holds or the limit passes.

#include <chrono>
#include <functional>

// True once `done` holds; false when the limit passes first.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
