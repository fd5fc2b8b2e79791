// The engine pipe's server (pipe_server.h).
#include "cli/pipe_server.h"

#include <sddl.h>

#include <cwchar>

#include "cli/pipe_io.h"
#include "cli/pipe_protocol.h"
#include "cli/verbs.h"
#include "core/text.h"
#include "index/drives/data_root.h"

namespace {

constexpr DWORD kPipeBufferBytes = 65536;

// A security descriptor that lets the current user alone open the pipe (LocalFree
// it); null when the user cannot be read.
void* user_only_security() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    uint8_t buffer[512];
    DWORD size = 0;
    bool have = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
    CloseHandle(token);
    if (!have) return nullptr;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return nullptr;
    wchar_t sddl[256];
    swprintf(sddl, 256, L"D:P(A;;GA;;;%ls)", sid);
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

bool send_answer(HANDLE pipe, HANDLE event, HANDLE stop, uint32_t status, int code, const MemorySink& output) {
    uint8_t head[kAnswerHeadBytes];
    put_u32(head, kAnswerMagic);
    put_u32(head + 4, status);
    put_u32(head + 8, uint32_t(code));
    put_u32(head + 12, uint32_t(output.used));
    ULONGLONG deadline = GetTickCount64() + kAnswerWaitMs;
    return pipe_write_all(pipe, event, stop, head, kAnswerHeadBytes, deadline) &&
           pipe_write_all(pipe, event, stop, output.records.data, output.used, deadline);
}

// The same folder, ignoring case and a trailing backslash.
bool same_root(const wchar_t* a, const wchar_t* b) {
    int la = text_length(a), lb = text_length(b);
    while (la > 3 && a[la - 1] == L'\\') --la;
    while (lb > 3 && b[lb - 1] == L'\\') --lb;
    return la == lb && CompareStringOrdinal(a, la, b, lb, TRUE) == CSTR_EQUAL;
}

}  // namespace

bool PipeServer::start(const IndexSource& source) {
    if (stop_event_ || !source.resident) return false;
    source_ = source;
    text_copy_n(root_, kPathUnits, source.resident->root());
    if (!engine_pipe_name(root_, name_, 64)) return false;
    security_ = user_only_security();
    if (!security_) return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security_, FALSE};
    stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool ok = stop_event_ != nullptr;
    // The first instance claims the name: when another process holds it already,
    // start fails instead of joining that process's pipe.
    for (int i = 0; ok && i < kPipeInstances; ++i) {
        DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        instances_[i].server = this;
        instances_[i].pipe = CreateNamedPipeW(name_, open_mode,
                                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                              kPipeInstances, kPipeBufferBytes, kPipeBufferBytes, 0, &attributes);
        ok = instances_[i].pipe != INVALID_HANDLE_VALUE;
    }
    for (int i = 0; ok && i < kPipeInstances; ++i) {
        instances_[i].thread = CreateThread(nullptr, 0, instance_main, &instances_[i], 0, nullptr);
        ok = instances_[i].thread != nullptr;
    }
    if (!ok) stop();
    return ok;
}

void PipeServer::stop() {
    if (!stop_event_) return;
    SetEvent(stop_event_);
    for (Instance& instance : instances_) {
        if (instance.thread) {
            WaitForSingleObject(instance.thread, INFINITE);
            CloseHandle(instance.thread);
        }
        if (instance.pipe != INVALID_HANDLE_VALUE) CloseHandle(instance.pipe);
        instance = Instance{};
    }
    CloseHandle(stop_event_);
    stop_event_ = nullptr;
    if (security_) LocalFree(security_);
    security_ = nullptr;
}

DWORD WINAPI PipeServer::instance_main(void* parameter) {
    auto* instance = static_cast<Instance*>(parameter);
    instance->server->serve(instance);
    return 0;
}

