#pragma once
// Termination requests (SIGINT, SIGTERM) delivered as calls on a message loop,
// so that a program without a window can still shut down in order.

namespace platform {

using TerminationHandler = void (*)(int signalNumber, void* context);

// Installs handlers for SIGINT and SIGTERM and adds a loop source to the calling
// thread's message loop; `handler` then runs on that thread, inside GetMessage,
// once per signal received. Replaces an earlier watch.
bool WatchTerminationSignals(TerminationHandler handler, void* context);
// Restores the default actions and removes the loop source (same thread).
void StopWatchingTerminationSignals();

}  // namespace platform
