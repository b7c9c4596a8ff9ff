/*
 * Draws shapes and pictures with cairo and lays text out with pango. Canvas calls go to the
 * caller's cairo context; pictures are image surfaces, and a cell drawn at another size comes from
 * Image::Scaled. Text calls look up a font slot or take the table's fallback, then build a
 * short-lived layout on one shared pango context, so measuring, drawing and hit testing work from
 * the same shaping. The language is process-wide state: it picks the family list when a font is
 * made and is set on the shared context. Shutdown comes last, as it drops that context and the
 * libraries' static data.
 */
#include "toolkit/Render.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "toolkit/cairo/CairoCanvas.h"

// fontconfig, pango and their libraries keep process-wide caches until exit by
// design; leak checkers (sanitizer builds) are told so for every program that draws.
extern "C" const char* __lsan_default_suppressions() {
    // The sanitizer runtime finds this function by its exact name, hence the C linkage. A leak
    // whose allocation stack matches one of these names is left out of the report.
    return "leak:libfontconfig\nleak:libpango\nleak:libharfbuzz\nleak:libglib\nleak:libgobject\nleak:"
           "libcairo\n"
           "leak:libpixman\nleak:libX11\n";
}

namespace toolkit {

// ---------------------------------------------------------------- images

namespace {

NativeImage* Wrap(cairo_surface_t* surface) {
    return new NativeImage{surface};
}

void Destroy(NativeImage* image) {
    cairo_surface_destroy(image->surface);
    delete image;
}

}  // namespace

// The picture must not be null: its size is read through the pointer at once.
Image::Image(NativeImage* surface)
    : m_surface(surface),
      m_width(cairo_image_surface_get_width(surface->surface)),
      m_height(cairo_image_surface_get_height(surface->surface)) {}

void Image::DestroyNative(NativeImage* image) {
    Destroy(image);
}

namespace {

// A copy of the cell, so stretching never samples pixels outside it.
cairo_surface_t* CopyCell(cairo_surface_t* image, const Rect& s) {
    cairo_surface_t* cell = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.Width(), s.Height());
    cairo_t* cr = cairo_create(cell);
    // SOURCE copies colour and alpha as they are instead of blending them. The negative offset
    // brings the cell's corner to 0,0: for a cell at 32,16 the picture is placed at -32,-16, and
    // what falls outside the small surface is dropped.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, -s.left, -s.top);
    cairo_paint(cr);
    cairo_destroy(cr);
    return cell;
}

// Paints the cell `s` of the picture stretched over `d` (the caller clips to `d`).
void PaintScaled(cairo_t* cr, cairo_surface_t* image, int imageW, int imageH, const Rect& s, const Rect& d,
                 double alpha) {
    // The whole picture has no neighbouring cells to bleed in, so it needs no copy. `source` is
    // then borrowed, which is why the end of the function destroys it only when it is a copy.
    bool whole = s.left == 0 && s.top == 0 && s.right == imageW && s.bottom == imageH;
    cairo_surface_t* source = whole ? image : CopyCell(image, s);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
    // PAD repeats the edge pixels, so the filter does not mix transparent black into the border.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_matrix_t m;
    // A pattern matrix maps from the target back to the picture, so the factors are source over
    // destination: a cell 10 wide on a target 40 wide scales by 0.25, and 20 pixels into the
    // target reads pixel 5. The translation, though added last, acts on the coordinates first and
    // takes d's corner to the cell's.
    cairo_matrix_init_scale(&m, static_cast<double>(s.Width()) / d.Width(),
                            static_cast<double>(s.Height()) / d.Height());
    cairo_matrix_translate(&m, -d.left, -d.top);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_set_source(cr, pattern);
    if (alpha >= 1.0) {
        cairo_paint(cr);
    } else {
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_pattern_destroy(pattern);
    if (!whole) {
        cairo_surface_destroy(source);
    }
}

cairo_surface_t* ScaleCell(cairo_surface_t* image, int imageW, int imageH, const Rect& s, Size size) {
    cairo_surface_t* scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
    cairo_t* cr = cairo_create(scaled);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    PaintScaled(cr, image, imageW, imageH, s, {0, 0, size.cx, size.cy}, 1.0);
    cairo_destroy(cr);
    return scaled;
}

}  // namespace

NativeImage* Image::ScaleNative(const NativeImage& image, const Rect& source, Size size) {
    int width = cairo_image_surface_get_width(image.surface);
    int height = cairo_image_surface_get_height(image.surface);
    return Wrap(ScaleCell(image.surface, width, height, source, size));
}

std::shared_ptr<const Image> Image::FromPng(std::string_view bytes) {
    struct Reader {
        std::string_view rest;
    } reader{bytes};
    // cairo pulls the PNG through this callback in pieces of its own choosing, and each is cut off
    // the front of `rest`. Asking for more than is left is a read error, so a truncated file ends
    // as an error surface and a null result.
    auto read = [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
        auto* r = static_cast<Reader*>(closure);
        if (r->rest.size() < length) {
            return CAIRO_STATUS_READ_ERROR;
        }
        std::memcpy(data, r->rest.data(), length);
        r->rest.remove_prefix(length);
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &reader);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return std::make_shared<const Image>(Wrap(surface));
}

Color Image::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return 0;
    }
    cairo_surface_t* surface = m_surface->surface;
    // Pending drawing has to reach memory before the pixels are read directly.
    cairo_surface_flush(surface);
    const uint8_t* row = cairo_image_surface_get_data(surface) +
                         static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
    uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) {
        // RGB24 leaves the top byte undefined, so alpha is set to opaque here. At full alpha there
        // is nothing to unpremultiply.
        return v | 0xff000000u;
    }
    return Unpremultiply(v);
}

