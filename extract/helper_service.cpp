// The helper programs' command line, start-up checks and service loop.
#include "extract/helper_service.h"

#include <windows.h>
#include <shellapi.h>

#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"

namespace {

// With one Sleep(1) per idle turn, the mutex and the session are queried once per this many idle
// turns instead of on every pass.
constexpr int kIdleTurnsPerCheck = 1001;

bool still_wanted() { return client_mutex_exists() && in_active_console_session(); }

// Exit code 0 when the start-up checks fail, 1 after serving.
int serve_block(const HelperProgram& program, const wchar_t* block_path) {
    // Checked before mapping, so a helper with no client, or in another session, exits with 0 at
    // once.
    if (!still_wanted()) return 0;
    MappedFile block;
    if (!block.open(open_access_security(), block_path, true, 0, true) ||
        block.size < helper_layout(program.kind).block_size) {
        return 0;
    }
    HelperBlockHeader* header = reinterpret_cast<HelperBlockHeader*>(block.view);
    bool worked = true;
    int idle_turns = 0;
    // Negative while no idle period runs; it is set at the first sleep after work. Example:
    // idle_exit_ms 5000 and idle_since 20000 end the loop at the first check once tick64() reaches
    // 25000.
    int64_t idle_since = -1;
    for (;;) {
        if (!worked) {
            Sleep(1);
            if (idle_since < 0) idle_since = tick64();
        }
        worked = false;
        if (header->state == kStatePosted) {
            const int32_t command = header->command;
            if (command == kCommandQuit) {
                header->ok = 1;
                // Orders ok before the state change the client waits on; the increment turns state
                // 1 (posted) into 2 (ready).
                MemoryBarrier();
                InterlockedIncrement(&header->state);
                break;
            }
            if (command == kCommandRun) {
                // serve takes, answers and marks the request itself; continue skips the idle
                // count, so the checks run only on idle turns.
                program.serve(block.view);
                idle_since = -1;
                worked = true;
                continue;
            }
        }
        if (++idle_turns >= kIdleTurnsPerCheck) {
            idle_turns = 0;
            if (!still_wanted()) break;
            if (program.idle_exit_ms > 0 && idle_since >= 0 && tick64() - idle_since >= program.idle_exit_ms) break;
        }
    }
    block.close();
    return 1;
}

// A fault in the helper (or in code it hosts) ends it as a finished loop would, at
// once and without an error box that would keep it alive: the client restarts it.
LONG WINAPI end_on_fault(EXCEPTION_POINTERS*) {
    TerminateProcess(GetCurrentProcess(), 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool client_mutex_exists() {
    // Only tests that the mutex exists; the handle is closed at once.
    HANDLE mutex = OpenMutexW(MUTEX_MODIFY_STATE, FALSE, kClientMutexName);
    if (!mutex) return false;
    CloseHandle(mutex);
    return true;
}

bool in_active_console_session() {
    using ConsoleSession = DWORD(WINAPI*)();
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto console_session =
        kernel ? reinterpret_cast<ConsoleSession>(reinterpret_cast<void*>(GetProcAddress(kernel, "WTSGetActiveConsoleSessionId")))
               : nullptr;
    // When the function or the console session cannot be had, the helper is allowed to run;
    // session 0 is allowed as well.
    if (!console_session) return true;
    const DWORD console = console_session();
    if (console == 0xFFFFFFFF) return true;
    DWORD own = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &own)) return true;
    return own == 0 || own == console;
}

bool take_request(HelperBlockHeader* header) {
    return InterlockedCompareExchange(&header->state, kStateIdle, kStatePosted) == kStatePosted;
}

bool finish_request(HelperBlockHeader* header, long from_state) {
    MemoryBarrier();
    // Orders the answer's writes before the state becomes 2; if the client posted anew meanwhile,
    // the exchange fails and its post stays.
    return InterlockedCompareExchange(&header->state, kStateReady, from_state) == from_state;
}

int run_helper_program(const HelperProgram& program) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_on_fault);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    int code = 2;
    const wchar_t* argument = argc >= 2 ? argv[1] : nullptr;
    // Only argv[1] counts: "/TEST:page.htm" runs run_test("page.htm"), while a bare "/fnmap:"
    // gives exit code 2.
    if (argument && text_compare_n_nocase(argument, L"/test:", 6) == 0 && argument[6]) {
        code = program.run_test(argument + 6);
    } else if (argument && text_compare_n_nocase(argument, L"/fnmap:", 7) == 0 && argument[7]) {
        code = serve_block(program, argument + 7);
    }
    LocalFree(argv);
    return code;
}
