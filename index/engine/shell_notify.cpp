// The shell-notify window and thread (shell_notify.h).
#include "index/engine/shell_notify.h"

#include <shlobj.h>

#include <cstdint>

#include "core/locks.h"
#include "core/text.h"
#include "core/window_messages.h"
#include "index/changes/change_queue.h"
#include "index/engine/index_engine.h"

namespace {

constexpr wchar_t kWindowClass[] = L"Korvex shell notify class";
// Value of SHCNRF_ShellLevel: notifications come from the shell's own change reports.
constexpr int kShellLevel = 0x0002;           // SHCNRF_ShellLevel
constexpr LONG kAllEvents = 0x7FFFFFFF;
constexpr WPARAM kArrivedFlag = 0x10000;
// An item list longer than this is not one the shell makes.
constexpr size_t kMaxItemListBytes = 65536;

using RegisterFunction = ULONG(WINAPI*)(HWND, int, LONG, UINT, int, const SHChangeNotifyEntry*);
using DeregisterFunction = BOOL(WINAPI*)(ULONG);

struct WindowState {
    const ShellNotifyTarget* target;
    ULONG registration;
};

// True when the bytes [p, p + n) lie in committed memory that may be read.
bool readable(const void* p, size_t n) {
    auto at = reinterpret_cast<uintptr_t>(p);
    // Null or a range that wraps past the top of the address space fails before any query.
    if (!p || at + n < at) return false;
    uintptr_t end = at + n;
    // One VirtualQuery per region: each pass jumps to the end of the region holding at, so a range
    // spanning two regions takes two passes, and each region must be committed, readable and not a
    // guard page.
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) != sizeof info) return false;
        DWORD protect = info.Protect & 0xFF;
        bool can_read = protect == PAGE_READONLY || protect == PAGE_READWRITE || protect == PAGE_WRITECOPY ||
                        protect == PAGE_EXECUTE_READ || protect == PAGE_EXECUTE_READWRITE ||
                        protect == PAGE_EXECUTE_WRITECOPY;
        if (info.State != MEM_COMMIT || !can_read || (info.Protect & PAGE_GUARD)) return false;
        at = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}

// The path of an item list, when the list lies whole in readable memory and ends
// within the bound; an empty path otherwise.
void item_list_path(const void* list, wchar_t* out) {
    out[0] = 0;
    if (!list) return;
    const auto* p = static_cast<const uint8_t*>(list);
    size_t walked = 0;
    // Each item begins with its size as two little-endian bytes, and a size of 0 ends the list.
    // Items of 20 and 30 bytes move walked from 0 to 20 to 50, where the zero is read. A size
    // below 2, a list past 65536 bytes or an unreadable item gives an empty path.
    for (;;) {
        if (!readable(p + walked, 2)) return;
        uint16_t cb = uint16_t(p[walked] | p[walked + 1] << 8);
        if (cb == 0) break;
        if (cb < 2 || walked + cb > kMaxItemListBytes || !readable(p + walked, cb)) return;
        walked += cb;
    }
    wchar_t path[MAX_PATH];
    // The shell converts the list only after the whole of it was checked; a list it cannot convert
    // also leaves the path empty.
    if (SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(list), path)) text_copy_n(out, kPathUnits, path);
}

bool queue(const ShellNotifyTarget& target, int action, const wchar_t* path) {
    // Null or empty paths and a target without a queue callback are not queued.
    return target.queue_change && path && path[0] && target.queue_change(target.context, action, path);
}

