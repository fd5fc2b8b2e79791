// The text-work file of a segment build ("file7.tmp" for names, "file8.tmp" for
// content): the texts of the documents of one new segment, collected by the builder
// and read by the segment indexer.
//
//   0         u32  n: documents
//   4         65,536 x 12 bytes: directory (only the first n used):
//                  u32 record number, u32 file offset of the text, u32 length in units
//   0xC0004   the texts, UTF-16 without terminator, in the order added
//
// The directory area is reserved in front of the texts so that texts can be appended
// while the directory is filled in at the end.
#pragma once

#include <cstdint>

#include "core/buffers.h"
#include "core/files.h"

inline constexpr int kTextWorkMaxDocuments = 65536;
inline constexpr int kTextWorkEntryBytes = 12;
inline constexpr int64_t kTextWorkTextsOffset = 4 + int64_t(kTextWorkMaxDocuments) * kTextWorkEntryBytes;  // 0xC0004

class TextWorkWriter {
public:
    int count = 0;

    TextWorkWriter() = default;
    TextWorkWriter(const TextWorkWriter&) = delete;
    TextWorkWriter& operator=(const TextWorkWriter&) = delete;
    virtual ~TextWorkWriter();

    // Creates the file anew and sets the write position to the texts.
    bool create(const wchar_t* path);
    // False when the directory is full or writing fails.
    bool add(int32_t record, const wchar_t* text, int length);
    // Writes n and the directory at offset 0 and closes the file.
    bool finish();
    // Closes and deletes the file.
    void abandon();

private:
    FileHandle file_;
    BufferedWriter writer_;
    wchar_t path_[kPathUnits] = {};
    uint8_t* directory_ = nullptr;
    int64_t position_ = 0;
    bool failed_ = false;
};

// One document of a mapped text-work file.
struct TextWorkDocument {
    int32_t record;
    const wchar_t* text;   // inside the mapping (2-byte aligned)
    int length;
};

// Reads a mapped text-work file; every entry must lie inside the file. Returns the
// document count, or -1 when the file is damaged. docs gets the documents in file order.
int read_text_work(const uint8_t* image, int64_t size, GrowArray<TextWorkDocument>* docs);
