// Helpers of the notes tests: a store in a scratch folder and note contents as
// standard strings.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

#include "core/tests/support/test_support.h"
#include "notes/note_store.h"

namespace notes_testing {

inline bool open_in(NoteStore* store, const std::wstring& folder, bool read_only = false, bool salvage = false) {
    NoteOpenOptions options;
    options.folder = folder.c_str();
    options.read_only = read_only;
    options.salvage = salvage;
    return open_note_store(store, options);
}

// The note's data as bytes; "<unreadable>" when it cannot be read.
inline std::string note_bytes(NoteStore* store, int index, NoteRecordHeader* header = nullptr) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!read_note_data(store, index, header, &data, &length)) return "<unreadable>";
    std::string out(reinterpret_cast<char*>(data), length);
    std::free(data);
    return out;
}

inline std::string wide_bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

inline uint64_t now_value() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace notes_testing
