#include "toolkit/Frame.h"

#include <cairo.h>

#include <algorithm>
#include <utility>

#include "toolkit/Manager.h"
#include "toolkit/cairo/CairoCanvas.h"

namespace toolkit {

namespace {

void Destroy(NativeImage* image) {
    cairo_surface_destroy(image->surface);
    delete image;
}

}  // namespace

Frame::Frame(int width, int height)
    : m_width(std::clamp(width, 1, kMaxExtent)), m_height(std::clamp(height, 1, kMaxExtent)) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height);
    // Out of memory still gives an error surface; it is no picture.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
    } else {
        m_surface = new NativeImage{surface};
    }
}

Frame::~Frame() {
    if (m_surface != nullptr) {
        Destroy(m_surface);
    }
}

Frame::Frame(Frame&& other) noexcept
    : m_surface(std::exchange(other.m_surface, nullptr)),
      m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)) {}

Frame& Frame::operator=(Frame&& other) noexcept {
    if (this != &other) {
        if (m_surface != nullptr) {
            Destroy(m_surface);
        }
        m_surface = std::exchange(other.m_surface, nullptr);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
    }
    return *this;
}

Frame Frame::Render(Manager& manager) {
    Size client = manager.GetClientSize();
    Frame frame(client.cx, client.cy);
    if (frame.Empty()) {
        return frame;
    }
    cairo_t* cr = cairo_create(frame.m_surface->surface);
    CairoCanvas canvas(cr);
    manager.Paint(canvas);
    cairo_destroy(cr);
    cairo_surface_flush(frame.m_surface->surface);
    return frame;
}

Frame Frame::RenderWithShadow(Manager& manager) {
    Size client = manager.GetClientSize();
    Rect margin = manager.Shadow().Enabled() ? manager.Shadow().corner : Rect{};
    Frame frame(client.cx + margin.left + margin.right, client.cy + margin.top + margin.bottom);
    if (frame.Empty()) {
        return frame;
    }
    cairo_t* cr = cairo_create(frame.m_surface->surface);
    CairoCanvas canvas(cr);
    manager.PaintShadow(canvas, client);
    canvas.Translate({margin.left, margin.top});
    manager.Paint(canvas);
    cairo_destroy(cr);
    cairo_surface_flush(frame.m_surface->surface);
    return frame;
}

const uint8_t* Frame::Data() const {
    return m_surface ? cairo_image_surface_get_data(m_surface->surface) : nullptr;
}

int Frame::Stride() const {
    return m_surface ? cairo_image_surface_get_stride(m_surface->surface) : 0;
}

Color Frame::Pixel(int x, int y) const {
    if (m_surface == nullptr || x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return 0;
    }
    const uint8_t* row = Data() + static_cast<ptrdiff_t>(y) * Stride();
    uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
    uint32_t a = v >> 24;
    if (a == 0) {
        return 0;
    }
    auto unpremultiply = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (unpremultiply((v >> 16) & 0xff) << 16) | (unpremultiply((v >> 8) & 0xff) << 8) |
           unpremultiply(v & 0xff);
}

bool Frame::WritePng(const std::string& path) const {
    return m_surface != nullptr &&
           cairo_surface_write_to_png(m_surface->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace toolkit
