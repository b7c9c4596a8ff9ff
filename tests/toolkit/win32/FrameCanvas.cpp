/*
 * Gives the tests a GDI canvas drawing directly on a frame's surface.
 */
#include "tests/toolkit/FrameCanvas.h"

#include "toolkit/win32/GdiCanvas.h"

namespace toolkit_test {

std::unique_ptr<toolkit::Canvas> CanvasOn(toolkit::Frame& frame) {
    return std::make_unique<toolkit::GdiCanvas>(*frame.Surface());
}

}  // namespace toolkit_test
