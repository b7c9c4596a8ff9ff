#pragma once
// The skin archive built into the executable.

#include <cstdint>
#include <span>

namespace skin {

inline constexpr char16_t kResourceType[] = u"ZIPRES";
inline constexpr int kResourceId = 150;

std::span<const uint8_t> ArchiveBytes();
// Registers the archive as the executable's resource ("ZIPRES", 150).
void RegisterSkinResource();

}  // namespace skin
