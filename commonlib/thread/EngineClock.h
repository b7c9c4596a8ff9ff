#pragma once
// The one clock the engine reads: the HTTP requests' time limits and retry waits,
// and the download engine's no-source limit and speeds all take their
// milliseconds from here, so tests move time by arithmetic.

#include <cstdint>

// Milliseconds from an arbitrary start; never steps backwards.
uint64_t EngineNowMs();
// Test seam: the engine reads this function instead (nullptr restores the system tick).
void SetEngineClockForTesting(uint64_t (*now)());
