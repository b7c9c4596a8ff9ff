/*
 * Draws shapes and pictures by writing premultiplied ARGB words straight into a DIB section's
 * memory. A canvas call moves its rectangle by the origin and scale into device pixels, cuts it to
 * the current clip and blends source over destination pixel by pixel; rounded shapes and borders
 * first get a coverage for each pixel. PushClip and PopClip save and restore clip and origin
 * together. Decoding and stretching pictures is left to the wic functions, and a cell drawn at
 * another size comes through Image::Scaled.
 */
#include "toolkit/Render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "toolkit/win32/GdiCanvas.h"
#include "toolkit/win32/Wic.h"

namespace toolkit {

// ---------------------------------------------------------------- pictures

NativeImage* CreateNativeImage(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxExtent || height > kMaxExtent) {
        return nullptr;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, as cairo's rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        if (bitmap != nullptr) {
            ::DeleteObject(bitmap);
        }
        return nullptr;
    }
    // A new DIB section is zeroed: transparent black.
    return new NativeImage{bitmap, static_cast<uint32_t*>(bits), width, height};
}

void DestroyNativeImage(NativeImage* image) {
    if (image != nullptr) {
        ::DeleteObject(image->bitmap);
        delete image;
    }
}

Image::Image(NativeImage* surface) : m_surface(surface), m_width(surface->width), m_height(surface->height) {}

void Image::DestroyNative(NativeImage* image) {
    DestroyNativeImage(image);
}

namespace {

NativeImage* ScaleCell(const NativeImage& image, const Rect& s, Size size) {
    NativeImage* scaled = CreateNativeImage(size.cx, size.cy);
    if (scaled == nullptr) {
        return nullptr;
    }
    // A copy of the cell, so stretching never samples pixels outside it.
    const UINT stride = static_cast<UINT>(image.width) * 4;
    // Points at the cell's first pixel inside the full picture. The stride stays that of the full
    // picture, so a step of one row lands on the same column of the cell.
    const BYTE* first =
        reinterpret_cast<const BYTE*>(image.bits + static_cast<ptrdiff_t>(s.top) * image.width + s.left);
    if (!wic::Scale(first, stride, s.Width(), s.Height(), reinterpret_cast<BYTE*>(scaled->bits),
                    static_cast<UINT>(size.cx) * 4, size.cx, size.cy)) {
        DestroyNativeImage(scaled);
        return nullptr;
    }
    return scaled;
}

}  // namespace

NativeImage* Image::ScaleNative(const NativeImage& image, const Rect& source, Size size) {
    return ScaleCell(image, source, size);
}

std::shared_ptr<const Image> Image::FromPng(std::string_view bytes) {
    NativeImage* decoded = wic::DecodePng(bytes);
    if (decoded == nullptr) {
        return nullptr;
    }
    return std::make_shared<const Image>(decoded);
}

Color Image::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return 0;
    }
    return Unpremultiply(m_surface->bits[static_cast<ptrdiff_t>(y) * m_width + x]);
}

// ---------------------------------------------------------------- painting

