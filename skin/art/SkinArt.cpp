// Draws every picture of the skin archive. Run at build time:
//   vk_skinart <output folder>
// or, for the tests, the parts of the language banners one by one:
//   vk_skinart --layers <output folder>
// or the Windows executable's icon group, as an .ico file:
//   vk_skinart --icon <file.ico>
// The pictures are drawn from code so the skin carries only our own art; the
// same program gives the same pictures on every build.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Colour channels from 0 to 1, as cairo takes them.
struct Rgb {
    double r, g, b;
};

// Splits 0xRRGGBB into its channels: 0x0aa2f0 gives 10, 162 and 240, divided by 255 about 0.04,
// 0.64 and 0.94.
Rgb Hex(uint32_t v) {
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

void Source(cairo_t* cr, uint32_t rgb, double alpha = 1.0) {
    Rgb c = Hex(rgb);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void Stop(cairo_pattern_t* p, double at, uint32_t rgb, double alpha = 1.0) {
    Rgb c = Hex(rgb);
    cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, alpha);
}

// A small deterministic generator, so every build draws the same stars and ridges.
struct Random {
    uint64_t state;
    // The shifts in Next turn a zero state into zero again, so the added 1 keeps a seed of 0
    // usable.
    explicit Random(uint64_t seed) : state(seed * 2654435761u + 1) {}
    // Each call moves the state on, so the numbers depend on how many were drawn before. Adding or
    // reordering calls changes everything drawn after them from the same generator.
    double Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The remainder is at most 999999, so the result is at least 0 and below 1.
        return static_cast<double>(state % 1000000) / 1000000.0;
    }
    double Range(double lo, double hi) { return lo + (hi - lo) * Next(); }
};

// Only builds the path; the caller fills or strokes it. The four arcs run clockwise from the top
// right corner and cairo joins them with straight sides. The new sub-path keeps a line from being
// drawn from an earlier current point.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

bool Save(cairo_surface_t* s, const std::string& dir, const char* name) {
    std::string path = dir + "/" + name;
    cairo_surface_flush(s);
    if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "vk_skinart: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Paints on a new, fully transparent surface, so whatever the painter leaves out stays transparent
// in the PNG. The surface is released whether or not saving works.
bool Draw(const std::string& dir, const char* name, int w, int h,
          const std::function<void(cairo_t*)>& paint) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    paint(cr);
    cairo_destroy(cr);
    bool ok = Save(s, dir, name);
    cairo_surface_destroy(s);
    return ok;
}

// Faint noise breaks the banding of long dark gradients.
void Dither(cairo_t* cr, int w, int h, uint64_t seed, double strength) {
    Random rnd(seed);
    // One random number serves a block of 2 x 2 pixels. With strength 0.03, 0.9 lays white at
    // alpha 0.012 and 0.2 lays black at 0.009, so on average the brightness hardly moves.
    for (int y = 0; y < h; y += 2) {
        for (int x = 0; x < w; x += 2) {
            double v = rnd.Next();
            if (v > 0.5) {
                cairo_set_source_rgba(cr, 1, 1, 1, strength * (v - 0.5));
            } else {
                cairo_set_source_rgba(cr, 0, 0, 0, strength * (0.5 - v));
            }
            cairo_rectangle(cr, x, y, 2, 2);
            cairo_fill(cr);
        }
    }
}

