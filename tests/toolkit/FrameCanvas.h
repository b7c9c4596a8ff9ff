#pragma once
// A canvas on a frame of the build's renderer, for tests that draw by hand what
// every renderer must draw alike (one implementation per renderer's folder).

#include <memory>

#include "toolkit/Canvas.h"
#include "toolkit/Frame.h"

namespace toolkit_test {

// Draws on `frame` until it is destroyed (the frame outlives it).
std::unique_ptr<toolkit::Canvas> CanvasOn(toolkit::Frame& frame);

}  // namespace toolkit_test
