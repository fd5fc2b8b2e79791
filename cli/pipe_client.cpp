// The engine pipe's client (pipe_client.h).
#include "cli/pipe_client.h"

#include <windows.h>

#include <cstring>

#include "cli/output_sink.h"
#include "cli/pipe_io.h"
#include "cli/pipe_protocol.h"
#include "cli/verbs.h"
#include "core/text.h"
#include "index/drives/data_root.h"

namespace {

constexpr DWORD kBusyWaitMs = 1000;

bool pipe_disabled() {
    wchar_t value[8] = {};
    DWORD n = GetEnvironmentVariableW(L"KORVEX_ENGINE_PIPE", value, 8);
    return n > 0 && n < 8 && lstrcmpiW(value, L"off") == 0;
}

// The data root the verb would open, as a full path; false when there is none (the
// verb then says so in process).
bool root_path_of(const wchar_t* data_root_option, wchar_t* out) {
    DataRoot root;
    if (data_root_option) root.places.root_folder.assign(data_root_option);
    root.places.existing_only = true;
    if (!root.choose_root()) return false;
    text_copy_n(out, kPathUnits, root.root());
    return out[0] != 0;
}

bool same_user_sid(HANDLE process_token, PSID mine) {
    uint8_t buffer[512];
    DWORD size = 0;
    if (!GetTokenInformation(process_token, TokenUser, buffer, sizeof buffer, &size)) return false;
    return EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, mine) != 0;
}

// The pipe's server runs as the current user: a pipe of the same name made first by
// another user's process is not trusted with our arguments or our output.
bool server_is_ours(HANDLE pipe) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
    HANDLE self_token = nullptr, server_token = nullptr;
    uint8_t buffer[512];
    DWORD size = 0;
    bool ours = false;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &self_token) &&
        GetTokenInformation(self_token, TokenUser, buffer, sizeof buffer, &size)) {
        HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (server && OpenProcessToken(server, TOKEN_QUERY, &server_token))
            ours = same_user_sid(server_token, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
        if (server_token) CloseHandle(server_token);
        if (server) CloseHandle(server);
    }
    if (self_token) CloseHandle(self_token);
    return ours;
}

HANDLE connect_pipe(const wchar_t* name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Identification only: the server may learn who asks, never act as us.
        HANDLE pipe = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(name, kBusyWaitMs)) break;
    }
    return INVALID_HANDLE_VALUE;
}

// Makes room for count bytes in buffer, keeping what it holds.
bool make_room(ByteBuffer* buffer, int64_t count) {
    if (count <= buffer->capacity) return true;
    int64_t grown = buffer->capacity < 65536 ? 65536 : int64_t(buffer->capacity) * 2;
    while (grown < count) grown *= 2;
    return grown <= INT32_MAX && buffer->set_capacity(int(grown));
}

}  // namespace

int ask_engine(int argc, wchar_t** argv, const wchar_t* data_root_option, DWORD answer_limit_ms) {
    if (argc < 1 || pipe_disabled()) return -1;
    wchar_t root[kPathUnits], name[64];
    if (!root_path_of(data_root_option, root) || !engine_pipe_name(root, name, 64)) return -1;
    HANDLE pipe = connect_pipe(name);
    if (pipe == INVALID_HANDLE_VALUE) return -1;
    if (!server_is_ours(pipe)) {
        CloseHandle(pipe);
        err_printf(L"KorvexCmd: note: the engine pipe of \"%ls\" belongs to another user's process; answering "
                   L"here\n",
                   root);
        return -1;
    }
    OutputSink* console = console_output();
    EngineRequest request;
    request.flags = (console->out_is_console() ? kRequestStdoutConsole : 0) |
                    (console->err_is_console() ? kRequestStderrConsole : 0);
    request.console_width = console->console_width();
    bool ok = request.texts.append(root);
    for (int i = 0; ok && i < argc; ++i) ok = request.texts.append(argv[i]);
    ByteBuffer bytes;
    int byte_count = 0;
    // A request too large for the pipe (a very long argument list) is answered here.
    if (!ok || !encode_request(request, &bytes, &byte_count)) {
        CloseHandle(pipe);
        return -1;
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        CloseHandle(pipe);
        return -1;
    }
    ULONGLONG deadline = GetTickCount64() + answer_limit_ms;
    uint8_t head[kAnswerHeadBytes];
    bool sent = pipe_write_all(pipe, event, nullptr, bytes.data, byte_count, deadline);
    bool headed = sent && pipe_read_exact(pipe, event, nullptr, head, kAnswerHeadBytes, deadline) &&
                  get_u32(head) == kAnswerMagic;
    if (headed && get_u32(head + 4) != kAnswered) {
        CloseHandle(pipe);
        CloseHandle(event);
        return -1;
    }
    // Every block is checked whole before any of it is printed. The first
    // kAnswerHoldBytes are held back, so that an answer cut short within them is
    // answered again here with nothing printed twice; past them the answer is printed
    // as it comes, and a cut is said instead.
    ByteBuffer held, block;
    int held_bytes = 0;
    bool printing = false;
    bool whole = false;
    int code = -1;
    while (headed) {
        uint8_t count_bytes[4];
        if (!pipe_read_exact(pipe, event, nullptr, count_bytes, 4, deadline)) break;
        uint32_t count = get_u32(count_bytes);
        if (count == 0) {
            whole = pipe_read_exact(pipe, event, nullptr, count_bytes, 4, deadline) &&
                    int(get_u32(count_bytes)) >= 0;
            code = whole ? int(get_u32(count_bytes)) : -1;
            break;
        }
        if (count > uint32_t(kMaxAnswerBlockBytes) || !make_room(&block, count) ||
            !pipe_read_exact(pipe, event, nullptr, block.data, int(count), deadline) ||
            !replay_output(block.data, int(count), nullptr))
            break;
        // The limit is on the engine's silence: a long answer that keeps coming is
        // taken whole.
        deadline = GetTickCount64() + answer_limit_ms;
        if (!printing && held_bytes + int64_t(count) <= kAnswerHoldBytes) {
            if (!make_room(&held, held_bytes + int64_t(count))) break;
            std::memcpy(held.data + held_bytes, block.data, count);
            held_bytes += int(count);
            continue;
        }
        if (!printing) {
            replay_output(held.data, held_bytes, console);
            held.set_capacity(0);
            held_bytes = 0;
            printing = true;
        }
        replay_output(block.data, int(count), console);
    }
    bool late = !whole && GetTickCount64() >= deadline;
    CloseHandle(pipe);
    CloseHandle(event);
    if (whole) {
        if (!printing) replay_output(held.data, held_bytes, console);
        return code;
    }
    if (printing) {
        if (late)
            err_printf(L"KorvexCmd: the engine on \"%ls\" sent no more of its answer within %lu s; the lines above are "
                       L"not all of it\n",
                       root, (unsigned long)((answer_limit_ms + 999) / 1000));
        else
            err_printf(L"KorvexCmd: the engine on \"%ls\" stopped in the middle of its answer; the lines above are not "
                       L"all of it\n",
                       root);
        return kExitFailure;
    }
    if (late)
        err_printf(L"KorvexCmd: note: the engine on \"%ls\" gave no answer within %lu s; answering here\n", root,
                   (unsigned long)((answer_limit_ms + 999) / 1000));
    else
        err_printf(L"KorvexCmd: note: the engine on \"%ls\" stopped before its answer was complete; answering "
                   L"here\n",
                   root);
    return -1;
}
