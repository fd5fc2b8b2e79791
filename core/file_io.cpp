// Thin 64-bit file I/O, the owned file handle, span copies, the replacing rename,
// whole-file reads and the whole-file mapping.
#include <winternl.h>

#include <cstdlib>
#include <cstring>

#include "core/files.h"

namespace {

// The system's own transfer calls: a positioned ReadFile or WriteFile passes its
// OVERLAPPED on as a completion-port context, and the system then looks for a port to
// tell about the transfer, a round trip that costs 10 to 30 times the transfer of a
// small record (measured under the test platform: 20-30 us against 1-2 us). The
// index files are never bound to a port, so the positioned calls go straight to these
// (looked up once; without them the OVERLAPPED form serves).
using TransferCall = LONG(NTAPI*)(HANDLE file, HANDLE event, void* apc, void* apc_context, IO_STATUS_BLOCK* io,
                                  void* buffer, ULONG length, LARGE_INTEGER* offset, ULONG* key);
using StatusToError = ULONG(NTAPI*)(LONG status);

struct TransferCalls {
    TransferCall read = nullptr;
    TransferCall write = nullptr;
    StatusToError to_error = nullptr;
    TransferCalls() {
        HMODULE system = GetModuleHandleW(L"ntdll.dll");
        if (!system) return;
        read = reinterpret_cast<TransferCall>(reinterpret_cast<void*>(GetProcAddress(system, "NtReadFile")));
        write = reinterpret_cast<TransferCall>(reinterpret_cast<void*>(GetProcAddress(system, "NtWriteFile")));
        to_error =
            reinterpret_cast<StatusToError>(reinterpret_cast<void*>(GetProcAddress(system, "RtlNtStatusToDosError")));
        if (!read || !write || !to_error) read = write = nullptr;
    }
};

const TransferCalls& transfer_calls() {
    static const TransferCalls calls;
    return calls;
}

constexpr LONG kStatusPending = 0x00000103;
constexpr LONG kStatusEndOfFile = LONG(0xC0000011);

// One positioned transfer of a synchronous handle. True with *moved set (0 at the end
// of the file); false with the last error set as ReadFile and WriteFile set it.
bool positioned(bool write, HANDLE h, void* data, DWORD length, int64_t at, DWORD* moved) {
    const TransferCalls& calls = transfer_calls();
    *moved = 0;
    if (!calls.read) {
        OVERLAPPED place{};
        place.Offset = DWORD(uint64_t(at));
        place.OffsetHigh = DWORD(uint64_t(at) >> 32);
        return write ? WriteFile(h, data, length, moved, &place) != 0 : ReadFile(h, data, length, moved, &place) != 0;
    }
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER offset;
    offset.QuadPart = at;
    LONG status = (write ? calls.write : calls.read)(h, nullptr, nullptr, nullptr, &io, data, length, &offset, nullptr);
    if (status == kStatusPending) {
        // A handle opened for overlapped use: wait here, as the plain calls do.
        WaitForSingleObject(h, INFINITE);
        status = io.Status;
    }
    if (!write && status == kStatusEndOfFile) return true;
    if (status < 0) {
        SetLastError(calls.to_error(status));
        return false;
    }
    *moved = DWORD(io.Information);
    return true;
}

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// ReadFile and WriteFile move at most 4 GiB - 1 per call; larger spans go in pieces.
constexpr int64_t kMaxPiece = 0x40000000;

// Moves length bytes through call(done, piece, &moved, place) piece by piece and returns
// the bytes moved (short only at the end of the file), or -1. With at >= 0 every piece
// names its own offset (place; -1 otherwise): one positioned call instead of a seek and
// a transfer, and another thread's seek on the handle cannot move it in between. The
// system still leaves the file pointer after the bytes moved, as a seek and a transfer
// would.
template <class Call>
int64_t in_pieces(int64_t length, int64_t at, Call call) {
    int64_t done = 0;
    while (done < length) {
        DWORD piece = DWORD(length - done < kMaxPiece ? length - done : kMaxPiece);
        DWORD moved = 0;
        if (!call(done, piece, &moved, at >= 0 ? at + done : -1)) return -1;
        done += moved;
        if (moved < piece) break;  // end of file
    }
    return done;
}

int64_t read_span(HANDLE h, void* data, int64_t length, int64_t at) {
    if (!usable(h) || length < 0 || (!data && length > 0)) return -1;
    if (length > 0 && file_fault_hit(kFaultRead)) return -1;
    return in_pieces(length, at, [&](int64_t done, DWORD piece, DWORD* moved, int64_t place) {
        uint8_t* to = static_cast<uint8_t*>(data) + done;
        if (place >= 0) return positioned(false, h, to, piece, place, moved);
        return ReadFile(h, to, piece, moved, nullptr) != 0;
    });
}

int64_t write_span(HANDLE h, const void* data, int64_t length, int64_t at) {
    if (!usable(h) || length < 0 || (!data && length > 0)) return -1;
    if (length > 0 && file_fault_hit(kFaultWrite)) return -1;
    return in_pieces(length, at, [&](int64_t done, DWORD piece, DWORD* moved, int64_t place) {
        auto* from = const_cast<uint8_t*>(static_cast<const uint8_t*>(data) + done);
        if (place >= 0) return positioned(true, h, from, piece, place, moved);
        return WriteFile(h, from, piece, moved, nullptr) != 0;
    });
}

}  // namespace

