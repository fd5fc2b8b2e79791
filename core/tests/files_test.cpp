// File handles, 64-bit I/O, span copies, replacing renames, whole-file reads, the
// mapping, the buffered writer and the record reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/files.h"
#include "core/tests/support/test_support.h"

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

std::string pattern_bytes(int n) {
    std::string s(size_t(n), '\0');
    for (int i = 0; i < n; ++i) s[size_t(i)] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace

TEST(FileHandle, ModesAndTruncate) {
    ScratchDir dir;
    std::wstring path = dir.file(L"h.bin");
    FileHandle f;
    EXPECT_FALSE(f.open(nullptr, path.c_str(), FileHandle::kRead));  // reading needs the file
    EXPECT_FALSE(f.is_open());
    EXPECT_FALSE(f.open(nullptr, path.c_str(), FileHandle::kReadWrite, false, true));
    ASSERT_TRUE(f.open(nullptr, path.c_str(), FileHandle::kReadWrite));  // OPEN_ALWAYS creates
    EXPECT_EQ(file_write(f.handle, "0123456789", 10), 10);
    EXPECT_EQ(file_position(f.handle), 10);
    ASSERT_TRUE(f.truncate(4));
    EXPECT_EQ(file_size(f.handle), 4);
    ASSERT_TRUE(file_seek(f.handle, 2));
    ASSERT_TRUE(f.truncate());  // at the current position
    EXPECT_EQ(file_size(f.handle), 2);
    f.close();
    EXPECT_EQ(read_file(path), "01");

    // A reader shares writing and deleting, so that it never blocks a writer that
    // replaces the file; a writer that refuses to share with it is still refused.
    ASSERT_TRUE(f.open(nullptr, path.c_str(), FileHandle::kRead));
    HANDLE other = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    other = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    f.close();

    // CREATE_ALWAYS empties; the attribute mode opens folders too.
    ASSERT_TRUE(f.open(nullptr, path.c_str(), FileHandle::kReadWrite, true));
    EXPECT_EQ(file_size(f.handle), 0);
    f.close();
    ASSERT_TRUE(f.open(nullptr, dir.path().c_str(), FileHandle::kNoAccess));
    FILETIME created, accessed, written;
    EXPECT_TRUE(GetFileTime(f.handle, &created, &accessed, &written));
}

TEST(FileIo, NullHandlesFail) {
    char buf[4];
    EXPECT_EQ(file_read(nullptr, buf, 4), -1);
    EXPECT_EQ(file_write(nullptr, buf, 4), -1);
    EXPECT_EQ(file_position(nullptr), -1);
    EXPECT_FALSE(file_seek(nullptr, 0));
    EXPECT_FALSE(file_seek_end(nullptr));
    EXPECT_EQ(file_size(nullptr), -1);
    EXPECT_EQ(copy_span(nullptr, nullptr, 0, 10), -1);
}

TEST(FileIo, PositionedReadsWritesAndSeeks) {
    ScratchDir dir;
    FileHandle f;
    ASSERT_TRUE(f.open(nullptr, dir.file(L"io.bin").c_str(), FileHandle::kReadWrite, true));
    ASSERT_TRUE(file_write_at(f.handle, 100, "xyz", 3));
    EXPECT_EQ(file_size(f.handle), 103);
    char got[4] = {};
    ASSERT_TRUE(file_read_at(f.handle, 100, got, 3));
    EXPECT_STREQ(got, "xyz");
    EXPECT_FALSE(file_read_at(f.handle, 101, got, 3));  // short read
    ASSERT_TRUE(file_seek_end(f.handle, -2));
    EXPECT_EQ(file_position(f.handle), 101);
    ASSERT_TRUE(file_seek(f.handle, -1, true));
    EXPECT_EQ(file_position(f.handle), 100);
    EXPECT_EQ(file_read(f.handle, got, 10), 3);  // to the end
    EXPECT_EQ(file_read(f.handle, got, 10), 0);
    // Offsets beyond 4 GiB reach the system as 64-bit values.
    ASSERT_TRUE(file_seek(f.handle, int64_t(5) << 30));
    EXPECT_EQ(file_position(f.handle), int64_t(5) << 30);
}

TEST(FileIo, CopySpan) {
    ScratchDir dir;
    std::string data = pattern_bytes(250000);  // more than two 102400-byte blocks
    ASSERT_TRUE(write_file(dir.file(L"src"), data));
    FileHandle src, dst;
    ASSERT_TRUE(src.open(nullptr, dir.file(L"src").c_str(), FileHandle::kRead));
    ASSERT_TRUE(dst.open(nullptr, dir.file(L"dst").c_str(), FileHandle::kReadWrite, true));
    EXPECT_EQ(copy_span(dst.handle, src.handle, 1000, 204801), 204801);
    EXPECT_EQ(copy_span(dst.handle, src.handle, 249990, -1), 10);  // to the end
    EXPECT_EQ(copy_span(dst.handle, src.handle, -1, 5), 0);         // no seek: already at the end
    dst.close();
    EXPECT_EQ(read_file(dir.file(L"dst")), data.substr(1000, 204801) + data.substr(249990));
}

TEST(FileIo, ReplaceFile) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file(L"new"), "new"));
    ASSERT_TRUE(write_file(dir.file(L"old"), "old"));
    ASSERT_TRUE(replace_file(dir.file(L"new").c_str(), dir.file(L"old").c_str()));
    EXPECT_EQ(read_file(dir.file(L"old")), "new");
    EXPECT_FALSE(testing_support::file_exists(dir.file(L"new")));
    // A missing source leaves the target alone.
    EXPECT_FALSE(replace_file(dir.file(L"missing").c_str(), dir.file(L"old").c_str()));
    EXPECT_EQ(read_file(dir.file(L"old")), "new");
}

