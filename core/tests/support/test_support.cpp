/*
 * Gives tests a scratch folder per object, made on construction and deleted with everything under
 * it on destruction. Small helpers read and write whole files and convert text to a code page.
 * remove_tree deletes folder links without entering them. make_folder_link tries a symbolic link,
 * then a junction built from raw mount-point reparse data, then a Unix "ln -s" under Wine. Each
 * attempt counts only when the link shows as a folder reparse point.
 */
#include "core/tests/support/test_support.h"

#include <winioctl.h>

#include <atomic>
#include <cstring>

namespace testing_support {

ScratchDir::ScratchDir() {
    // The process id, a per-process counter and the tick count keep names apart across parallel
    // processes and across several folders in one process. GetTempPathW's result ends in a
    // backslash, so the name is appended directly.
    static std::atomic<int> serial{0};
    wchar_t temp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, temp);
    // A failed or over-long temp path falls back to "C:\".
    if (n == 0 || n >= MAX_PATH) lstrcpyW(temp, L"C:\\");
    wchar_t name[64];
    wsprintfW(name, L"korvex-test-%lu-%d-%lu", GetCurrentProcessId(), serial.fetch_add(1), GetTickCount());
    path_ = std::wstring(temp) + name;
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

std::wstring ScratchDir::file(const std::wstring& name) const { return path_ + L"\\" + name; }

std::vector<std::wstring> list_items(const StringList& list) {
    std::vector<std::wstring> v;
    // Null items become empty strings here.
    for (int i = 0; i < list.count; ++i) v.push_back(list.items[i] ? list.items[i] : L"");
    return v;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file; success needs every byte written.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr) && done == bytes.size();
    CloseHandle(h);
    return ok;
}

std::string code_page_bytes(UINT code_page, const std::wstring& text) {
    // The first call only measures and the second converts. Empty text gives 0 and an empty
    // result, and the explicit length means no terminator is added.
    int n = WideCharToMultiByte(code_page, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(code_page, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string read_file(const std::wstring& path) {
    std::string out;
    // Sharing read and write lets a file held open elsewhere be read. A missing file returns
    // empty, the same as an empty file.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(h);
    return out;
}

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            // Only real folders are entered; a folder reparse point is removed as an entry, so its
            // target stays.
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                remove_tree(child);
            } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // A folder link goes, never what it points to.
                if (!RemoveDirectoryW(child.c_str()) && !DeleteFileW(child.c_str())) remove_unix_link(child);
            } else {
                // Read-only files must be cleared before DeleteFileW will remove them.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                // A folder link whose target is gone shows as a file.
                if (!DeleteFileW(child.c_str()) && (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    remove_unix_link(child);
                }
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    // The folder itself goes last, once its entries are gone.
    RemoveDirectoryW(path.c_str());
}

namespace {

// The mount-point form of the system's reparse data (kept here: user-mode headers
// do not declare it).
struct MountPointData {
    DWORD tag;
    // Bytes after the 8-byte head of tag, data_length and reserved.
    WORD data_length;
    WORD reserved;
    // Offsets and lengths are in bytes within names; the lengths leave out terminators.
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    // Holds the substitute name then the print name, each ended by a null.
    wchar_t names[1024];
};

bool make_junction(const std::wstring& link, const std::wstring& target) {
    std::wstring substitute = L"\\??\\" + target;  // the native form of the target
    MountPointData d{};
    d.tag = IO_REPARSE_TAG_MOUNT_POINT;
    size_t sub_bytes = substitute.size() * sizeof(wchar_t);
    size_t print_bytes = target.size() * sizeof(wchar_t);
    if (sub_bytes + print_bytes + 4 > sizeof d.names) return false;
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    memcpy(d.names, substitute.c_str(), sub_bytes + sizeof(wchar_t));
    memcpy(reinterpret_cast<char*>(d.names) + sub_bytes + sizeof(wchar_t), target.c_str(), print_bytes + sizeof(wchar_t));
    d.substitute_length = WORD(sub_bytes);
    d.print_offset = WORD(sub_bytes + sizeof(wchar_t));
    d.print_length = WORD(print_bytes);
    d.data_length = WORD(8 + sub_bytes + print_bytes + 2 * sizeof(wchar_t));
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool ok = false;
    if (h != INVALID_HANDLE_VALUE) {
        DWORD returned = 0;
        ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &d, DWORD(8 + d.data_length), nullptr, 0, &returned,
                             nullptr) != 0;
        CloseHandle(h);
    }
    // On failure the empty folder made for the link is removed.
    if (!ok) RemoveDirectoryW(link.c_str());
    return ok;
}

bool is_reparse_folder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Under Wine (whose CreateSymbolicLinkW may report success without making a link, and
// which may refuse junctions), a Unix symbolic link shows as a folder reparse point.
// Wine starts Unix programs through CreateProcess and maps Windows paths to Unix ones.
std::wstring unix_path(const std::wstring& path) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    // The export exists only under Wine; elsewhere the result is empty and the Unix fallback
    // fails.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    UnixName unix_name = kernel ? reinterpret_cast<UnixName>(
                                      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                                : nullptr;
    if (!unix_name) return std::wstring();
    // The last part may not exist yet: map its folder, then append the name.
    size_t slash = path.find_last_of(L'\\');
    // A path without a backslash cannot be split, so nothing is mapped.
    if (slash == std::wstring::npos) return std::wstring();
    char* folder = unix_name(path.substr(0, slash).c_str());
    if (!folder) return std::wstring();
    wchar_t wide[1024];
    // The mapped name is UTF-8 from the process heap. n counts the terminator, hence n - 1.
    int n = MultiByteToWideChar(CP_UTF8, 0, folder, -1, wide, 1024);
    HeapFree(GetProcessHeap(), 0, folder);
    return n > 0 ? std::wstring(wide, size_t(n - 1)) + L"/" + path.substr(slash + 1) : std::wstring();
}

// Runs a Unix program and waits until done() holds (the end of a Unix program may not
// show through its process handle).
template <class Done>
bool run_unix(const std::wstring& command_line, Done done) {
    // CreateProcessW may write to its command-line buffer, so a copy is passed.
    std::wstring command = command_line;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // Polls done() up to 500 times, 10 ms apart, after waiting up to 5 s on the process.
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        Sleep(10);
    }
    return false;
}

bool make_unix_link(const std::wstring& link, const std::wstring& target) {
    std::wstring unix_link = unix_path(link), unix_target = unix_path(target);
    if (unix_link.empty() || unix_target.empty()) return false;
    // Success needs the link to show as a folder reparse point, not just ln to run.
    return run_unix(L"Z:\\bin\\ln -s \"" + unix_target + L"\" \"" + unix_link + L"\"",
                    [&] { return is_reparse_folder(link); });
}

}  // namespace

bool remove_unix_link(const std::wstring& link) {
    std::wstring unix_link = unix_path(link);
    if (unix_link.empty()) return false;
    // Success means the link's path no longer exists.
    return run_unix(L"Z:\\bin\\rm -f \"" + unix_link + L"\"",
                    [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

bool make_folder_link(const std::wstring& link, const std::wstring& target) {
    // Named flag that allows symbolic-link creation without elevation where the system permits it.
    const DWORD kAllowUnprivileged = 0x2;
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivileged)) {
        if (is_reparse_folder(link)) return true;
        // The link is checked because success may be reported with no link; whatever was made is
        // removed before the fallbacks.
        RemoveDirectoryW(link.c_str());
    }
    // A junction is tried first, the Unix link only when that fails.
    return make_junction(link, target) || make_unix_link(link, target);
}

}  // namespace testing_support