// Here cx is the middle of the line and y the top of its layout, not the baseline. The width is
// measured first and half of it taken off to the left.
void Text(cairo_t* cr, const std::string& text, const char* font, double cx, double y, uint32_t rgb,
          double alpha, double letterSpacing = 0) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (letterSpacing != 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        // Pango counts spacing in 1/PANGO_SCALE units, so 2 becomes 2048. The list takes over the
        // attribute and the layout keeps its own reference to the list, which is why only the list
        // is released here.
        pango_attr_list_insert(attrs,
                               pango_attr_letter_spacing_new(static_cast<int>(letterSpacing * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, text.c_str(), -1);
    int tw = 0;
    int th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    cairo_move_to(cr, cx - tw / 2.0, y);
    Source(cr, rgb, alpha);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// A ridge line of mountains across the width, filled down to the bottom.
void Ridge(cairo_t* cr, int w, int h, double base, double amp, double roughness, uint64_t seed, uint32_t rgb,
           double alpha) {
    Random rnd(seed);
    // The outline starts in the bottom left corner, follows the ridge to the right and comes back
    // down, so the fill reaches the lower edge.
    cairo_move_to(cr, 0, h);
    double y = base;
    int step = 6;
    // Runs one step past the width, to x = 546 for 540, so that no gap opens at the right edge.
    for (int x = 0; x <= w + step; x += step) {
        // Two sine waves give the broad shape and the random walk in y the jagged detail. The
        // waves stay within 0.85 * amp and are halved when added.
        double wave = std::sin(x / 53.0 + seed) * amp * 0.6 + std::sin(x / 21.0 + seed * 3) * amp * 0.25;
        y += rnd.Range(-roughness, roughness);
        // Without the limits the walk could drift away from its base. A base of 215 with amp 38
        // holds y between 177 and 234, before the wave is added.
        y = std::clamp(y, base - amp, base + amp * 0.5);
        cairo_line_to(cr, x, y + wave * 0.5);
    }
    cairo_line_to(cr, w, h);
    cairo_close_path(cr);
    Source(cr, rgb, alpha);
    cairo_fill(cr);
}

// The head is at (x, y) and the tail lies behind it, against the direction of the angle. Since y
// grows downwards, an angle of 0.78 * pi flies to the lower left and trails to the upper right.
void Meteor(cairo_t* cr, double x, double y, double len, double angle, double width, double alpha) {
    double dx = std::cos(angle) * len;
    double dy = std::sin(angle) * len;
    // The gradient runs along the tail itself, from transparent at its far end to full strength at
    // the head.
    cairo_pattern_t* tail = cairo_pattern_create_linear(x - dx, y - dy, x, y);
    Stop(tail, 0, 0x7fdcff, 0);
    Stop(tail, 0.8, 0xa9ecff, alpha * 0.6);
    Stop(tail, 1, 0xffffff, alpha);
    cairo_set_source(cr, tail);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, x - dx, y - dy);
    cairo_line_to(cr, x, y);
    cairo_stroke(cr);
    cairo_pattern_destroy(tail);
    // The halo is five line widths in radius: a width of 2.2 gives 11 pixels.
    cairo_pattern_t* glow = cairo_pattern_create_radial(x, y, 0, x, y, width * 5);
    Stop(glow, 0, 0xffffff, alpha);
    Stop(glow, 0.3, 0x9fe6ff, alpha * 0.5);
    Stop(glow, 1, 0x3fb6ff, 0);
    cairo_set_source(cr, glow);
    cairo_arc(cr, x, y, width * 5, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
}

// Colours and seed of one banner scene. far, mid and near colour the three ridges from back to
// front, and the seed, with small offsets, drives stars, ridges and noise.
struct BannerStyle {
    uint32_t skyTop, skyMid, horizon, glow;
    uint32_t far, mid, near;
    uint64_t seed;
};

void Sky(cairo_t* cr, const BannerStyle& st, int w, int h) {
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, h);
    Stop(sky, 0, st.skyTop);
    Stop(sky, 0.45, st.skyMid);
    // The horizon colour is reached at 78 percent of the height, row 246 of 315, and stays flat
    // below.
    Stop(sky, 0.78, st.horizon);
    Stop(sky, 1, st.horizon);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);

    // Glow low on the horizon, where the sky breaks.
    cairo_pattern_t* glow = cairo_pattern_create_radial(330, 250, 10, 330, 250, 300);
    Stop(glow, 0, st.glow, 0.55);
    Stop(glow, 0.5, st.glow, 0.15);
    Stop(glow, 1, st.glow, 0);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);

    // A soft aurora band.
    cairo_save(cr);
    // The upper edge runs left to right and the lower one back again. Both ends lie 20 pixels
    // outside a 540-pixel picture, so the band's cut ends do not show.
    cairo_move_to(cr, -20, 120);
    cairo_curve_to(cr, 120, 60, 300, 150, 560, 70);
    cairo_line_to(cr, 560, 110);
    cairo_curve_to(cr, 300, 190, 120, 100, -20, 160);
    cairo_close_path(cr);
    // Transparent at both ends, so the band has no hard upper or lower edge.
    cairo_pattern_t* aurora = cairo_pattern_create_linear(0, 60, 0, 190);
    Stop(aurora, 0, 0x35e0d0, 0);
    Stop(aurora, 0.5, 0x35e0d0, 0.10);
    Stop(aurora, 1, 0x3a7bff, 0);
    cairo_set_source(cr, aurora);
    cairo_fill(cr);
    cairo_pattern_destroy(aurora);
    cairo_restore(cr);

    // Each star takes four numbers in a fixed order: x, y, radius and alpha.
    Random rnd(st.seed);
    for (int i = 0; i < 170; ++i) {
        double x = rnd.Range(0, w);
        double y = rnd.Range(0, 220);
        double r = rnd.Range(0.35, 1.15);
        // Stars pale towards the horizon: the factor is 1 at the top and about 0.27 at y = 220.
        double a = rnd.Range(0.25, 0.9) * (1.0 - y / 300.0);
        cairo_set_source_rgba(cr, 0.85, 0.93, 1.0, a);
        cairo_arc(cr, x, y, r, 0, 2 * M_PI);
        cairo_fill(cr);
        // The radii spread evenly over 0.35 to 1.15, so about one star in eight is large enough
        // for the cross of rays.
        if (r > 1.05) {
            cairo_set_line_width(cr, 0.6);
            cairo_set_source_rgba(cr, 0.85, 0.93, 1.0, a * 0.5);
            cairo_move_to(cr, x - 4, y);
            cairo_line_to(cr, x + 4, y);
            cairo_move_to(cr, x, y - 4);
            cairo_line_to(cr, x, y + 4);
            cairo_stroke(cr);
        }
    }
}