TEST(FileBytes, WholeAndPrefix) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file(L"b"), "hello world"));
    FileBytes bytes;
    ASSERT_TRUE(bytes.read(dir.file(L"b").c_str()));
    EXPECT_EQ(bytes.length, 11);
    EXPECT_EQ(bytes.file_size, 11);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes.data), "hello world");
    ASSERT_TRUE(bytes.read(dir.file(L"b").c_str(), 5));
    EXPECT_EQ(bytes.length, 5);
    EXPECT_EQ(bytes.file_size, 11);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes.data), "hello");  // zero byte after the prefix
    EXPECT_FALSE(bytes.read(dir.file(L"missing").c_str()));
    EXPECT_EQ(bytes.data, nullptr);
    ASSERT_TRUE(write_file(dir.file(L"empty"), ""));
    ASSERT_TRUE(bytes.read(dir.file(L"empty").c_str()));
    EXPECT_EQ(bytes.length, 0);
    EXPECT_EQ(bytes.data[0], 0);
}

TEST(MappedFile, EmptyFileOpensWithoutView) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file(L"empty"), ""));
    MappedFile m;
    ASSERT_TRUE(m.open(nullptr, dir.file(L"empty").c_str()));
    EXPECT_EQ(m.view, nullptr);
    EXPECT_EQ(m.size, 0);
    m.close(true);  // nothing to keep
    EXPECT_EQ(m.view, nullptr);
    EXPECT_FALSE(m.open(nullptr, dir.file(L"missing").c_str()));
    EXPECT_EQ(m.file, nullptr);
}

TEST(MappedFile, KeepCopyOutlivesTheFile) {
    ScratchDir dir;
    std::wstring path = dir.file(L"m.txt");
    ASSERT_TRUE(write_file(path, "mapped content"));
    MappedFile m;
    ASSERT_TRUE(m.open(nullptr, path.c_str()));
    ASSERT_NE(m.view, nullptr);
    EXPECT_EQ(m.size, 14);
    EXPECT_EQ(std::memcmp(m.view, "mapped content", 14), 0);

    m.close(true, 6);
    ASSERT_NE(m.view, nullptr);
    EXPECT_EQ(m.size, 6);
    EXPECT_STREQ(reinterpret_cast<char*>(m.view), "mapped");  // zero byte after the copy
    EXPECT_EQ(m.file, nullptr);
    EXPECT_TRUE(DeleteFileW(path.c_str()));  // the file is no longer held
    EXPECT_EQ(std::memcmp(m.view, "mapped", 6), 0);
    m.close();  // frees the copy
    EXPECT_EQ(m.view, nullptr);
    EXPECT_EQ(m.size, 0);
}

TEST(MappedFile, WritableMapOfGivenSize) {
    ScratchDir dir;
    std::wstring path = dir.file(L"block");
    MappedFile m;
    ASSERT_TRUE(m.open(nullptr, path.c_str(), true, 4096, true));  // created and extended
    ASSERT_NE(m.view, nullptr);
    EXPECT_EQ(m.size, 4096);
    std::memcpy(m.view + 4000, "tail", 4);
    m.close();
    std::string back = read_file(path);
    ASSERT_EQ(back.size(), 4096u);
    EXPECT_EQ(back.substr(4000, 4), "tail");
}

