#pragma once
// The launcher program the sample package carries and lays out.

#include <string>

namespace sample {

// Its bytes; empty when they cannot be had.
std::string LauncherProgram();

}  // namespace sample
