// Text files: the decoder every reader of text uses, the writer with byte-order
// marks, temporary file paths, the bounded text read and the append-only log line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/buffers.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/text.h"

namespace {

const uint8_t kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
const uint8_t kUtf16LeMark[] = {0xFF, 0xFE};

wchar_t* empty_text() {
    wchar_t* t = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t)));
    if (t) t[0] = 0;
    return t;
}

}  // namespace

void DecodedText::clear() {
    std::free(text);
    text = nullptr;
    length = 0;
}

bool DecodedText::decode(const uint8_t* bytes, int count, int max_units, unsigned code_page) {
    clear();
    encoding = kAnsi;
    suspect = false;
    input_bytes = 0;
    if (!bytes) return false;
    input_bytes = count;
    if (count <= 0) {
        text = empty_text();
        return text != nullptr;
    }
    int skip = 0;
    if (count >= 3 && std::memcmp(bytes, kUtf8Mark, 3) == 0) {
        encoding = kUtf8;
        skip = 3;
    } else if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        encoding = kUtf16Le;
        skip = 2;
    } else if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        encoding = kUtf16Be;
        skip = 2;
    }
    const uint8_t* body = bytes + skip;
    int remaining = count - skip;

    if (encoding == kUtf16Le || encoding == kUtf16Be) {
        int units = remaining / 2;
        if (max_units >= 0 && units > max_units) units = max_units;
        text = static_cast<wchar_t*>(std::malloc((size_t(units) + 1) * sizeof(wchar_t)));
        if (!text) return false;
        for (int i = 0; i < units; ++i) {
            uint8_t a = body[2 * i], b = body[2 * i + 1];
            text[i] = encoding == kUtf16Le ? wchar_t(a | (b << 8)) : wchar_t(b | (a << 8));
        }
        text[units] = 0;
        length = units;
        if (remaining % 2 != 0) {
            suspect = true;
        } else if (units > 0) {
            // The system's test runs over the units in the order the mark named, so that
            // big-endian text is judged like little-endian (the system's reverse tests
            // would call it "not Unicode", and Wine lacks them).
            int tests = IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_STATISTICS;
            IsTextUnicode(text, units * 2, &tests);
            if (!(tests & (IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_STATISTICS))) suspect = true;
        }
    } else {
        if (remaining == 0) {
            text = empty_text();
            return text != nullptr;
        }
        ConversionReport report;
        int units = 0;
        text = bytes_to_text(encoding == kUtf8 ? kCodePageUtf8 : code_page, body, remaining, &units, max_units,
                             &report);
        if (!text) return false;
        length = units;
        if (report.code_page == kCodePageUtf8) encoding = kUtf8;
        if (report.stopped_early) suspect = true;
    }
    return true;
}

DecodedText::DecodedText(const wchar_t* path, int max_units, unsigned code_page) {
    MappedFile file;
    if (!file.open(nullptr, path)) return;
    int64_t bytes = file.size;
    // A limited read needs no more than 4 bytes per unit and a mark.
    if (max_units >= 0 && bytes > int64_t(max_units) * 4 + 4) bytes = int64_t(max_units) * 4 + 4;
    if (bytes > 0x7FFFFFFF) return;
    static const uint8_t nothing = 0;
    decode(file.view ? file.view : &nothing, int(bytes), max_units, code_page);
}

bool TextFileWriter::open(SECURITY_ATTRIBUTES* security, const wchar_t* path, int kind) {
    close();
    if (!path || !path[0] || kind < kAnsi || kind > kUtf16Le) return false;
    encoding = kind;
    if (file_fault_hit(kFaultCreate)) return false;
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, security, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    file = h;
    bool ok = true;
    if (encoding == kUtf8) ok = file_write(file, kUtf8Mark, 3) == 3;
    if (encoding == kUtf16Le) ok = file_write(file, kUtf16LeMark, 2) == 2;
    if (!ok) close();
    return ok;
}

bool TextFileWriter::write(const wchar_t* text, int count) {
    if (!file || !text || count < -1) return false;
    if (count == -1) count = text_length(text);
    if (count == 0) return true;
    if (encoding == kUtf16Le) {
        int64_t bytes = int64_t(count) * 2;
        return file_write(file, text, bytes) == bytes;
    }
    int n = 0;
    char* bytes = text_to_bytes(encoding == kUtf8 ? kCodePageUtf8 : 0, text, count, &n);
    if (!bytes) return false;
    bool ok = file_write(file, bytes, n) == n;
    std::free(bytes);
    return ok;
}

bool TextFileWriter::close() {
    if (!file) return true;
    bool ok = file_flush(file);
    CloseHandle(file);
    file = nullptr;
    return ok;
}

bool TempFilePath::set(const wchar_t* p) {
    if (path && path[0]) DeleteFileW(path);
    std::free(path);
    path = nullptr;
    if (!p) return true;
    path = text_dup(p);
    return path != nullptr;
}

