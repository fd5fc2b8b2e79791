// The entry of KorvexCmd (the verbs and their dispatch live in the korvex_cli
// library, korvex_cmd.cpp).
#include <windows.h>

#include "core/delay_load.h"
#include "cli/verbs.h"
#include "core/files.h"

namespace {

// Test seam: KORVEX_FILE_FAULT=disk-full or read-only makes the file layer fail as
// such a disk would (core/files.h), so that scripts can test those paths on any
// machine. Read once, before any verb runs.
bool apply_file_fault_setting() {
    wchar_t value[32] = {};
    DWORD n = GetEnvironmentVariableW(L"KORVEX_FILE_FAULT", value, 32);
    if (n == 0) return true;
    if (n < 32 && set_file_faults_by_name(value)) return true;
    err_printf(L"KorvexCmd: KORVEX_FILE_FAULT must be \"disk-full\" or \"read-only\"\n");
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    install_delay_load_report();
    int code = apply_file_fault_setting() ? run_korvex_cmd(argc, argv) : int(kExitFailure);
    flush_output();
    return code;
}
