/*
 * Builds the path-classification lists from built-in system and shell folders plus the lines of
 * one list file per kind, and adds or removes single entries of those files. folder_list_path
 * picks each kind's file from the shared folder_list_places, falling back to the system
 * application-data folders; every loader clears its list and then fills it through add_unique, so
 * duplicates are dropped. Only a failed append, read or write yields false; a folder the system
 * cannot give, or one too long to store, is skipped and still counts as success.
 */
#include "search/folder_lists.h"

#include <windows.h>
#include <shlobj.h>

#include <initializer_list>

#include "core/files.h"
#include "core/text.h"

namespace {

// Indexed by the FolderListKind value in folder_list_path, so the order must stay that of the enum
// (0 to 3).
const wchar_t* const kListFiles[] = {
    L"iKorvex\\common-folders.txt",
    L"iKorvex\\not-common-folders.txt",
    L"iKorvex\\forbidden-folders.txt",
    L"iKorvex\\often-used-files.txt",
};

// Shell folders whose current and default paths are not common places.
const int kNotCommonShellFolders[] = {
    CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES_COMMON, CSIDL_PRINTERS,      CSIDL_PRINTHOOD,
    CSIDL_NETWORK,       CSIDL_NETHOOD,              CSIDL_LOCAL_APPDATA, CSIDL_COMMON_APPDATA,
    CSIDL_APPDATA,       CSIDL_INTERNET_CACHE,       CSIDL_INTERNET,      CSIDL_HISTORY,
    CSIDL_BITBUCKET,     CSIDL_RECENT,
};
// Shell folders whose documents never go into the content index.
const int kForbiddenShellFolders[] = {
    CSIDL_PRINTERS, CSIDL_PRINTHOOD, CSIDL_NETWORK, CSIDL_NETHOOD, CSIDL_INTERNET_CACHE, CSIDL_INTERNET,
};

// Null, empty and already-found entries count as success, so only a failed append returns false.
bool add_unique(StringList* list, const wchar_t* entry) {
    if (!entry || !*entry || list->find(entry, false) >= 0) return true;
    return list->append(entry);
}

// A folder of the system with a final backslash.
bool add_folder(StringList* list, const wchar_t* folder) {
    // An empty or over-long folder is skipped rather than failing the whole load.
    int length = text_length(folder);
    if (length == 0 || length >= kMaxPathLength) return true;
    wchar_t entry[kPathUnits];
    text_copy_n(entry, kPathUnits, folder);
    // Adds the backslash only when missing, e.g. "C:\Windows" becomes "C:\Windows\" while
    // "C:\Temp\" stays as it is.
    if (entry[length - 1] != L'\\') {
        entry[length] = L'\\';
        entry[length + 1] = 0;
    }
    return add_unique(list, entry);
}

// The current and the default path of each shell folder (virtual folders have none).
bool add_shell_folders(StringList* list, const int* ids, int count) {
    for (int i = 0; i < count; ++i) {
        // Both paths of each folder are tried; when they are equal, add_unique keeps one copy.
        for (DWORD type : {DWORD(SHGFP_TYPE_CURRENT), DWORD(SHGFP_TYPE_DEFAULT)}) {
            // Zeroed for every call, so a failed lookup leaves no path from the id before it.
            wchar_t path[MAX_PATH] = {};
            if (SUCCEEDED(SHGetFolderPathW(nullptr, ids[i], nullptr, type, path)) && !add_folder(list, path))
                return false;
        }
    }
    return true;
}

bool add_temp_folder(StringList* list) {
    wchar_t path[MAX_PATH + 1] = {};
    // GetTempPathW returns 0 on failure and a length above the buffer when the path does not fit;
    // both skip the folder and succeed.
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    return length == 0 || length > MAX_PATH || add_folder(list, path);
}

bool add_file_lines(StringList* list, int kind) {
    wchar_t path[kPathUnits];
    // A kind whose file cannot be located adds nothing and succeeds.
    if (!folder_list_path(kind, path)) return true;
    StringList lines(10);
    // Often-used files are read with kListUniqueNoSlash, the other kinds with kListUnique.
    if (!read_text_list(path, &lines, kind == kOftenUsedFiles ? kListUniqueNoSlash : kListUnique)) return false;
    for (int i = 0; i < lines.count; ++i)
        if (!add_unique(list, lines.at(i))) return false;
    return true;
}

bool system_folder(int csidl, wchar_t* out) {
    // out must hold MAX_PATH units; an empty result counts as failure.
    return SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, out)) && out[0];
}

