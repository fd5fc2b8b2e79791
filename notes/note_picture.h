// Pictures of picture notes: decoded to 32-bit BGRA pixels and encoded as PNG through
// the system's imaging component (WIC).
#pragma once

#include <cstdint>

#include "core/buffers.h"

class NotePicture {
public:
    int width = 0;
    int height = 0;
    uint8_t* pixels = nullptr;  // width * height * 4 bytes, rows top-down, BGRA

    NotePicture() = default;
    NotePicture(const NotePicture&) = delete;
    NotePicture& operator=(const NotePicture&) = delete;
    virtual ~NotePicture() { clear(); }

    bool allocate(int w, int h);
    void clear();
};

// Decodes any picture format the system reads (PNG for stored notes). False for data
// that is not a picture.
bool decode_picture(const uint8_t* data, uint32_t length, NotePicture* out);
// Encodes as a PNG file image in a new heap block (freed by the caller).
bool encode_png(const NotePicture& picture, uint8_t** data_out, uint32_t* length_out);

class NoteStore;
// A picture note: the picture encoded as PNG, then stored. Returns the index or -1.
int add_picture_note(NoteStore* store, const NotePicture& picture);
