/*
 * Keeps an owned, growable list of heap copies of wide texts, and sorts and searches it. insert
 * copies each text, grows the pointer array by a fixed step through grow_to_fit, and clears the
 * sorted flag. sort orders the pointers with the quicksort below and records whether case
 * mattered. find uses binary search only while that flag and case mode still hold, and otherwise
 * scans the list in order. compute_lengths fills a parallel array of lengths on demand.
 */
#include "core/buffers.h"
#include "core/text.h"

namespace {

TextCompare comparator(bool match_case) { return match_case ? text_compare : text_compare_nocase; }

// Quicksort around the middle element. The pivot is followed by index when a swap
// moves it, so every comparison is against the same text. Recursing into the smaller
// side and looping over the larger keeps the stack depth logarithmic.
void quicksort(wchar_t** items, int lo, int hi, TextCompare compare) {
    while (lo < hi) {
        // Takes the middle index. The loop below partitions so that [lo, j] holds nothing above
        // the pivot and [i, hi] nothing below it.
        int pivot = lo + (hi - lo) / 2;
        int i = lo;
        int j = hi;
        while (i <= j) {
            while (compare(items[i], items[pivot]) < 0) ++i;
            while (compare(items[j], items[pivot]) > 0) --j;
            if (i <= j) {
                wchar_t* t = items[i];
                items[i] = items[j];
                items[j] = t;
                if (pivot == i)
                    pivot = j;
                else if (pivot == j)
                    pivot = i;
                ++i;
                --j;
            }
        }
        if (j - lo < hi - i) {
            if (lo < j) quicksort(items, lo, j, compare);
            lo = i;
        } else {
            if (i < hi) quicksort(items, i, hi, compare);
            hi = j;
        }
    }
}

}  // namespace

void sort_text_pointers(wchar_t** items, int count, TextCompare compare) {
    if (!items || !compare || count < 2) return;
    quicksort(items, 0, count - 1, compare);
}

// A step below 1 becomes 1, so every grow adds room.
StringList::StringList(int grow_step) : step(grow_step < 1 ? 1 : grow_step) {}

StringList::~StringList() { clear(); }

void StringList::clear() {
    for (int i = 0; i < count; ++i) std::free(items[i]);
    std::free(items);
    std::free(lengths);
    items = nullptr;
    lengths = nullptr;
    count = 0;
    capacity = 0;
}

// A null text stores a null entry, and len -1 copies up to the terminator. The copy is made before
// growing so that a failed grow can free it.
bool StringList::insert(int index, const wchar_t* text, int len) {
    if (index < 0 || index > count) return false;
    wchar_t* copy = nullptr;
    if (text) {
        if (len == -1) len = text_length(text);
        if (len < 0) return false;
        copy = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(len) + 1) * sizeof(wchar_t)));
        if (!copy) return false;
        std::memcpy(copy, text, static_cast<size_t>(len) * sizeof(wchar_t));
        copy[len] = 0;
    } else if (len < -1) {
        return false;
    }
    if (!grow_to_fit(reinterpret_cast<void**>(&items), count, 1, &capacity, step, sizeof(wchar_t*))) {
        std::free(copy);
        return false;
    }
    std::memmove(items + index + 1, items + index, static_cast<size_t>(count - index) * sizeof(wchar_t*));
    items[index] = copy;
    ++count;
    sorted = false;
    return true;
}

// Frees the text and closes the gap; the order of the rest, and so the sorted flag, stays as it
// was.
void StringList::remove(int index) {
    if (index < 0 || index >= count) return;
    std::free(items[index]);
    std::memmove(items + index, items + index + 1, static_cast<size_t>(count - index - 1) * sizeof(wchar_t*));
    --count;
}

// Returns the total length of all texts, 0 for an empty list, or -1 when the length array cannot
// be resized, in which case the old array is kept.
int StringList::compute_lengths() {
    if (count <= 0) return 0;
    int* block = static_cast<int*>(std::realloc(lengths, static_cast<size_t>(count) * sizeof(int)));
    if (!block) return -1;
    lengths = block;
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        lengths[i] = text_length(items[i]);
        sum += lengths[i];
    }
    return sum;
}

void StringList::sort(bool match_case) {
    sort_text_pointers(items, count, comparator(match_case));
    sorted = true;
    sort_match_case = match_case;
}

int StringList::find(const wchar_t* text, bool match_case) const {
    if (count <= 0 || !items) return -1;
    TextCompare compare = comparator(match_case);
    if (sorted && match_case == sort_match_case) {
        int lo = 0;
        int hi = count - 1;
        while (lo <= hi) {
            int mid = lo + (hi - lo) / 2;
            int c = compare(items[mid], text);
            if (c == 0) {
                while (mid > 0 && compare(items[mid - 1], text) == 0) --mid;
                return mid;
            }
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        // Pointer identity is tested first, so a null entry is found for a null text without
        // calling compare.
        if (items[i] == text || compare(items[i], text) == 0) return i;
    }
    return -1;
}