void Title(cairo_t* cr, const char* title, int w) {
    // Title with a cool glow behind it.
    for (int i = 6; i >= 1; --i) {
        Text(cr, title, "Noto Serif CJK SC Bold 31px", w / 2.0, 92 - i * 0.0, 0x3fb9ff, 0.05 * (7 - i));
    }
    // The shadow lies one pixel to the right and below, and must come before the letters, which
    // cover most of it.
    Text(cr, title, "Noto Serif CJK SC Bold 31px", w / 2.0 + 1, 93, 0x000000, 0.45);
    cairo_save(cr);
    // Text paints in one flat colour, so the face of the letters is laid out here and turned into
    // a path that a gradient can fill.
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string("Noto Serif CJK SC Bold 31px");
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, title, -1);
    int tw = 0;
    int th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    // Same centre and top as the calls to Text above; if one moves, the glow and the shadow no
    // longer sit behind the letters.
    cairo_move_to(cr, (w - tw) / 2.0, 92);
    pango_cairo_layout_path(cr, layout);
    cairo_pattern_t* metal = cairo_pattern_create_linear(0, 100, 0, 92 + th - 8);
    Stop(metal, 0, 0xffffff);
    Stop(metal, 0.55, 0xd9ecff);
    Stop(metal, 1, 0x8fc7f2);
    cairo_set_source(cr, metal);
    cairo_fill(cr);
    cairo_pattern_destroy(metal);
    g_object_unref(layout);
    cairo_restore(cr);
    // Thin rules either side of the tag line.
    cairo_set_line_width(cr, 1);
    // The gradient is centred on x = 270, the middle of the banner, and fades out at both ends.
    cairo_pattern_t* rule = cairo_pattern_create_linear(150, 0, 390, 0);
    Stop(rule, 0, 0x7fd2ff, 0);
    Stop(rule, 0.5, 0x7fd2ff, 0.7);
    Stop(rule, 1, 0x7fd2ff, 0);
    cairo_set_source(cr, rule);
    // At y = 146.5 a line one pixel wide covers exactly row 146; on a whole number it would blur
    // over two rows. The tag line's layout starts below it, at 153.
    cairo_move_to(cr, 150, 146.5);
    cairo_line_to(cr, 390, 146.5);
    cairo_stroke(cr);
    cairo_pattern_destroy(rule);
}

// The parts of a banner, so each can be drawn alone and checked against the others.
enum BannerLayer : unsigned {
    kSky = 1u << 0,  // sky, glow, aurora, stars and the fade at the bottom
    kMeteors = 1u << 1,
    kRidges = 1u << 2,
    kTitle = 1u << 3,  // the title and the rules beside the tag line
    kTagline = 1u << 4,
    // Wider than the five bits above, so a new layer up to bit 7 is part of a full banner without
    // a change here.
    kAllLayers = 0xffu,
};

