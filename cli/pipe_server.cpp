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

// Where a verb's output blocks go while it runs: the client's pipe, each block
// within kAnswerWaitMs (a client that stops reading is dropped).
struct AnswerPipe {
    HANDLE pipe;
    HANDLE event;
    HANDLE stop;
};

bool write_u32(const AnswerPipe& to, uint32_t value) {
    uint8_t bytes[4];
    put_u32(bytes, value);
    return pipe_write_all(to.pipe, to.event, to.stop, bytes, 4, GetTickCount64() + kAnswerWaitMs);
}

bool send_block(void* context, const uint8_t* records, int byte_count) {
    const AnswerPipe& to = *static_cast<AnswerPipe*>(context);
    return write_u32(to, uint32_t(byte_count)) &&
           pipe_write_all(to.pipe, to.event, to.stop, records, byte_count, GetTickCount64() + kAnswerWaitMs);
}

bool send_head(const AnswerPipe& to, uint32_t status) {
    uint8_t head[kAnswerHeadBytes];
    put_u32(head, kAnswerMagic);
    put_u32(head + 4, status);
    return pipe_write_all(to.pipe, to.event, to.stop, head, kAnswerHeadBytes, GetTickCount64() + kAnswerWaitMs);
}

// The last block, the end mark and the exit code.
bool send_end(MemorySink* output, const AnswerPipe& to, int code) {
    return output->flush_spill() && write_u32(to, 0) && write_u32(to, uint32_t(code));
}

// The client closes its end once it has read the whole answer; dropping the
// connection before that would throw away what it has not read yet. Whatever it
// still sends (the rest of a refused request) is read and dropped meanwhile.
void wait_for_close(const AnswerPipe& to) {
    uint8_t ignored[4096];
    ULONGLONG deadline = GetTickCount64() + kAnswerWaitMs;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return;
        OVERLAPPED o{};
        o.hEvent = to.event;
        ResetEvent(to.event);
        BOOL started = ReadFile(to.pipe, ignored, sizeof ignored, nullptr, &o);
        DWORD n = 0;
        if (!finish_pipe_io(to.pipe, &o, started, to.stop, DWORD(deadline - now), &n) || n == 0) return;
    }
}

// A whole answer that is not the verb's: status, what output holds, the end.
bool send_short_answer(MemorySink* output, const AnswerPipe& to, uint32_t status) {
    if (!send_head(to, status) || !send_end(output, to, kExitFailure)) return false;
    wait_for_close(to);
    return true;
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
    AnswerPipe to{pipe, event, stop_event_};
    MemorySink output;
    output.spill = send_block;
    output.spill_context = &to;
    output.spill_bytes = block_bytes;
    ULONGLONG deadline = GetTickCount64() + kRequestWaitMs;
    uint8_t head[8];
    if (!pipe_read_exact(pipe, event, stop_event_, head, 8, deadline)) return false;
    uint32_t total = get_u32(head + 4);
    if (get_u32(head) != kRequestMagic || total < uint32_t(kRequestHeadBytes) || total > uint32_t(kMaxRequestBytes)) {
        InterlockedIncrement(&malformed);
        output.err(L"KorvexCmd: the engine refused a malformed or oversized request\n", 63);
        return send_short_answer(&output, to, kMalformed);
    }
    ByteBuffer bytes;
    if (!bytes.set_capacity(int(total))) return false;
    for (int i = 0; i < 8; ++i) bytes.data[i] = head[i];
    if (!pipe_read_exact(pipe, event, stop_event_, bytes.data + 8, int(total) - 8, deadline)) return false;
    EngineRequest request;
    if (!decode_request(bytes.data, int(total), &request)) {
        InterlockedIncrement(&malformed);
        output.err(L"KorvexCmd: the engine refused a malformed or oversized request\n", 63);
        return send_short_answer(&output, to, kMalformed);
    }
    if (!same_root(request.texts.at(0), root_) || !is_index_verb(request.texts.at(1))) {
        InterlockedIncrement(&refused);
        return send_short_answer(&output, to, kRefused);
    }
    output.console_out = (request.flags & kRequestStdoutConsole) != 0;
    output.console_err = (request.flags & kRequestStderrConsole) != 0;
    output.width = request.console_width;
    // The verb reorders its argument array: it gets a copy, the list keeps its own.
    GrowArray<wchar_t*> argv(request.texts.count, 0);
    if (!argv.data) return false;
    for (int i = 1; i < request.texts.count; ++i) argv.add(request.texts.items[i]);
    if (!send_head(to, kAnswered)) return false;
    int code = run_index_verb(argv.count, argv.data, source_, &output);
    // Counted before the end is sent, so that a client that has its answer sees the
    // count. An answer that could not be sent whole gets no end: the client says it
    // was cut short.
    if (!output.failed) InterlockedIncrement(&answered);
    if (!send_end(&output, to, code)) return false;
    wait_for_close(to);
    return true;
}
