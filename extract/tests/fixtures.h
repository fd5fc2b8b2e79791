// Fixture files of the extraction tests (extract/tests/fixtures), found beside this
// header in the source tree; under Wine the tree is reached through drive Z:.
#pragma once

#include <windows.h>

#include <string>

#include "core/tests/support/test_support.h"

namespace extract_fixtures {

inline std::wstring fixture_path(const char* name) {
#ifdef EXTRACT_FIXTURES_DIR
    // Set by the build: __FILE__ may be relative (a compiler cache rewrites the paths),
    // and the tests run from another folder.
    std::string here = std::string(EXTRACT_FIXTURES_DIR) + "/" + name;
#else
    std::string here = __FILE__;
    here = here.substr(0, here.find_last_of("/\\") + 1) + "fixtures/" + name;
#endif
    std::wstring path = here.front() == '/' ? L"Z:" : L"";
    for (char c : here) path += c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(c));
    return path;
}

inline std::string read_fixture(const char* name) { return testing_support::read_file(fixture_path(name)); }

// Bytes as the ANSI code page of the test machine reads them.
inline std::wstring ansi(const std::string& bytes) {
    std::wstring out(bytes.size(), 0);
    out.resize(MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), out.data(), int(out.size())));
    return out;
}

}  // namespace extract_fixtures
