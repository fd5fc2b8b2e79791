// Textor: extracts the plain text of documents for the main program, one at a time,
// through the shared block, so that document filters that crash or hang stay out of
// the main program.
//
//   Textor /fnmap:BLOCK-PATH   serve the block (started by the main program)
//   Textor /test:PATH          extract one document and write its text to standard
//                              output in UTF-8 (exit code 0 with text, 1 without)
//
// The environment variable KORVEX_TEXTOR_IDLE_MS, when set to a positive number,
// replaces the three idle minutes after which Textor leaves (for tests).
#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <cwchar>

#include "core/delay_load.h"
#include "extract/helper_block.h"
#include "extract/helper_service.h"
#include "extract/textor/extract_document.h"

namespace {

constexpr int kIdleExitMs = 180000;
constexpr int kTestUnits = 102400;

int idle_exit_ms() {
    wchar_t value[16] = {};
    const DWORD n = GetEnvironmentVariableW(L"KORVEX_TEXTOR_IDLE_MS", value, 16);
    if (n == 0 || n >= 16) return kIdleExitMs;
    const long ms = std::wcstol(value, nullptr, 10);
    return ms > 0 ? int(ms) : kIdleExitMs;
}

bool write_utf8(const wchar_t* text, int length) {
    if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr) AttachConsole(ATTACH_PARENT_PROCESS);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE) return false;
    if (length == 0) return true;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    char* utf8 = bytes > 0 ? static_cast<char*>(std::malloc(size_t(bytes))) : nullptr;
    if (!utf8) return false;
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, bytes, nullptr, nullptr);
    DWORD written = 0;
    const bool ok = WriteFile(out, utf8, DWORD(bytes), &written, nullptr) && written == DWORD(bytes);
    std::free(utf8);
    return ok;
}

int run_test(const wchar_t* path) {
    wchar_t* text = static_cast<wchar_t*>(std::malloc(kTestUnits * sizeof(wchar_t)));
    if (!text) return 2;
    int length = 0;
    const bool ok = extract_document(path, text, kTestUnits, &length);
    const bool wrote = ok && write_utf8(text, length);
    std::free(text);
    if (!ok) std::fwprintf(stderr, L"Textor: %ls: no text\n", path);
    return wrote ? 0 : 1;
}

// Command 1: the text goes straight into the block; the answer is scrambled and
// published from state 1 (Textor does not take the request first).
void serve(uint8_t* block) {
    HelperBlockHeader* header = reinterpret_cast<HelperBlockHeader*>(block);
    wchar_t* path = reinterpret_cast<wchar_t*>(block + 0x18);
    wchar_t* text = reinterpret_cast<wchar_t*>(block + kTextorTextOffset);
    int capacity = header->capacity;
    if (capacity <= 0 || capacity > kTextorCapacityUnits) capacity = kTextorCapacityUnits;
    path[kTextorPathUnits - 1] = 0;  // a client that forgot the terminator reads no further
    int length = 0;
    const bool ok = extract_document(path, text, capacity, &length);
    if (ok && length > 0) scramble_answer(HelperKind::kTextor, text, length);
    header->length = ok ? length : 0;
    header->ok = ok ? 1 : 0;
    finish_request(header, kStatePosted);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    install_delay_load_report();
    // Versions before Windows 2000 lack what the filters need.
    if (LOBYTE(LOWORD(GetVersion())) <= 4) return 0;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HelperProgram program{HelperKind::kTextor, run_test, serve, idle_exit_ms()};
    const int code = run_helper_program(program);
    CoUninitialize();
    // A converter library or filter may have left threads behind: end at once.
    ExitProcess(UINT(code));
}
