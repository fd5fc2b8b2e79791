// Path text functions: file part, folder part, extensions, containment.
#include "core/files.h"
#include "core/text.h"

// Only a backslash separates parts. With no backslash the whole path is the file name, and a
// trailing backslash gives an empty name.
const wchar_t* path_file_name(const wchar_t* path) {
    if (!path) return nullptr;
    const wchar_t* slash = text_find_last_char(path, L'\\');
    return slash ? slash + 1 : path;
}

// Counts the units before the last backslash, without it: "C:\dir\a.txt" gives 6, "C:\a.txt" gives
// 2, and a path with no backslash gives 0.
int path_folder_length(const wchar_t* path) {
    if (!path) return 0;
    const wchar_t* slash = text_find_last_char(path, L'\\');
    return slash ? int(slash - path) : 0;
}

// For example, path "C:\dir\old.txt" keeps 7 units and, with name "new.txt", yields
// "C:\dir\new.txt". The call fails and leaves out empty when the result plus its terminator does
// not fit in capacity.
bool path_replace_file_name(wchar_t* out, int capacity, const wchar_t* path, const wchar_t* name) {
    if (!out || capacity <= 0 || !path) return false;
    // The folder part keeps its backslash; a path without one loses all of it.
    int keep = int(path_file_name(path) - path);
    int name_length = text_length(name);
    if (keep + name_length >= capacity) {
        out[0] = 0;
        return false;
    }
    // out may be path itself: move the folder part first, then the name.
    if (out != path) std::memmove(out, path, size_t(keep) * sizeof(wchar_t));
    if (name_length) std::memmove(out + keep, name, size_t(name_length) * sizeof(wchar_t));
    out[keep + name_length] = 0;
    return true;
}

// Points just past the last dot. It is null when there is no dot or the dot lies in the folder
// part ("C:\a.b\c"), and "x." gives an empty extension.
const wchar_t* path_extension(const wchar_t* path) {
    if (!path) return nullptr;
    const wchar_t* dot = text_find_last_char(path, L'.');
    if (!dot) return nullptr;
    const wchar_t* slash = text_find_last_char(path, L'\\');
    if (slash && slash > dot) return nullptr;
    return dot + 1;
}

// Compares case-insensitively by ordinal. With count >= 0, both texts must hold at least count
// units and only those are compared; two nulls are equal, one null is not.
bool path_equal(const wchar_t* a, const wchar_t* b, int count) {
    if (!a || !b) return a == b;
    int la = count < 0 ? text_length(a) : count;
    int lb = count < 0 ? text_length(b) : count;
    if (count >= 0) {
        // Both must hold count units before their terminators.
        for (int i = 0; i < count; ++i) {
            if (!a[i] || !b[i]) return false;
        }
    }
    if (la != lb) return false;
    if (la == 0) return true;
    return CompareStringOrdinal(a, la, b, lb, TRUE) == CSTR_EQUAL;
}

bool has_extension(const wchar_t* path, const wchar_t* extension) {
    const wchar_t* ext = path_extension(path);
    return ext && extension && path_equal(ext, extension);
}

// multi_extensions is a run of terminated entries that ends at an empty one, and each entry is
// compared as in has_extension.
bool extension_in_list(const wchar_t* path, const wchar_t* multi_extensions) {
    const wchar_t* ext = path_extension(path);
    if (!ext || !multi_extensions) return false;
    for (const wchar_t* e = multi_extensions; *e; e += text_length(e) + 1) {
        if (path_equal(ext, e)) return true;
    }
    return false;
}

// Two paths that both lack an extension count as the same.
bool same_extension(const wchar_t* a, const wchar_t* b) {
    const wchar_t* ea = path_extension(a);
    const wchar_t* eb = path_extension(b);
    if (!ea || !eb) return !ea && !eb;
    return path_equal(ea, eb);
}

// A trailing backslash on folder is ignored, and path must equal folder or continue with a
// backslash. So "C:\dir" holds "C:\dir" and "C:\dir\x" but not "C:\dirx", and a folder of only a
// backslash gives false.
bool path_is_within(const wchar_t* path, const wchar_t* folder) {
    if (!path || !folder) return false;
    int n = text_length(folder);
    if (n > 0 && folder[n - 1] == L'\\') --n;
    if (n <= 0) return false;
    if (text_length(path) < n) return false;
    if (path[n] != 0 && path[n] != L'\\') return false;
    return path_equal(path, folder, n);
}

// Examples: "C:\x" gives 3, "C:" gives 2, "\x" gives 1, "\\srv\sh\x" gives 9, "\\?\C:\x" gives 7,
// and "relative" gives 0.
int path_root_length(const wchar_t* path) {
    if (!path || !path[0]) return 0;
    int i = 0;
    if (path[0] == L'\\' && path[1] == L'\\') {
        // "\\?\" and "\\.\" prefixes: what follows is a drive or "UNC\server\share".
        if ((path[2] == L'?' || path[2] == L'.') && path[3] == L'\\') {
            i = 4;
            if (text_compare_n_nocase(path + i, L"UNC\\", 4) == 0) {
                i += 4;
            } else {
                if (path[i] && path[i + 1] == L':') return path[i + 2] == L'\\' ? i + 3 : i + 2;
                // A device or volume name: its first component is the root.
                while (path[i] && path[i] != L'\\') ++i;
                return path[i] ? i + 1 : i;
            }
        } else {
            i = 2;
        }
        // Server, then share.
        for (int part = 0; part < 2; ++part) {
            while (path[i] && path[i] != L'\\') ++i;
            // A server or share with no backslash after it ends the root at the end of the text.
            if (!path[i]) return i;
            ++i;
        }
        return i;
    }
    if (is_letter(path[0]) && path[1] == L':') return path[2] == L'\\' ? 3 : 2;
    if (path[0] == L'\\') return 1;
    return 0;
}

// The tail is whatever follows the last '*', '?' or backslash: "C:\dir\*.txt" has the tail ".txt",
// so "a.TXT" matches because the end of name is compared without case. A pattern ending in a
// wildcard matches any name.
bool name_matches_pattern_tail(const wchar_t* name, const wchar_t* pattern) {
    if (!name || !pattern) return false;
    const wchar_t* tail = pattern;
    for (const wchar_t* p = pattern; *p; ++p) {
        if (*p == L'*' || *p == L'?' || *p == L'\\') tail = p + 1;
    }
    int tail_length = text_length(tail);
    if (tail_length == 0) return true;
    int name_length = text_length(name);
    if (name_length < tail_length) return false;
    return path_equal(name + name_length - tail_length, tail);
}
