/*
 * Reads, resamples and writes 32-bit pictures through the Windows Imaging Component. Decoding,
 * scaling and encoding each fetch one shared factory, made at first use, and build a short chain
 * of COM objects from it that is released on return. Pixels in memory carry colour already
 * multiplied by alpha; only the PNG written to disk gets straight colour. Failures come back as
 * null or false. Shutdown drops the factory, and a later call would make a new one.
 */
#include "toolkit/win32/Wic.h"

#include <wincodec.h>

#include <algorithm>
#include <vector>

#include "toolkit/Types.h"
#include "toolkit/win32/GdiCanvas.h"

namespace toolkit::wic {

namespace {

// Holds one COM reference and releases it at the end of the scope, so the early returns below need
// no cleanup. Copying one would release the same reference twice.
template <typename T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p != nullptr) {
            p->Release();
        }
    }
    // Passes the bare slot as an out-parameter without releasing what it holds, so fill each
    // object only once.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Returns the pointer by reference, so that Factory can fill it and Shutdown can clear it.
IWICImagingFactory*& FactorySlot() {
    static IWICImagingFactory* factory = nullptr;
    return factory;
}

IWICImagingFactory* Factory() {
    IWICImagingFactory*& factory = FactorySlot();
    if (factory == nullptr) {
        // A thread that entered another apartment already keeps it; either serves.
        HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        (void)init;
        if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(&factory)))) {
            // Left null, so the next call tries again.
            factory = nullptr;
        }
    }
    return factory;
}

}  // namespace

// The caller owns the returned image. The stream reads the bytes in place, so they must stay valid
// until the return; the size limit keeps the cast to DWORD exact.
NativeImage* DecodePng(std::string_view bytes) {
    IWICImagingFactory* factory = Factory();
    if (factory == nullptr || bytes.empty() || bytes.size() > 0x7fffffffu) {
        return nullptr;
    }
    Com<IWICStream> stream;
    if (FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                            static_cast<DWORD>(bytes.size())))) {
        return nullptr;
    }
    // Only PNG: a picture of another format in the archive is a fault of the skin.
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, &decoder)) ||
        FAILED(decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand))) {
        return nullptr;
    }
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, &frame))) {
        return nullptr;
    }
    UINT width = 0;
    UINT height = 0;
    // Checked before anything is allocated for the pixels.
    if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0 ||
        width > static_cast<UINT>(kMaxExtent) || height > static_cast<UINT>(kMaxExtent)) {
        return nullptr;
    }
    Com<IWICBitmapSource> converted;
    if (FAILED(::WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, frame.p, &converted))) {
        return nullptr;
    }
    NativeImage* image = CreateNativeImage(static_cast<int>(width), static_cast<int>(height));
    if (image == nullptr) {
        return nullptr;
    }
    // Rows are packed without padding: 10 by 3 pixels give a stride of 40 and a buffer of 120
    // bytes.
    const UINT stride = width * 4;
    if (FAILED(
            converted->CopyPixels(nullptr, stride, stride * height, reinterpret_cast<BYTE*>(image->bits)))) {
        DestroyNativeImage(image);
        return nullptr;
    }
    return image;
}

// Strides are in bytes, at least four per pixel of width. Both sides are premultiplied, so
// averaging neighbours doesn't bleed colour out of transparent pixels.
bool Scale(const BYTE* from, UINT fromStride, int fromWidth, int fromHeight, BYTE* to, UINT toStride,
           int toWidth, int toHeight) {
    IWICImagingFactory* factory = Factory();
    if (factory == nullptr) {
        return false;
    }
    Com<IWICBitmap> bitmap;
    if (FAILED(factory->CreateBitmapFromMemory(
            static_cast<UINT>(fromWidth), static_cast<UINT>(fromHeight), GUID_WICPixelFormat32bppPBGRA,
            fromStride, fromStride * static_cast<UINT>(fromHeight), const_cast<BYTE*>(from), &bitmap))) {
        return false;
    }
    Com<IWICBitmapScaler> scaler;
    if (FAILED(factory->CreateBitmapScaler(&scaler)) ||
        FAILED(scaler->Initialize(bitmap.p, static_cast<UINT>(toWidth), static_cast<UINT>(toHeight),
                                  WICBitmapInterpolationModeFant))) {
        return false;
    }
    return SUCCEEDED(scaler->CopyPixels(nullptr, toStride, toStride * static_cast<UINT>(toHeight), to));
}

// Expects width * height packed, premultiplied pixels. True means the finished file is in place
// under its final name.
bool EncodePng(const uint32_t* bits, int width, int height, const std::wstring& path) {
    IWICImagingFactory* factory = Factory();
    if (factory == nullptr || bits == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    std::vector<uint32_t> straight(static_cast<size_t>(width) * height);
    std::transform(bits, bits + straight.size(), straight.begin(), [](uint32_t v) {
        uint32_t a = v >> 24;
        // Nothing to recover from full transparency, and the division below needs a nonzero alpha.
        if (a == 0) {
            return 0u;
        }
        // Undoes the premultiplication, rounding to nearest: alpha 128 and channel 64 give (16320
        // + 64) / 128 = 128. A channel above its alpha would pass 255 and spill into its
        // neighbour, hence the cap.
        auto s = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
        return (a << 24) | (s((v >> 16) & 0xff) << 16) | (s((v >> 8) & 0xff) << 8) | s(v & 0xff);
    });
    // Written beside the file and renamed over it, so a failure leaves no half picture.
    const std::wstring partial = path + L".part";
    bool written = false;
    {
        // The inner scope releases the stream, and with it the open file, before the delete or
        // rename below.
        Com<IWICStream> stream;
        Com<IWICBitmapEncoder> encoder;
        Com<IWICBitmapFrameEncode> frame;
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
        const UINT stride = static_cast<UINT>(width) * 4;
        // Stops at the first failure. SetPixelFormat may substitute another format, which would
        // misread these bytes, so the answer is compared. The frame must be committed before the
        // encoder.
        written =
            SUCCEEDED(factory->CreateStream(&stream)) &&
            SUCCEEDED(stream->InitializeFromFilename(partial.c_str(), GENERIC_WRITE)) &&
            SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
            SUCCEEDED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) &&
            SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
            SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) &&
            SUCCEEDED(frame->SetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) &&
            SUCCEEDED(frame->WritePixels(static_cast<UINT>(height), stride,
                                         stride * static_cast<UINT>(height),
                                         reinterpret_cast<BYTE*>(straight.data()))) &&
            SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    }
    if (!written) {
        ::DeleteFileW(partial.c_str());
        return false;
    }
    if (!::MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ::DeleteFileW(partial.c_str());
        return false;
    }
    return true;
}

void Shutdown() {
    if (FactorySlot() != nullptr) {
        FactorySlot()->Release();
        FactorySlot() = nullptr;
    }
}

}  // namespace toolkit::wic