TEST(BufferedWriter, SmallAndLargeWritesKeepOrder) {
    ScratchDir dir;
    FileHandle f;
    ASSERT_TRUE(f.open(nullptr, dir.file(L"w.bin").c_str(), FileHandle::kReadWrite, true));
    BufferedWriter w;
    ASSERT_TRUE(w.open(f.handle, 10));  // raised to 1024
    EXPECT_EQ(w.buffer_size, 1024);
    std::string expected;
    std::string big = pattern_bytes(5000);
    // Small writes stay in the buffer until it fills; a large one goes straight through
    // after the waiting bytes; position counts what waits.
    ASSERT_TRUE(w.write("abc", 3));
    expected += "abc";
    EXPECT_EQ(file_size(f.handle), 0);
    EXPECT_EQ(w.position(), 3);
    ASSERT_TRUE(w.write(big.data(), 1500));  // 3 + 1500 < 2048: copied, one buffer flushed
    expected += big.substr(0, 1500);
    EXPECT_EQ(file_size(f.handle), 1024);
    EXPECT_EQ(w.waiting, 3 + 1500 - 1024);
    ASSERT_TRUE(w.write(big.data(), 5000));  // large: flush, then direct
    expected += big;
    EXPECT_EQ(w.waiting, 0);
    EXPECT_EQ(file_size(f.handle), int64_t(expected.size()));
    for (int i = 0; i < 700; ++i) {
        ASSERT_TRUE(w.write("0123456789", 10));
        expected += "0123456789";
    }
    EXPECT_EQ(w.position(), int64_t(expected.size()));
    ASSERT_TRUE(w.flush());
    f.close();
    EXPECT_EQ(read_file(dir.file(L"w.bin")), expected);
}

TEST(BufferedWriter, FailureSticksUntilReopened) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file(L"ro"), "x"));
    FileHandle f;
    ASSERT_TRUE(f.open(nullptr, dir.file(L"ro").c_str(), FileHandle::kRead));
    BufferedWriter w;
    ASSERT_TRUE(w.open(f.handle, 1024));
    EXPECT_TRUE(w.write("abc", 3));     // buffered: not noticed yet
    EXPECT_FALSE(w.flush());            // the handle cannot write
    EXPECT_TRUE(w.failed);
    EXPECT_FALSE(w.write("d", 1));
    EXPECT_EQ(w.position(), -1);
    FileHandle g;
    ASSERT_TRUE(g.open(nullptr, dir.file(L"ok").c_str(), FileHandle::kReadWrite, true));
    ASSERT_TRUE(w.open(g.handle, 1024));
    EXPECT_FALSE(w.failed);
    EXPECT_TRUE(w.write("d", 1) && w.flush());
}

TEST(RecordReader, ChunksOfWholeRecords) {
    ScratchDir dir;
    // 10 bytes of header, 300 records of 12 bytes, then a cut record of 5 bytes.
    std::string data(10, 'h');
    for (int i = 0; i < 300; ++i) {
        char rec[12];
        std::memset(rec, 0, sizeof rec);
        std::memcpy(rec, &i, sizeof i);
        data.append(rec, sizeof rec);
    }
    data.append(5, 'c');
    ASSERT_TRUE(write_file(dir.file(L"r.bin"), data));
    FileHandle f;
    ASSERT_TRUE(f.open(nullptr, dir.file(L"r.bin").c_str(), FileHandle::kRead));
    RecordReader r;
    ASSERT_TRUE(r.open(f.handle, 10, 12, 100));  // buffer raised to 1024: 85 records fit
    EXPECT_EQ(r.buffer_size, 1024);

    int seen = 0;
    int chunks = 0;
    int sizes[3] = {-1, 85, 7};  // first chunk limited to 50 records
    for (;;) {
        int n = r.read_chunk(chunks == 0 ? 50 : sizes[chunks % 3]);
        if (n == 0) break;
        EXPECT_EQ(r.chunk_index(), seen);
        for (int i = 0; i < n; ++i) {
            int value;
            std::memcpy(&value, r.record(i), sizeof value);
            ASSERT_EQ(value, seen + i);
        }
        seen += n;
        ++chunks;
    }
    EXPECT_EQ(seen, 300);  // the cut record is not one
    EXPECT_TRUE(r.end_or_error);
    EXPECT_EQ(r.read_chunk(), 0);

    // Offset -1 keeps the current position.
    ASSERT_TRUE(file_seek(f.handle, 10 + 12 * 299));
    ASSERT_TRUE(r.open(f.handle, -1, 12, 4096));
    EXPECT_EQ(r.read_chunk(), 1);
    int value;
    std::memcpy(&value, r.record(0), sizeof value);
    EXPECT_EQ(value, 299);
}

TEST(RecordReader, ErrorSetsFlag) {
    RecordReader r;
    EXPECT_FALSE(r.open(nullptr, 0, 4, 1024));
    EXPECT_EQ(r.read_chunk(), 0);
    EXPECT_TRUE(r.end_or_error);
}
