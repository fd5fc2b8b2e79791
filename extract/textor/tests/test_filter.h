// The test document filter's class and the persistent handler that maps the made-up
// extension ".kvxf" to it (test_filter.cpp), and its registration in the prefix.
#pragma once

#include <windows.h>

// {6A1F3C52-8E0B-4D7A-9C1E-5B2F7D4A9E01}
constexpr CLSID kTestFilterClass = {0x6a1f3c52, 0x8e0b, 0x4d7a, {0x9c, 0x1e, 0x5b, 0x2f, 0x7d, 0x4a, 0x9e, 0x01}};
constexpr wchar_t kTestFilterClassText[] = L"{6A1F3C52-8E0B-4D7A-9C1E-5B2F7D4A9E01}";
constexpr wchar_t kTestHandlerClassText[] = L"{6A1F3C52-8E0B-4D7A-9C1E-5B2F7D4A9E02}";
constexpr wchar_t kTestFilterExtension[] = L".kvxf";
