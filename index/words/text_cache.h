// The extracted-text cache "file9.dat" of a drive: the plain text of documents that
// need the extractor, so that it is extracted once. (Plain "txt" documents are read
// directly and never cached.)
//
//   0   u32  dead-byte count: bytes of entries no record uses any more
//   4   ...  entries, appended in writing order:
//              u8   flags, bit 0: compressed
//              u32  stored length in bytes
//              u32  uncompressed length in bytes (only when compressed)
//              ...  the stored bytes: the UTF-16 text zlib-compressed, or the UTF-16
//                   text scrambled as the name store scrambles names (scramble.h)
//
// A record's text-cache field holds the offset of its entry. The file stays below
// 2 GiB so that offsets fit the signed 32-bit field.
#pragma once

#include <windows.h>

#include <cstdint>

inline constexpr int64_t kTextCacheLimit = 0x80000000LL;
inline constexpr int kTextCacheHeaderBytes = 4;
// Texts shorter than this are not worth compressing.
inline constexpr int kTextCacheMinCompress = 11;
// The longest text an entry may claim (the indexer cuts texts at 1,048,576 units).
inline constexpr int kTextCacheMaxUnits = 1048576;

// Appends an entry for the text at the end of the file: compressed when the text has
// at least 11 units and compresses shorter, else scrambled. False when writing fails
// or the file would reach 2 GiB (nothing is appended then).
bool text_cache_append(HANDLE file, const wchar_t* text, int length, int32_t* offset);
// Reads the entry at offset into buffer (capacity units; cut there, terminated when
// room is left). False when the entry is damaged or does not lie inside the file.
bool text_cache_read(HANDLE file, int32_t offset, wchar_t* buffer, int capacity, int* length);
// The bytes the entry at offset takes, or -1 when it cannot be read.
int64_t text_cache_entry_size(HANDLE file, int32_t offset);
// Counts the entry's bytes dead in the header.
bool text_cache_release(HANDLE file, int32_t offset);
// The header's dead-byte count, or -1.
int64_t text_cache_dead_bytes(HANDLE file);
