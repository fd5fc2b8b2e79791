// A read-only view of a whole index file, kept while the file is open, for readers
// that come back to the same file again and again (every search, every page of result
// rows). Mapping a file anew costs system calls and a fault on every page at its first
// touch, and unmapping it more again; a view that stays costs nothing after the first
// touch.
//
// The file may grow while it is open (records are appended): refresh() maps it anew
// when its size changed, and readers take any byte beyond the view's end from the
// file itself. In-place writes through the file's handle show through the view.
//
// A view holds its file open: whoever replaces or deletes the file (a compaction, a
// rebuild) closes the view first (NameFiles::close and close_views do). Every call is
// made under the index lock; a pointer into the view is valid only while the lock is
// held, since another reader may refresh the view after it is released.
#pragma once

#include <windows.h>

#include <cstdint>

class ReadView {
public:
    const uint8_t* data = nullptr;
    int64_t size = 0;

    ReadView() = default;
    ReadView(const ReadView&) = delete;
    ReadView& operator=(const ReadView&) = delete;
    virtual ~ReadView() { close(); }

    // The view of the file behind handle as it is now: mapped anew when the handle or
    // the file's size changed since the last call. False (and no view) for a file
    // that cannot be mapped, such as an empty one; readers then read the file.
    bool refresh(HANDLE handle);
    void close();

private:
    HANDLE handle_ = nullptr;
    HANDLE mapping_ = nullptr;
};
