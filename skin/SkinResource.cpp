#include "skin/SkinResource.h"

#include "toolkit/Resource.h"

// The archive's bytes, assembled into the library by the object format's Archive.cpp.
extern "C" const uint8_t vk_skin_archive_begin[];
extern "C" const uint8_t vk_skin_archive_end[];

namespace skin {

std::span<const uint8_t> ArchiveBytes() {
    return {vk_skin_archive_begin, static_cast<size_t>(vk_skin_archive_end - vk_skin_archive_begin)};
}

void RegisterSkinResource() {
    toolkit::RegisterResource(kResourceType, kResourceId, ArchiveBytes());
}

}  // namespace skin
