// A heap block of an exact size whose last byte touches an inaccessible page, so that
// a read or write one unit past the end faults at once instead of going unnoticed.
// Tests of parsers put untrusted inputs and output buffers in such blocks.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace testing_support {

class GuardedBlock {
public:
    explicit GuardedBlock(size_t bytes) : size_(bytes) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        const size_t data_pages = (bytes + page - 1) / page;
        reserved_ = (data_pages + 1) * page;
        base_ = static_cast<char*>(VirtualAlloc(nullptr, reserved_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!base_) return;
        DWORD old = 0;
        VirtualProtect(base_ + data_pages * page, page, PAGE_NOACCESS, &old);
        data_ = base_ + data_pages * page - bytes;
    }
    // The block holding a copy of bytes.
    GuardedBlock(const void* bytes, size_t size) : GuardedBlock(size) {
        if (data_ && size) std::memcpy(data_, bytes, size);
    }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
    ~GuardedBlock() {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }

    bool ok() const { return base_ != nullptr; }
    size_t size() const { return size_; }
    template <class T> T* as() const { return reinterpret_cast<T*>(data_); }

private:
    char* base_ = nullptr;
    char* data_ = nullptr;
    size_t reserved_ = 0;
    size_t size_ = 0;
};

}  // namespace testing_support
