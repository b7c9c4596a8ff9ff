/*
 * Backs an off-screen frame with a cairo ARGB32 image surface. Painting goes through a context
 * that lives for one call, and the pixels are then read in place or written out as PNG.
 */
#include "toolkit/Frame.h"

#include <cairo.h>

#include "toolkit/cairo/CairoCanvas.h"

namespace toolkit {

NativeImage* Frame::CreateSurface(int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Out of memory still gives an error surface; it is no picture.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return new NativeImage{surface};
}

void Frame::DestroySurface(NativeImage* surface) {
    if (surface != nullptr) {
        cairo_surface_destroy(surface->surface);
        delete surface;
    }
}

void Frame::PaintOn(NativeImage& surface, const std::function<void(Canvas&)>& paint) {
    cairo_t* cr = cairo_create(surface.surface);
    CairoCanvas canvas(cr);
    paint(canvas);
    cairo_destroy(cr);
    // The flush finishes pending drawing, so the memory Data() points to holds what was just
    // painted.
    cairo_surface_flush(surface.surface);
}

const uint8_t* Frame::Data() const {
    return m_surface ? cairo_image_surface_get_data(m_surface->surface) : nullptr;
}

int Frame::Stride() const {
    // Without a surface the stride is 0, to go with the null pointer from Data().
    return m_surface ? cairo_image_surface_get_stride(m_surface->surface) : 0;
}

bool Frame::WritePng(const std::string& path) const {
    return m_surface != nullptr &&
           cairo_surface_write_to_png(m_surface->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace toolkit
