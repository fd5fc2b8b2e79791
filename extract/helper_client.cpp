// The client side of the helper protocol: block creation, helper start and restart,
// posting with its wait loop, and the quit (rules in helper_client.h).
#include "extract/helper_client.h"

#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/text.h"

namespace {

HANDLE g_client_mutex = nullptr;

// Lowers a non-zero state one step at a time. Each step only succeeds from the value
// just read, so that a helper taking the request at the same moment (1 -> 0) can never
// drive the word below zero.
void drain_state(volatile long* state) {
    for (;;) {
        const long s = *state;
        if (s <= 0) {
            if (s < 0) InterlockedCompareExchange(state, 0, s);  // never expected; repair
            if (*state == 0) return;
            continue;
        }
        InterlockedCompareExchange(state, s - 1, s);
    }
}

}  // namespace

const wchar_t* helper_failure_text(HelperFailure failure) {
    switch (failure) {
        case HelperFailure::kNone: return L"no failure";
        case HelperFailure::kBadArgument: return L"bad request";
        case HelperFailure::kNoBlock: return L"the shared block could not be created";
        case HelperFailure::kCannotStart: return L"the helper program could not be started";
        case HelperFailure::kHelperDied: return L"the helper program ended twice while it held the request";
        case HelperFailure::kTimedOut: return L"the request ran over its time limit and was cancelled";
        case HelperFailure::kStopped: return L"stopped";
        case HelperFailure::kHelperFailed: return L"the helper program could not serve the request";
    }
    return L"unknown failure";
}

HelperClient::HelperClient(HelperKind helper_kind) : kind(helper_kind) {
    wchar_t own[kPathUnits];
    const DWORD n = GetModuleFileNameW(nullptr, own, kPathUnits);
    if (n > 0 && n < DWORD(kPathUnits)) {
        path_replace_file_name(program_path, kPathUnits, own, helper_layout(kind).program_name);
    }
}

bool HelperClient::create_shared_block() {
    const HelperLayout& layout = helper_layout(kind);
    block.close();
    if (!block_path[0] && !make_temp_file_name(block_path, layout.temp_prefix)) return false;
    {
        FileHandle file;
        if (!file.open(open_access_security(), block_path, FileHandle::kReadWrite, true) ||
            !file.truncate(layout.block_size)) {
            return false;
        }
    }
    if (!block.open(open_access_security(), block_path, true, 0, true) || block.size != layout.block_size) {
        block.close();
        return false;
    }
    std::memset(block.view, 0, size_t(layout.answer_offset));
    header()->capacity = layout.capacity;
    return true;
}

bool HelperClient::helper_has_ended() const {
    return process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

void HelperClient::forget_process() {
    if (process) CloseHandle(process);
    if (thread) CloseHandle(thread);
    process = nullptr;
    thread = nullptr;
    InterlockedExchange(&process_id, 0);
}

void HelperClient::end_process_now() {
    if (!process) return;
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 5000);
    forget_process();
}

bool HelperClient::ensure_helper_running() {
    if (process) {
        if (!helper_has_ended()) return true;
        forget_process();
    }
    if (!block_path[0] || !program_path[0]) return false;
    // "program" /fnmap:path, the argument quoted when the path has a blank, so that
    // it reaches the helper whole.
    wchar_t command_line[2 * kPathUnits + 32];
    const bool quote = text_find_char(block_path, L' ') != nullptr;
    std::swprintf(command_line, sizeof(command_line) / sizeof(wchar_t), L"\"%ls\" %ls/fnmap:%ls%ls", program_path,
                  quote ? L"\"" : L"", block_path, quote ? L"\"" : L"");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program_path, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return false;
    }
    process = info.hProcess;
    thread = info.hThread;
    InterlockedExchange(&process_id, long(info.dwProcessId));
    ++starts;
    return true;
}

void HelperClient::withdraw_request() {
    HelperBlockHeader* h = header();
    h->command = kCommandNone;
    drain_state(&h->state);
}