// ---------------------------------------------------------------- painting

namespace {

void SetColor(cairo_t* cr, Color c) {
    // The colour is 0xAARRGGBB with alpha not multiplied in; cairo does that itself. 0x80ff0000
    // becomes red 1.0 at alpha 0.502.
    cairo_set_source_rgba(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0,
                          ((c >> 24) & 0xff) / 255.0);
}

}  // namespace

void CairoCanvas::PushClip(const Rect& r) {
    // The save covers the translation too, so Translate calls made after this are undone by the
    // matching PopClip. cairo intersects the new clip with the current one, so a nested clip can
    // only shrink the area.
    cairo_save(m_cr);
    cairo_rectangle(m_cr, r.left, r.top, r.Width(), r.Height());
    cairo_clip(m_cr);
}

void CairoCanvas::PopClip() {
    // Needs a matching PushClip: a restore without a save puts the cairo context into an error
    // state, and it draws nothing from then on.
    cairo_restore(m_cr);
}

void CairoCanvas::Translate(Point by) {
    cairo_translate(m_cr, by.x, by.y);
}

void CairoCanvas::FillRect(const Rect& r, Color c) {
    cairo_t* cr = m_cr;
    if (r.IsEmpty()) {
        return;
    }
    SetColor(cr, c);
    cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
    cairo_fill(cr);
}

namespace {

void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    // Radii are held to half the side, so opposite corners meet in the middle at most: a radius of
    // 20 on a box 30 wide becomes 15. If either radius is zero or less the path is a plain
    // rectangle, which also avoids scaling by zero below.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // A new sub-path keeps the first arc from being joined by a line to an earlier current point.
    cairo_new_sub_path(cr);
    // Each corner is a quarter of a unit circle stretched to rx by ry under its own matrix. The
    // restore takes back the matrix but not the path, and a later stroke keeps an even width
    // because the stretch is gone by then. The corners run clockwise from the top right, and
    // cairo_arc adds the straight side from the end of the previous arc.
    cairo_save(cr);
    cairo_translate(cr, x + w - rx, y + ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + w - rx, y + h - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + rx, y + h - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x + rx, y + ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
    cairo_restore(cr);
    cairo_close_path(cr);
}

}  // namespace

void CairoCanvas::FillRoundRect(const Rect& r, Size round, Color c) {
    cairo_t* cr = m_cr;
    if (r.IsEmpty()) {
        return;
    }
    SetColor(cr, c);
    // Round corners are radii, as the layouts write them.
    RoundRectPath(cr, r.left, r.top, r.Width(), r.Height(), round.cx, round.cy);
    cairo_fill(cr);
}

