#include "toolkit/Render.h"

#include "toolkit/Resource.h"

namespace toolkit {

std::shared_ptr<const Image> ImageCache::Get(std::u16string_view file) {
    if (file.empty()) {
        return nullptr;
    }
    uint64_t generation = resources::Generation();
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

}  // namespace toolkit
