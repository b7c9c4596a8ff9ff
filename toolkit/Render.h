#pragma once
// Painting helpers: decoded images, the font table, text drawing and measuring.
// The renderer (toolkit/cairo, ...) implements pictures, fonts and text; the
// image cache and the primitives on a Canvas are shared. Everything here runs
// on the user-interface thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Canvas.h"
#include "toolkit/Types.h"

namespace toolkit {

// The renderer's own picture and font (a cairo surface, a pango description), which
// only the renderer looks into.
struct NativeImage;
struct NativeFont;

// A decoded picture (premultiplied ARGB).
// The straight ARGB of a premultiplied pixel.
Color Unpremultiply(uint32_t premultiplied);

class Image {
public:
    explicit Image(NativeImage* surface);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Null when the bytes are not a PNG picture.
    static std::shared_ptr<const Image> FromPng(std::string_view bytes);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Straight ARGB of one pixel; 0 outside the picture.
    Color Pixel(int x, int y) const;
    NativeImage* Surface() const { return m_surface; }
    // The part `source` of the picture scaled to `size` (owned by the picture): made once
    // and kept, so a window repainted at one size scales its pictures only once.
    NativeImage* Scaled(const Rect& source, Size size) const;
    size_t ScaledCountForTesting() const { return m_scaled.size(); }
    // How many scalings were made: kept copies that were used again are not counted.
    size_t ScalingsForTesting() const { return m_scalings; }

private:
    // The renderer's side: a scaled copy of a part (null when it cannot be made), and
    // the release of a picture.
    static NativeImage* ScaleNative(const NativeImage& image, const Rect& source, Size size);
    static void DestroyNative(NativeImage* image);
    struct ScaledCopy {
        Rect source;
        Size size;
        NativeImage* surface;
    };
    NativeImage* m_surface;
    int m_width;
    int m_height;
    mutable std::vector<ScaledCopy> m_scaled;  // the most recently used last
    mutable size_t m_scalings = 0;
};

// Pictures of the resource archive by file name. A missing picture is cached as
// missing too, so a layout naming it draws nothing and costs one look-up.
class ImageCache {
public:
    std::shared_ptr<const Image> Get(std::u16string_view file);
    void Clear() { m_entries.clear(); }

private:
    struct Entry {
        std::u16string file;
        std::shared_ptr<const Image> image;
    };
    std::vector<Entry> m_entries;
    uint64_t m_generation = 0;
};

struct FontDef {
    std::u16string face;
    int size = 12;  // pixels per em, as the layouts' sizes are meant
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

// The fonts of one window by index; an unknown index means the default font.
class FontTable {
public:
    FontTable();
    ~FontTable();
    FontTable(const FontTable&) = delete;
    FontTable& operator=(const FontTable&) = delete;

    void Set(int index, const FontDef& def, bool isDefault);
    const FontDef& Get(int index) const;
    int DefaultIndex() const { return m_defaultIndex; }

private:
    friend class TextPainter;
    struct Slot {
        int index;
        FontDef def;
        NativeFont* desc;
    };
    const Slot* Find(int index) const;
    // The renderer's own font for a definition, and its release.
    static NativeFont* MakeNative(const FontDef& def);
    static void FreeNative(NativeFont* font);
    std::vector<Slot> m_slots;
    int m_defaultIndex = -1;
    FontDef m_fallback;
    NativeFont* m_fallbackDesc = nullptr;
};

enum TextStyle : uint32_t {
    kAlignLeft = 0,
    kAlignCenter = 1u << 0,
    kAlignRight = 1u << 1,
    kVAlignTop = 0,
    kVAlignCenter = 1u << 2,
    kVAlignBottom = 1u << 3,
    kSingleLine = 1u << 4,
    kWordBreak = 1u << 5,
    kEndEllipsis = 1u << 6,
};

// One text as it was drawn: the rectangle it was given and its one-line width
// (0 for wrapped text, which breaks inside its rectangle).
struct DrawnText {
    std::u16string text;
    Rect rect;
    int width = 0;
};

// Lays out and draws text (the renderer's: one shared pango context), so that
// measuring and drawing agree to the pixel.
class TextPainter {
public:
    static Size Measure(const FontTable& fonts, int font, std::u16string_view text,
                        uint32_t style = kSingleLine, int wrapWidth = 0);
    // Draws on a canvas of the same renderer.
    static void Draw(Canvas& cr, const FontTable& fonts, int font, std::u16string_view text, const Rect& rect,
                     Color color, uint32_t style);
    // Caret geometry and hit testing for single-line text drawn left-aligned and
    // vertically centred at rect (indices are UTF-16 positions).
    static int XOfIndex(const FontTable& fonts, int font, std::u16string_view text, size_t index);
    static size_t IndexAtX(const FontTable& fonts, int font, std::u16string_view text, int x);
    static int LineHeight(const FontTable& fonts, int font);
    // The language text is shaped for (a BCP 47 tag, "zh-cn" until set). Traditional
    // Chinese ("zh-tw", "zh-hk") also puts the traditional CJK face first. Set it
    // before the windows whose text it concerns are made: a font table takes the
    // face order when its fonts are defined.
    static void SetLanguage(const std::string& language);
    static std::string Language();
    // The family of the face that draws the first character of `text` in `font`.
    static std::string FaceOf(const FontTable& fonts, int font, std::u16string_view text);
    // Sees every text drawn from now on (null stops it).
    static void SetDrawObserverForTesting(std::function<void(const DrawnText&)> observer);
    // Frees the renderer's process-wide caches, such as pango's and fontconfig's (for leak
    // checkers at exit).
    static void Shutdown();
};

// Primitive painting.
inline void FillRect(Canvas& cr, const Rect& r, Color c) {
    cr.FillRect(r, c);
}
inline void FillRoundRect(Canvas& cr, const Rect& r, Size round, Color c) {
    cr.FillRoundRect(r, round, c);
}
inline void StrokeRect(Canvas& cr, const Rect& r, int width, Size round, Color c) {
    cr.StrokeRect(r, width, round, c);
}
// Draws the picture as `spec` says, relative to the control rectangle `rc`; clipped to `rc`.
void DrawImage(Canvas& cr, const Rect& rc, const ImageSpec& spec, const Image& image);

}  // namespace toolkit
