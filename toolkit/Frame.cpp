/*
 * Owns one renderer surface and fills it by having a Manager paint into it, with or without the
 * shadow margin. Moves hand the surface over, so it has one owner and is destroyed once.
 */
#include "toolkit/Frame.h"

#include <algorithm>
#include <utility>

#include "toolkit/Canvas.h"
#include "toolkit/Manager.h"
#include "toolkit/Render.h"

namespace toolkit {

// A client size of zero still gives a 1 by 1 picture, so Empty() reports a failed surface and not
// a small window.
Frame::Frame(int width, int height)
    : m_width(std::clamp(width, 1, kMaxExtent)), m_height(std::clamp(height, 1, kMaxExtent)) {
    m_surface = CreateSurface(m_width, m_height);
}

Frame::~Frame() {
    DestroySurface(m_surface);
}

Frame::Frame(Frame&& other) noexcept
    : m_surface(std::exchange(other.m_surface, nullptr)),
      m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)) {}

Frame& Frame::operator=(Frame&& other) noexcept {
    if (this != &other) {
        DestroySurface(m_surface);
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
    PaintOn(*frame.m_surface, [&](Canvas& canvas) { manager.Paint(canvas); });
    return frame;
}

Frame Frame::RenderWithShadow(Manager& manager) {
    Size client = manager.GetClientSize();
    Rect margin = manager.Shadow().Enabled() ? manager.Shadow().corner : Rect{};
    Frame frame(client.cx + margin.left + margin.right, client.cy + margin.top + margin.bottom);
    if (frame.Empty()) {
        return frame;
    }
    PaintOn(*frame.m_surface, [&](Canvas& canvas) {
        manager.PaintShadow(canvas, client);
        // The shadow is drawn from the frame's corner; the shift then puts client point (0, 0)
        // inside the margin.
        canvas.Translate({margin.left, margin.top});
        manager.Paint(canvas);
    });
    return frame;
}

Color Frame::Pixel(int x, int y) const {
    if (m_surface == nullptr || x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return 0;
    }
    // The offset is counted in bytes by the stride, as rows may be longer than the width.
    const uint8_t* row = Data() + static_cast<ptrdiff_t>(y) * Stride();
    uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
    return Unpremultiply(v);
}

}  // namespace toolkit