void PipeServer::serve(Instance* instance) {
    HANDLE pipe = instance->pipe;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return;
    while (WaitForSingleObject(stop_event_, 0) != WAIT_OBJECT_0) {
        OVERLAPPED o{};
        o.hEvent = event;
        ResetEvent(event);
        BOOL connected = ConnectNamedPipe(pipe, &o);
        DWORD error = connected ? 0 : GetLastError();
        if (!connected && error == ERROR_IO_PENDING) {
            DWORD ignored = 0;
            connected = finish_pipe_io(pipe, &o, FALSE, stop_event_, INFINITE, &ignored);
        } else if (!connected && error == ERROR_PIPE_CONNECTED) {
            connected = TRUE;
        } else if (!connected) {
            // A client that came and went before the connect: make the instance
            // ready again (without spinning should the pipe stay unusable).
            DisconnectNamedPipe(pipe);
            WaitForSingleObject(stop_event_, 1);
            continue;
        }
        if (connected && WaitForSingleObject(stop_event_, 0) != WAIT_OBJECT_0) serve_one(pipe, event);
        DisconnectNamedPipe(pipe);
    }
    CloseHandle(event);
}

bool PipeServer::serve_one(HANDLE pipe, HANDLE event) {
    MemorySink output;
    ULONGLONG deadline = GetTickCount64() + kRequestWaitMs;
    uint8_t head[8];
    if (!pipe_read_exact(pipe, event, stop_event_, head, 8, deadline)) return false;
    uint32_t total = get_u32(head + 4);
    if (get_u32(head) != kRequestMagic || total < uint32_t(kRequestHeadBytes) || total > uint32_t(kMaxRequestBytes)) {
        InterlockedIncrement(&malformed);
        output.err(L"KorvexCmd: the engine refused a malformed or oversized request\n", 63);
        return send_answer(pipe, event, stop_event_, kMalformed, kExitFailure, output);
    }
    ByteBuffer bytes;
    if (!bytes.set_capacity(int(total))) return false;
    for (int i = 0; i < 8; ++i) bytes.data[i] = head[i];
    if (!pipe_read_exact(pipe, event, stop_event_, bytes.data + 8, int(total) - 8, deadline)) return false;
    EngineRequest request;
    if (!decode_request(bytes.data, int(total), &request)) {
        InterlockedIncrement(&malformed);
        output.err(L"KorvexCmd: the engine refused a malformed or oversized request\n", 63);
        return send_answer(pipe, event, stop_event_, kMalformed, kExitFailure, output);
    }
    if (!same_root(request.texts.at(0), root_) || !is_index_verb(request.texts.at(1))) {
        InterlockedIncrement(&refused);
        return send_answer(pipe, event, stop_event_, kRefused, kExitFailure, output);
    }
    output.console_out = (request.flags & kRequestStdoutConsole) != 0;
    output.console_err = (request.flags & kRequestStderrConsole) != 0;
    output.width = request.console_width;
    // The verb reorders its argument array: it gets a copy, the list keeps its own.
    GrowArray<wchar_t*> argv(request.texts.count, 0);
    if (!argv.data) return false;
    for (int i = 1; i < request.texts.count; ++i) argv.add(request.texts.items[i]);
    int code = run_index_verb(argv.count, argv.data, source_, &output);
    if (output.failed) {
        // The answer did not fit in memory: the client answers in process.
        InterlockedIncrement(&refused);
        output.clear();
        return send_answer(pipe, event, stop_event_, kRefused, kExitFailure, output);
    }
    // Counted before it is sent, so that a client that has its answer sees the count.
    InterlockedIncrement(&answered);
    if (!send_answer(pipe, event, stop_event_, kAnswered, code, output)) return false;
    // The client closes its end once it has read everything; dropping the
    // connection before that would throw away what it has not read yet.
    uint8_t ignored;
    pipe_read_exact(pipe, event, stop_event_, &ignored, 1, GetTickCount64() + kAnswerWaitMs);
    return true;
}
