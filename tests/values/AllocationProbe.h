#pragma once
// Records the largest single heap allocation made while armed (this test
// binary replaces the global operator new to see them).

#include <cstddef>

namespace allocation_probe {
void Arm();
// Disarms and returns the largest request seen since Arm.
size_t Disarm();
}  // namespace allocation_probe
