/*
 * Turns build paths into Windows paths and writes or removes the HKEY_CLASSES_ROOT keys that make
 * the test filter DLL in the test folder the handler for ".kvxf". Registration is four keyed
 * values; unregistering deletes their three trees.
 */
#include "extract/textor/tests/textor_support.h"

#include <windows.h>

#include "extract/textor/tests/test_filter.h"

namespace textor_testing {

namespace {

// Creates or opens the key and sets one REG_SZ value, which is the default value when name is
// null; the size counts the terminating zero.
bool set_default(const std::wstring& key, const std::wstring& value, const wchar_t* name = nullptr) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const bool ok = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   DWORD((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(h);
    return ok;
}

}  // namespace

std::wstring build_path(const char* path) {
    // A leading '/' gets the drive "Z:" and each '/' becomes '\'; other bytes widen unchanged, so
    // "/tmp/a" becomes "Z:\tmp\a".
    std::wstring out = path[0] == '/' ? L"Z:" : L"";
    for (const char* p = path; *p; ++p) out += *p == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(*p));
    return out;
}

std::wstring testbin() { return build_path(KORVEX_TEXTOR_TESTBIN); }
std::wstring textor_exe() { return testbin() + L"\\Textor.exe"; }

bool register_test_filter() {
    const std::wstring handler = std::wstring(L"CLSID\\") + kTestHandlerClassText;
    const std::wstring filter = std::wstring(L"CLSID\\") + kTestFilterClassText;
    // The chain stops at the first refused write: the extension names the handler class, the
    // handler's add-in entry names the filter class, and the filter class names the DLL with
    // threading model "Both".
    return set_default(std::wstring(kTestFilterExtension) + L"\\PersistentHandler", kTestHandlerClassText) &&
           set_default(handler + L"\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}",
                       kTestFilterClassText) &&
           set_default(filter + L"\\InprocServer32", testbin() + L"\\korvex_test_filter.dll") &&
           set_default(filter + L"\\InprocServer32", L"Both", L"ThreadingModel");
}

void unregister_test_filter() {
    // Results are ignored, so a tree that is already gone does no harm.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kTestFilterExtension);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kTestHandlerClassText).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kTestFilterClassText).c_str());
}

}  // namespace textor_testing