void Banner(cairo_t* cr, const BannerStyle& st, const char* title, const char* tagline, const char* tagFont,
            unsigned layers = kAllLayers) {
    // The size the Draw calls for banners must pass too. The layers are painted from back to
    // front, so the ridges cover meteors and the lettering lies above both.
    const int w = 540;
    const int h = 315;
    if ((layers & kSky) != 0) {
        Sky(cr, st, w, h);
    }
    if ((layers & kMeteors) != 0) {
        // Every one, head and tail, stays clear of the tag line.
        Meteor(cr, 112, 178, 150, M_PI * 0.78, 2.2, 0.95);
        // The tail reaches back by 90 pixels: cos and sin of the angle are about -0.77 and 0.64,
        // so it starts near (489, 3).
        Meteor(cr, 420, 60, 90, M_PI * 0.78, 1.4, 0.7);
        Meteor(cr, 440, 205, 70, M_PI * 0.78, 1.2, 0.55);
        Meteor(cr, 505, 150, 60, M_PI * 0.78, 1.0, 0.45);
    }
    if ((layers & kRidges) != 0) {
        // From far to near, each ridge lower and more opaque than the last, so the nearer ones
        // overlap those behind. Separate seeds keep their outlines from repeating.
        Ridge(cr, w, h, 215, 38, 5, st.seed + 1, st.far, 0.9);
        Ridge(cr, w, h, 248, 30, 6, st.seed + 2, st.mid, 0.95);
        Ridge(cr, w, h, 280, 18, 5, st.seed + 3, st.near, 1.0);
    }
    // A null title or tag line is simply left out, as for the dawn picture.
    if (title != nullptr && (layers & kTitle) != 0) {
        Title(cr, title, w);
    }
    if (tagline != nullptr && (layers & kTagline) != 0) {
        Text(cr, tagline, tagFont, w / 2.0, 153, 0xcfe6ff, 0.9, 2);
    }
    // The fade goes over the finished ridges and so has to be drawn late, yet it belongs to the
    // sky layer. Meteors or a tag line drawn alone thus keep a transparent ground.
    if ((layers & kSky) != 0) {
        // The lower edge melts into the window background.
        cairo_pattern_t* fade = cairo_pattern_create_linear(0, h - 70, 0, h);
        Stop(fade, 0, 0x0e121a, 0);
        // Ends in the colour that Background has at 0.68 of its 462 rows, about row 314, where a
        // banner of 315 rows at the top of it ends. Change the two together.
        Stop(fade, 1, 0x0e121a, 1);
        cairo_set_source(cr, fade);
        cairo_rectangle(cr, 0, h - 70, w, 70);
        cairo_fill(cr);
        Dither(cr, w, h, st.seed + 9, 0.035);
    }
}

// In order: three sky colours from top to horizon, the glow, the far, middle and near ridge, and
// the seed.
const BannerStyle kNight{0x060a15, 0x0e1c38, 0x1a3a5e, 0x2a7fc0, 0x1a2c4a, 0x111d33, 0x0c131f, 7};
const BannerStyle kDawn{0x0b0a1a, 0x2a1f45, 0x5a3a5e, 0xd07a4a, 0x2d2440, 0x1c182c, 0x100f1a, 11};

void Background(cairo_t* cr) {
    cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, 462);
    Stop(bg, 0, 0x131824);
    Stop(bg, 0.68, 0x0e121a);
    Stop(bg, 1, 0x0b0e14);
    cairo_set_source(cr, bg);
    cairo_paint(cr);
    cairo_pattern_destroy(bg);
    cairo_pattern_t* glow = cairo_pattern_create_radial(270, 430, 10, 270, 430, 260);
    Stop(glow, 0, 0x0b5d96, 0.28);
    Stop(glow, 1, 0x0b5d96, 0);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);
    // The noise has to cover the whole picture, so these numbers follow the size given to Draw for
    // "bg4.png".
    Dither(cr, 540, 462, 3, 0.03);
}

void MessageBackground(cairo_t* cr) {
    const int w = 400;
    const int h = 180;
    cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, h);
    Stop(bg, 0, 0x1d2230);
    Stop(bg, 1, 0x151922);
    cairo_set_source(cr, bg);
    cairo_paint(cr);
    cairo_pattern_destroy(bg);
    // A title strip of 35 rows, with a lighter dividing line in the row below it.
    Source(cr, 0x171b25);
    cairo_rectangle(cr, 0, 0, w, 35);
    cairo_fill(cr);
    Source(cr, 0x262c3a);
    cairo_rectangle(cr, 0, 35, w, 1);
    cairo_fill(cr);
    // A thin accent along the top edge.
    Source(cr, 0x0aa2f0, 0.9);
    // Painted after the strip, which would otherwise cover it.
    cairo_rectangle(cr, 0, 0, w, 2);
    cairo_fill(cr);
}

