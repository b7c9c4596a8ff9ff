#include "toolkit/Frame.h"

#include <algorithm>
#include <utility>

#include "toolkit/Manager.h"
#include "toolkit/win32/GdiCanvas.h"
#include "toolkit/win32/Wic.h"

namespace toolkit {

Frame::Frame(int width, int height)
    : m_width(std::clamp(width, 1, kMaxExtent)), m_height(std::clamp(height, 1, kMaxExtent)) {
    // Out of memory gives no picture.
    m_surface = CreateNativeImage(m_width, m_height);
}

Frame::~Frame() {
    DestroyNativeImage(m_surface);
}

Frame::Frame(Frame&& other) noexcept
    : m_surface(std::exchange(other.m_surface, nullptr)),
      m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)) {}

Frame& Frame::operator=(Frame&& other) noexcept {
    if (this != &other) {
        DestroyNativeImage(m_surface);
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
    GdiCanvas canvas(*frame.m_surface);
    manager.Paint(canvas);
    return frame;
}

Frame Frame::RenderWithShadow(Manager& manager) {
    Size client = manager.GetClientSize();
    Rect margin = manager.Shadow().Enabled() ? manager.Shadow().corner : Rect{};
    Frame frame(client.cx + margin.left + margin.right, client.cy + margin.top + margin.bottom);
    if (frame.Empty()) {
        return frame;
    }
    GdiCanvas canvas(*frame.m_surface);
    manager.PaintShadow(canvas, client);
    canvas.Translate({margin.left, margin.top});
    manager.Paint(canvas);
    return frame;
}

const uint8_t* Frame::Data() const {
    return m_surface ? reinterpret_cast<const uint8_t*>(m_surface->bits) : nullptr;
}

int Frame::Stride() const {
    return m_surface ? m_surface->width * 4 : 0;
}

Color Frame::Pixel(int x, int y) const {
    if (m_surface == nullptr || x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return 0;
    }
    uint32_t v = m_surface->bits[static_cast<ptrdiff_t>(y) * m_surface->width + x];
    uint32_t a = v >> 24;
    if (a == 0) {
        return 0;
    }
    auto unpremultiply = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (unpremultiply((v >> 16) & 0xff) << 16) | (unpremultiply((v >> 8) & 0xff) << 8) |
           unpremultiply(v & 0xff);
}

bool Frame::WritePng(const std::string& path) const {
    if (m_surface == nullptr) {
        return false;
    }
    std::u16string wide = Utf16(path);
    return wic::EncodePng(m_surface->bits, m_width, m_height, std::wstring(wide.begin(), wide.end()));
}

}  // namespace toolkit