void queue_rename(const ShellNotifyTarget& target, const wchar_t* from, const wchar_t* to) {
    queue(target, kChangeRenamedOld, from);
    queue(target, kChangeRenamedNew, to);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // lpCreateParams is the WindowState that run_shell_notify passes; until it is stored, state is
    // null and messages go to DefWindowProcW. WM_NCCREATE also falls through, so DefWindowProcW's
    // result lets creation go on.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == kShellChangeMessage && state) {
        // wParam is the address of the pair of item lists.
        const void* const* pair = reinterpret_cast<const void* const*>(wparam);
        if (!readable(pair, 2 * sizeof(void*))) return 0;
        wchar_t first[kPathUnits], second[kPathUnits];
        item_list_path(pair[0], first);
        item_list_path(pair[1], second);
        if (first[0]) handle_shell_change(*state->target, window, first, second[0] ? second : nullptr, LONG(lparam));
        return 0;
    } else if (message == MSG_VOLUME_CHANGE && state) {
        // Only a letter, with or without the arrival flag, is a volume change.
        wchar_t letter = wchar_t(wparam & 0xFFFF);
        // The low 16 bits hold the letter and kArrivedFlag may be set; any other bit makes the
        // message ignored. 'e' plus kArrivedFlag reports drive E arriving, and 'E' alone reports
        // it removed.
        if ((wparam & ~(kArrivedFlag | 0xFFFF)) == 0 && is_letter(letter) && state->target->volume_change)
            state->target->volume_change(state->target->context, to_upper_ascii(letter), (wparam & kArrivedFlag) != 0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool register_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    // A class already registered, for example by an earlier run in this process, counts as
    // success.
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Registration through shell32's exports by ordinal (2 register, 4 deregister),
// looked up when the window is made.
ULONG register_notifications(HWND window) {
    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    if (!shell) shell = LoadLibraryW(L"shell32.dll");
    auto reg = shell ? reinterpret_cast<RegisterFunction>(
                           reinterpret_cast<void*>(GetProcAddress(shell, MAKEINTRESOURCEA(2))))
                     : nullptr;
    if (!reg) return 0;
    // A single recursive entry, with no item list, posts kShellChangeMessage to this window. A
    // failed registration returns 0.
    SHChangeNotifyEntry desktop{nullptr, TRUE};
    return reg(window, kShellLevel, kAllEvents, kShellChangeMessage, 1, &desktop);
}

void deregister_notifications(ULONG registration) {
    // 0 means nothing was registered.
    if (!registration) return;
    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    auto dereg = shell ? reinterpret_cast<DeregisterFunction>(
                             reinterpret_cast<void*>(GetProcAddress(shell, MAKEINTRESOURCEA(4))))
                       : nullptr;
    if (dereg) dereg(registration);
}

// The engine's side of the target.
int engine_drive_state(void* context, wchar_t letter) {
    auto* engine = static_cast<IndexEngine*>(context);
    ScopedLock lock(&engine->root.drive_list_lock);
    int i = engine->root.find_drive(letter);
    // -1 for a letter with no drive, 1 for a drive whose watcher is watching, 0 for one that is
    // known but not watched.
    if (i < 0) return -1;
    return engine->root.drives[i]->watcher.watching ? 1 : 0;
}

bool engine_queue_change(void* context, int action, const wchar_t* path) {
    return static_cast<IndexEngine*>(context)->queue_shell_change(action, path);
}

void engine_volume_change(void* context, wchar_t letter, bool arrived) {
    auto* engine = static_cast<IndexEngine*>(context);
    if (arrived)
        engine->volume_arrived(letter);
    else
        engine->volume_removed(letter);
}

int engine_poll(void* context, DWORD wait_ms) { return static_cast<IndexEngine*>(context)->poll_watchers(wait_ms); }

}  // namespace

void handle_shell_change(const ShellNotifyTarget& target, HWND self, const wchar_t* first, const wchar_t* second,
                         LONG events) {
    if (!first || !first[0]) return;
    // Only paths that start with a drive letter and a colon give a letter. Other paths get state
    // -1, so no change is queued for them.
    wchar_t letter = is_letter(first[0]) && first[1] == L':' ? to_upper_ascii(first[0]) : 0;
    int state = letter && target.drive_state ? target.drive_state(target.context, letter) : -1;
    HWND volumes = target.volume_window ? target.volume_window : self;
    // Removal is posted before the watcher check, so a drive that is watched still hears that its
    // media went away.
    if (letter && (events & 0xFF) >= kShellMediaRemoved) PostMessageW(volumes, MSG_VOLUME_CHANGE, WPARAM(letter), 0);
    // A live watcher reports the drive's changes, and a drive it watches is there.
    if (state == 1) return;
    // Arrival is posted only for drives that are not being watched; a watched drive is known to be
    // present.
    if (letter && (events & (kShellDriveAdd | kShellMediaInserted)))
        PostMessageW(volumes, MSG_VOLUME_CHANGE, WPARAM(letter) + kArrivedFlag, 0);
    // An unknown drive gets the volume messages above but no queued changes.
    if (state < 0) return;
    if (events & kShellAttributes) queue(target, kChangeModified, first);
    if (events & (kShellCreate | kShellMkdir)) queue(target, kChangeAdded, first);
    // Event bits are tested one by one, so one notice can queue several changes. A delete that
    // carries a second path is queued as a rename from first to second.
    if (events & (kShellDelete | kShellRmdir)) {
        if (second)
            queue_rename(target, first, second);
        else
            queue(target, kChangeRemoved, first);
    }
    if ((events & (kShellRenameItem | kShellRenameFolder)) && second) queue_rename(target, first, second);
}

DWORD run_shell_notify(const ShellNotifyTarget& target, HANDLE stop, HWND* window_out, HANDLE ready) {
    WindowState state{&target, 0};
    HWND window = nullptr;
    if (register_class())
        window = CreateWindowExW(0, kWindowClass, kShellNotifyTitle, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), &state);
    // The window, or null, is reported before ready is set on either path, so a waiter never
    // blocks on a failed start.
    if (window_out) *window_out = window;
    if (!window) {
        if (ready) SetEvent(ready);
        return 1;
    }
    // Without the shell's registration the window still serves volume messages and
    // the thread still polls the watchers.
    state.registration = register_notifications(window);
    if (ready) SetEvent(ready);
    // Stop is checked without waiting once per pass, after the queued messages are drained and the
    // watchers polled for about 1 ms. PeekMessageW with a null window dispatches every message of
    // this thread.
    while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // The poll waits the 1 ms itself (alertable), on the watchers' events when
        // there are any.
        if (target.poll_watchers)
            target.poll_watchers(target.context, 1);
        else
            SleepEx(1, TRUE);
    }
    // The window is destroyed before returning, while the stack WindowState it points to still
    // exists.
    deregister_notifications(state.registration);
    DestroyWindow(window);
    return 0;
}

DWORD WINAPI shell_notify_thread(void* engine) {
    // target lives on this thread's stack for the whole run. No window or ready event is handed
    // back, and volume messages go to the notify window itself unless volume_window is set.
    ShellNotifyTarget target;
    target.context = engine;
    target.drive_state = engine_drive_state;
    target.queue_change = engine_queue_change;
    target.volume_change = engine_volume_change;
    target.poll_watchers = engine_poll;
    return run_shell_notify(target, static_cast<IndexEngine*>(engine)->notify_stop, nullptr, nullptr);
}