// The fills are dark enough for white text (at least 4.5:1) all the way down.
void InstallButton(cairo_t* cr, uint32_t top, uint32_t bottom, uint32_t edge, double highlight, bool glow) {
    const double w = 175;
    const double h = 48;
    if (glow) {
        // Three rounded boxes, one inside the other, build the halo. At i = 3 the box is 175 x 48,
        // the whole picture, at alpha 0.08; at i = 1 it is 173 x 46 at alpha 0.24.
        for (int i = 3; i >= 1; --i) {
            RoundRect(cr, 1.5 - i * 0.5, 1.5 - i * 0.5, w - 3 + i, h - 3 + i, 7 + i * 0.5);
            Source(cr, top, 0.08 * (4 - i));
            cairo_fill(cr);
        }
    }
    // Inset by two pixels, which leaves room for the halo outside the button.
    RoundRect(cr, 2, 2, w - 4, h - 4, 6);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 2, 0, h - 2);
    Stop(fill, 0, top);
    Stop(fill, 1, bottom);
    cairo_set_source(cr, fill);
    // The path is kept, so the edge is stroked along the same outline.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    Source(cr, edge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Glossy top line.
    cairo_set_source_rgba(cr, 1, 1, 1, highlight);
    // The body starts at 2 and its corners have radius 6, so beginning at 8 and ending 8 before
    // the right side keeps the line on the straight part.
    cairo_rectangle(cr, 8, 3, w - 16, 1);
    cairo_fill(cr);
}

void RouteButton(cairo_t* cr, uint32_t fill, uint32_t border, double borderAlpha) {
    // The half-pixel offset puts the one-pixel border on whole pixels; 83 x 29 then just fills the
    // 84 x 30 picture.
    RoundRect(cr, 0.5, 0.5, 83, 29, 3);
    Source(cr, fill);
    cairo_fill_preserve(cr);
    Source(cr, border, borderAlpha);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void Cross(cairo_t* cr, double cx, double cy, double half, uint32_t rgb, double width) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, width);
    Source(cr, rgb);
    cairo_move_to(cr, cx - half, cy - half);
    cairo_line_to(cr, cx + half, cy + half);
    cairo_move_to(cr, cx + half, cy - half);
    cairo_line_to(cr, cx - half, cy + half);
    cairo_stroke(cr);
}

void Chevron(cairo_t* cr, bool down) {
    // The arrow sits in a small round badge of the link colour.
    cairo_arc(cr, 7.5, 7.5, 6.5, 0, 2 * M_PI);
    Source(cr, 0x00aaff, 0.18);
    cairo_fill(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 1.6);
    Source(cr, 0x33bbff);
    // y grows downwards, so the down arrow has its ends at 6 and its tip at 9, and the up arrow
    // the reverse.
    double y0 = down ? 6.0 : 9.0;
    double y1 = down ? 9.0 : 6.0;
    cairo_move_to(cr, 4.5, y0);
    cairo_line_to(cr, 7.5, y1);
    cairo_line_to(cr, 10.5, y0);
    cairo_stroke(cr);
}

void Shadow(cairo_t* cr) {
    // Nine-grid borders left 2, top 4, right 2, bottom 3 around an 8 x 8 middle.
    const int l = 2, t = 4, r = 2, b = 3, mid = 8;
    // This makes 12 x 15, the size given to Draw for "shadow.png".
    const int w = l + mid + r;
    const int h = t + mid + b;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The distance from the middle as a share of the border, measured at pixel centres and
            // 0 inside the middle. Columns 0 and 1 give 0.75 and 0.25, columns 10 and 11 give 0.25
            // and 0.75.
            double dx = x < l ? (l - x - 0.5) / l : x >= l + mid ? (x - l - mid + 0.5) / r : 0;
            double dy = y < t ? (t - y - 0.5) / t : y >= t + mid ? (y - t - mid + 0.5) / b : 0;
            // The limit keeps the base of the power below from going negative. The corner pixel
            // has dx 0.75 and dy 0.875, a distance of 1.15, and so becomes fully transparent.
            double d = std::min(1.0, std::sqrt(dx * dx + dy * dy));
            // The lower border starts darker than the others, as if the light came from above.
            double a = (y >= t + mid ? 0.62 : 0.5) * std::pow(1.0 - d, 1.6);
            // At distance 0 the formula would give 0.5, so the middle is cleared by hand.
            if (dx == 0 && dy == 0) {
                a = 0;
            }
            cairo_set_source_rgba(cr, 0, 0, 0, a);
            cairo_rectangle(cr, x, y, 1, 1);
            cairo_fill(cr);
        }
    }
}

void Warning(cairo_t* cr) {
    const double s = 36;
    cairo_pattern_t* glow = cairo_pattern_create_radial(s / 2, s / 2, 4, s / 2, s / 2, s / 2);
    Stop(glow, 0, 0xffb547, 0.25);
    Stop(glow, 1, 0xffb547, 0);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 4);
    cairo_move_to(cr, s / 2, 5);
    cairo_line_to(cr, s - 4, s - 6);
    cairo_line_to(cr, 4, s - 6);
    cairo_close_path(cr);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 5, 0, s - 6);
    Stop(fill, 0, 0xffc455);
    Stop(fill, 1, 0xf08c22);
    cairo_set_source(cr, fill);
    // Stroking the triangle before filling it, both with the same gradient, rounds its corners and
    // makes it two pixels larger on each side.
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
    Source(cr, 0x1a1d24);
    // The bar of the exclamation mark spans 12 to 23 and its dot, centred at 26.3, begins at 24.4,
    // which leaves a small gap.
    RoundRect(cr, s / 2 - 1.6, 12, 3.2, 11, 1.6);
    cairo_fill(cr);
    cairo_arc(cr, s / 2, 26.3, 1.9, 0, 2 * M_PI);
    cairo_fill(cr);
}

