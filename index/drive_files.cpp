/*
 * Builds and parses the numbered file names of name-word and content segments. It also derives the
 * work and backup paths that sit beside a final drive file, by putting a prefix in front of that
 * file's name.
 */
#include "index/drive_files.h"

#include <cstdio>

#include "core/files.h"
#include "core/text.h"

bool segment_file_name(bool names, int number, wchar_t* out, int capacity) {
    // A capacity of 16 fits the longest name, "file7-65534.dat", with its terminator; number 3
    // gives "file7-0003.dat".
    if (number < 0 || number > kMaxSegmentNumber || capacity < 16) return false;
    return swprintf(out, size_t(capacity), L"%ls-%04d.dat", segment_word(names), number) > 0;
}

bool parse_segment_name(const wchar_t* file_name, bool* names, int* number) {
    if (!file_name) return false;
    int length = text_length(file_name);
    // "file7-" + at least one digit + ".dat"
    if (length < 11 || text_compare_n_nocase(file_name, L"file", 4) != 0 || file_name[5] != L'-') return false;
    if (file_name[4] != L'7' && file_name[4] != L'8') return false;
    if (text_compare_nocase(file_name + length - 4, L".dat") != 0) return false;
    int value = 0;
    for (int i = 6; i < length - 4; ++i) {
        if (!is_digit(file_name[i])) return false;
        value = value * 10 + (file_name[i] - L'0');
        // The value is checked after each digit, so it is stopped before it can overflow;
        // "FILE8-0012.dat" yields a content segment numbered 12.
        if (value > kMaxSegmentNumber) return false;
    }
    *names = file_name[4] == L'7';
    *number = value;
    return true;
}

namespace {

bool prefixed_path(const wchar_t* final_path, const wchar_t* prefix, WideString* out) {
    wchar_t name[kPathUnits];
    wchar_t path[kPathUnits];
    if (!final_path || !final_path[0]) return false;
    if (swprintf(name, kPathUnits, L"%ls%ls", prefix, path_file_name(final_path)) < 0) return false;
    // For "...\drv-0000\file2.idx" and "tmp-" the result is "...\drv-0000\tmp-file2.idx". The
    // result is false when either the name or the path cannot be built within kPathUnits.
    return path_replace_file_name(path, kPathUnits, final_path, name) && out->assign(path);
}

}  // namespace

bool work_path_of(const wchar_t* final_path, WideString* out) { return prefixed_path(final_path, kWorkPrefix, out); }

bool backup_path(const wchar_t* final_path, WideString* out) { return prefixed_path(final_path, kBackupPrefix, out); }
