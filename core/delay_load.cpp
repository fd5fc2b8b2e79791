/*
 * Installs a delay-load failure hook that, when a delay-loaded library cannot be loaded or lacks a
 * function, writes one line naming the program, the library and the function to standard error and
 * ends the process with exit code 2. The hook uses only kernel32 calls and fixed stack buffers,
 * and returns null for any other notification.
 */
#include "core/delay_load.h"

#include <windows.h>
#include <delayimp.h>

namespace {

// Appends text to buffer (capacity units, always terminated).
void append(char* buffer, int capacity, const char* text) {
    // Starts at the current terminator, so buffer must already be terminated; text that does not
    // fit is cut.
    int at = lstrlenA(buffer);
    while (text && *text && at < capacity - 1) buffer[at++] = *text++;
    buffer[at] = 0;
}

// Only kernel32 here: the failing library may be the one any richer call would need.
FARPROC WINAPI report_failure(unsigned notify, PDelayLoadInfo info) {
    if (notify != dliFailLoadLib && notify != dliFailGetProc) return nullptr;
    char program[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    const char* name = program;
    // Keeps the part after the last slash or backslash, e.g. C:\tools\app.exe gives app.exe.
    for (DWORD i = 0; i < length; ++i)
        if (program[i] == '\\' || program[i] == '/') name = program + i + 1;
    char line[512] = {};
    append(line, sizeof line, name);
    append(line, sizeof line, ": the system library ");
    append(line, sizeof line, info && info->szDll ? info->szDll : "?");
    if (notify == dliFailGetProc) {
        append(line, sizeof line, " has no function ");
        if (info && info->dlp.fImportByName && info->dlp.szProcName)
            append(line, sizeof line, info->dlp.szProcName);
        else
            append(line, sizeof line, "(by number)");
    } else {
        append(line, sizeof line, " cannot be loaded");
    }
    append(line, sizeof line, "\r\n");
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (err && err != INVALID_HANDLE_VALUE) WriteFile(err, line, DWORD(lstrlenA(line)), &written, nullptr);
    ExitProcess(2);
    return nullptr;
}

}  // namespace

void install_delay_load_report() { __pfnDliFailureHook2 = report_failure; }