void Bubble(cairo_t* cr) {
    RoundRect(cr, 0.5, 0.5, 27, 18.5, 4);
    // The pointer is a second sub-path that starts at the body's lower edge. Both are filled in
    // one go, so the gradient runs through without a seam.
    cairo_move_to(cr, 10, 19);
    cairo_line_to(cr, 14, 23.5);
    cairo_line_to(cr, 18, 19);
    cairo_close_path(cr);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, 24);
    // Dark enough for its white figure (at least 4.5:1) from top to bottom.
    Stop(fill, 0, 0x1572c6);
    Stop(fill, 1, 0x0b5cae);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
}

void ProgressFore(cairo_t* cr) {
    const int w = 470;
    // Rows 0-9: a soft glow; rows 10-15: the bar itself.
    cairo_pattern_t* glow = cairo_pattern_create_linear(0, 0, 0, 10);
    Stop(glow, 0, 0x00aaff, 0);
    Stop(glow, 1, 0x00aaff, 0.35);
    cairo_set_source(cr, glow);
    cairo_rectangle(cr, 0, 0, w, 10);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    // The colour runs across the full width, and a vertical shade laid on top lightens the upper
    // edge and darkens the lower one.
    cairo_pattern_t* across = cairo_pattern_create_linear(0, 0, w, 0);
    Stop(across, 0, 0x0a6fe0);
    Stop(across, 0.6, 0x0096ff);
    Stop(across, 1, 0x18d2ff);
    cairo_set_source(cr, across);
    cairo_rectangle(cr, 0, 10, w, 6);
    cairo_fill(cr);
    cairo_pattern_destroy(across);
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, 10, 0, 16);
    cairo_pattern_add_color_stop_rgba(shade, 0, 1, 1, 1, 0.35);
    cairo_pattern_add_color_stop_rgba(shade, 0.4, 1, 1, 1, 0.05);
    cairo_pattern_add_color_stop_rgba(shade, 1, 0, 0, 0, 0.25);
    cairo_set_source(cr, shade);
    cairo_rectangle(cr, 0, 10, w, 6);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
}

void ProgressTrack(cairo_t* cr) {
    Source(cr, 0x2c313b);
    cairo_paint(cr);
    Source(cr, 0x000000, 0.35);
    // The two darkened rows at the top make the track look sunk in.
    cairo_rectangle(cr, 0, 0, 470, 2);
    cairo_fill(cr);
}

}  // namespace

// One language's banner text. The font differs too, as the Noto CJK families draw some shared
// characters in regional forms.
struct LanguageBanner {
    const char* language;
    const char* tagline;
    const char* tagFont;
};
const LanguageBanner kLanguageBanners[] = {
    {"EN", "A NEW JOURNEY BEGINS", "Noto Sans CJK SC 12px"},
    {"CN", "岩石与天陨 · 全新征程即刻启程", "Noto Sans CJK SC 13px"},
    {"TW", "岩石與天隕 · 全新征程即刻啟程", "Noto Sans CJK TC 13px"},
};
constexpr const char* kBannerTitle = "STONE AND SKYFALL";

bool DrawBanners(const std::string& dir) {
    bool ok = true;
    for (const LanguageBanner& b : kLanguageBanners) {
        const std::string name = std::string("bg1_") + b.language + ".png";
        // The &= evaluates its right side even after a failure, so the remaining pictures are
        // still drawn and each one that cannot be written is reported.
        ok &= Draw(dir, name.c_str(), 540, 315,
                   [&b](cairo_t* cr) { Banner(cr, kNight, kBannerTitle, b.tagline, b.tagFont); });
    }
    return ok;
}

// Each language banner's meteors and its tag line alone, on transparency, so
// that a test can see whether they meet: "bg1_<language>_meteors.png" and
// "bg1_<language>_tagline.png".
bool DrawBannerLayers(const std::string& dir) {
    bool ok = true;
    for (const LanguageBanner& b : kLanguageBanners) {
        for (auto [layer, suffix] :
             {std::pair{kMeteors, "_meteors.png"}, std::pair{kTagline, "_tagline.png"}}) {
            const std::string name = std::string("bg1_") + b.language + suffix;
            // The init-capture copies the structured binding, which a lambda could not capture by
            // name before C++20.
            ok &= Draw(dir, name.c_str(), 540, 315, [&b, layer = layer](cairo_t* cr) {
                Banner(cr, kNight, kBannerTitle, b.tagline, b.tagFont, layer);
            });
        }
    }
    return ok;
}

