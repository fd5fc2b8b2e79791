#include "search/segment_list.h"

#include <cstdlib>

#include "core/text.h"
#include "index/drive_index.h"
#include "search/search_job.h"

namespace {

// "file7-0012.dat" (or "file8-..."): the kind word, "-", decimal digits, ".dat".
int segment_number(const wchar_t* name, bool content) {
    const wchar_t* kind = content ? L"file8-" : L"file7-";
    if (text_compare_n_nocase(name, kind, 6) != 0) return -1;
    const wchar_t* p = name + 6;
    int digits = 0;
    int64_t number = 0;
    while (is_digit(*p)) {
        number = number * 10 + (*p - L'0');
        if (number > 0x7FFFFFFF) return -1;
        ++p;
        ++digits;
    }
    if (digits == 0 || text_compare_nocase(p, L".dat") != 0) return -1;
    return int(number);
}

}  // namespace

bool add_drive_segments(SearchJob* job, DriveSearchState* state) {
    if (!job || !state || !state->index || !state->index->has_folder()) return true;
    wchar_t pattern[kPathUnits];
    if (!state->index->file_path(job->content ? kContentSegmentPattern : kNameSegmentPattern, pattern)) return true;
    StringList names(16);
    list_folder(pattern, &names, false, true, false);
    // In the order of their numbers.
    GrowArray<int> numbers(names.count, 0);
    GrowArray<int> order(names.count, 0);
    for (int i = 0; i < names.count; ++i) {
        int number = segment_number(names.at(i), job->content);
        if (number < 0) continue;
        int at = order.count;
        if (!order.add(i) || !numbers.add(number)) return false;
        while (at > 0 && numbers[at - 1] > number) {
            numbers[at] = numbers[at - 1];
            order[at] = order[at - 1];
            --at;
        }
        numbers[at] = number;
        order[at] = i;
    }
    for (int k = 0; k < order.count; ++k) {
        wchar_t path[kPathUnits];
        if (!state->index->file_path(names.at(order[k]), path)) continue;
        SegmentRef ref;
        ref.drive = state->drive;
        ref.path = text_dup(path);
        if (!ref.path) return false;
        if (!job->segments.add(ref)) {
            std::free(ref.path);
            return false;
        }
    }
    return true;
}

bool SegmentImage::open(DriveIndex* drive, const wchar_t* path) {
    (void)drive;
    data = nullptr;
    size = 0;
    loaded = false;
    if (!mapped_.open(nullptr, path, false) || !mapped_.view) return false;
    data = mapped_.view;
    size = mapped_.size;
    return true;
}
