#pragma once
// The cairo renderer's canvas and pictures, for the back ends that paint with
// cairo (the X11 host, the off-screen frame) and for tests of this renderer.

#include "toolkit/Canvas.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace toolkit {

// A picture of this renderer: an image surface it owns.
struct NativeImage {
    cairo_surface_t* surface;
};

// Draws on a cairo context it does not own; the context's state outside the
// clips pushed here is left to the caller.
class CairoCanvas : public Canvas {
public:
    explicit CairoCanvas(cairo_t* cr) : m_cr(cr) {}
    cairo_t* Context() const { return m_cr; }
    // A build has one renderer, so every canvas it is handed is one of its own.
    static cairo_t* ContextOf(Canvas& canvas) { return static_cast<CairoCanvas&>(canvas).m_cr; }

    void PushClip(const Rect& r) override;
    void PopClip() override;
    void Translate(Point by) override;
    void FillRect(const Rect& r, Color c) override;
    void FillRoundRect(const Rect& r, Size round, Color c) override;
    void StrokeRect(const Rect& r, int width, Size round, Color c) override;
    void DrawImageCell(const Image& image, const Rect& source, const Rect& dest, double alpha) override;

private:
    cairo_t* m_cr;
};

}  // namespace toolkit