bool HelperClient::request(const wchar_t* text, void* out, int capacity, int* out_length) {
    failure = HelperFailure::kNone;
    helper_detail = 0;
    const HelperLayout& layout = helper_layout(kind);
    if (!text || !out || capacity <= 0 || text_length(text) >= layout.request_units) {
        failure = HelperFailure::kBadArgument;
        return false;
    }
    if (!block.view) {
        failure = HelperFailure::kNoBlock;
        return false;
    }
    if (!ensure_helper_running()) {
        failure = HelperFailure::kCannotStart;
        return false;
    }
    HelperBlockHeader* h = header();
    withdraw_request();
    h->command = kCommandRun;
    h->retries = 0;
    h->ok = 0;
    h->length = 0;
    wchar_t* field = reinterpret_cast<wchar_t*>(block.view + layout.request_offset);
    text_copy_n(field, layout.request_units, text);
    MemoryBarrier();
    InterlockedIncrement(&h->state);

    const int64_t started = tick64();
    int64_t last_progress = started;
    long last_length = 0;
    bool was_taken = false;
    for (;;) {
        if (stop_event) {
            if (WaitForSingleObject(stop_event, 1) == WAIT_OBJECT_0) {
                failure = HelperFailure::kStopped;
                return false;
            }
        } else {
            Sleep(1);
        }
        if (helper_has_ended()) {
            forget_process();
            const long s = h->state;
            if (s != kStateReady) {
                // It died holding the request, posted (1) or already taken (0): the
                // request stays in the block and a new helper gets it once.
                if (++h->retries > 1) {
                    withdraw_request();
                    failure = HelperFailure::kHelperDied;
                    return false;
                }
                if (s == kStateIdle) InterlockedCompareExchange(&h->state, kStatePosted, kStateIdle);
                last_progress = tick64();
            }
        }
        // Only a helper forgotten above is started: one that ends between the two
        // looks is seen (and counted) on the next turn.
        if (!process && !ensure_helper_running()) {
            withdraw_request();
            failure = HelperFailure::kCannotStart;
            return false;
        }
        if (h->state == kStateReady) break;
        if (stall_limit_ms > 0 || total_limit_ms > 0) {
            // Signs of life: the helper taking the request (a helper that is still
            // starting is not a stalled server) and every byte it reports.
            const int64_t now = tick64();
            const long length = h->length;
            const bool taken = h->state == kStateIdle;
            if (length != last_length || taken != was_taken) {
                last_length = length;
                was_taken = taken;
                last_progress = now;
            }
            if ((stall_limit_ms > 0 && now - last_progress >= stall_limit_ms) ||
                (total_limit_ms > 0 && now - started >= total_limit_ms)) {
                // A hung server or helper: end it and have a fresh one ready.
                end_process_now();
                withdraw_request();
                ensure_helper_running();
                failure = HelperFailure::kTimedOut;
                return false;
            }
        }
    }
    MemoryBarrier();
    if (h->ok != 1) {
        helper_detail = int(h->length);
        failure = HelperFailure::kHelperFailed;
        return false;
    }
    const long length = h->length;
    const int stored = length < 0 ? 0 : (length > h->capacity ? h->capacity : int(length));
    const int n = stored < capacity ? stored : capacity;
    const int unit = layout.answer_unit_size;
    std::memcpy(out, block.view + layout.answer_offset, size_t(n) * unit);
    // Netpick scrambles pairs of bytes: a copy cut at an odd count keeps its last
    // byte scrambled unless that byte was the page's own odd last byte.
    if (kind == HelperKind::kNetpick && (n & 1) && n < stored) {
        static_cast<uint8_t*>(out)[n - 1] ^= uint8_t(layout.mask & 0xFF);
    }
    scramble_answer(kind, out, n);
    if (n < capacity) std::memset(static_cast<uint8_t*>(out) + size_t(n) * unit, 0, size_t(unit));
    if (out_length) *out_length = n;
    return true;
}

bool HelperClient::stop_helper(int timeout_ms) {
    if (!process || helper_has_ended()) {
        forget_process();
        return true;
    }
    if (!block.view) return false;
    HelperBlockHeader* h = header();
    withdraw_request();
    h->command = kCommandQuit;
    MemoryBarrier();
    InterlockedIncrement(&h->state);
    const int64_t until = tick64() + timeout_ms;
    while (!helper_has_ended()) {
        if (tick64() >= until) {
            end_process_now();
            return true;
        }
        Sleep(1);
    }
    forget_process();
    return true;
}

void HelperClient::close() {
    end_process_now();
    block.close();
    if (block_path[0]) DeleteFileW(block_path);
    block_path[0] = 0;
}

bool request_extraction(HelperClient* client, const wchar_t* path, wchar_t* out, int capacity, int* out_length) {
    return client && client->kind == HelperKind::kTextor && client->request(path, out, capacity, out_length);
}

bool request_fetch(HelperClient* client, const wchar_t* url, uint8_t* out, int capacity_bytes, int* out_length) {
    return client && client->kind == HelperKind::kNetpick && client->request(url, out, capacity_bytes, out_length);
}

int take_thread_message() {
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return 0;
    if (message.message == WM_QUIT) return -1;
    TranslateMessage(&message);
    DispatchMessageW(&message);
    return 1;
}

bool hold_client_mutex() {
    if (g_client_mutex) return true;
    g_client_mutex = CreateMutexW(nullptr, FALSE, kClientMutexName);
    return g_client_mutex != nullptr;
}

void release_client_mutex() {
    if (g_client_mutex) CloseHandle(g_client_mutex);
    g_client_mutex = nullptr;
}
