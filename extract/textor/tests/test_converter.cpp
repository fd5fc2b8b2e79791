// A stand-in for TextorCv.dll, used only by the tests: Proc1 with the real call
// (converter_call.h). What it does depends on the document's file name:
//   "fail" in the name   answers failure
//   "huge" in the name   fills the whole capacity with 'x'
//   otherwise            the file's bytes as text, one unit per byte, unfolded
// It checks the name buffer's form (negated length, masked units, final zero) and
// fails when it is wrong.
#include <windows.h>

#include <cstdint>
#include <cwchar>

#include "extract/textor/converter_call.h"

extern "C" __declspec(dllexport) uint8_t Proc1(const wchar_t* name, wchar_t* out, int32_t capacity, int32_t* count) {
    if (!name || !out || !count || capacity <= 0) return 0;
    const int n = int(int16_t(-int16_t(name[0])));
    if (n <= 0 || n >= MAX_PATH || name[n + 1] != 0) return 0;
    wchar_t path[MAX_PATH];
    for (int i = 0; i < n; ++i) path[i] = wchar_t(uint16_t(name[1 + i]) ^ kConverterNameMask);
    path[n] = 0;
    int stored = 0;
    if (std::wcsstr(path, L"fail")) return 0;
    if (std::wcsstr(path, L"huge")) {
        for (; stored < capacity; ++stored) out[stored] = 'x';
    } else {
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 0;
        unsigned char bytes[4096];
        DWORD got = 0;
        while (stored < capacity && ReadFile(file, bytes, sizeof(bytes), &got, nullptr) && got > 0) {
            for (DWORD i = 0; i < got && stored < capacity; ++i) out[stored++] = wchar_t(bytes[i]);
        }
        CloseHandle(file);
    }
    for (int i = 0; i < stored; ++i) out[i] = wchar_t(uint16_t(out[i]) ^ kConverterTextMask);
    *count = stored;
    return 1;
}
