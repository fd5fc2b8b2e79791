/*
 * Gathers folders for an urgent crawl: the desktop and documents folders from the shell, then, for
 * each shortcut in the recent-items folder written within the age limit, the folder that holds its
 * target, or the target itself when that is a folder. Each folder is added only once. Every early
 * return still reports how many folders this call added.
 */
#include "index/engine/recent_folders.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"

namespace {

bool add_once(StringList* out, const wchar_t* folder) {
    // A null or empty folder, or one already in the list, adds nothing and returns false.
    if (!folder || !folder[0] || out->find(folder, false) >= 0) return false;
    return out->append(folder);
}

bool known_folder(int id, wchar_t out[MAX_PATH]) {
    return SUCCEEDED(SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, out)) && out[0];
}

// The target of a shell link, through the shell's own reader.
bool link_target(const wchar_t* link, wchar_t target[MAX_PATH]) {
    IShellLinkW* shell_link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell_link))))
        return false;
    bool ok = false;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        WIN32_FIND_DATAW data;
        // The link is loaded from disk first; SLGP_RAWPATH asks for the stored path without
        // environment variables expanded, and a blank target counts as failure.
        ok = SUCCEEDED(file->Load(link, STGM_READ)) &&
             shell_link->GetPath(target, MAX_PATH, &data, SLGP_RAWPATH) == S_OK && target[0];
        file->Release();
    }
    shell_link->Release();
    return ok;
}

}  // namespace

int collect_recent_folders(int64_t max_age_ms, StringList* out) {
    int before = out->count;
    wchar_t folder[MAX_PATH];
    if (known_folder(CSIDL_DESKTOPDIRECTORY, folder)) add_once(out, folder);
    if (known_folder(CSIDL_PERSONAL, folder)) add_once(out, folder);
    wchar_t recent[MAX_PATH];
    if (!known_folder(CSIDL_RECENT, recent)) return out->count - before;
    WideString pattern;
    if (!pattern.join_path(recent, L"*.lnk")) return out->count - before;
    // Cutoff in file-time units of 100 ns: a max_age_ms of 86,400,000 (one day) moves it
    // 864,000,000,000 units before now.
    uint64_t oldest = file_time_value(now_file_time()) - uint64_t(max_age_ms) * 10000;
    FileFinder finder;
    if (!finder.first(pattern.c_str())) return out->count - before;
    do {
        if (finder.is_folder()) continue;
        if (file_time_value(finder.data.ftLastWriteTime) < oldest) continue;
        WideString link;
        wchar_t target[MAX_PATH];
        if (!link.join_path(recent, finder.name()) || !link_target(link.c_str(), target)) continue;
        // The document's folder; a shortcut to a folder names the folder itself.
        DWORD attributes = GetFileAttributesW(target);
        // A target that no longer exists is skipped.
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // A file target is cut back to the folder part that path_folder_length reports.
            int length = path_folder_length(target);
            if (length <= 0) continue;
            target[length] = 0;
        }
        add_once(out, target);
    } while (finder.next());
    return out->count - before;
}
