// Folder enumeration: the wildcard finder, folder listing, the depth-first tree walk
// and stepping to the neighbouring file of a folder.
#include <cstdio>

#include "core/files.h"
#include "core/locks.h"
#include "core/reachable_names.h"
#include "core/text.h"

namespace {

// True when a folder of the pattern's folder part ends in a dot or a blank ("apache.").
// The system trims such endings from ordinary paths, so "P:\apache.\*" would list
// the folder "apache" instead; only the extended-length form keeps the name as it is.
bool needs_literal_form(const wchar_t* pattern) {
    if (pattern[0] == L'\\' && pattern[1] == L'\\') return false;  // already literal, or a share
    const wchar_t* last_separator = nullptr;
    for (const wchar_t* p = pattern; *p; ++p) {
        if (*p == L'\\') last_separator = p;
    }
    bool trimmed_ending = false;
    const wchar_t* start = pattern;
    for (const wchar_t* p = pattern; last_separator && p <= last_separator; ++p) {
        if (*p != L'\\') continue;
        int length = int(p - start);
        // "." and ".." need the ordinary form, which resolves them.
        if ((length == 1 && start[0] == L'.') || (length == 2 && start[0] == L'.' && start[1] == L'.')) return false;
        if (length > 0 && (p[-1] == L'.' || p[-1] == L' ')) trimmed_ending = true;
        start = p + 1;
    }
    return trimmed_ending;
}

}  // namespace

bool FileFinder::first(const wchar_t* wildcard) {
    close();
    if (!wildcard || text_copy_n(pattern, kPathUnits, wildcard) != text_length(wildcard)) {
        pattern[0] = 0;
        return false;
    }
    // Only a full drive path has an extended-length twin; anything else is asked as given.
    wchar_t literal[kPathUnits + 4];
    const wchar_t* asked = pattern;
    bool drive_path = pattern[0] && pattern[1] == L':' && pattern[2] == L'\\';
    if (drive_path && needs_literal_form(pattern) && text_copy_n(literal, 5, L"\\\\?\\") == 4 &&
        text_copy_n(literal + 4, kPathUnits, pattern) == text_length(pattern)) {
        asked = literal;
    }
    HANDLE h = FindFirstFileExW(asked, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle = h;
    return true;
}

bool FileFinder::next() { return handle && FindNextFileW(handle, &data); }

void FileFinder::close() {
    if (handle) FindClose(handle);
    handle = nullptr;
}

bool FileFinder::is_dot_entry() const {
    const wchar_t* n = data.cFileName;
    return n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0));
}

const wchar_t* FileFinder::found_path() {
    wchar_t joined[kPathUnits];
    if (!path_replace_file_name(joined, kPathUnits, pattern, data.cFileName)) return nullptr;
    DWORD n = GetFullPathNameW(joined, kPathUnits, found_, nullptr);
    if (n == 0 || n >= DWORD(kPathUnits)) return nullptr;
    return found_;
}

int list_folder(const wchar_t* pattern, StringList* list, bool full_paths, bool want_files, bool want_folders,
                int sleep_every, HANDLE stop, HANDLE pause) {
    if (!list || (!want_files && !want_folders)) return 0;
    FileFinder finder;
    if (!finder.first(pattern)) return 0;
    bool typed = want_files && want_folders;
    int added = 0;
    int seen = 0;
    do {
        if (check_stop(stop, pause)) break;
        if (finder.is_dot_entry()) continue;
        bool folder = finder.is_folder();
        if (folder ? !want_folders : !want_files) continue;
        if (!name_matches_pattern_tail(finder.name(), pattern)) continue;
        const wchar_t* text = full_paths ? finder.found_path() : finder.name();
        if (!text) continue;
        wchar_t entry[kPathUnits + 1];
        int at = 0;
        if (typed) entry[at++] = folder ? L'd' : L'f';
        text_copy_n(entry + at, kPathUnits, text);
        if (!list->append(entry)) break;
        ++added;
        if (sleep_every > 0 && ++seen % sleep_every == 0) Sleep(1);
    } while (finder.next());
    return added;
}

