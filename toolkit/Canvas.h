#pragma once
// What controls, containers and the manager draw on: one window's picture while
// it is painted. Each renderer (toolkit/cairo, ...) implements it; text and
// pictures come from the same renderer (Render.h).

#include "toolkit/Types.h"

namespace toolkit {

class Image;

class Canvas {
public:
    virtual ~Canvas() = default;
    // Narrows drawing to `r` (inside any clip pushed before) until the matching PopClip,
    // which also undoes any Translate in between.
    virtual void PushClip(const Rect& r) = 0;
    virtual void PopClip() = 0;
    // Moves the origin: what is drawn next at (0, 0) lands at `by`.
    virtual void Translate(Point by) = 0;
    virtual void FillRect(const Rect& r, Color c) = 0;
    // Round corners are radii, as the layouts write them.
    virtual void FillRoundRect(const Rect& r, Size round, Color c) = 0;
    // A border of `width` pixels inside `r`.
    virtual void StrokeRect(const Rect& r, int width, Size round, Color c) = 0;
    // The part `source` of the picture stretched over `dest` and clipped to it, at
    // opacity `alpha` (0 to 1).
    virtual void DrawImageCell(const Image& image, const Rect& source, const Rect& dest, double alpha) = 0;
};

}  // namespace toolkit
