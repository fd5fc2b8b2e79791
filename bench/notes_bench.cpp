// The notes store side of the notes benchmark.
//
//   notes_bench FOLDER TEXTS COUNT os|disk
//
// Adds COUNT text notes (one per line of TEXTS, UTF-8) to a new store in FOLDER, then
// opens the store again and reads every note, then deletes every second note and
// compacts. os: each note is handed to the system in order before the call returns
// (a killed process loses nothing that returned); disk: the store also flushes the
// files at every commit point. Prints "key=value" figures; exit code 1 with the
// reason on any failure.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_timing.h"
#include "core/files.h"
#include "notes/note_store.h"

namespace {

int fail(const char* what) {
    fprintf(stderr, "notes_bench: %s (error %lu)\n", what, GetLastError());
    return 1;
}

int64_t store_bytes(const wchar_t* folder) {
    WideString index, data;
    index.join_path(folder, kNoteIndexName);
    data.join_path(folder, kNoteDataName);
    return file_size_by_path(index.c_str()) + file_size_by_path(data.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: notes_bench FOLDER TEXTS COUNT os|disk\n");
        return 2;
    }
    const wchar_t* folder = argv[1];
    const int count = _wtoi(argv[3]);
    const bool disk = lstrcmpW(argv[4], L"disk") == 0;
    FileBytes bytes;
    if (!bytes.read(argv[2])) return fail("cannot read the texts");
    const int units = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<char*>(bytes.data), int(bytes.length), nullptr, 0);
    std::vector<wchar_t> all(size_t(units) + 1);
    MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<char*>(bytes.data), int(bytes.length), all.data(), units);
    std::vector<std::pair<int, int>> lines;  // start, length
    for (int at = 0, start = 0; at < units && int(lines.size()) < count; ++at) {
        if (all[size_t(at)] != L'\n') continue;
        lines.push_back({start, at - start});
        start = at + 1;
    }
    if (int(lines.size()) < count) return fail("too few texts");

    NoteOpenOptions options;
    options.folder = folder;
    options.durable = disk;
    options.rotate_backups = false;  // a new, empty store: nothing to keep
    double start = now_seconds();
    {
        NoteStore store;
        if (!open_note_store(&store, options)) return fail("cannot create the store");
        for (int i = 0; i < count; ++i) {
            if (add_text_note(&store, all.data() + lines[size_t(i)].first, lines[size_t(i)].second) != i)
                return fail("cannot add a note");
        }
    }
    const double add_s = now_seconds() - start;
    const int64_t bytes_added = store_bytes(folder);

    // Listing: the store opened as at program start, then every note read.
    start = now_seconds();
    NoteStore store;
    if (!open_note_store(&store, options)) return fail("cannot reopen the store");
    const double open_s = now_seconds() - start;
    int64_t listed = 0, text_bytes = 0;
    GrowArray<NoteListItem>& list = note_list(&store);
    for (int i = 0; i < list.count; ++i) {
        uint8_t* data = nullptr;
        uint32_t length = 0;
        if (!read_note_data(&store, int(list[i].index), nullptr, &data, &length)) return fail("cannot read a note");
        text_bytes += length;
        ++listed;
        std::free(data);
    }
    const double list_s = now_seconds() - start;

    start = now_seconds();
    for (int i = 0; i < count; i += 2) {
        if (!delete_note(&store, i, false)) return fail("cannot delete a note");
    }
    const double delete_s = now_seconds() - start;
    start = now_seconds();
    if (!compact_note_data(&store, 0, 0)) return fail("cannot compact");
    const double compact_s = now_seconds() - start;
    const int remaining = note_list(&store).count;
    close_note_store(&store);
    printf("open_seconds=%.6f notes=%d add_seconds=%.6f list_seconds=%.6f delete_seconds=%.6f compact_seconds=%.6f listed=%lld "
           "remaining=%d text_bytes=%lld bytes_added=%lld bytes_compacted=%lld\n",
           open_s, count, add_s, list_s, delete_s, compact_s, (long long)listed, remaining, (long long)text_bytes,
           (long long)bytes_added, (long long)store_bytes(folder));
    return 0;
}