namespace {

// The byte buffers of bounded text reads, kept for the next read: a search reads
// hundreds of documents, and a fresh block for each costs more than the read. Two
// slots serve the two threads that read at once; a larger buffer is freed.
struct ReadBuffer {
    size_t capacity;
    uint8_t bytes[1];
};
constexpr size_t kKeptReadBufferBytes = 8u << 20;
ReadBuffer* volatile g_read_buffers[2] = {nullptr, nullptr};

ReadBuffer* take_read_buffer(size_t bytes) {
    ReadBuffer* b = nullptr;
    for (auto& slot : g_read_buffers) {
        b = static_cast<ReadBuffer*>(InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&slot), nullptr));
        if (b) break;
    }
    if (b && b->capacity >= bytes) return b;
    std::free(b);
    b = static_cast<ReadBuffer*>(std::malloc(sizeof(ReadBuffer) + bytes));
    if (b) b->capacity = bytes;
    return b;
}

void give_read_buffer(ReadBuffer* b) {
    if (!b) return;
    if (b->capacity <= kKeptReadBufferBytes)
        for (auto& slot : g_read_buffers)
            if (!InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&slot), b, nullptr)) return;
    std::free(b);
}

class KeptReadBuffer {
public:
    explicit KeptReadBuffer(size_t bytes) : buffer_(take_read_buffer(bytes)) {}
    KeptReadBuffer(const KeptReadBuffer&) = delete;
    KeptReadBuffer& operator=(const KeptReadBuffer&) = delete;
    virtual ~KeptReadBuffer() { give_read_buffer(buffer_); }
    uint8_t* bytes() const { return buffer_ ? buffer_->bytes : nullptr; }

private:
    ReadBuffer* buffer_;
};

}  // namespace

int read_text_file(const wchar_t* path, wchar_t* out, int out_units, int* out_length) {
    if (out_length) *out_length = 0;
    if (!out || out_units <= 0 || !path || !path[0]) return -1;
    // Read rather than mapped: a bounded read of a document's start (a search reads
    // many of them) costs one read instead of a mapping's set-up and tear-down, and
    // the file may be open for writing elsewhere.
    FileHandle file;
    if (!file.open(nullptr, path, FileHandle::kRead)) return -1;
    int64_t bytes = file_size(file.handle);
    if (bytes < 0) return -1;
    // No more than 4 bytes per unit and a mark are needed.
    if (bytes > int64_t(out_units) * 4 + 4) bytes = int64_t(out_units) * 4 + 4;
    if (bytes > 0x7FFFFFFF) return -1;
    KeptReadBuffer raw(size_t(bytes) + 1);
    uint8_t* b = raw.bytes();
    if (!b) return -1;
    // Text without a byte-order mark that is strict UTF-8 (plain ASCII included), the
    // usual case, is decoded straight into out: no second copy of a large text. A
    // bounded read takes first only as many bytes as the room holds units (one byte
    // each in ASCII); when that start does not fill the room as strict UTF-8, the rest
    // is read and decoded as a whole, as if it had been read at once.
    int64_t first = bytes < int64_t(out_units) + 4 ? bytes : int64_t(out_units) + 4;
    if (first > 0 && !file_read_at(file.handle, 0, b, first)) return -1;
    bool marked = (first >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) ||
                  (first >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF);
    if (!marked && first < bytes) {
        int n = utf8_to_text_into(b, int(first), out, out_units);
        if (n == out_units) {
            if (out_length) *out_length = n;
            return n;
        }
    }
    if (first < bytes && !file_read_at(file.handle, first, b + first, bytes - first)) return -1;
    file.close();
    if (!marked) {
        int n = utf8_to_text_into(b, int(bytes), out, out_units);
        if (n >= 0) {
            if (out_length) *out_length = n;
            return n;
        }
    }
    DecodedText decoded;
    if (!decoded.decode(b, int(bytes), out_units) || !decoded.text) return -1;
    int n = decoded.length < out_units ? decoded.length : out_units;
    std::memcpy(out, decoded.text, size_t(n) * sizeof(wchar_t));
    if (n < out_units) out[n] = 0;
    if (out_length) *out_length = n;
    return n;
}

bool append_log_line(const wchar_t* path, const wchar_t* text, bool with_time) {
    if (!path || !text) return false;
    FileHandle f;
    if (!f.open(open_access_security(), path, FileHandle::kReadWrite)) return false;
    if (!file_seek_end(f.handle)) return false;
    if (file_position(f.handle) == 0 && file_write(f.handle, kUtf8Mark, 3) != 3) return false;
    if (with_time) {
        SYSTEMTIME t;
        GetLocalTime(&t);
        char stamp[64];
        int n = std::snprintf(stamp, sizeof stamp, "%u-%u-%u %u:%02u:%02u.%03u > ", t.wYear, t.wMonth, t.wDay,
                              t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
        if (n <= 0 || file_write(f.handle, stamp, n) != n) return false;
    }
    int n = 0;
    char* bytes = text_to_bytes(kCodePageUtf8, text, -1, &n);
    if (!bytes) return false;
    bool ok = file_write(f.handle, bytes, n) == n;
    std::free(bytes);
    return ok;
}
