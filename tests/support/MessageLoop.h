#pragma once
// Runs the calling thread's message loop in a test until a condition holds.

#include <functional>

// Dispatches messages until `done` holds or the time is up; false on time-out.
// A 10 ms heartbeat timer makes sure `done` is looked at even when nothing arrives.
bool RunMessageLoopUntil(const std::function<bool()>& done, int timeoutMs);