namespace {

// Divides a product of two bytes by 255, rounded to nearest, using shifts alone: 128 * 255 = 32640
// becomes 32768, then 32896, and gives 128.
inline uint32_t Div255(uint32_t v) {
    return (v + 128 + ((v + 128) >> 8)) >> 8;
}

// A premultiplied pixel of `c` at `coverage` (0 to 255).
inline uint32_t Premultiplied(Color c, uint32_t coverage) {
    // Coverage reduces the alpha, and the colour parts are multiplied by that reduced alpha, so
    // none of them can exceed it. 0x80ff0000 at full coverage gives 0x80800000.
    uint32_t a = Div255(((c >> 24) & 0xff) * coverage);
    return (a << 24) | (Div255(((c >> 16) & 0xff) * a) << 16) | (Div255(((c >> 8) & 0xff) * a) << 8) |
           Div255((c & 0xff) * a);
}

// Source over destination, both premultiplied.
inline uint32_t Over(uint32_t src, uint32_t dst) {
    uint32_t a = src >> 24;
    if (a == 255) {
        return src;
    }
    if (a == 0 && src == 0) {
        return dst;
    }
    uint32_t inv = 255 - a;
    // Works on two channels at once, each in its own 16-bit lane, with the rounding of Div255. The
    // largest product, 255 * 255 + 128 = 65153, still fits, so nothing spills into the
    // neighbouring lane.
    uint32_t rb = (dst & 0x00ff00ffu) * inv + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    uint32_t ag = ((dst >> 8) & 0x00ff00ffu) * inv + 0x00800080u;
    // These two channels were shifted down by 8 beforehand, so their results already sit in the
    // right bytes and a mask replaces the last shift.
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    // A plain sum cannot carry between channels: a premultiplied source part is at most a, and the
    // reduced destination part at most 255 - a. A source that is not premultiplied would break
    // this.
    return src + (rb | ag);
}

// A premultiplied pixel scaled by `alpha` (0 to 256).
inline uint32_t Fade(uint32_t v, uint32_t alpha256) {
    // Full alpha is 256 rather than 255, so a shift by 8 does the division: a part of 0x80 at 128
    // gives 0x40. Rounding down in all four channels keeps colour from exceeding alpha, as Over
    // needs.
    uint32_t rb = ((v & 0x00ff00ffu) * alpha256 >> 8) & 0x00ff00ffu;
    uint32_t ag = (((v >> 8) & 0x00ff00ffu) * alpha256) & 0xff00ff00u;
    return rb | ag;
}

// A rounded rectangle in device pixels: integer sides, elliptic corners.
struct RoundShape {
    double left, top, right, bottom, rx, ry;
};

RoundShape Shape(double l, double t, double r, double b, double rx, double ry) {
    // Radii are held to half the sides, and when one is zero or less both become zero. Coverage
    // can therefore test rx alone and still divide by ry.
    rx = std::min(rx, (r - l) / 2);
    ry = std::min(ry, (b - t) / 2);
    if (rx <= 0 || ry <= 0) {
        rx = ry = 0;
    }
    return {l, t, r, b, rx, ry};
}

// How much of the pixel (x, y) the shape covers, 0 to 255: exact along the sides,
// sampled 4 × 4 in the corners (GDI's own round rectangles are not anti-aliased).
uint32_t Coverage(const RoundShape& s, int x, int y) {
    if (x + 1 <= s.left || x >= s.right || y + 1 <= s.top || y >= s.bottom) {
        return 0;
    }
    double cx;
    double cy;
    bool corner = false;
    if (s.rx > 0) {
        bool leftZone = x < s.left + s.rx;
        bool rightZone = x + 1 > s.right - s.rx;
        bool topZone = y < s.top + s.ry;
        bool bottomZone = y + 1 > s.bottom - s.ry;
        // A pixel needs the corner test when it touches a corner's box in both directions; cx and
        // cy are then the centre of that corner's ellipse.
        if ((leftZone || rightZone) && (topZone || bottomZone)) {
            corner = true;
        }
        cx = leftZone ? s.left + s.rx : s.right - s.rx;
        cy = topZone ? s.top + s.ry : s.bottom - s.ry;
    } else {
        cx = cy = 0;
    }
    if (!corner) {
        // Multiplies the overlap along each axis: with a left side at 10.5, pixel column 10 is
        // half covered, and 0.5 * 255 rounds to 128.
        double covX = std::min<double>(x + 1, s.right) - std::max<double>(x, s.left);
        double covY = std::min<double>(y + 1, s.bottom) - std::max<double>(y, s.top);
        return static_cast<uint32_t>(std::lround(std::clamp(covX * covY, 0.0, 1.0) * 255));
    }
    int inside = 0;
    for (int j = 0; j < 4; ++j) {
        double py = y + (j + 0.5) / 4;
        for (int i = 0; i < 4; ++i) {
            double px = x + (i + 0.5) / 4;
            if (px < s.left || px >= s.right || py < s.top || py >= s.bottom) {
                continue;
            }
            bool inCornerX = px < s.left + s.rx || px > s.right - s.rx;
            bool inCornerY = py < s.top + s.ry || py > s.bottom - s.ry;
            // A pixel can straddle the edge of the corner's box. Samples beyond it lie in the
            // straight part and count as inside without the ellipse test.
            if (inCornerX && inCornerY) {
                double dx = (px - cx) / s.rx;
                double dy = (py - cy) / s.ry;
                if (dx * dx + dy * dy > 1.0) {
                    continue;
                }
            }
            ++inside;
        }
    }
    // 12 of the 16 samples give 191, and all 16 give 255.
    return static_cast<uint32_t>(inside * 255 / 16);
}

}  // namespace

