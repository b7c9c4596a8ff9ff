#pragma once
// The GDI renderer's canvas and pictures: 32-bit premultiplied DIB sections (the
// layout of cairo's ARGB32), drawn by our own loops where GDI has no alpha, and by
// GDI for text through a coverage mask. For the Win32 host, the frame and the
// renderer's tests.

#include <cstdint>
#include <vector>

#include "toolkit/Canvas.h"

struct HBITMAP__;

namespace toolkit {

// A picture of this renderer: a top-down DIB section of premultiplied ARGB words.
struct NativeImage {
    HBITMAP__* bitmap = nullptr;
    uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;
};

// Null when the system has no memory for it; the pixels start transparent.
NativeImage* CreateNativeImage(int width, int height);
void DestroyNativeImage(NativeImage* image);

// Draws in the layout's units, `scale` device pixels each (the screen's DPI over 96):
// shapes, pictures and text are drawn at the device's size, not stretched after.
class GdiCanvas : public Canvas {
public:
    explicit GdiCanvas(NativeImage& target, double scale = 1.0);
    NativeImage& Target() const { return m_target; }
    // A build has one renderer, so every canvas it is handed is one of its own.
    static GdiCanvas& Of(Canvas& canvas) { return static_cast<GdiCanvas&>(canvas); }
    // The clip in the target's pixels, the origin in the layout's units, and the scale.
    const Rect& DeviceClip() const { return m_clip; }
    Point Origin() const { return m_origin; }
    double Scale() const { return m_scale; }
    // A rectangle of the layout (relative to the origin) in the target's pixels.
    Rect ToDevice(const Rect& r) const;

    void PushClip(const Rect& r) override;
    void PopClip() override;
    void Translate(Point by) override;
    void FillRect(const Rect& r, Color c) override;
    void FillRoundRect(const Rect& r, Size round, Color c) override;
    void StrokeRect(const Rect& r, int width, Size round, Color c) override;
    void DrawImageCell(const Image& image, const Rect& source, const Rect& dest, double alpha) override;

    // Blends `color` where `coverage` (one byte a pixel, `stride` bytes a row, whose
    // first pixel lands on the device point `at`) says, inside the clip.
    void BlendMask(const uint8_t* coverage, int stride, Rect device, Color color);

private:
    struct State {
        Rect clip;
        Point origin;
    };
    NativeImage& m_target;
    double m_scale;
    Rect m_clip;
    Point m_origin;
    std::vector<State> m_saved;
};

}  // namespace toolkit
