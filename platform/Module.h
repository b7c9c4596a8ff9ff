#pragma once
// What the running executable was started with and carries: its command line
// as the system keeps it, and the resources built into it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The words of the process's command line, program first, as UTF-16: on
// Windows the system's own line split by its shell rules (a Chinese folder name
// arrives whole, whatever the ANSI code page); on Linux the argument bytes as
// host text.
std::vector<std::u16string> GetCommandLineArguments();

// The bytes of the executable's resource of a named type (e.g. u"ZIPRES") and
// a numeric id, in any language; empty when it has none. Linux executables
// carry no such resources: their builds compile the data in instead.
std::span<const uint8_t> FindModuleResource(std::u16string_view type, int id);

// Block `block` (strings block*16-16 .. block*16-1) of the executable's string
// table in `language` (e.g. 0x0804): 16 entries, a missing string empty. Empty
// when the executable has no such block.
std::vector<std::u16string> LoadModuleStringBlock(uint16_t block, uint16_t language);

}  // namespace platform
