/*
 * Moves pictures between pixels and bytes through the Windows Imaging Component. decode_picture
 * turns the first frame of any readable image into a NotePicture of 32-bit BGRA pixels. encode_png
 * does the reverse, producing a PNG in a heap block, and add_picture_note stores that block as a
 * picture note. Each call sets up COM for itself with ComScope and holds every interface in a
 * ComPtr, which releases it when the call returns.
 */
#include "notes/note_picture.h"

#include <windows.h>
#include <objidl.h>
#include <wincodec.h>

#include <cstdlib>
#include <cstring>

#include "notes/note_store.h"

namespace {

constexpr int kMaxSide = 32768;

// COM for the calling thread for the scope of one call.
class ComScope {
public:
    // Asks for an apartment-threaded setup; on a thread already in a different apartment this
    // reports failure, and nothing is undone at the end.
    ComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    virtual ~ComScope() {
        // Only a successful call is balanced; S_FALSE from a thread that was already initialised
        // counts as success and is balanced too.
        if (ok_) CoUninitialize();
    }

private:
    bool ok_;
};

// Owns one interface reference and releases it on destruction. out() hands the slot to a creating
// call, so it has to be used while the slot is empty, or the earlier reference is never released.
template <class T>
class ComPtr {
public:
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    virtual ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

bool make_factory(ComPtr<IWICImagingFactory>* factory) {
    return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(factory->out())));
}

}  // namespace

bool NotePicture::allocate(int w, int h) {
    clear();
    // Each side must be 1 to 32768 pixels; the zeroed buffer starts as fully transparent black.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
    pixels = static_cast<uint8_t*>(std::calloc(size_t(w) * size_t(h), 4));
    if (!pixels) return false;
    width = w;
    height = h;
    return true;
}

void NotePicture::clear() {
    std::free(pixels);
    pixels = nullptr;
    width = height = 0;
}

bool decode_picture(const uint8_t* data, uint32_t length, NotePicture* out) {
    // The picture is emptied first, so every false return leaves it empty.
    out->clear();
    if (!data || length == 0) return false;
    // Declared before the interface holders, so it is destroyed after them and every Release runs
    // while COM is still initialised.
    ComScope com;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    UINT w = 0, h = 0;
    // The steps run in order and stop at the first failure. The converter yields BGRA whatever the
    // source format, and only frame 0 of a multi-frame image is read.
    if (!make_factory(&factory) || FAILED(factory->CreateStream(stream.out())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), length)) ||
        FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())) ||
        FAILED(decoder->GetFrame(0, frame.out())) || FAILED(frame->GetSize(&w, &h)) ||
        FAILED(factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return false;
    if (!out->allocate(int(w), int(h))) return false;
    // Rows are tightly packed: a picture 100 pixels wide has a 400-byte stride.
    const UINT stride = w * 4;
    if (FAILED(converter->CopyPixels(nullptr, stride, stride * h, out->pixels))) {
        out->clear();
        return false;
    }
    return true;
}

bool encode_png(const NotePicture& picture, uint8_t** data_out, uint32_t* length_out) {
    *data_out = nullptr;
    *length_out = 0;
    if (!picture.pixels || picture.width <= 0 || picture.height <= 0) return false;
    ComScope com;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IStream> memory;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    const UINT stride = UINT(picture.width) * 4;
    // The memory stream grows as the encoder writes, and TRUE lets it free its global block when
    // released. SetPixelFormat may substitute a format the encoder prefers; anything but BGRA
    // would misread the pixels, so that also counts as failure.
    if (!make_factory(&factory) || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, memory.out())) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) ||
        FAILED(encoder->Initialize(memory.p, WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frame.out(), options.out())) || FAILED(frame->Initialize(options.p)) ||
        FAILED(frame->SetSize(UINT(picture.width), UINT(picture.height))) || FAILED(frame->SetPixelFormat(&format)) ||
        !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) ||
        FAILED(frame->WritePixels(UINT(picture.height), stride, stride * UINT(picture.height), picture.pixels)) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit()))
        return false;
    HGLOBAL global = nullptr;
    if (FAILED(GetHGlobalFromStream(memory.p, &global))) return false;
    STATSTG stat{};
    // An empty result or one above 0x7FFFFFFF bytes is refused, so the length fits 31 bits.
    if (FAILED(memory->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart == 0 ||
        stat.cbSize.QuadPart > 0x7FFFFFFF)
        return false;
    const uint32_t length = uint32_t(stat.cbSize.QuadPart);
    // The bytes are copied out because the global block goes away with the stream when this
    // function returns.
    auto* bytes = static_cast<uint8_t*>(std::malloc(length));
    const void* locked = GlobalLock(global);
    if (!bytes || !locked) {
        std::free(bytes);
        if (locked) GlobalUnlock(global);
        return false;
    }
    std::memcpy(bytes, locked, length);
    GlobalUnlock(global);
    *data_out = bytes;
    *length_out = length;
    return true;
}

int add_picture_note(NoteStore* store, const NotePicture& picture) {
    uint8_t* png = nullptr;
    uint32_t length = 0;
    if (!encode_png(picture, &png, &length)) return -1;
    // The PNG block is freed whether or not the write succeeded, and -1 from either step passes
    // through.
    const int index = write_note(store, -1, kNotePicture, png, length);
    std::free(png);
    return index;
}
