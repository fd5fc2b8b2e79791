// Folder listings for an applier round (folder_snapshot.h).
#include "index/changes/folder_snapshot.h"

#include <algorithm>

#include "core/files.h"
#include "core/text.h"
#include "index/changes/change_queue.h"
#include "index/changes/path_keys.h"

namespace {

// One slot of the open-addressing table: a folder's path key, the additions counted for it, and
// one entry in that folder; example -1 marks an empty slot.
struct Tally {
    uint64_t key;
    int count;
    int example;   // an entry whose folder this is
};

}  // namespace

void FolderSnapshots::take(const ChangeEntry* e, int count, int min_additions) {
    // The last round's listings are cleared first, so a round below the threshold, or one whose
    // table cannot be had, leaves nothing listed.
    folders_.count = 0;
    names_.count = 0;
    // Additions per folder, in a small open-addressing table.
    int additions = 0;
    for (int i = 0; i < count; ++i) additions += e[i].action == kChangeAdded;
    if (additions < min_additions) return;
    // A power of two at least twice the additions keeps the table at most half full and lets the
    // key be masked: 40 additions give 128 slots.
    int slots = 16;
    while (slots < 2 * additions) slots *= 2;
    GrowArray<Tally> table;
    if (!table.reserve(slots)) return;
    for (int i = 0; i < slots; ++i) table.data[i] = Tally{0, 0, -1};
    for (int i = 0; i < count; ++i) {
        if (e[i].action != kChangeAdded) continue;
        int n = folder_part_length(e[i].path, e[i].length);
        if (n == 0) continue;
        uint64_t key = folded_path_key(e[i].path, n);
        // Linear probing from the key's low bits until the key or an empty slot turns up.
        uint32_t s = uint32_t(key) & uint32_t(slots - 1);
        while (table.data[s].example >= 0 && table.data[s].key != key) s = (s + 1) & uint32_t(slots - 1);
        if (table.data[s].example < 0) table.data[s] = Tally{key, 0, i};
        ++table.data[s].count;
    }
    for (int t = 0; t < slots; ++t) {
        const Tally& tally = table.data[t];
        if (tally.example < 0 || tally.count < min_additions) continue;
        const ChangeEntry& example = e[tally.example];
        wchar_t pattern[kPathUnits];
        int n = folder_part_length(example.path, example.length);
        // Room must be left for the two units the pattern adds after the folder.
        if (n + 2 > kMaxPathLength) continue;
        text_copy_n(pattern, kPathUnits, example.path, n);
        text_copy(pattern + n, L"\\*");
        FileFinder finder;
        if (!finder.first(pattern)) continue;
        Folder folder{tally.key, names_.count, names_.count};
        bool complete = true;
        do {
            // A continue in a do-while goes to the condition, so next() still runs after a dot
            // entry.
            if (finder.is_dot_entry()) continue;
            if (!names_.add(folded_path_key(finder.name(), text_length(finder.name())))) {
                complete = false;
                break;
            }
        } while (finder.next());
        // A listing cut short (no memory, an error on the way) must not make entries
        // it missed look gone.
        if (!complete || GetLastError() != ERROR_NO_MORE_FILES) {
            // The folder's names are dropped and it stays unlisted, so holds answers -1 for its
            // entries.
            names_.count = folder.first;
            continue;
        }
        folder.end = names_.count;
        // Sorted so that holds can binary-search the folder's name keys.
        std::sort(names_.data + folder.first, names_.data + folder.end);
        if (!folders_.add(folder)) names_.count = folder.first;
    }
}

int FolderSnapshots::holds(const wchar_t* path, int length) const {
    if (folders_.count == 0) return -1;
    int n = folder_part_length(path, length);
    if (n == 0) return -1;
    uint64_t key = folded_path_key(path, n);
    for (int f = 0; f < folders_.count; ++f) {
        const Folder& folder = folders_[f];
        if (folder.key != key) continue;
        // The name follows the folder's backslash: for P:\a\b.txt n is 4 and the name is the 5
        // units b.txt.
        uint64_t name = folded_path_key(path + n + 1, length - n - 1);
        return std::binary_search(names_.data + folder.first, names_.data + folder.end, name) ? 1 : 0;
    }
    return -1;
}
