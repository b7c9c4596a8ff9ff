#pragma once
// PNG through the Windows Imaging Component: decoding, scaling and encoding of
// premultiplied 32-bit pictures. The user-interface thread's COM apartment is
// entered on first use.

#include <string>
#include <string_view>

#include "platform/win32/WinApi.h"

namespace toolkit {

struct NativeImage;

namespace wic {

// Null when the bytes are not a PNG picture (or it is larger than kMaxExtent).
NativeImage* DecodePng(std::string_view bytes);
// Scales premultiplied pixels; false when the system cannot.
bool Scale(const BYTE* from, UINT fromStride, int fromWidth, int fromHeight, BYTE* to, UINT toStride,
           int toWidth, int toHeight);
// Writes premultiplied pixels as a PNG file (straight alpha, as PNG stores it). The
// file appears whole or not at all.
bool EncodePng(const uint32_t* bits, int width, int height, const std::wstring& path);
// Releases the factory (end of the run).
void Shutdown();

}  // namespace wic
}  // namespace toolkit
