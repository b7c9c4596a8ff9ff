#pragma once
// Puts the calling thread (and every process and thread it starts afterwards)
// into a network namespace in which only loopback is up, unless the test run
// already is in one (scripts/loopback.sh). Tests whose peers and installer must
// reach each other over loopback share that namespace.

#include <string>

// True once the caller is isolated; false with the reason otherwise.
bool EnterLoopbackOnlyNetwork(std::string* why);
