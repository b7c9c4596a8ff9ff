/*
 * Backs an off-screen frame with a GDI picture whose pixels lie in memory. Painting writes
 * straight into the words that Data() and WritePng read, one layout unit to a pixel.
 */
#include "toolkit/Frame.h"

#include "toolkit/win32/GdiCanvas.h"
#include "toolkit/win32/Wic.h"

namespace toolkit {

NativeImage* Frame::CreateSurface(int width, int height) {
    // Out of memory gives no picture.
    return CreateNativeImage(width, height);
}

void Frame::DestroySurface(NativeImage* surface) {
    DestroyNativeImage(surface);
}

void Frame::PaintOn(NativeImage& surface, const std::function<void(Canvas&)>& paint) {
    GdiCanvas canvas(surface);
    paint(canvas);
}

const uint8_t* Frame::Data() const {
    return m_surface ? reinterpret_cast<const uint8_t*>(m_surface->bits) : nullptr;
}

int Frame::Stride() const {
    // Rows are packed 32-bit words without padding, so a picture 100 wide has 400 bytes a row.
    return m_surface ? m_surface->width * 4 : 0;
}

bool Frame::WritePng(const std::string& path) const {
    if (m_surface == nullptr) {
        return false;
    }
    std::u16string wide = Utf16(path);
    return wic::EncodePng(m_surface->bits, m_width, m_height, std::wstring(wide.begin(), wide.end()));
}

}  // namespace toolkit