int64_t file_read(HANDLE h, void* data, int64_t length) { return read_span(h, data, length, -1); }

int64_t file_write(HANDLE h, const void* data, int64_t length) { return write_span(h, data, length, -1); }

int64_t file_position(HANDLE h) {
    if (!usable(h)) return -1;
    LARGE_INTEGER zero{}, pos{};
    if (!SetFilePointerEx(h, zero, &pos, FILE_CURRENT)) return -1;
    return pos.QuadPart;
}

bool file_seek(HANDLE h, int64_t offset, bool from_current) {
    if (!usable(h)) return false;
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(h, to, nullptr, from_current ? FILE_CURRENT : FILE_BEGIN) != 0;
}

bool file_seek_end(HANDLE h, int64_t offset) {
    if (!usable(h)) return false;
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(h, to, nullptr, FILE_END) != 0;
}

int64_t file_size(HANDLE h) {
    if (!usable(h)) return -1;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) return -1;
    return size.QuadPart;
}

// Nothing to move still places the file pointer, as the seek before a transfer did.
bool file_read_at(HANDLE h, int64_t offset, void* data, int64_t length) {
    if (offset < 0 || length < 0) return false;
    if (length == 0) return file_seek(h, offset);
    return read_span(h, data, length, offset) == length;
}

bool file_write_at(HANDLE h, int64_t offset, const void* data, int64_t length) {
    if (offset < 0 || length < 0) return false;
    if (length == 0) return file_seek(h, offset);
    return write_span(h, data, length, offset) == length;
}

bool FileHandle::open(SECURITY_ATTRIBUTES* security, const wchar_t* path, int mode, bool create_always,
                      bool open_existing) {
    close();
    if (!path || !path[0]) return false;
    DWORD access;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (mode == kReadWrite) {
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = create_always ? CREATE_ALWAYS : open_existing ? OPEN_EXISTING : OPEN_ALWAYS;
    } else if (mode == kRead) {
        access = GENERIC_READ;
    } else {
        // No data access: enough to read and set attributes and times, also of folders.
        access = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
    }
    if (mode == kReadWrite && file_fault_hit(kFaultCreate)) return false;
    // A reader never stands in a writer's way: the writer may keep writing, and may
    // replace or delete the file, while the reader goes on with what it opened.
    DWORD share = mode == kRead ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
    HANDLE h = CreateFileW(path, access, share, security, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && mode != kReadWrite && mode != kRead) {
        h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, security, disposition, flags, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return false;
    handle = h;
    return true;
}

void FileHandle::close() {
    if (handle) CloseHandle(handle);
    handle = nullptr;
}

bool FileHandle::truncate(int64_t offset) {
    if (!handle) return false;
    if (offset != -1 && !file_seek(handle, offset)) return false;
    return SetEndOfFile(handle) != 0;
}

int64_t copy_span(HANDLE target, HANDLE source, int64_t offset, int64_t length) {
    if (!usable(target) || !usable(source)) return -1;
    if (offset >= 0 && !file_seek(source, offset)) return -1;
    constexpr int kBlock = 102400;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(kBlock));
    if (!block) return -1;
    int64_t copied = 0;
    while (length < 0 || copied < length) {
        int64_t want = kBlock;
        if (length >= 0 && length - copied < want) want = length - copied;
        int64_t got = file_read(source, block, want);
        if (got < 0) {
            copied = -1;
            break;
        }
        if (got == 0) break;
        if (file_write(target, block, got) != got) {
            copied = -1;
            break;
        }
        copied += got;
        if (got < want) break;
    }
    std::free(block);
    return copied;
}

