// Fonts and text with GDI. Text is drawn white on black into a coverage mask (GDI
// writes no alpha), which is then blended in the text's colour onto the canvas,
// so text on transparent and half-transparent pixels keeps its alpha.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/Render.h"
#include "toolkit/win32/GdiCanvas.h"
#include "toolkit/win32/Wic.h"

namespace toolkit {

struct NativeFont {
    HFONT font;
    std::wstring face;
    LOGFONTW logfont;
    // The same face at the size a scaled canvas draws it (made at the first such draw).
    HFONT scaled = nullptr;
    double scaledFor = 0;
};

namespace {

// User-interface thread only, like every text call.
std::string g_language = "zh-cn";
std::function<void(const DrawnText&)> g_drawObserver;

bool IsTraditionalChinese(const std::string& language) {
    return language == "zh-tw" || language == "zh-hk" || language.starts_with("zh-hant");
}

const wchar_t* W(std::u16string_view text) {
    return reinterpret_cast<const wchar_t*>(text.data());
}

// The device context that measures (a memory DC of the screen's kind).
HDC MeasureDc() {
    static HDC dc = nullptr;
    if (dc == nullptr) {
        dc = ::CreateCompatibleDC(nullptr);
    }
    return dc;
}

struct FaceSearch {
    std::wstring preferred;  // the start of the name of the face wanted most
    std::wstring best;
    std::wstring any;
};

int CALLBACK CollectFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param) {
    auto* search = reinterpret_cast<FaceSearch*>(param);
    std::wstring name = font->lfFaceName;
    if (name.empty() || name[0] == L'@') {  // the vertical forms
        return 1;
    }
    if (search->best.empty() && name.starts_with(search->preferred)) {
        search->best = name;
    }
    if (search->any.empty()) {
        search->any = name;
    }
    return 1;
}

bool Installed(const std::wstring& face) {
    if (face.empty() || face.size() >= LF_FACESIZE) {
        return false;
    }
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    face.copy(query.lfFaceName, LF_FACESIZE - 1);
    bool found = false;
    ::EnumFontFamiliesExW(
        MeasureDc(), &query,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM p) -> int {
            *reinterpret_cast<bool*>(p) = true;
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

// The layouts name Windows faces; where one is not installed, the CJK face of the
// language's character set takes over for Latin and Han alike (a Latin face would
// show boxes for Chinese), so mixed text stays one face.
std::wstring ResolveFace(const std::u16string& named) {
    struct Known {
        std::wstring named;
        std::string language;
        std::wstring face;
    };
    static std::vector<Known> known;
    std::wstring wanted(named.begin(), named.end());
    for (const Known& k : known) {
        if (k.named == wanted && k.language == g_language) {
            return k.face;
        }
    }
    std::wstring face;
    if (Installed(wanted)) {
        face = wanted;
    } else {
        bool traditional = IsTraditionalChinese(g_language);
        FaceSearch search{traditional ? L"Noto Sans CJK TC" : L"Noto Sans CJK SC", {}, {}};
        LOGFONTW query{};
        query.lfCharSet = traditional ? CHINESEBIG5_CHARSET : GB2312_CHARSET;
        ::EnumFontFamiliesExW(MeasureDc(), &query, CollectFace, reinterpret_cast<LPARAM>(&search), 0);
        face = !search.best.empty() ? search.best : !search.any.empty() ? search.any : wanted;
    }
    known.push_back({wanted, g_language, face});
    return face;
}

NativeFont* MakeFont(const FontDef& def) {
    std::wstring face = ResolveFace(def.face);
    LOGFONTW lf{};
    lf.lfHeight = -std::max(1, def.size);  // pixels per em
    lf.lfWeight = def.bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = def.italic ? TRUE : FALSE;
    lf.lfUnderline = def.underline ? TRUE : FALSE;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    lf.lfQuality = ANTIALIASED_QUALITY;  // grey, never ClearType's coloured fringes on alpha
    face.copy(lf.lfFaceName, LF_FACESIZE - 1);
    return new NativeFont{::CreateFontIndirectW(&lf), face, lf};
}

void FreeFont(NativeFont* font) {
    ::DeleteObject(font->font);
    if (font->scaled != nullptr) {
        ::DeleteObject(font->scaled);
    }
    delete font;
}

// The font at `scale` times its size: text on a scaled canvas is drawn at the
// device's size, so it stays as sharp as at 96 DPI.
HFONT FontAt(const NativeFont* font, double scale) {
    if (scale == 1.0) {
        return font->font;
    }
    auto* mutableFont = const_cast<NativeFont*>(font);
    if (mutableFont->scaled == nullptr || mutableFont->scaledFor != scale) {
        if (mutableFont->scaled != nullptr) {
            ::DeleteObject(mutableFont->scaled);
        }
        LOGFONTW lf = font->logfont;
        lf.lfHeight = static_cast<LONG>(std::lround(lf.lfHeight * scale));
        mutableFont->scaled = ::CreateFontIndirectW(&lf);
        mutableFont->scaledFor = scale;
    }
    return mutableFont->scaled;
}

// Selects the font into the measuring DC for one scope.
class Selected {
public:
    Selected(HDC dc, const NativeFont* font) : Selected(dc, font->font) {}
    Selected(HDC dc, HFONT font) : m_dc(dc), m_old(::SelectObject(dc, font)) {}
    ~Selected() { ::SelectObject(m_dc, m_old); }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

int LineHeightOf(HDC dc) {
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    return tm.tmHeight;
}

int LineWidth(HDC dc, std::u16string_view text) {
    SIZE size{};
    if (!text.empty()) {
        ::GetTextExtentPoint32W(dc, W(text), static_cast<int>(text.size()), &size);
    }
    return size.cx;
}

// Where each character of a single line ends, from its start.
std::vector<int> Extents(HDC dc, std::u16string_view text) {
    std::vector<int> ends(text.size(), 0);
    if (!text.empty()) {
        SIZE size{};
        INT fit = 0;
        ::GetTextExtentExPointW(dc, W(text), static_cast<int>(text.size()), 0, &fit, ends.data(), &size);
    }
    return ends;
}

UINT Format(uint32_t style) {
    UINT format = DT_NOPREFIX | DT_NOCLIP;
    if ((style & kWordBreak) != 0) {
        format |= DT_WORDBREAK;
        format |= (style & kAlignCenter) != 0 ? DT_CENTER : (style & kAlignRight) != 0 ? DT_RIGHT : DT_LEFT;
    } else {
        format |= DT_SINGLELINE;
    }
    return format;
}

}  // namespace

NativeFont* FontTable::MakeNative(const FontDef& def) {
    return MakeFont(def);
}

void FontTable::FreeNative(NativeFont* font) {
    FreeFont(font);
}

namespace {

template <typename SlotT>
const NativeFont* NativeOf(const FontTable&, const SlotT* slot, const NativeFont* fallback) {
    return slot != nullptr ? slot->desc : fallback;
}

}  // namespace

Size TextPainter::Measure(const FontTable& fonts, int font, std::u16string_view text, uint32_t style,
                          int wrapWidth) {
    const auto* slot = fonts.Find(font);
    HDC dc = MeasureDc();
    Selected selected(dc, NativeOf(fonts, slot, fonts.m_fallbackDesc));
    int lineHeight = LineHeightOf(dc);
    if ((style & kWordBreak) != 0 && wrapWidth > 0 && !text.empty()) {
        RECT r{0, 0, wrapWidth, 0};
        ::DrawTextW(dc, W(text), static_cast<int>(text.size()), &r, Format(style) | DT_CALCRECT);
        return {std::min<int>(r.right, wrapWidth), std::max<int>(r.bottom, lineHeight)};
    }
    int width = LineWidth(dc, text);
    if ((style & kEndEllipsis) != 0 && wrapWidth > 0) {
        width = std::min(width, wrapWidth);
    }
    return {width, lineHeight};
}

void TextPainter::SetLanguage(const std::string& language) {
    g_language = language;
}

std::string TextPainter::Language() {
    return g_language;
}

std::string TextPainter::FaceOf(const FontTable& fonts, int font, std::u16string_view text) {
    (void)text;
    const auto* slot = fonts.Find(font);
    const std::wstring& face = NativeOf(fonts, slot, fonts.m_fallbackDesc)->face;
    return Utf8(std::u16string(face.begin(), face.end()));
}

int TextPainter::LineHeight(const FontTable& fonts, int font) {
    return Measure(fonts, font, u"Ag国").cy;
}

void TextPainter::SetDrawObserverForTesting(std::function<void(const DrawnText&)> observer) {
    g_drawObserver = std::move(observer);
}

namespace {

// The scratch picture text is drawn into before it is blended; grown, never shrunk.
struct Mask {
    HDC dc = nullptr;
    NativeImage* image = nullptr;
    HGDIOBJ old = nullptr;
    std::vector<uint8_t> coverage;

    bool Fit(int width, int height) {
        if (image != nullptr && image->width >= width && image->height >= height) {
            return true;
        }
        if (dc == nullptr) {
            dc = ::CreateCompatibleDC(nullptr);
            if (dc == nullptr) {
                return false;
            }
            ::SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, RGB(255, 255, 255));
        }
        NativeImage* grown = CreateNativeImage(std::max(width, image ? image->width : 0),
                                               std::max(height, image ? image->height : 0));
        if (grown == nullptr) {
            return false;
        }
        HGDIOBJ previous = ::SelectObject(dc, grown->bitmap);
        if (old == nullptr) {
            old = previous;
        }
        DestroyNativeImage(image);
        image = grown;
        return true;
    }
    void Free() {
        if (dc != nullptr) {
            if (old != nullptr) {
                ::SelectObject(dc, old);
            }
            ::DeleteDC(dc);
        }
        DestroyNativeImage(image);
        *this = {};
    }
};

Mask& TheMask() {
    static Mask mask;
    return mask;
}

}  // namespace

void TextPainter::Draw(Canvas& canvas, const FontTable& fonts, int font, std::u16string_view text,
                       const Rect& rect, Color color, uint32_t style) {
    GdiCanvas& gdi = GdiCanvas::Of(canvas);
    if (text.empty() || rect.Width() <= 0) {
        return;
    }
    const auto* slot = fonts.Find(font);
    const NativeFont* native = NativeOf(fonts, slot, fonts.m_fallbackDesc);
    bool wrap = (style & kWordBreak) != 0;
    // Laid out in the device's pixels, with the font at the device's size.
    const double scale = gdi.Scale();
    const HFONT drawFont = FontAt(native, scale);
    const Rect device = gdi.ToDevice(rect);
    HDC measure = MeasureDc();
    Selected selected(measure, drawFont);
    int lineHeight = LineHeightOf(measure);
    int width = 0;
    int height = lineHeight;
    if (wrap) {
        RECT r{0, 0, device.Width(), 0};
        ::DrawTextW(measure, W(text), static_cast<int>(text.size()), &r, Format(style) | DT_CALCRECT);
        height = std::max<int>(r.bottom, lineHeight);
        width = device.Width();
    } else {
        width = LineWidth(measure, text);
    }
    if (g_drawObserver) {
        g_drawObserver({std::u16string(text), rect, wrap ? 0 : static_cast<int>(std::lround(width / scale))});
    }
    UINT format = Format(style);
    // Whether a line fits is the layout's question, answered at its own size: hinted
    // glyphs at a larger size need not be exactly that much wider.
    bool fits = width <= device.Width();
    if (!wrap && !fits && scale != 1.0) {
        Selected logical(measure, native->font);
        fits = LineWidth(measure, text) <= rect.Width();
    }
    if (!wrap && !fits) {
        // A line too long for its control ends in an ellipsis rather than a cut glyph.
        format |= DT_END_ELLIPSIS;
        width = device.Width();
    }
    int x = device.left;
    if (!wrap) {
        if ((style & kAlignCenter) != 0) {
            x = device.left + (device.Width() - width) / 2;
        } else if ((style & kAlignRight) != 0) {
            x = device.right - width;
        }
    }
    int y = device.top;
    if ((style & kVAlignCenter) != 0) {
        y = device.top + (device.Height() - height) / 2;
    } else if ((style & kVAlignBottom) != 0) {
        y = device.bottom - height;
    }
    // Not clipped to the rectangle: a text a little taller than its control shows
    // whole; containers still clip their children. The margin keeps italic overhangs.
    const int margin = std::max(2, lineHeight / 4);
    Rect box{x - margin, y, x + width + margin, y + height};
    Rect visible = box.Intersect(gdi.DeviceClip());
    if (visible.IsEmpty()) {
        return;
    }
    Mask& mask = TheMask();
    if (!mask.Fit(box.Width(), box.Height())) {
        return;
    }
    std::fill(mask.image->bits,
              mask.image->bits + static_cast<size_t>(mask.image->width) * mask.image->height, 0u);
    HGDIOBJ oldFont = ::SelectObject(mask.dc, drawFont);
    RECT inMask{margin, 0, margin + width, height};
    ::DrawTextW(mask.dc, W(text), static_cast<int>(text.size()), &inMask, format);
    ::GdiFlush();
    ::SelectObject(mask.dc, oldFont);
    // Grey anti-aliasing writes the same level into each channel; the largest one
    // is the coverage.
    const int stride = box.Width();
    mask.coverage.assign(static_cast<size_t>(stride) * box.Height(), 0);
    for (int row = 0; row < box.Height(); ++row) {
        const uint32_t* src = mask.image->bits + static_cast<ptrdiff_t>(row) * mask.image->width;
        uint8_t* dst = mask.coverage.data() + static_cast<ptrdiff_t>(row) * stride;
        for (int col = 0; col < stride; ++col) {
            uint32_t v = src[col];
            dst[col] = static_cast<uint8_t>(std::max({(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff}));
        }
    }
    gdi.BlendMask(mask.coverage.data(), stride, box, color);
}

int TextPainter::XOfIndex(const FontTable& fonts, int font, std::u16string_view text, size_t index) {
    const auto* slot = fonts.Find(font);
    HDC dc = MeasureDc();
    Selected selected(dc, NativeOf(fonts, slot, fonts.m_fallbackDesc));
    index = std::min(index, text.size());
    if (index == 0) {
        return 0;
    }
    return Extents(dc, text)[index - 1];
}

size_t TextPainter::IndexAtX(const FontTable& fonts, int font, std::u16string_view text, int x) {
    const auto* slot = fonts.Find(font);
    HDC dc = MeasureDc();
    Selected selected(dc, NativeOf(fonts, slot, fonts.m_fallbackDesc));
    std::vector<int> ends = Extents(dc, text);
    // The boundary nearest to x: a character's right half puts the caret after it.
    size_t index = 0;
    int start = 0;
    while (index < text.size()) {
        size_t next = index + 1;
        // A surrogate pair is one character.
        if (next < text.size() && text[index] >= 0xD800 && text[index] < 0xDC00) {
            ++next;
        }
        int end = ends[next - 1];
        if (x < (start + end) / 2 + ((start + end) % 2)) {
            break;
        }
        index = next;
        start = end;
    }
    return index;
}

void TextPainter::Shutdown() {
    TheMask().Free();
    wic::Shutdown();
}

}  // namespace toolkit