namespace {

struct Walk {
    const wchar_t* pattern;
    bool report_root;
    bool want_files;
    WalkCallback callback;
    void* context;
    volatile bool stop = false;
    bool one_pass;  // the file pattern is "*": files and folders come from one enumeration
};

WalkEntry entry_of(const WIN32_FIND_DATAW& d) {
    WalkEntry e{};
    e.is_folder = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.is_reparse_point = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    e.size = e.is_folder ? 0 : (int64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    e.creation_time = d.ftCreationTime;
    e.last_write_time = d.ftLastWriteTime;
    return e;
}

// A sub-folder remembered during the files pass, walked once the files are done.
struct PendingFolder {
    wchar_t* name;
    WalkEntry entry;
};

// Outcome of one step: go on, stop early (true), or aborted by a callback (false).
enum Step { kGoOn, kStopped, kAborted };

Step tell(Walk& w, int kind, const wchar_t* path, const WalkEntry* entry) {
    if (!w.callback(kind, path, entry, w.context, &w.stop)) return kAborted;
    return w.stop ? kStopped : kGoOn;
}

Step walk_folder(Walk& w, const wchar_t* folder, const WalkEntry& self);

// An entry no path buffer or no path at all can name (kWalkTooLong, kWalkUnnamable):
// told with folder and name joined, then passed over.
Step tell_passed_over(Walk& w, int kind, const wchar_t* folder, const wchar_t* name, const WalkEntry& entry) {
    wchar_t path[kWalkLongPathUnits];
    int length = text_length(folder);
    bool separator = length > 0 && folder[length - 1] == L'\\';
    _snwprintf(path, kWalkLongPathUnits, L"%ls%ls%ls", folder, separator ? L"" : L"\\", name);
    path[kWalkLongPathUnits - 1] = 0;
    return tell(w, kind, path, &entry);
}

Step tell_too_long(Walk& w, const wchar_t* folder, const wchar_t* name, const WalkEntry& entry) {
    return tell_passed_over(w, kWalkTooLong, folder, name, entry);
}

// The first listing of a folder failed: an empty folder (or one that went meanwhile)
// is no news, anything else is told once with the system's reason.
Step tell_unlisted(Walk& w, const wchar_t* folder, const WalkEntry& self) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES || error == ERROR_PATH_NOT_FOUND) return kGoOn;
    SetLastError(error);
    return tell(w, kWalkUnreadable, folder, &self);
}

// Opens the listing of folder\pattern, telling why when it cannot be opened.
bool open_listing(Walk& w, FileFinder* finder, const wchar_t* folder, const wchar_t* pattern, const WalkEntry& self,
                  Step* step) {
    WideString wildcard;
    if (!wildcard.join_path(folder, pattern)) {
        // Every entry of a folder this deep would have a path of 260+ characters.
        WideString any;
        if (!any.join_path(folder, L"*")) *step = tell(w, kWalkTooLong, folder, &self);
        return false;
    }
    if (finder->first(wildcard.data)) return true;
    *step = tell_unlisted(w, folder, self);
    return false;
}

bool open_quietly(FileFinder* finder, const wchar_t* folder) {
    WideString wildcard;
    return wildcard.join_path(folder, L"*") && finder->first(wildcard.data);
}

// A sub-folder found in a listing: a reparse point is reported, never entered.
Step visit_sub_folder(Walk& w, const wchar_t* folder, const wchar_t* name, const WalkEntry& entry) {
    WideString child;
    if (!child.join_path(folder, name)) return tell_too_long(w, folder, name, entry);
    if (entry.is_reparse_point) return tell(w, kWalkEntry, child.data, &entry);
    return walk_folder(w, child.data, entry);
}

Step walk_folder(Walk& w, const wchar_t* folder, const WalkEntry& self) {
    Step step = kGoOn;
    if (w.report_root && (step = tell(w, kWalkEntry, folder, &self)) != kGoOn) return step;
    bool search = w.callback(kWalkEnter, folder, &self, w.context, &w.stop);
    if (w.stop) return kStopped;

    GrowArray<PendingFolder> pending(0, 16);
    WideString child;
    FileFinder finder;
    // A listing that cannot be opened is told once, not again for the folders pass.
    bool listed = search && w.want_files;
    if (listed && open_listing(w, &finder, folder, w.pattern, self, &step)) {
        do {
            if (finder.is_dot_entry()) continue;
            if (!name_is_reachable(finder.name())) {
                // Folders are told by the folders pass when there is one.
                if (w.one_pass || (!finder.is_folder() && name_matches_pattern_tail(finder.name(), w.pattern)))
                    step = tell_passed_over(w, kWalkUnnamable, folder, finder.name(), entry_of(finder.data));
                continue;
            }
            if (finder.is_folder()) {
                if (w.one_pass) {
                    PendingFolder p{text_dup(finder.name()), entry_of(finder.data)};
                    if (p.name && !pending.add(p)) std::free(p.name);
                }
                continue;
            }
            if (!name_matches_pattern_tail(finder.name(), w.pattern)) continue;
            WalkEntry e = entry_of(finder.data);
            if (!child.join_path(folder, finder.name()))
                step = tell_too_long(w, folder, finder.name(), e);
            else
                step = tell(w, kWalkEntry, child.data, &e);
        } while (step == kGoOn && finder.next());
        finder.close();
    }
    if (search && step == kGoOn) {
        if (w.want_files && w.one_pass) {
            for (int i = 0; i < pending.count && step == kGoOn; ++i) {
                step = visit_sub_folder(w, folder, pending[i].name, pending[i].entry);
            }
        } else if (listed ? open_quietly(&finder, folder) : open_listing(w, &finder, folder, L"*", self, &step)) {
            do {
                if (finder.is_dot_entry() || !finder.is_folder()) continue;
                if (!name_is_reachable(finder.name())) {
                    step = tell_passed_over(w, kWalkUnnamable, folder, finder.name(), entry_of(finder.data));
                    continue;
                }
                step = visit_sub_folder(w, folder, finder.name(), entry_of(finder.data));
            } while (step == kGoOn && finder.next());
        }
    }
    for (int i = 0; i < pending.count; ++i) std::free(pending[i].name);
    if (step != kGoOn) return step;
    // Every enter notice gets its leave notice, so that callers can keep a stack.
    return tell(w, kWalkLeave, folder, &self);
}

}  // namespace

