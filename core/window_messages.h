// The window messages that cross windows or threads, all in one place, numbered from
// WM_APP. wParam and lParam are described with each message's sender.
#pragma once

#include <windows.h>

inline constexpr UINT WM_CAPTION_STACK = WM_APP + 1;       // any -> a window with a caption stack
inline constexpr UINT WM_PRE_TRANSLATE = WM_APP + 2;       // message loop -> target, before translation
inline constexpr UINT MSG_VOLUME_CHANGE = WM_APP + 1002;   // shell-notify window -> starter window
inline constexpr UINT MSG_INPUT_ENTER = WM_APP + 1003;     // edit subclass -> its window
inline constexpr UINT MSG_INPUT_ESCAPE = WM_APP + 1004;
inline constexpr UINT MSG_RESULTS_READY = WM_APP + 1005;   // search worker -> result list
// Progress text: wParam 0, lParam a heap text (malloc) that the receiver frees with
// free() (index/progress_reporter.h posts it).
inline constexpr UINT MSG_SET_TEXT = WM_APP + 1007;
inline constexpr UINT MSG_PLAYER_OPENED = WM_APP + 1008;   // media viewer <-> preview pane
inline constexpr UINT MSG_PLAYER_CLOSED = WM_APP + 1009;
inline constexpr UINT MSG_PLAYER_BACKGROUND = WM_APP + 1010;
inline constexpr UINT MSG_PLAYER_LAYOUT = WM_APP + 1011;
inline constexpr UINT MSG_PLAYER_DETACH = WM_APP + 1012;
inline constexpr UINT MSG_DIALOG_CLOSED = WM_APP + 1013;   // special-task dialog -> its parent
inline constexpr UINT MSG_FOLDER_SIZE_ROW = WM_APP + 1014; // folder-size worker -> its dialog
inline constexpr UINT MSG_PANE_CONTENT_TEXT = WM_APP + 1015;   // preview pane -> its owner
inline constexpr UINT MSG_PANE_IS_PICTURE = WM_APP + 1016;
inline constexpr UINT MSG_PANE_SELECT = WM_APP + 1017;
inline constexpr UINT MSG_PANE_PICTURE_FILE = WM_APP + 1018;
inline constexpr UINT MSG_PANE_SAVE_TEXT = WM_APP + 1019;
inline constexpr UINT MSG_PANE_FIND_HIT = WM_APP + 1020;   // preview pane -> result list (wParam 0 back, 1 on)
