// What Textor's tests share: the test folder of Textor with its stand-in converter
// and test filter, the filter's registration, and documents for it.
#pragma once

#include <string>

namespace textor_testing {

// A build path (Linux form under Wine) as a Windows path.
std::wstring build_path(const char* path);
std::wstring testbin();                 // the folder of the test Textor
std::wstring textor_exe();
// Registers the test filter for ".kvxf" (idempotent); false when the registry refuses.
bool register_test_filter();
void unregister_test_filter();

}  // namespace textor_testing
