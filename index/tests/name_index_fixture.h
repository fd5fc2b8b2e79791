// Helpers of the name index tests: small trees on disk and hand-made indexes.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/name_hash.h"
#include "core/tests/support/test_support.h"
#include "index/names/name_build.h"
#include "index/names/name_files.h"
#include "index/names/name_lookup.h"
#include "index/names/name_records.h"

namespace name_index_testing {

using testing_support::ScratchDir;

inline bool make_folder(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr) != 0; }

inline bool make_file(const std::wstring& path, size_t size = 0) {
    return testing_support::write_file(path, std::string(size, 'x'));
}

inline bool is_folder_link(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Runs a program of the Linux side on two Windows paths (Wine starts it without
// waiting for it). False when this is not Wine.
inline bool run_unix_tool(const char* tool, const char* options, const std::wstring& a, const std::wstring& b) {
    using ToUnix = char*(CDECL*)(const WCHAR*);
    auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!to_unix) return false;
    char* unix_a = to_unix(a.c_str());
    char* unix_b = b.empty() ? nullptr : to_unix(b.c_str());
    bool started = false;
    if (unix_a && (b.empty() || unix_b)) {
        // No shell sees the command line: the paths go without quotes (they hold no
        // spaces here).
        std::string command = std::string(tool) + " " + options + " " + unix_a + (unix_b ? " " : "") +
                              (unix_b ? unix_b : "");
        std::wstring wide(command.begin(), command.end());
        std::wstring program = L"Z:" + std::wstring(tool, tool + strlen(tool));
        for (wchar_t& c : program)
            if (c == L'/') c = L'\\';
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        started = CreateProcessW(program.c_str(), &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &process) != 0;
        if (started) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    HeapFree(GetProcessHeap(), 0, unix_a);
    HeapFree(GetProcessHeap(), 0, unix_b);
    return started;
}

// A directory link at link to target. Wine's CreateSymbolicLinkW makes nothing, but a
// Linux symbolic link shows there as a folder reparse point, so under Wine the link
// is made by the system's ln.
inline bool make_folder_link(const std::wstring& link, const std::wstring& target) {
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && is_folder_link(link))
        return true;
    bool started = run_unix_tool("/bin/ln", "-s", target, link);
    for (int i = 0; started && i < 500 && !is_folder_link(link); ++i) Sleep(10);
    return is_folder_link(link);
}

inline void remove_folder_link(const std::wstring& link) {
    if (RemoveDirectoryW(link.c_str()) || DeleteFileW(link.c_str())) return;
    bool started = run_unix_tool("/bin/rm", "-f", link, L"");
    for (int i = 0; started && i < 500 && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
}

// Builds the index of a tree into a drive folder at full speed.
inline bool build_tree_index(const std::wstring& tree, const std::wstring& drive_folder, HANDLE stop = nullptr,
                             NameBuildStats* stats = nullptr) {
    NameBuildOptions options;
    options.root_folder = tree.c_str();
    options.stop_event = stop;
    options.stats = stats;
    return build_name_index(options, drive_folder.c_str());
}

// One record of a hand-made index.
struct Entry {
    std::wstring name;
    int32_t parent;
    bool folder;
    int64_t size;
};

// Writes the record table, the name store and "file4.tmp" of the entries (record n is
// entries[n]), then builds the hash and children indexes from them.
inline bool write_index(const std::wstring& folder, const std::vector<Entry>& entries) {
    std::string table, store(4, '\0'), hash_entries;
    FILETIME when{0x12345678, 0x01D00000};
    for (const Entry& e : entries) {
        uint32_t hash = name_hash(e.name.c_str(), int(e.name.size()));
        NameRecord record;
        RecordSummary summary;
        if (!make_name_record(e.name.c_str(), int(e.name.size()), hash, e.folder, e.size, when, when, e.parent, false,
                              &record, &summary))
            return false;
        uint8_t bytes[kMaxNameRecordBytes];
        int length = encode_name_record(record, bytes, int(sizeof bytes));
        if (length < 0) return false;
        summary.offset = int32_t(store.size());
        store.append(reinterpret_cast<const char*>(bytes), size_t(length));
        uint8_t s[kSummaryBytes];
        encode_summary(summary, s);
        table.append(reinterpret_cast<const char*>(s), kSummaryBytes);
        uint8_t h[4];
        hash_work_entry(hash, e.parent, false, h);
        hash_entries.append(reinterpret_cast<const char*>(h), 4);
    }
    auto path = [&](const wchar_t* name) { return folder + L"\\" + name; };
    return testing_support::write_file(path(kRecordTableFile), table) &&
           testing_support::write_file(path(kNameStoreFile), store) &&
           testing_support::write_file(path(kHashEntriesFile), hash_entries) &&
           build_hash_index(folder.c_str(), nullptr) && build_children_index(folder.c_str(), nullptr);
}

inline std::wstring record_name(NameFiles* files, int32_t n) {
    RecordView view;
    wchar_t name[kPathUnits];
    if (!read_record_with_name(n, files->record_table.handle, files->name_store.handle, &view, name)) return L"?";
    return name;
}

inline std::wstring record_path(NameFiles* files, int32_t n) {
    wchar_t path[kPathUnits];
    if (!full_path(n, files->record_table.handle, files->name_store.handle, path)) return L"?";
    return path;
}

inline std::vector<uint32_t> children_of(NameFiles* files, int32_t folder, bool raw) {
    std::vector<uint32_t> out;
    GrowArray<uint32_t> list;
    RecordView view;
    if (!read_record(folder, files->record_table.handle, files->name_store.handle, &view)) return {0xFFFFFFFFu};
    bool ok = raw ? read_children_raw(files, folder, view, &list) : read_children(files, folder, view, &list);
    if (!ok) return {0xFFFFFFFFu};
    for (int i = 0; i < list.count; ++i) out.push_back(list[i]);
    return out;
}

}  // namespace name_index_testing
