#pragma once
// A rendered picture of a window: what the screen shows, or what the off-screen
// back end writes as PNG. The renderer (toolkit/cairo, ...) implements it.

#include <cstdint>
#include <functional>
#include <string>

#include "toolkit/Types.h"

namespace toolkit {

class Canvas;
class Manager;
struct NativeImage;  // the renderer's picture (Render.h)

class Frame {
public:
    Frame() = default;
    Frame(int width, int height);
    ~Frame();
    Frame(Frame&& other) noexcept;
    Frame& operator=(Frame&& other) noexcept;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // The window's client area.
    static Frame Render(Manager& manager);
    // The client area with the window's shadow around it (on transparency).
    static Frame RenderWithShadow(Manager& manager);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool Empty() const { return m_surface == nullptr; }
    // Straight (not premultiplied) ARGB; 0 outside the picture.
    Color Pixel(int x, int y) const;
    // Rows of premultiplied native-endian ARGB words.
    const uint8_t* Data() const;
    int Stride() const;
    NativeImage* Surface() const { return m_surface; }
    // False when the file cannot be written.
    bool WritePng(const std::string& path) const;

private:
    // The renderer's side: a picture of a size (null when out of memory), its
    // release (null is none), and painting on it until the picture is complete.
    static NativeImage* CreateSurface(int width, int height);
    static void DestroySurface(NativeImage* surface);
    static void PaintOn(NativeImage& surface, const std::function<void(Canvas&)>& paint);

    NativeImage* m_surface = nullptr;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace toolkit
