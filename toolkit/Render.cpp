/*
 * Holds the painting code that does not depend on a renderer: pixel conversion, the cache of
 * scaled copies inside a picture, the picture cache, nine-grid drawing and the font table.
 * Pictures come from ImageCache::Get, which decodes a file on first request, and DrawImage then
 * splits one into cells for the canvas. Native surfaces and fonts are raw pointers released here
 * by their owners, Image and FontTable, through the renderer's functions.
 */
#include "toolkit/Render.h"

#include <algorithm>

#include "toolkit/Resource.h"

namespace toolkit {

// Divides each channel by alpha, rounding to nearest by adding a / 2: 0x80400000 has alpha 128 and
// red 64, so red becomes (64 * 255 + 64) / 128 = 128. The clamp keeps a channel larger than its
// alpha from spilling into its neighbour.
Color Unpremultiply(uint32_t v) {
    uint32_t a = v >> 24;
    if (a == 0) {
        return 0;
    }
    auto straight = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (straight((v >> 16) & 0xff) << 16) | (straight((v >> 8) & 0xff) << 8) |
           straight(v & 0xff);
}

Image::~Image() {
    for (const ScaledCopy& copy : m_scaled) {
        DestroyNative(copy.surface);
    }
    DestroyNative(m_surface);
}

namespace {

// Enough for the stretched cells of a nine-grid (five) at two sizes, as during a resize.
constexpr size_t kScaledCopiesPerImage = 10;

}  // namespace

// The picture keeps ownership of the result, and a later call may evict and destroy it, so use the
// pointer at once rather than storing it. A failed scaling is not kept and is tried again next
// time.
NativeImage* Image::Scaled(const Rect& source, Size size) const {
    for (auto it = m_scaled.begin(); it != m_scaled.end(); ++it) {
        if (it->source == source && it->size == size) {
            // The most recently used last: a bar whose length changes every frame churns
            // only its own copies, never the ones drawn at one size every frame.
            std::rotate(it, it + 1, m_scaled.end());
            return m_scaled.back().surface;
        }
    }
    NativeImage* made = ScaleNative(*m_surface, source, size);
    if (made == nullptr) {
        return nullptr;
    }
    ++m_scalings;
    // Hits move to the back, so the front is the copy unused for longest.
    if (m_scaled.size() == kScaledCopiesPerImage) {
        DestroyNative(m_scaled.front().surface);
        m_scaled.erase(m_scaled.begin());
    }
    m_scaled.push_back({source, size, made});
    return m_scaled.back().surface;
}

std::shared_ptr<const Image> ImageCache::Get(std::u16string_view file) {
    if (file.empty()) {
        return nullptr;
    }
    uint64_t generation = resources::Generation();
    // A new generation drops every entry, remembered misses included; pictures still held by
    // callers live on through their shared pointers.
    if (generation != m_generation) {
        m_entries.clear();
        m_generation = generation;
    }
    for (const auto& e : m_entries) {
        if (e.file == file) {
            return e.image;
        }
    }
    std::string bytes;
    std::shared_ptr<const Image> image;
    if (resources::ReadFile(file, bytes)) {
        image = Image::FromPng(bytes);
    }
    m_entries.push_back({std::u16string(file), image});
    return image;
}

void DrawImage(Canvas& cr, const Rect& rc, const ImageSpec& spec, const Image& image) {
    Rect full{0, 0, image.Width(), image.Height()};
    Rect s = spec.source ? spec.source->Intersect(full) : full;
    if (s.IsEmpty()) {
        return;
    }
    Rect d = spec.dest ? spec.dest->Offset(rc.left, rc.top) : rc;
    if (d.IsEmpty()) {
        return;
    }
    double alpha = spec.fade / 255.0;
    cr.PushClip(rc);
    const Rect& c = spec.corner;
    if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
        cr.DrawImageCell(image, s, d, alpha);
    } else {
        // Nine-grid: corners keep their size, edges stretch along, the middle both ways.
        int sx[4] = {s.left, s.left + c.left, s.right - c.right, s.right};
        int sy[4] = {s.top, s.top + c.top, s.bottom - c.bottom, s.bottom};
        int dx[4] = {d.left, d.left + c.left, d.right - c.right, d.right};
        int dy[4] = {d.top, d.top + c.top, d.bottom - c.bottom, d.bottom};
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                if (spec.hole && row == 1 && col == 1) {
                    continue;
                }
                cr.DrawImageCell(image, {sx[col], sy[row], sx[col + 1], sy[row + 1]},
                                 {dx[col], dy[row], dx[col + 1], dy[row + 1]}, alpha);
            }
        }
    }
    cr.PopClip();
}

FontTable::FontTable() {
    m_fallbackDesc = MakeNative(m_fallback);
}

FontTable::~FontTable() {
    for (auto& s : m_slots) {
        FreeNative(s.desc);
    }
    FreeNative(m_fallbackDesc);
}

// Redefining an index frees its old native font first. Passing isDefault as false leaves an
// earlier default in place.
void FontTable::Set(int index, const FontDef& def, bool isDefault) {
    for (auto& s : m_slots) {
        if (s.index == index) {
            FreeNative(s.desc);
            s.def = def;
            s.desc = MakeNative(def);
            if (isDefault) {
                m_defaultIndex = index;
            }
            return;
        }
    }
    m_slots.push_back({index, def, MakeNative(def)});
    if (isDefault) {
        m_defaultIndex = index;
    }
}

// Tries the exact index, then the default, then the first slot; null only when the table is empty.
// Adding a font may move the slots, so don't keep the pointer across Set.
const FontTable::Slot* FontTable::Find(int index) const {
    for (const auto& s : m_slots) {
        if (s.index == index) {
            return &s;
        }
    }
    for (const auto& s : m_slots) {
        if (s.index == m_defaultIndex) {
            return &s;
        }
    }
    return m_slots.empty() ? nullptr : &m_slots.front();
}

const FontDef& FontTable::Get(int index) const {
    const Slot* s = Find(index);
    return s != nullptr ? s->def : m_fallback;
}

}  // namespace toolkit
