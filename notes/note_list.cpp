/*
 * Keeps the store's in-memory note list. Removal is lazy: deleted notes are only flagged until
 * note_list packs them out. Lookup by index uses binary search while the list is in index order,
 * and a linear scan once it has been sorted by time.
 */
#include <cstdlib>

#include "notes/note_store.h"

GrowArray<NoteListItem>& note_list(NoteStore* store) {
    if (store->gone_items == 0) return store->list;
    // Packing keeps the relative order, so a list that was in index order stays in it.
    int kept = 0;
    for (int i = 0; i < store->list.count; ++i) {
        if (store->list[i].flags & kNoteItemGone) continue;
        store->list[kept++] = store->list[i];
    }
    store->list.count = kept;
    store->gone_items = 0;
    return store->list;
}

int find_note_item(NoteStore* store, int index) {
    GrowArray<NoteListItem>& list = store->list;
    // Gone items stay in place until packing, so the binary search still sees sorted indices; a
    // gone match counts as absent.
    if (store->list_in_index_order) {
        int low = 0, high = list.count - 1;
        while (low <= high) {
            const int mid = (low + high) / 2;
            if (list[mid].index == uint32_t(index)) return (list[mid].flags & kNoteItemGone) ? -1 : mid;
            if (list[mid].index < uint32_t(index)) {
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        return -1;
    }
    for (int i = 0; i < list.count; ++i) {
        if (list[i].index == uint32_t(index) && !(list[i].flags & kNoteItemGone)) return i;
    }
    return -1;
}

namespace {

// qsort passes no context, so the sort key and direction reach compare_items through these, set
// right before each sort.
bool g_by_modified = false;
bool g_ascending = false;

int compare_items(const void* a, const void* b) {
    const auto* x = static_cast<const NoteListItem*>(a);
    const auto* y = static_cast<const NoteListItem*>(b);
    const uint64_t tx = note_item_time(g_by_modified ? x->modified : x->created);
    const uint64_t ty = note_item_time(g_by_modified ? y->modified : y->created);
    // Equal times fall back to the note index, so the order is total and the same on every sort.
    int order = tx < ty ? -1 : tx > ty ? 1 : (x->index < y->index ? -1 : x->index > y->index ? 1 : 0);
    return g_ascending ? order : -order;
}

}  // namespace

void sort_note_list(NoteStore* store, bool by_modified, bool ascending) {
    GrowArray<NoteListItem>& list = note_list(store);
    g_by_modified = by_modified;
    g_ascending = ascending;
    std::qsort(list.data, size_t(list.count), sizeof(NoteListItem), compare_items);
    // Times do not follow indices, so find_note_item scans linearly from now on.
    store->list_in_index_order = false;
}
