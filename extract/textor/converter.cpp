// Loading TextorCv.dll and calling its Proc1 (call in converter_call.h).
#include "extract/textor/converter.h"

#include <windows.h>

#include "core/files.h"
#include "core/text.h"
#include "extract/textor/converter_call.h"

namespace {

// Kept until the process ends, as the library may hold state between calls.
HMODULE g_library = nullptr;
ConverterProc g_proc = nullptr;

}  // namespace

bool load_converter(const wchar_t* folder) {
    if (g_proc) return true;
    wchar_t base[kPathUnits];
    if (folder) {
        if (text_copy_n(base, kPathUnits, folder) != text_length(folder)) return false;
    } else {
        const DWORD n = GetModuleFileNameW(nullptr, base, kPathUnits);
        if (n == 0 || n >= DWORD(kPathUnits)) return false;
        base[path_folder_length(base)] = 0;
    }
    WideString library;
    if (!library.join_path(base, kConverterLibraryName) || library.length >= kPathUnits) return false;
    // The library's own dependencies lie beside it: make its folder current while it
    // loads, then put the previous current folder back.
    wchar_t previous[kPathUnits];
    const DWORD had = GetCurrentDirectoryW(kPathUnits, previous);
    const bool switched = SetCurrentDirectoryW(base) != FALSE;
    if (!g_library) g_library = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (switched && had > 0 && had < DWORD(kPathUnits)) SetCurrentDirectoryW(previous);
    if (!g_library) return false;
    g_proc = reinterpret_cast<ConverterProc>(reinterpret_cast<void*>(GetProcAddress(g_library, kConverterExportName)));
    if (!g_proc) {
        FreeLibrary(g_library);
        g_library = nullptr;
        return false;
    }
    return true;
}

bool convert_document(const wchar_t* path, wchar_t* out, int capacity, int* out_length) {
    if (!path || !out || capacity <= 0) return false;
    const int n = text_length(path);
    if (n <= 0 || n >= kPathUnits || !load_converter()) return false;
    wchar_t name[kPathUnits + 2];
    name[0] = wchar_t(uint16_t(-n));
    for (int i = 0; i < n; ++i) name[1 + i] = wchar_t(uint16_t(path[i]) ^ kConverterNameMask);
    name[1 + n] = 0;
    int32_t count = 0;
    if (!g_proc(name, out, capacity, &count)) return false;
    // A library that claims more than it was given is not trusted with the rest.
    if (count < 0 || count > capacity) return false;
    for (int i = 0; i < count; ++i) out[i] = wchar_t(uint16_t(out[i]) ^ kConverterTextMask);
    if (out_length) *out_length = count;
    return true;
}