bool name_is_reachable(const wchar_t* name) {
    for (const wchar_t* p = name; *p; ++p)
        if (*p == L'\\' || *p == L'/') return false;
    return true;
}

bool walk_tree(const wchar_t* root, const wchar_t* pattern, bool report_root, bool want_files, WalkCallback callback,
               void* context) {
    if (!root || !root[0] || !callback) return false;
    Walk w{};
    w.pattern = (pattern && pattern[0]) ? pattern : L"*";
    w.report_root = report_root;
    w.want_files = want_files;
    w.callback = callback;
    w.context = context;
    w.one_pass = text_compare(w.pattern, L"*") == 0;

    // The root's own times; a drive root ("C:\") has no find record of its own. The
    // root is walked even when it is a reparse point: the caller asked for it.
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(root, GetFileExInfoStandard, &a) || !(a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    WalkEntry self{};
    self.is_folder = true;
    self.is_reparse_point = (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    self.creation_time = a.ftCreationTime;
    self.last_write_time = a.ftLastWriteTime;
    return walk_folder(w, root, self) != kAborted;
}

namespace {

// The name without its extension, as a counted text.
int base_length(const wchar_t* name) {
    const wchar_t* ext = path_extension(name);
    return ext ? int(ext - 1 - name) : text_length(name);
}

// The extension is wanted as it is, or followed by "$".
bool wanted_extension(const wchar_t* name, const wchar_t* multi_extensions) {
    const wchar_t* ext = path_extension(name);
    if (!ext) return false;
    int n = text_length(ext);
    for (const wchar_t* e = multi_extensions; *e; e += text_length(e) + 1) {
        int m = text_length(e);
        if ((n == m || (n == m + 1 && ext[m] == L'$')) && path_equal(ext, e, m)) return true;
    }
    return false;
}

bool in_multi(const wchar_t* name, const wchar_t* multi) {
    if (!multi) return false;
    for (const wchar_t* e = multi; *e; e += text_length(e) + 1) {
        if (path_equal(name, e)) return true;
    }
    return false;
}

bool ends_with_dollar(const wchar_t* name) {
    int n = text_length(name);
    return n > 0 && name[n - 1] == L'$';
}

}  // namespace

bool find_sibling_file(bool backward, const wchar_t* path, wchar_t* result, const wchar_t* multi_extensions,
                       const wchar_t* multi_excluded) {
    if (!path || !result || !multi_extensions) return false;
    result[0] = 0;
    const wchar_t* current = path_file_name(path);
    int current_length = base_length(current);
    wchar_t wildcard[kPathUnits];
    if (!path_replace_file_name(wildcard, kPathUnits, path, L"*")) return false;

    // One listing of the folder serves every wanted extension.
    FileFinder finder;
    if (!finder.first(wildcard)) return false;
    wchar_t best[kPathUnits] = {};
    do {
        if (finder.is_folder()) continue;
        const wchar_t* name = finder.name();
        if (!wanted_extension(name, multi_extensions) || in_multi(name, multi_excluded)) continue;
        int order = natural_compare(name, base_length(name), current, current_length, false);
        if (backward ? order >= 0 : order <= 0) continue;
        if (best[0]) {
            int closer = natural_compare(name, base_length(name), best, base_length(best), false);
            // Equal names: a plain file wins over its "$" twin, else the first found stays.
            if (closer == 0 && !(ends_with_dollar(best) && !ends_with_dollar(name))) continue;
            if (closer != 0 && (backward ? closer < 0 : closer > 0)) continue;
        }
        text_copy_n(best, kPathUnits, name);
    } while (finder.next());
    if (!best[0]) return false;
    return path_replace_file_name(result, kPathUnits, path, best);
}
