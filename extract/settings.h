// The settings of content extraction and the web digest: values under the current
// user's key "Software\iKorvex\Recent".
#pragma once

#include <windows.h>

constexpr wchar_t kSettingsKey[] = L"Software\\iKorvex\\Recent";

// A REG_DWORD value from 1 to 0x7FFFFFFF into value; false (value untouched) when it
// is missing, of another type, zero or larger.
bool read_setting_dword(HKEY key, const wchar_t* name, int* value);
