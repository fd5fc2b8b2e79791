// File system tests and actions: existence, folder creation, open access rights,
// temporary names, deletion through the shell and by pattern.
#include "core/files.h"

#include <sddl.h>
#include <shellapi.h>

#include "core/text.h"

bool path_exists(const wchar_t* path, bool by_attributes, DWORD* attributes_out) {
    if (!path || !path[0]) return false;
    if (by_attributes) {
        DWORD a = GetFileAttributesW(path);
        if (a == INVALID_FILE_ATTRIBUTES) return false;
        if (attributes_out) *attributes_out = a;
        return true;
    }
    FileFinder finder;
    if (!finder.first(path)) return false;
    if (attributes_out) *attributes_out = finder.data.dwFileAttributes;
    return true;
}

bool names_exist(const wchar_t* folder, const wchar_t* multi_names, bool want_all, bool by_attributes) {
    if (!multi_names || !multi_names[0]) return false;
    for (const wchar_t* name = multi_names; *name; name += text_length(name) + 1) {
        WideString full;
        bool found = full.join_path(folder, name) && path_exists(full.data, by_attributes);
        if (found && !want_all) return true;
        if (!found && want_all) return false;
    }
    return want_all;
}

bool is_folder(const wchar_t* path) {
    DWORD a = 0;
    return path_exists(path, true, &a) && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool folder_is_empty(const wchar_t* path) {
    WideString wildcard;
    if (!path || !wildcard.join_path(path, L"*")) return false;
    FileFinder finder;
    if (!finder.first(wildcard.data)) return false;
    do {
        if (!finder.is_dot_entry()) return false;
    } while (finder.next());
    return true;
}

int64_t file_size_by_path(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!path || !GetFileAttributesExW(path, GetFileExInfoStandard, &a)) return -1;
    return (int64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

bool create_folder_tree(const wchar_t* path, SECURITY_ATTRIBUTES* security, bool path_is_file) {
    if (!path || !path[0]) return false;
    wchar_t full[kPathUnits];
    DWORD n = GetFullPathNameW(path, kPathUnits, full, nullptr);
    if (n == 0 || n >= DWORD(kPathUnits)) return false;
    if (path_is_file) full[path_folder_length(full)] = 0;
    int length = text_length(full);
    while (length > 0 && full[length - 1] == L'\\') full[--length] = 0;
    int start = path_root_length(full);
    if (length <= start) return length > 0 && is_folder(full);  // a root is there or not
    // From the top down: cut the path after each component and create that folder.
    for (int i = start; i <= length; ++i) {
        if (full[i] != L'\\' && full[i] != 0) continue;
        wchar_t kept = full[i];
        full[i] = 0;
        bool ok = is_folder(full) ||
                  (!file_fault_hit(kFaultFolder) &&
                   (CreateDirectoryW(full, security) || GetLastError() == ERROR_ALREADY_EXISTS));
        if (ok && kept == 0) ok = is_folder(full);  // the last one may exist as a file
        full[i] = kept;
        if (!ok) return false;
    }
    return true;
}

SECURITY_ATTRIBUTES* open_access_security() {
    // Every user may read, write and delete (so that another user's program can
    // rewrite a shared list), administrators and the system have full control. Unlike
    // an empty access list, this keeps others from taking ownership or changing the
    // rights themselves.
    struct Open {
        SECURITY_ATTRIBUTES attributes{};
        bool ok = false;
        Open() {
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:(A;OICI;GRGWGXSD;;;WD)(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)", SDDL_REVISION_1, &descriptor,
                nullptr);
            attributes.nLength = sizeof attributes;
            attributes.lpSecurityDescriptor = descriptor;  // kept for the whole process
            attributes.bInheritHandle = FALSE;
        }
    };
    static Open open;
    return open.ok ? &open.attributes : nullptr;
}

bool make_temp_file_name(wchar_t* buffer, const wchar_t* prefix) {
    if (!buffer) return false;
    buffer[0] = 0;
    wchar_t folder[kPathUnits];
    DWORD n = GetTempPathW(kPathUnits, folder);
    if (n == 0 || n >= DWORD(kPathUnits)) return false;
    // The system creates the (empty) file, which makes the name unique.
    if (!GetTempFileNameW(folder, prefix ? prefix : L"", 0, buffer)) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

bool delete_to_recycle_bin(const wchar_t* path, bool allow_undo) {
    if (!path) return false;
    // Double-terminated for the shell; the final backslash goes.
    wchar_t from[kPathUnits + 1];
    DWORD n = GetFullPathNameW(path, kPathUnits, from, nullptr);
    if (n == 0 || n >= DWORD(kPathUnits)) return false;
    int length = text_length(from);
    if (length > 0 && from[length - 1] == L'\\') from[--length] = 0;
    // A drive or share root is never deleted as a whole (a bare "C:" would mean the
    // current folder of that drive).
    if (length <= path_root_length(from) || (length == 2 && from[1] == L':')) return false;
    from[length + 1] = 0;
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from;
    op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT | (allow_undo ? FOF_ALLOWUNDO : 0);
    return SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted;
}

int delete_matching_files(const wchar_t* folder, const wchar_t* pattern) {
    WideString wildcard;
    if (!folder || !pattern || !wildcard.join_path(folder, pattern)) return 0;
    StringList files;
    list_folder(wildcard.data, &files, true, true, false);
    int deleted = 0;
    for (int i = 0; i < files.count; ++i) {
        if (DeleteFileW(files.items[i])) ++deleted;
    }
    return deleted;
}
