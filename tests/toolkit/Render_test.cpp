// Pictures drawn scaled: the kept scaled copies give the pixels a fresh scaling
// gives (to a level of rounding), at every size asked for, and are made once per size.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "toolkit/Render.h"
#include "toolkit/cairo/CairoCanvas.h"

using namespace toolkit;

namespace {

// A picture with colour and opacity varying across it, so any sampling slip shows.
std::shared_ptr<const Image> Gradient(int w, int h) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
    int stride = cairo_image_surface_get_stride(surface) / 4;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t a = 128 + static_cast<uint32_t>((x * 127) / w);
            uint32_t r = static_cast<uint32_t>(x * 255 / w) * a / 255;
            uint32_t g = static_cast<uint32_t>(y * 255 / h) * a / 255;
            uint32_t b = static_cast<uint32_t>(((x + y) % 7) * 36) * a / 255;
            data[y * stride + x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    return std::make_shared<const Image>(new NativeImage{surface});
}

using Pixels = std::vector<uint32_t>;

template <typename Paint>
Pixels Render(int w, int h, Paint paint) {
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_rgb(cr, 0.2, 0.3, 0.4);
    cairo_paint(cr);
    paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    const auto* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(target));
    Pixels pixels(data, data + static_cast<size_t>(cairo_image_surface_get_stride(target) / 4) * h);
    cairo_surface_destroy(target);
    return pixels;
}

// The picture drawn by the cairo renderer onto the target, as a window's frame draws it.
void DrawImage(cairo_t* cr, const Rect& rc, const ImageSpec& spec, const Image& image) {
    CairoCanvas canvas(cr);
    toolkit::DrawImage(canvas, rc, spec, image);
}

// The cell scaled straight onto the target through a filtered pattern, every frame.
void ScaleFresh(cairo_t* cr, const Image& image, const Rect& s, const Rect& d, double alpha) {
    cairo_surface_t* cell = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.Width(), s.Height());
    cairo_t* c2 = cairo_create(cell);
    cairo_set_operator(c2, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(c2, image.Surface()->surface, -s.left, -s.top);
    cairo_paint(c2);
    cairo_destroy(c2);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(cell);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, static_cast<double>(s.Width()) / d.Width(),
                            static_cast<double>(s.Height()) / d.Height());
    cairo_matrix_translate(&m, -d.left, -d.top);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_rectangle(cr, d.left, d.top, d.Width(), d.Height());
    cairo_clip(cr);
    cairo_set_source(cr, pattern);
    cairo_paint_with_alpha(cr, alpha);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(cell);
}

// Scaling into a copy first rounds once more than scaling onto the target: a level or
// two at most. A cell out of place or at the wrong size differs far more (the blue
// channel jumps by 36 levels a pixel).
constexpr int kRounding = 2;

int WorstChannelDifference(const Pixels& a, const Pixels& b) {
    int worst = a.size() == b.size() ? 0 : 255;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        for (int shift : {0, 8, 16, 24}) {
            worst = std::max(worst, std::abs(static_cast<int>((a[i] >> shift) & 0xff) -
                                             static_cast<int>((b[i] >> shift) & 0xff)));
        }
    }
    return worst;
}

}  // namespace

TEST(ScaledPictures, MatchAFreshScalingAtEverySize) {
    struct Case {
        const char* what;
        Rect source;  // of the 300x200 picture
        Rect dest;    // on a 400x300 target
        uint8_t fade;
    };
    const Case cases[] = {
        {"the whole picture shrunk", {0, 0, 300, 200}, {10, 20, 210, 170}, 255},
        {"the whole picture enlarged", {0, 0, 300, 200}, {0, 0, 390, 290}, 255},
        {"a part of it enlarged and faded", {40, 30, 140, 130}, {5, 7, 305, 257}, 128},
        {"a strip of it, as a bar's fill", {0, 10, 300, 16}, {5, 5, 250, 17}, 255},
        {"faded and stretched one way", {20, 0, 60, 200}, {30, 40, 31, 290}, 128},
    };
    auto image = Gradient(300, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageSpec spec;
        spec.source = c.source;
        spec.dest = c.dest;
        spec.fade = c.fade;
        Rect control{0, 0, 400, 300};
        Pixels fresh =
            Render(400, 300, [&](cairo_t* cr) { ScaleFresh(cr, *image, c.source, c.dest, c.fade / 255.0); });
        for (int frame = 0; frame < 2; ++frame) {  // the second frame draws any kept copy
            Pixels drawn = Render(400, 300, [&](cairo_t* cr) { DrawImage(cr, control, spec, *image); });
            EXPECT_LE(WorstChannelDifference(drawn, fresh), kRounding) << "frame " << frame;
        }
    }
}

TEST(ScaledPictures, AreScaledOncePerSizeAndFollowANewSize) {
    auto image = Gradient(300, 200);
    const Rect whole{0, 0, 300, 200};
    ImageSpec spec;
    Rect small{0, 0, 150, 130};
    Rect large{0, 0, 360, 260};
    Pixels smallFresh = Render(400, 300, [&](cairo_t* cr) { ScaleFresh(cr, *image, whole, small, 1); });
    Pixels largeFresh = Render(400, 300, [&](cairo_t* cr) { ScaleFresh(cr, *image, whole, large, 1); });
    const Rect sizes[] = {small, small, large, small, large};
    for (const Rect& size : sizes) {
        Pixels drawn = Render(400, 300, [&](cairo_t* cr) { DrawImage(cr, size, spec, *image); });
        EXPECT_LE(WorstChannelDifference(drawn, size == small ? smallFresh : largeFresh), kRounding)
            << size.Width();
    }
    EXPECT_EQ(image->ScaledCountForTesting(), 2u);
    // Drawn at its own size the picture needs no copy.
    Render(400, 300, [&](cairo_t* cr) { DrawImage(cr, whole, spec, *image); });
    EXPECT_EQ(image->ScaledCountForTesting(), 2u);
}

TEST(ScaledPictures, AStripDrawnEveryFrameStaysKeptWhileAnotherChangesSizeEveryFrame) {
    auto image = Gradient(300, 200);
    ImageSpec spec;
    const Rect strip{0, 0, 250, 12};  // a bar's track: small, and the same every frame
    for (int frame = 0; frame < 30; ++frame) {
        Render(400, 300, [&](cairo_t* cr) {
            DrawImage(cr, strip, spec, *image);
            DrawImage(cr, {0, 20, 10 + frame, 32}, spec, *image);  // a fill that grows
        });
    }
    EXPECT_EQ(image->ScalingsForTesting(), 31u);  // the strip once, the fill at each length
    EXPECT_LE(image->ScaledCountForTesting(), 10u);
}
