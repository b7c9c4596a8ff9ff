/*
 * Hands the built-in skin archive to the toolkit as a resource under a fixed type and id.
 */
#include "skin/SkinResource.h"

#include "toolkit/Resource.h"

namespace skin {

void RegisterSkinResource() {
    toolkit::RegisterResource(kResourceType, kResourceId, ArchiveBytes());
}

}  // namespace skin
