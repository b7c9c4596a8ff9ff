#pragma once
// Geometry, colours and the attribute-text parsers shared by the layouts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    int cx = 0;
    int cy = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    Rect Deflate(const Rect& by) const {
        return {left + by.left, top + by.top, right - by.right, bottom - by.bottom};
    }
    Rect Intersect(const Rect& other) const;
    bool operator==(const Rect&) const = default;
};

// The largest width or height of anything drawn: cairo's image surface limit.
inline constexpr int kMaxExtent = 32767;
// A size clamped into 0..kMaxExtent; computed wide so that no difference overflows.
int ClampExtent(int64_t extent);

// ARGB, as the layouts write colours.
using Color = uint32_t;

std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view text);

// "l,t,r,b" (missing trailing numbers are 0); nullopt when it is not a list of integers.
std::optional<Rect> ParseRect(std::u16string_view text);
// "cx,cy".
std::optional<Size> ParseSize(std::u16string_view text);
// "#AARRGGBB", "#RRGGBB" (opaque), "0xAARRGGBB".
std::optional<Color> ParseColor(std::u16string_view text);
std::optional<int> ParseInt(std::u16string_view text);
// "true"/"false" (also "1"/"0").
std::optional<bool> ParseBool(std::u16string_view text);

// An image attribute: a bare file name, or key='value' pairs with at least "file".
struct ImageSpec {
    std::u16string file;
    std::optional<Rect> source;  // part of the picture; the whole picture when absent
    std::optional<Rect> dest;    // where it goes inside the control; the whole control when absent
    Rect corner;                 // nine-grid borders kept unstretched
    uint8_t fade = 255;          // overall opacity
    bool hole = false;           // nine-grid without its middle
    bool Empty() const { return file.empty(); }
};
// nullopt for a malformed attribute text (unknown key, unbalanced quote, bad rectangle).
std::optional<ImageSpec> ParseImageSpec(std::u16string_view text);

}  // namespace toolkit
