/*
 * Loads the built-in skin and builds its layouts for the tests; LoadSkin has to come first,
 * because BuildFromSkin reads from the loaded archive.
 */
#include "ToolkitTestSupport.h"

#include <gtest/gtest.h>

#include "skin/SkinResource.h"
#include "toolkit/Builder.h"
#include "toolkit/Resource.h"

namespace toolkit_test {

bool LoadSkin() {
    skin::RegisterSkinResource();
    return toolkit::resources::LoadArchiveFromResource(skin::kResourceType, skin::kResourceId);
}

bool BuildFromSkin(const std::u16string& file, toolkit::Manager& manager) {
    std::string xml;
    if (!toolkit::resources::ReadFile(file, xml)) {
        // Records the failure without stopping the test; the false result lets the caller decide
        // that.
        ADD_FAILURE() << "missing layout " << toolkit::Utf8(file);
        return false;
    }
    std::u16string error;
    if (!toolkit::BuildWindow(xml, manager, &error)) {
        ADD_FAILURE() << toolkit::Utf8(error);
        return false;
    }
    return true;
}

toolkit::Point Centre(const toolkit::Control& control) {
    const toolkit::Rect& r = control.GetPos();
    // Halves are rounded by integer division: {514, 0, 536, 22} gives {525, 11}.
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace toolkit_test