bool replace_file(const wchar_t* source, const wchar_t* target) {
    if (!source || !target || !source[0] || !target[0]) return false;
    if (file_fault_hit(kFaultReplace)) return false;
    return MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool file_flush(HANDLE h) {
    if (!usable(h)) return false;
    if (file_fault_hit(kFaultFlush)) return false;
    return FlushFileBuffers(h) != 0;
}

bool FileBytes::read(const wchar_t* path, int64_t max_bytes) {
    clear();
    FileHandle f;
    if (!f.open(nullptr, path, FileHandle::kRead)) return false;
    int64_t size = ::file_size(f.handle);
    if (size < 0) return false;
    int64_t want = (max_bytes >= 0 && max_bytes < size) ? max_bytes : size;
    if (uint64_t(want) >= SIZE_MAX) return false;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(want) + 1));
    if (!block) return false;
    if (file_read(f.handle, block, want) != want) {
        std::free(block);
        return false;
    }
    block[want] = 0;
    data = block;
    length = want;
    file_size = size;
    return true;
}

void FileBytes::clear() {
    std::free(data);
    data = nullptr;
    length = 0;
    file_size = 0;
}

bool MappedFile::open(SECURITY_ATTRIBUTES* security, const wchar_t* path, bool writable, int64_t map_size,
                      bool share_write) {
    close();
    if (!path || !path[0] || map_size < 0) return false;
    DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
    DWORD share = FILE_SHARE_READ | (share_write ? FILE_SHARE_WRITE : 0) | (writable ? 0 : FILE_SHARE_DELETE);
    if (writable && file_fault_hit(kFaultCreate)) return false;
    HANDLE h = CreateFileW(path, access, share, security, writable ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    file = h;
    int64_t file_bytes = file_size(file);
    if (file_bytes < 0) file_bytes = 0;
    int64_t bytes = map_size > 0 ? map_size : file_bytes;
    if (bytes == 0) return true;  // an empty file has no view
    if (uint64_t(bytes) > SIZE_MAX) {
        close();
        return false;
    }
    mapping = CreateFileMappingW(file, security, writable ? PAGE_READWRITE : PAGE_READONLY, DWORD(uint64_t(bytes) >> 32),
                                 DWORD(bytes), nullptr);
    if (!mapping) {
        close();
        return false;
    }
    void* v = MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
    if (!v) {
        close();
        return false;
    }
    view = static_cast<uint8_t*>(v);
    size = bytes;
    return true;
}

void MappedFile::close(bool keep_copy, int64_t max_bytes) {
    uint8_t* copy = nullptr;
    int64_t copied = 0;
    if (keep_copy && view && size > 0) {
        copied = (max_bytes >= 0 && max_bytes < size) ? max_bytes : size;
        copy = static_cast<uint8_t*>(std::malloc(size_t(copied) + 1));
        if (copy) {
            std::memcpy(copy, view, size_t(copied));
            copy[copied] = 0;
        } else {
            copied = 0;
        }
    }
    if (view) {
        if (view_is_copy_) {
            std::free(view);
        } else {
            UnmapViewOfFile(view);
        }
    }
    if (mapping) CloseHandle(mapping);
    if (file) CloseHandle(file);
    mapping = nullptr;
    file = nullptr;
    view = copy;
    size = copied;
    view_is_copy_ = copy != nullptr;
}