// A scale of zero or less falls back to 1. The clip starts as the whole target and PushClip only
// narrows it, so the loops that stay inside the clip need no bounds checks of their own on the
// target.
GdiCanvas::GdiCanvas(NativeImage& target, double scale)
    : m_target(target), m_scale(scale > 0 ? scale : 1.0), m_clip{0, 0, target.width, target.height} {}

Rect GdiCanvas::ToDevice(const Rect& r) const {
    Rect moved = r.Offset(m_origin.x, m_origin.y);
    if (m_scale == 1.0) {
        return moved;
    }
    // Rounded edges, not rounded sizes: neighbours stay neighbours at any scale.
    auto at = [this](int v) { return static_cast<int>(std::lround(v * m_scale)); };
    // At scale 1.5, boxes from 0 to 5 and from 5 to 10 share the edge 7.5, rounded to 8, and come
    // out 8 and 7 wide with no gap.
    return {at(moved.left), at(moved.top), at(moved.right), at(moved.bottom)};
}

void GdiCanvas::PushClip(const Rect& r) {
    // The clip is kept in device pixels, so a later Translate does not move it. Saving the origin
    // as well lets PopClip undo the translations made in between.
    m_saved.push_back({m_clip, m_origin});
    m_clip = m_clip.Intersect(ToDevice(r));
}

void GdiCanvas::PopClip() {
    // A PopClip with nothing saved leaves clip and origin alone.
    if (!m_saved.empty()) {
        m_clip = m_saved.back().clip;
        m_origin = m_saved.back().origin;
        m_saved.pop_back();
    }
}

void GdiCanvas::Translate(Point by) {
    m_origin.x += by.x;
    m_origin.y += by.y;
}

void GdiCanvas::FillRect(const Rect& r, Color c) {
    Rect d = ToDevice(r).Intersect(m_clip);
    if (d.IsEmpty() || (c >> 24) == 0) {
        return;
    }
    uint32_t src = Premultiplied(c, 255);
    for (int y = d.top; y < d.bottom; ++y) {
        uint32_t* row = m_target.bits + static_cast<ptrdiff_t>(y) * m_target.width;
        for (int x = d.left; x < d.right; ++x) {
            row[x] = Over(src, row[x]);
        }
    }
}

namespace {

// Paints `outer` minus `inner` (when given) in `c` on the target, inside `clip`.
void PaintShape(NativeImage& target, const Rect& clip, const RoundShape& outer, const RoundShape* inner,
                Color c) {
    // Rounding outwards takes in the partly covered pixels along the sides.
    Rect box{static_cast<int>(std::floor(outer.left)), static_cast<int>(std::floor(outer.top)),
             static_cast<int>(std::ceil(outer.right)), static_cast<int>(std::ceil(outer.bottom))};
    Rect d = box.Intersect(clip);
    for (int y = d.top; y < d.bottom; ++y) {
        uint32_t* row = target.bits + static_cast<ptrdiff_t>(y) * target.width;
        for (int x = d.left; x < d.right; ++x) {
            int cov = static_cast<int>(Coverage(outer, x, y));
            if (inner != nullptr) {
                // What the inner shape covers is taken off, which leaves the ring: a pixel covered
                // 255 by the outer shape and 100 by the inner one is painted at 155.
                cov -= static_cast<int>(Coverage(*inner, x, y));
            }
            if (cov > 0) {
                row[x] = Over(Premultiplied(c, static_cast<uint32_t>(cov)), row[x]);
            }
        }
    }
}

}  // namespace

void GdiCanvas::FillRoundRect(const Rect& r, Size round, Color c) {
    if (r.IsEmpty() || (c >> 24) == 0) {
        return;
    }
    Rect d = ToDevice(r);
    RoundShape shape = Shape(d.left, d.top, d.right, d.bottom, round.cx * m_scale, round.cy * m_scale);
    PaintShape(m_target, m_clip, shape, nullptr, c);
}