void CairoCanvas::StrokeRect(const Rect& r, int width, Size round, Color c) {
    cairo_t* cr = m_cr;
    if (r.IsEmpty() || width <= 0) {
        return;
    }
    SetColor(cr, c);
    // cairo centres a line on its path, so the path moves in by half the width and the border's
    // outer edge falls on r. A border 1 wide at left 10 has its path at 10.5 and covers 10 to 11;
    // a path at 10 would spread over two pixel columns.
    double half = width / 2.0;
    RoundRectPath(cr, r.left + half, r.top + half, r.Width() - width, r.Height() - width, round.cx, round.cy);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

void CairoCanvas::DrawImageCell(const Image& image, const Rect& s, const Rect& d, double alpha) {
    cairo_t* cr = m_cr;
    if (s.IsEmpty() || d.IsEmpty()) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, d.left, d.top, d.Width(), d.Height());
    cairo_clip(cr);
    bool unscaled = s.Width() == d.Width() && s.Height() == d.Height();
    // Scaled once and kept, whatever the size: a good filter costs milliseconds a frame on a
    // background, and most of a moving bar's frame on its strips. One path for every size
    // also keeps repaints of parts of a cell matching to the pixel.
    // Unscaled, pixels map one to one and the clip keeps the neighbours of the cell out.
    cairo_surface_t* source =
        unscaled ? image.Surface()->surface : image.Scaled(s, {d.Width(), d.Height()})->surface;
    // The origin is where the surface's own 0,0 lands. Unscaled, the whole picture is shifted
    // until its cell falls on d: a cell at left 32 drawn at 100 puts the picture at 68. A scaled
    // surface holds just the cell, so it starts at d's corner.
    Point origin = unscaled ? Point{d.left - s.left, d.top - s.top} : Point{d.left, d.top};
    cairo_set_source_surface(cr, source, origin.x, origin.y);
    // Extend and filter belong to the pattern cairo_set_source_surface has just made, so they must
    // be set after it. The surface already has d's size, so no smoothing is wanted.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    if (alpha >= 1.0) {
        cairo_paint(cr);
    } else {
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
}

// ---------------------------------------------------------------- fonts and text

struct NativeFont {
    PangoFontDescription* desc;
};

namespace {

// User-interface thread only, like every text call.
std::string g_language = "zh-cn";

// The match is case-sensitive, so tags are expected in lower case. Whatever does not match,
// Chinese or not, takes the Simplified family in MakeDescription.
bool IsTraditionalChinese(const std::string& language) {
    return language == "zh-tw" || language == "zh-hk" || language.starts_with("zh-hant");
}

NativeFont* MakeDescription(const FontDef& def) {
    PangoFontDescription* desc = pango_font_description_new();
    // The layouts name Windows faces; where they are not installed, the CJK
    // family takes over for Latin and Han alike, so mixed text stays one face.
    std::string family = Utf8(def.face);
    if (!family.empty()) {
        family += ",";
    }
    // pango tries the families in order: the face "Arial" under zh-cn gives "Arial,Noto Sans CJK
    // SC,Noto Sans CJK,sans-serif". The list is fixed in the description, so one made before a
    // SetLanguage call keeps its old families.
    family += IsTraditionalChinese(g_language) ? "Noto Sans CJK TC,Noto Sans CJK,sans-serif"
                                               : "Noto Sans CJK SC,Noto Sans CJK,sans-serif";
    pango_font_description_set_family(desc, family.c_str());
    // An absolute size is in device units, not points, so the context's resolution does not change
    // it: size 14 is 14 pixels. Zero and negative sizes become 1.
    pango_font_description_set_absolute_size(desc, std::max(1, def.size) * PANGO_SCALE);
    pango_font_description_set_weight(desc, def.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, def.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return new NativeFont{desc};
}

void FreeDescription(NativeFont* font) {
    pango_font_description_free(font->desc);
    delete font;
}

// Hands out the slot itself, so SetLanguage and Shutdown can look at the context without creating
// one, and Shutdown can clear it.
PangoContext*& ContextSlot() {
    static PangoContext* slot = nullptr;
    return slot;
}

PangoContext* SharedContext() {
    PangoContext*& context = ContextSlot();
    if (context == nullptr) {
        PangoFontMap* map = pango_cairo_font_map_get_default();
        context = pango_font_map_create_context(map);
        // Measuring has no target surface to take font options from, so they are fixed on the
        // context, where drawing uses them too. Hinted metrics keep glyph advances on whole
        // pixels.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(context, 96.0);
        pango_context_set_language(context, pango_language_from_string(g_language.c_str()));
    }
    return context;
}

// pango indexes text by UTF-8 byte, so the part before the index is converted and its bytes
// counted: in "a国b" index 2 gives 1 + 3 = 4. An index past the end counts as the end.
size_t Utf8Offset(std::u16string_view text, size_t index) {
    return Utf8(text.substr(0, std::min(index, text.size()))).size();
}

}  // namespace

NativeFont* FontTable::MakeNative(const FontDef& def) {
    return MakeDescription(def);
}

void FontTable::FreeNative(NativeFont* font) {
    FreeDescription(font);
}

namespace {

// The text calls here all get their layout from this function, so a measured width matches the
// drawn one when font, style and width agree. The caller owns the result and releases it with
// g_object_unref.
PangoLayout* MakeLayout(const FontTable& fonts, const NativeFont* font, bool underline,
                        std::u16string_view text, uint32_t style, int width) {
    (void)fonts;
    PangoLayout* layout = pango_layout_new(SharedContext());
    pango_layout_set_font_description(layout, font->desc);
    std::string utf8 = Utf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    if (underline) {
        // A new attribute spans the whole text. The list takes the attribute over, and the layout
        // holds its own reference to the list, hence the unref.
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    // Wrapping needs a width; without one, word-break text is laid out as a single line. pango
    // aligns lines within the set width, so alignment is given here, while Draw places single
    // lines itself.
    if ((style & kWordBreak) != 0 && width > 0) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout, (style & kAlignCenter) != 0  ? PANGO_ALIGN_CENTER
                                           : (style & kAlignRight) != 0 ? PANGO_ALIGN_RIGHT
                                                                        : PANGO_ALIGN_LEFT);
    } else {
        // Newlines in the text become glyphs on the one line instead of starting a new paragraph.
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        if ((style & kEndEllipsis) != 0 && width > 0) {
            pango_layout_set_width(layout, width * PANGO_SCALE);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        }
    }
    return layout;
}

}  // namespace

