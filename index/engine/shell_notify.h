// The shell-notify thread and its hidden window, titled "Korvex Shell Notify".
//
// The window registers for the shell's change notifications (SHChangeNotifyRegister,
// looked up in shell32 by ordinal 2 at run time; removed with ordinal 4 when the
// window goes): shell level, every event, message kShellChangeMessage, the desktop
// recursively. For each notification (wParam: the address of a pair of item lists,
// lParam: the event bits) both item lists become paths, and:
//   - volume events post MSG_VOLUME_CHANGE to the volume window: SHCNE_DRIVEADD or
//     SHCNE_MEDIAINSERTED with wParam = letter + 0x10000 (arrived), an event whose
//     low byte is 0x40 or more (SHCNE_MEDIAREMOVED, SHCNE_DRIVEREMOVED) with wParam =
//     letter (removed). Without a volume window the notify window posts the message
//     to itself and hands it to the target's volume_change on its own thread, so
//     that the shell's delivery never waits for the pause handshake of an arrival;
//   - file events of a drive that has a record but no live watcher are queued as
//     changes: attributes -> modified; create, mkdir -> added; delete, rmdir ->
//     removed, or with a second path a rename pair; rename item, rename folder with
//     a second path -> the rename pair. Several bits queue several entries in that
//     order;
//   - a drive with a live watcher gets its changes from the watcher only: its file
//     events and arrivals are ignored. Its removal is still passed on, or the drive
//     would stay present after it is gone.
// The item lists arrive as raw addresses in a window message that any program on
// the desktop can send, so they are read only where the memory is committed and
// readable, and a list is walked only within a bound.
//
// The thread creates the window, then until its stop event is set: dispatches the
// waiting messages, waits 1 ms (alertable) on the overlapped events of up to 50
// watching drives and polls the watchers. It destroys the window before it ends.
#pragma once

#include <windows.h>

constexpr UINT kShellChangeMessage = WM_APP + 1001;   // 0x83E9
inline constexpr wchar_t kShellNotifyTitle[] = L"Korvex Shell Notify";

// Shell event bits the window acts on.
constexpr LONG kShellRenameItem = 0x1;
constexpr LONG kShellCreate = 0x2;
constexpr LONG kShellDelete = 0x4;
constexpr LONG kShellMkdir = 0x8;
constexpr LONG kShellRmdir = 0x10;
constexpr LONG kShellMediaInserted = 0x20;
constexpr LONG kShellMediaRemoved = 0x40;
constexpr LONG kShellDriveRemoved = 0x80;
constexpr LONG kShellDriveAdd = 0x100;
constexpr LONG kShellAttributes = 0x800;
constexpr LONG kShellRenameFolder = 0x20000;

// What the window needs of the index: all called on the shell-notify thread.
struct ShellNotifyTarget {
    void* context = nullptr;
    // -1 no drive record of the letter, 0 a record without a live watcher, 1 a live
    // watcher reports the drive's changes.
    int (*drive_state)(void* context, wchar_t letter) = nullptr;
    // Queues a change (kChange* action, full path); true when queued.
    bool (*queue_change)(void* context, int action, const wchar_t* path) = nullptr;
    // A volume arrived or went (only without a volume window).
    void (*volume_change)(void* context, wchar_t letter, bool arrived) = nullptr;
    // Receives MSG_VOLUME_CHANGE (the starter window of the main program); null: the
    // notify window itself, which calls volume_change.
    HWND volume_window = nullptr;
    // Waits up to wait_ms (alertable) on the watching drives' read events and polls
    // the watchers; null: the loop only sleeps 1 ms alertable.
    int (*poll_watchers)(void* context, DWORD wait_ms) = nullptr;
};

// Acts on one notification, given as paths (first may not be empty) and event bits.
void handle_shell_change(const ShellNotifyTarget& target, HWND self, const wchar_t* first, const wchar_t* second,
                         LONG events);

// Runs the shell-notify thread's work on the calling thread until stop is set:
// the window, its registration, the message loop and the watcher polling. window,
// when not null, receives the window's handle once it exists and ready (when not
// null) is set then. Returns 0, or 1 when the window cannot be created (ready is set
// then too, with *window null).
DWORD run_shell_notify(const ShellNotifyTarget& target, HANDLE stop, HWND* window, HANDLE ready);

// The shell-notify thread of an IndexEngine (EngineSettings::notify_thread): the
// parameter is the engine; ends when its notify_stop is set.
DWORD WINAPI shell_notify_thread(void* engine);