// The executable's icon: a down arrow into a tray on the installer's blue.
void AppIcon(cairo_t* cr, int size) {
    // Every position is a fraction of the size, so the same drawing serves all icon sizes.
    const double s = size;
    RoundRect(cr, 0, 0, s, s, s * 0.2);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, s);
    Stop(fill, 0, 0x1eb0ff);
    Stop(fill, 1, 0x0767b4);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The lower limit matters only below 15 pixels; the smallest size DrawIcon asks for, 16, gives
    // 1.6.
    cairo_set_line_width(cr, std::max(1.5, s * 0.1));
    Source(cr, 0xffffff);
    // Shaft, arrow head and tray are three open lines in one path, stroked together.
    cairo_move_to(cr, s * 0.5, s * 0.18);
    cairo_line_to(cr, s * 0.5, s * 0.62);
    cairo_move_to(cr, s * 0.3, s * 0.44);
    cairo_line_to(cr, s * 0.5, s * 0.64);
    cairo_line_to(cr, s * 0.7, s * 0.44);
    cairo_move_to(cr, s * 0.22, s * 0.68);
    cairo_line_to(cr, s * 0.22, s * 0.8);
    cairo_line_to(cr, s * 0.78, s * 0.8);
    cairo_line_to(cr, s * 0.78, s * 0.68);
    cairo_stroke(cr);
}

