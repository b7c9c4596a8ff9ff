#include "toolkit/Frame.h"

#include <cairo.h>

#include <algorithm>
#include <utility>

#include "toolkit/Manager.h"

namespace toolkit {

Frame::Frame(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::clamp(width, 1, kMaxExtent),
                                          std::clamp(height, 1, kMaxExtent))),
      width_(std::clamp(width, 1, kMaxExtent)),
      height_(std::clamp(height, 1, kMaxExtent)) {
    // Out of memory still gives an error surface; it is no picture.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }
}

Frame::~Frame() {
    if (surface_ != nullptr) {
        cairo_surface_destroy(surface_);
    }
}

Frame::Frame(Frame&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

Frame& Frame::operator=(Frame&& other) noexcept {
    if (this != &other) {
        if (surface_ != nullptr) {
            cairo_surface_destroy(surface_);
        }
        surface_ = std::exchange(other.surface_, nullptr);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
    }
    return *this;
}

Frame Frame::Render(Manager& manager) {
    Size client = manager.GetClientSize();
    Frame frame(client.cx, client.cy);
    if (frame.Empty()) {
        return frame;
    }
    cairo_t* cr = cairo_create(frame.surface_);
    manager.Paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(frame.surface_);
    return frame;
}

Frame Frame::RenderWithShadow(Manager& manager) {
    Size client = manager.GetClientSize();
    Rect margin = manager.Shadow().Enabled() ? manager.Shadow().corner : Rect{};
    Frame frame(client.cx + margin.left + margin.right, client.cy + margin.top + margin.bottom);
    if (frame.Empty()) {
        return frame;
    }
    cairo_t* cr = cairo_create(frame.surface_);
    manager.PaintShadow(cr, client);
    cairo_translate(cr, margin.left, margin.top);
    manager.Paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(frame.surface_);
    return frame;
}

const uint8_t* Frame::Data() const {
    return surface_ ? cairo_image_surface_get_data(surface_) : nullptr;
}

int Frame::Stride() const {
    return surface_ ? cairo_image_surface_get_stride(surface_) : 0;
}

Color Frame::Pixel(int x, int y) const {
    if (surface_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) {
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
    return surface_ != nullptr && cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace toolkit