Size TextPainter::Measure(const FontTable& fonts, int font, std::u16string_view text, uint32_t style,
                          int wrapWidth) {
    // A font the table does not have is measured in the fallback face, without underline.
    const auto* slot = fonts.Find(font);
    PangoLayout* layout = MakeLayout(fonts, slot ? slot->desc : fonts.m_fallbackDesc,
                                     slot ? slot->def.underline : false, text, style, wrapWidth);
    int w = 0;
    int h = 0;
    // This is the logical size, not the ink: it counts the font's full line height and any
    // trailing spaces.
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return {w, h};
}

void TextPainter::SetLanguage(const std::string& language) {
    g_language = language;
    // If no context exists yet nothing needs doing, as SharedContext reads g_language when it
    // makes one.
    if (PangoContext* context = ContextSlot()) {
        pango_context_set_language(context, pango_language_from_string(language.c_str()));
        pango_context_changed(context);
    }
}

std::string TextPainter::Language() {
    return g_language;
}

// Gives the family pango picked for the first run of the text, which differs from the font's own
// face when that is not installed or lacks the glyphs. Empty text has no run and gives an empty
// string.
std::string TextPainter::FaceOf(const FontTable& fonts, int font, std::u16string_view text) {
    const auto* slot = fonts.Find(font);
    PangoLayout* layout =
        MakeLayout(fonts, slot ? slot->desc : fonts.m_fallbackDesc, false, text, kSingleLine, 0);
    std::string family;
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    if (PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter)) {
        PangoFontDescription* used = pango_font_describe(run->item->analysis.font);
        // The name belongs to `used`, so it is copied before that is freed.
        family = pango_font_description_get_family(used);
        pango_font_description_free(used);
    }
    pango_layout_iter_free(iter);
    g_object_unref(layout);
    return family;
}

int TextPainter::LineHeight(const FontTable& fonts, int font) {
    // The sample has a descender and a Han character, so the height takes in both scripts even
    // when they come from different faces.
    return Measure(fonts, font, u"Ag国").cy;
}

namespace {
std::function<void(const DrawnText&)> g_drawObserver;
}  // namespace

void TextPainter::SetDrawObserverForTesting(std::function<void(const DrawnText&)> observer) {
    g_drawObserver = std::move(observer);
}