// Cairo hands over the PNG in pieces, so each is added to the string that closure points to.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Low byte first, as the icon format needs on any machine: 300 is written as 2C 01.
void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// An .ico file whose images are PNG streams, which every Windows since Vista reads.
bool DrawIcon(const std::string& path) {
    const int sizes[] = {16, 24, 32, 48, 256};
    // Filled in the order of sizes, so the same index finds a size and its image when the
    // directory is written.
    std::vector<std::string> images;
    for (int size : sizes) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(s);
        AppIcon(cr, size);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        std::string png;
        const bool ok = cairo_surface_write_to_png_stream(s, AppendBytes, &png) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        if (!ok) {
            return false;
        }
        images.push_back(std::move(png));
    }
    std::string out;
    Put16(out, 0);  // reserved
    Put16(out, 1);  // an icon, not a cursor
    Put16(out, static_cast<uint32_t>(images.size()));
    // The images follow a header of 6 bytes and one entry of 16 bytes for each: with five images
    // the first starts at 86. If that one has 500 bytes, the second starts at 586.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        out += static_cast<char>(sizes[i] & 0xff);  // 256 is written as 0
        out += static_cast<char>(sizes[i] & 0xff);
        out += '\0';  // no palette
        out += '\0';
        Put16(out, 1);   // planes
        Put16(out, 32);  // bits per pixel
        Put32(out, static_cast<uint32_t>(images[i].size()));
        Put32(out, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    // The images must follow in the order of the entries, as the offsets were added up that way.
    for (const std::string& image : images) {
        out += image;
    }
    const std::string temporary = path + ".part";
    {
        // The icon is written under a temporary name first, so a failed write leaves an existing
        // icon as it was. The inner block closes the file before it is renamed.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        // A file that could not be opened is noticed here too, since the failed state carries
        // through the write.
        if (!file.flush()) {
            std::fprintf(stderr, "vk_skinart: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return false;
        }
    }
    // On POSIX systems the rename replaces an older icon in one step.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--icon") {
        return DrawIcon(argv[2]) ? 0 : 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--layers") {
        return DrawBannerLayers(argv[2]) ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: vk_skinart <output folder>\n       vk_skinart --layers <output folder>\n"
                     "       vk_skinart --icon <file.ico>\n");
        // Exit code 2 means wrong usage; 1 means that a picture could not be made.
        return 2;
    }
    // The folder must exist already, as nothing here creates it.
    std::string dir = argv[1];
    bool ok = true;
    // The painters use fixed coordinates, so the sizes in these calls have to agree with the
    // numbers inside them.
    ok &= Draw(dir, "bg4.png", 540, 462, Background);
    ok &= DrawBanners(dir);
    ok &= Draw(dir, "ad00.png", 540, 315, [](cairo_t* cr) { Banner(cr, kDawn, nullptr, nullptr, nullptr); });
    ok &= Draw(dir, "bg2.png", 400, 180, MessageBackground);
    // Two squares of 22 pixels side by side: a grey cross on transparency centred at 11, and a
    // white one on red centred at 33.
    ok &= Draw(dir, "btn_close.png", 44, 22, [](cairo_t* cr) {
        Cross(cr, 11, 11, 4, 0x9aa3b2, 1.5);
        RoundRect(cr, 22, 0, 22, 22, 3);
        Source(cr, 0xe5484d);
        cairo_fill(cr);
        Cross(cr, 33, 11, 4, 0xffffff, 1.5);
    });
    ok &= Draw(dir, "btn_min.png", 22, 22, [](cairo_t* cr) {
        Source(cr, 0x9aa3b2);
        cairo_rectangle(cr, 6, 11, 10, 1.5);
        cairo_fill(cr);
    });
    ok &= Draw(dir, "combo_bk.png", 400, 30, [](cairo_t* cr) {
        RoundRect(cr, 0.5, 0.5, 399, 29, 3);
        Source(cr, 0x171c26);
        cairo_fill_preserve(cr);
        Source(cr, 0x2b3344);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    });
    ok &= Draw(dir, "triangle.png", 10, 5, [](cairo_t* cr) {
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, 10, 0);
        cairo_line_to(cr, 5, 5);
        cairo_close_path(cr);
        Source(cr, 0x8b95a8);
        cairo_fill(cr);
    });
    ok &= Draw(dir, "route_nor.png", 84, 30, [](cairo_t* cr) { RouteButton(cr, 0x252a35, 0x3a4252, 1); });
    ok &=
        Draw(dir, "route_hover.png", 84, 30, [](cairo_t* cr) { RouteButton(cr, 0x2c3342, 0x00aaff, 0.75); });
    ok &= Draw(dir, "route_click.png", 84, 30, [](cairo_t* cr) { RouteButton(cr, 0x1b2029, 0x0088cc, 1); });
    ok &= Draw(dir, "01.png", 14, 14, [](cairo_t* cr) {
        RoundRect(cr, 0.5, 0.5, 13, 13, 2.5);
        Source(cr, 0x141922);
        cairo_fill_preserve(cr);
        Source(cr, 0x5b6475);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    });
    ok &= Draw(dir, "02.png", 14, 14, [](cairo_t* cr) {
        RoundRect(cr, 0, 0, 14, 14, 3);
        Source(cr, 0x08a4f4);
        cairo_fill(cr);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_width(cr, 1.8);
        Source(cr, 0xffffff);
        // The tick goes down to its corner at (6, 9.8) and then up to the right; one path gives
        // the corner a round join.
        cairo_move_to(cr, 3.5, 7.2);
        cairo_line_to(cr, 6, 9.8);
        cairo_line_to(cr, 10.6, 4.4);
        cairo_stroke(cr);
    });
    ok &= Draw(dir, "icon_down.png", 15, 15, [](cairo_t* cr) { Chevron(cr, true); });
    ok &= Draw(dir, "icon_up.png", 15, 15, [](cairo_t* cr) { Chevron(cr, false); });
    ok &= Draw(dir, "install_btn_nor.png", 175, 48,
               [](cairo_t* cr) { InstallButton(cr, 0x1572c6, 0x0b5cae, 0x0a56a2, 0.35, true); });
    ok &= Draw(dir, "install_btn_hover.png", 175, 48,
               [](cairo_t* cr) { InstallButton(cr, 0x1a6fc0, 0x0d5fb0, 0x0c5aa8, 0.45, true); });
    ok &= Draw(dir, "install_btn_click.png", 175, 48,
               [](cairo_t* cr) { InstallButton(cr, 0x0b5cae, 0x084a8e, 0x074484, 0.12, false); });
    ok &= Draw(dir, "install_btn_disable.png", 175, 48,
               [](cairo_t* cr) { InstallButton(cr, 0x3b414d, 0x2d323c, 0x2a2f38, 0.10, false); });
    ok &= Draw(dir, "progress.png", 28, 24, Bubble);
    ok &= Draw(dir, "progress_bk.png", 470, 12, ProgressTrack);
    ok &= Draw(dir, "progress_fore.png", 470, 16, ProgressFore);
    ok &= Draw(dir, "shadow.png", 12, 15, Shadow);
    ok &= Draw(dir, "upload_failed.png", 36, 36, Warning);
    // All surfaces and layouts are gone by now. Pango's default font map holds cairo objects, so
    // it is let go before cairo's static data is reset.
    pango_cairo_font_map_set_default(nullptr);
    cairo_debug_reset_static_data();
    return ok ? 0 : 1;
}
