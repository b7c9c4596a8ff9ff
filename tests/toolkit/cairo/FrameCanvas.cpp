/*
 * Gives the tests a cairo canvas that draws straight onto a frame's surface, which the canvas
 * borrows and does not destroy.
 */
#include "tests/toolkit/FrameCanvas.h"

#include <cairo.h>

#include "toolkit/cairo/CairoCanvas.h"

namespace toolkit_test {

namespace {

class OwnedCairoCanvas : public toolkit::CairoCanvas {
public:
    explicit OwnedCairoCanvas(cairo_surface_t* surface)
        : CairoCanvas(cairo_create(surface)), m_surface(surface) {}
    // Flushing completes pending drawing, so the frame's pixels can be read afterwards.
    ~OwnedCairoCanvas() override {
        cairo_destroy(Context());
        cairo_surface_flush(m_surface);
    }

private:
    cairo_surface_t* m_surface;
};

}  // namespace

std::unique_ptr<toolkit::Canvas> CanvasOn(toolkit::Frame& frame) {
    return std::make_unique<OwnedCairoCanvas>(frame.Surface()->surface);
}

}  // namespace toolkit_test
