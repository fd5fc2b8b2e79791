/*
 * Reads one REG_DWORD setting and turns it into a positive int only after checking the value's
 * type, its exact four-byte size and its range.
 */
#include "extract/settings.h"

bool read_setting_dword(HKEY key, const wchar_t* name, int* value) {
    DWORD data = 0;
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(data) || data == 0 || data > 0x7FFFFFFF) {
        return false;
    }
    *value = int(data);
    return true;
}
