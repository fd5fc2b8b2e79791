// run_guarded: the frame to return to is kept with __builtin_setjmp, and both the
// vectored handler (hardware faults) and the unhandled-exception filter (everything
// else) jump back to it. Neither handler runs on a signal stack: the system has
// already switched to the thread's own stack to dispatch the exception.
#include "extract/textor/fault_guard.h"

#include <windows.h>

namespace {

// The guarded frame of the one thread that may hold a guard at a time (Textor is
// single-threaded; a second thread's faults go to the usual handling).
void* g_frame[5];
volatile DWORD g_guarded_thread = 0;
volatile DWORD g_fault_code = 0;
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;

bool is_hardware_fault(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_STACK_OVERFLOW:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return true;
        default:
            return false;
    }
}

[[noreturn]] void return_to_guard(DWORD code) {
    g_fault_code = code;
    __builtin_longjmp(g_frame, 1);
}

LONG WINAPI on_hardware_fault(EXCEPTION_POINTERS* info) {
    if (g_guarded_thread == GetCurrentThreadId() && info && info->ExceptionRecord &&
        is_hardware_fault(info->ExceptionRecord->ExceptionCode)) {
        return_to_guard(info->ExceptionRecord->ExceptionCode);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info) {
    if (g_guarded_thread == GetCurrentThreadId()) {
        return_to_guard(info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 1);
    }
    return g_previous_filter ? g_previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

// Kept apart so that nothing of the caller's frame lives across the jump.
__attribute__((noinline)) bool guarded_call(void (*body)(void*), void* context) {
    if (__builtin_setjmp(g_frame) != 0) return false;
    body(context);
    return true;
}

}  // namespace

bool run_guarded(void (*body)(void* context), void* context) {
    if (!body || g_guarded_thread != 0) return false;
    g_fault_code = 0;
    void* handler = AddVectoredExceptionHandler(1, on_hardware_fault);
    g_previous_filter = SetUnhandledExceptionFilter(on_unhandled);
    g_guarded_thread = GetCurrentThreadId();
    const bool ok = guarded_call(body, context);
    g_guarded_thread = 0;
    SetUnhandledExceptionFilter(g_previous_filter);
    g_previous_filter = nullptr;
    if (handler) RemoveVectoredExceptionHandler(handler);
    return ok;
}

unsigned long last_guarded_fault() { return g_fault_code; }