void TextPainter::Draw(Canvas& canvas, const FontTable& fonts, int font, std::u16string_view text,
                       const Rect& rect, Color color, uint32_t style) {
    cairo_t* cr = CairoCanvas::ContextOf(canvas);
    if (text.empty() || rect.Width() <= 0) {
        return;
    }
    const auto* slot = fonts.Find(font);
    bool wrap = (style & kWordBreak) != 0;
    PangoLayout* layout = MakeLayout(fonts, slot ? slot->desc : fonts.m_fallbackDesc,
                                     slot ? slot->def.underline : false, text, style, rect.Width());
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    // Reported before the line is shortened, so the observer sees a width beyond the rectangle
    // when the text does not fit. Wrapped text reports 0.
    if (g_drawObserver) {
        g_drawObserver({std::u16string(text), rect, wrap ? 0 : logical.width});
    }
    if (!wrap && logical.width > rect.Width()) {
        // A line too long for its control ends in an ellipsis rather than a cut glyph.
        pango_layout_set_width(layout, rect.Width() * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        // The alignment below needs the width of the shortened line, so the extents are read
        // again.
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
    }
    int x = rect.left;
    if (!wrap) {
        if ((style & kAlignCenter) != 0) {
            x = rect.left + (rect.Width() - logical.width) / 2;
        } else if ((style & kAlignRight) != 0) {
            x = rect.right - logical.width;
        }
        // The logical box need not start at the layout's origin; taking its offset off puts the
        // box itself at x.
        x -= logical.x;
    }
    int y = rect.top;
    // A text taller than the rectangle gives a negative shift: 20 high in 16 starts 2 above the
    // top when centred.
    if ((style & kVAlignCenter) != 0) {
        y = rect.top + (rect.Height() - logical.height) / 2;
    } else if ((style & kVAlignBottom) != 0) {
        y = rect.bottom - logical.height;
    }
    // Not clipped to the rectangle: a text a little taller than its control
    // shows whole; containers still clip their children.
    cairo_save(cr);
    SetColor(cr, color);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

int TextPainter::XOfIndex(const FontTable& fonts, int font, std::u16string_view text, size_t index) {
    const auto* slot = fonts.Find(font);
    PangoLayout* layout =
        MakeLayout(fonts, slot ? slot->desc : fonts.m_fallbackDesc, false, text, kSingleLine, 0);
    PangoRectangle pos;
    // An index at the end of the text gives the x behind the last character, where a caret goes.
    pango_layout_index_to_pos(layout, static_cast<int>(Utf8Offset(text, index)), &pos);
    g_object_unref(layout);
    return PANGO_PIXELS(pos.x);
}

size_t TextPainter::IndexAtX(const FontTable& fonts, int font, std::u16string_view text, int x) {
    const auto* slot = fonts.Find(font);
    PangoLayout* layout =
        MakeLayout(fonts, slot ? slot->desc : fonts.m_fallbackDesc, false, text, kSingleLine, 0);
    int byteIndex = 0;
    int trailing = 0;
    // byteIndex is the start of the character hit, and trailing says how many characters to step
    // over when x falls in its far half, so the result is the nearest gap. In "a国", a hit on the
    // right half of 国 gives byte 1 and trailing 1, which leads to byte 4 and index 2.
    pango_layout_xy_to_index(layout, x * PANGO_SCALE, 0, &byteIndex, &trailing);
    std::string utf8 = Utf8(text);
    const char* p = utf8.c_str() + byteIndex;
    for (int i = 0; i < trailing && *p != '\0'; ++i) {
        p = g_utf8_next_char(p);
    }
    g_object_unref(layout);
    // The reverse of Utf8Offset: the bytes before the gap are turned back into UTF-16 units and
    // counted. A character outside the basic plane counts as two.
    return Utf16(std::string_view(utf8.c_str(), static_cast<size_t>(p - utf8.c_str()))).size();
}

void TextPainter::Shutdown() {
    // The order matters: the context holds the font map, and its fonts hold cairo and fontconfig
    // data, so these are let go before the two libraries drop their static data.
    if (ContextSlot() != nullptr) {
        g_object_unref(ContextSlot());
        ContextSlot() = nullptr;
    }
    // Nothing may draw text afterwards; used at exit so leak checkers see a clean heap.
    pango_cairo_font_map_set_default(nullptr);
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace toolkit
