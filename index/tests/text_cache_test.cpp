/*
 * Tests the text cache on a scratch file through text_cache_append, text_cache_read,
 * text_cache_entry_size, text_cache_release and text_cache_dead_bytes. Each test builds a Cache,
 * appends entries, and checks the raw bytes at the returned offsets. An entry starts with a flag
 * byte: 1 means compressed, with a 9-byte head holding the stored and plain byte lengths; 0 means
 * scrambled, with a 5-byte head. Reads must refuse offsets and lengths that do not fit the file.
 */
#include "index/words/text_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/files.h"
#include "core/tests/support/test_support.h"
#include "index/scramble.h"

using testing_support::ScratchDir;

namespace {

// Owns a scratch folder and a read-write file in it. The file starts with four zero header bytes,
// so the first appended entry lands at offset 4.
struct Cache {
    ScratchDir dir;
    FileHandle file;
    Cache() {
        std::wstring path = dir.file(L"file9.dat");
        EXPECT_TRUE(file.open(nullptr, path.c_str(), FileHandle::kReadWrite, true));
        static const uint8_t header[4] = {};
        EXPECT_TRUE(file_write_at(file.handle, 0, header, 4));
    }
    // Reads raw bytes so tests can inspect entry heads without going through the cache.
    std::string bytes_at(int64_t offset, int length) {
        std::string out(size_t(length), '\0');
        EXPECT_TRUE(file_read_at(file.handle, offset, &out[0], length));
        return out;
    }
};

// Fills the buffer with '#' one unit past the capacity, so any units the read did not write stay
// visible. Returns only the reported length.
std::wstring read_back(HANDLE file, int32_t offset, int capacity = 8192) {
    std::wstring buffer(size_t(capacity) + 1, L'#');
    int length = -1;
    EXPECT_TRUE(text_cache_read(file, offset, &buffer[0], capacity, &length));
    return buffer.substr(0, size_t(length));
}

TEST(TextCache, CompressedWhenShorter) {
    Cache c;
    std::wstring text;
    // 200 repeats of a 21-unit phrase (4200 units) compress well, so the compressed form must win.
    for (int i = 0; i < 200; ++i) text += L"the same words again ";
    int32_t offset = -1;
    ASSERT_TRUE(text_cache_append(c.file.handle, text.c_str(), int(text.size()), &offset));
    EXPECT_EQ(offset, 4);
    std::string head = c.bytes_at(offset, 9);
    EXPECT_EQ(head[0], 1);   // compressed
    uint32_t stored, plain;
    memcpy(&stored, &head[1], 4);
    memcpy(&plain, &head[5], 4);
    // The plain length counts bytes: two per UTF-16 unit, 8400 here.
    EXPECT_EQ(plain, text.size() * 2);
    EXPECT_LT(stored, plain / 4);
    // An entry's size is its 9-byte head plus the stored bytes.
    EXPECT_EQ(text_cache_entry_size(c.file.handle, offset), 9 + int64_t(stored));
    EXPECT_EQ(read_back(c.file.handle, offset), text);
    // Cut to the capacity and terminated.
    std::wstring buffer(11, L'#');
    int length = 0;
    // Capacity 10 against a 4200-unit text: the read is cut to exactly 10 units.
    ASSERT_TRUE(text_cache_read(c.file.handle, offset, &buffer[0], 10, &length));
    EXPECT_EQ(length, 10);
    EXPECT_EQ(buffer.substr(0, 10), text.substr(0, 10));
    EXPECT_EQ(buffer[10], L'#');   // no room for a terminator: none written
}

TEST(TextCache, ScrambledWhenShortOrIncompressible) {
    Cache c;
    std::mt19937 random(3);
    std::wstring noise;
    // 400 random CJK units, fixed seed, that compression cannot shrink.
    for (int i = 0; i < 400; ++i) noise += wchar_t(0x4E00 + random() % 20000);
    std::wstring tiny = L"ten chars!";   // below 11: never compressed
    int32_t first = -1, second = -1;
    ASSERT_TRUE(text_cache_append(c.file.handle, tiny.c_str(), int(tiny.size()), &first));
    ASSERT_TRUE(text_cache_append(c.file.handle, noise.c_str(), int(noise.size()), &second));
    // The ten-unit entry takes a 5-byte head plus 20 bytes, so the next entry starts 25 bytes
    // later.
    EXPECT_EQ(second, first + 5 + 20);
    for (auto [offset, text] : {std::make_pair(first, tiny), std::make_pair(second, noise)}) {
        std::string head = c.bytes_at(offset, 5);
        EXPECT_EQ(head[0], 0);
        std::string stored = c.bytes_at(offset + 5, int(text.size() * 2));
        // Stored scrambled, not as plain UTF-16.
        EXPECT_NE(0, memcmp(stored.data(), text.data(), stored.size()));
        std::wstring plain(text.size(), L'\0');
        // Undoing the scramble by hand proves the stored bytes are the text's units under that
        // transform.
        unscramble_text_from(reinterpret_cast<const uint8_t*>(stored.data()), int(text.size()), &plain[0]);
        EXPECT_EQ(plain, text);
        EXPECT_EQ(read_back(c.file.handle, offset), text);
    }
    std::wstring buffer(8, L'#');
    int length = 0;
    // With capacity 8 on a ten-unit text, only the first 8 units are compared.
    ASSERT_TRUE(text_cache_read(c.file.handle, first, &buffer[0], 8, &length));
    EXPECT_EQ(buffer.substr(0, 8), tiny.substr(0, 8));
}

TEST(TextCache, ReleaseCountsDeadBytes) {
    Cache c;
    int32_t a = -1, b = -1;
    // Each five-unit scrambled entry takes 5 + 10 = 15 bytes, so releasing both gives 15 and then
    // 30 dead bytes.
    ASSERT_TRUE(text_cache_append(c.file.handle, L"short", 5, &a));
    ASSERT_TRUE(text_cache_append(c.file.handle, L"other", 5, &b));
    EXPECT_EQ(text_cache_dead_bytes(c.file.handle), 0);
    ASSERT_TRUE(text_cache_release(c.file.handle, a));
    EXPECT_EQ(text_cache_dead_bytes(c.file.handle), 15);
    ASSERT_TRUE(text_cache_release(c.file.handle, b));
    EXPECT_EQ(text_cache_dead_bytes(c.file.handle), 30);
}

TEST(TextCache, DamagedEntriesAreRefused) {
    Cache c;
    int32_t offset = -1;
    std::wstring text(100, L'a');
    ASSERT_TRUE(text_cache_append(c.file.handle, text.c_str(), int(text.size()), &offset));
    wchar_t buffer[256];
    int length = 0;
    // Offsets in the header, past the end, and inside an entry.
    for (int32_t bad : {0, 3, 100000, offset + 3}) EXPECT_FALSE(text_cache_read(c.file.handle, bad, buffer, 256, &length)) << bad;
    // A stored length that runs past the end of the file.
    uint8_t big[4] = {0xFF, 0xFF, 0, 0};
    // Puts 0xFFFF, read little-endian as 65535, into the stored-length field at offset + 1. That
    // runs far past the file's end, so read, entry size and release all refuse the entry.
    ASSERT_TRUE(file_write_at(c.file.handle, offset + 1, big, 4));
    EXPECT_FALSE(text_cache_read(c.file.handle, offset, buffer, 256, &length));
    EXPECT_EQ(text_cache_entry_size(c.file.handle, offset), -1);
    EXPECT_FALSE(text_cache_release(c.file.handle, offset));
}

}  // namespace