void GdiCanvas::StrokeRect(const Rect& r, int width, Size round, Color c) {
    if (r.IsEmpty() || width <= 0 || (c >> 24) == 0) {
        return;
    }
    Rect d = ToDevice(r);
    // A border keeps at least one device pixel: width 1 at scale 0.4 would otherwise round to 0
    // and vanish.
    width = std::max(1, static_cast<int>(std::lround(width * m_scale)));
    // The pen runs along the middle of the border, as a stroked path does: its
    // corners' radii grow outwards and shrink inwards by half the width.
    double half = width / 2.0;
    // With radius 8 and width 2, on a box large enough, the path keeps 8, the outer edge gets 9
    // and the inner one 7. A path without rounding keeps its outer corners square.
    RoundShape path = Shape(d.left + half, d.top + half, d.right - half, d.bottom - half, round.cx * m_scale,
                            round.cy * m_scale);
    RoundShape outer = Shape(d.left, d.top, d.right, d.bottom, path.rx > 0 ? path.rx + half : 0,
                             path.ry > 0 ? path.ry + half : 0);
    RoundShape inner = Shape(d.left + width, d.top + width, d.right - width, d.bottom - width,
                             std::max(0.0, path.rx - half), std::max(0.0, path.ry - half));
    // A border that fills the box leaves no inner shape, so the whole is painted solid: a box 6
    // wide with a border of 3 has 6 - 3 - 3 = 0 left.
    bool hollow = inner.right > inner.left && inner.bottom > inner.top;
    PaintShape(m_target, m_clip, outer, hollow ? &inner : nullptr, c);
}

void GdiCanvas::DrawImageCell(const Image& image, const Rect& s, const Rect& dest, double alpha) {
    if (s.IsEmpty() || dest.IsEmpty() || alpha <= 0) {
        return;
    }
    Rect d = ToDevice(dest);
    Rect area = d.Intersect(m_clip);
    if (area.IsEmpty()) {
        return;
    }
    // The comparison is in device pixels: a cell 20 wide drawn 10 units wide at scale 2 is used as
    // it is.
    bool unscaled = s.Width() == d.Width() && s.Height() == d.Height();
    const NativeImage* source = unscaled ? image.Surface() : image.Scaled(s, {d.Width(), d.Height()});
    if (source == nullptr) {
        return;
    }
    // Unscaled, pixels map one to one and the clip keeps the neighbours of the cell out.
    Point from = unscaled ? Point{s.left - d.left, s.top - d.top} : Point{-d.left, -d.top};
    // Alpha becomes 256ths: 0.5 gives 128, while 1.0 and above give 256, where Fade is skipped.
    uint32_t alpha256 = static_cast<uint32_t>(std::lround(std::min(alpha, 1.0) * 256));
    for (int y = area.top; y < area.bottom; ++y) {
        // `from` turns a device row into a picture row: a cell at top 16 drawn at row 100 has -84,
        // so row 100 reads row 16. The clamp repeats the edge pixels if the cell reaches past the
        // picture.
        int sy = std::clamp(y + from.y, 0, source->height - 1);
        const uint32_t* src = source->bits + static_cast<ptrdiff_t>(sy) * source->width;
        uint32_t* row = m_target.bits + static_cast<ptrdiff_t>(y) * m_target.width;
        for (int x = area.left; x < area.right; ++x) {
            uint32_t v = src[std::clamp(x + from.x, 0, source->width - 1)];
            if (alpha256 < 256) {
                v = Fade(v, alpha256);
            }
            row[x] = Over(v, row[x]);
        }
    }
}

void GdiCanvas::BlendMask(const uint8_t* coverage, int stride, Rect device, Color color) {
    Rect area = device.Intersect(m_clip);
    for (int y = area.top; y < area.bottom; ++y) {
        // Moved back by device.left so that the mask is indexed by the same device x as the target
        // row. Offsets count from `device`, not from the clipped area, so whatever the clip cuts
        // off is skipped in the mask too.
        const uint8_t* mask = coverage + static_cast<ptrdiff_t>(y - device.top) * stride - device.left;
        uint32_t* row = m_target.bits + static_cast<ptrdiff_t>(y) * m_target.width;
        for (int x = area.left; x < area.right; ++x) {
            if (mask[x] != 0) {
                row[x] = Over(Premultiplied(color, mask[x]), row[x]);
            }
        }
    }
}

}  // namespace toolkit
