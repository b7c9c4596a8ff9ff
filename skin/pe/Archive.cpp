// The skin archive of a Windows executable: its resource "ZIPRES" 150
// (skin/pe/skin.rc.in), which every program linking the skin carries.

#include "platform/Module.h"
#include "skin/SkinResource.h"

namespace skin {

std::span<const uint8_t> ArchiveBytes() {
    return platform::FindModuleResource(kResourceType, kResourceId);
}

}  // namespace skin