// Only the forbidden list file gets open_access_security; the others are written with default
// security.
SECURITY_ATTRIBUTES* list_security(int kind) { return kind == kForbiddenFolders ? open_access_security() : nullptr; }

}  // namespace

// One function-local instance, made on first use; changing its fields redirects every later
// folder_list_path call.
FolderListPlaces* folder_list_places() {
    static FolderListPlaces places;
    return &places;
}

bool folder_list_path(int kind, wchar_t* path) {
    // Checked before kListFiles is indexed by kind.
    if (kind < kCommonFolders || kind > kOftenUsedFiles || !path) return false;
    const FolderListPlaces* places = folder_list_places();
    const WideString& chosen = kind == kForbiddenFolders ? places->all_users_folder : places->user_folder;
    wchar_t folder[MAX_PATH] = {};
    // A non-empty override wins; otherwise forbidden folders use the all-users application data
    // and the other kinds the per-user one.
    if (chosen.length > 0)
        text_copy_n(folder, MAX_PATH, chosen.c_str());
    else if (!system_folder(kind == kForbiddenFolders ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA, folder))
        return false;
    WideString joined;
    if (!joined.join_path(folder, kListFiles[kind])) return false;
    text_copy_n(path, kPathUnits, joined.c_str());
    return true;
}

// Each non-null list is cleared even when both flags are false, leaving it empty; the common list
// has no built-in entries.
bool load_folder_classes(StringList* common, StringList* not_common, bool with_builtins, bool with_files) {
    if (common) {
        common->clear();
        if (with_files && !add_file_lines(common, kCommonFolders)) return false;
    }
    if (not_common) {
        not_common->clear();
        if (with_builtins) {
            // These start with ":\" so the substring test of path_in_folder_list matches them
            // after any drive letter.
            for (const wchar_t* entry : {L":\\$RECYCLE.BIN\\S-", L":\\RECYCLER\\S-", L":\\Program Files\\", L":\\ProgramFiles\\"})
                if (!add_unique(not_common, entry)) return false;
            wchar_t windows[MAX_PATH] = {};
            UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
            // As with the temporary folder, a zero or too-large return skips the Windows folder.
            if (length > 0 && length < MAX_PATH && !add_folder(not_common, windows)) return false;
            if (!add_temp_folder(not_common)) return false;
            if (!add_shell_folders(not_common, kNotCommonShellFolders,
                                   int(sizeof(kNotCommonShellFolders) / sizeof(kNotCommonShellFolders[0]))))
                return false;
        }
        // File lines come after the built-ins, so a line repeating a built-in entry is dropped.
        if (with_files && !add_file_lines(not_common, kNotCommonFolders)) return false;
    }
    return true;
}

bool load_forbidden(StringList* list, bool files_only) {
    if (!list) return false;
    list->clear();
    if (!files_only) {
        if (!add_unique(list, L"\\Temporary Internet Files\\") || !add_temp_folder(list) ||
            !add_shell_folders(list, kForbiddenShellFolders,
                               int(sizeof(kForbiddenShellFolders) / sizeof(kForbiddenShellFolders[0]))))
            return false;
    }
    // The file lines are loaded whether or not files_only is set.
    return add_file_lines(list, kForbiddenFolders);
}

bool load_often_used(StringList* list) {
    if (!list) return false;
    list->clear();
    return add_file_lines(list, kOftenUsedFiles);
}

// Only the list file changes; loaded lists keep their old entries until they are loaded again.
bool folder_list_add(int kind, const wchar_t* entry) {
    wchar_t path[kPathUnits];
    if (!entry || !*entry || !folder_list_path(kind, path)) return false;
    return text_list_add(path, entry, list_security(kind));
}

bool folder_list_remove(int kind, const wchar_t* entry) {
    wchar_t path[kPathUnits];
    if (!entry || !*entry || !folder_list_path(kind, path)) return false;
    return text_list_remove(path, entry, list_security(kind));
}

bool path_in_folder_list(const wchar_t* path, const StringList& list) {
    for (int i = 0; i < list.count; ++i)
        if (list.at(i) && *list.at(i) && text_find_nocase(path, list.at(i))) return true;
    return false;
}
