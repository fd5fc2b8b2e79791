// The engine's side of the engine pipe (pipe_protocol.h): while an engine runs on a
// data root, KorvexCmd search, find and drives on that root are answered here from
// the resident index instead of loading it again in their own process.
//
// kPipeInstances threads each own one instance of the pipe and serve its clients
// one after another, so at most that many requests run at once; a client that
// finds every instance busy waits a moment and then answers in process. A client
// gets kRequestWaitMs to send its request and kAnswerWaitMs to take each block of
// the answer, after which it is dropped: a stuck client never holds an instance for
// long. The answer goes out in blocks while the verb writes it, so that a listing of
// any length costs the engine one block of memory, not the whole listing. A
// malformed or oversized request gets a malformed answer; nothing a client sends
// reaches anything but the request decoder.
#pragma once

#include <windows.h>

#include "cli/index_verbs.h"
#include "cli/pipe_protocol.h"

constexpr int kPipeInstances = 4;
constexpr DWORD kRequestWaitMs = 5000;
constexpr DWORD kAnswerWaitMs = 30000;

class PipeServer {
public:
    // Requests answered (status answered), refused and malformed, for tests and
    // :status.
    volatile LONG answered = 0;
    volatile LONG refused = 0;
    volatile LONG malformed = 0;
    // The bytes of output records per block of an answer (tests make it small).
    int block_bytes = kAnswerBlockBytes;

    PipeServer() = default;
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    virtual ~PipeServer() { stop(); }

    // Starts serving the data root, which stays open and owned by the caller until
    // stop returns. The pipe is named after root->root(). False when the pipe cannot
    // be created (another server has it: a second engine on the same root) or a
    // thread cannot start; nothing is left running then.
    bool start(const IndexSource& source);
    // Ends every instance (a request being answered is finished first) and waits for
    // the threads. A second call does nothing.
    void stop();
    bool running() const { return stop_event_ != nullptr; }
    const wchar_t* pipe_name() const { return name_; }

private:
    struct Instance {
        PipeServer* server = nullptr;
        HANDLE pipe = INVALID_HANDLE_VALUE;
        HANDLE thread = nullptr;
    };

    static DWORD WINAPI instance_main(void* parameter);
    void serve(Instance* instance);
    bool serve_one(HANDLE pipe, HANDLE io_event);

    IndexSource source_;
    wchar_t root_[kPathUnits] = {};
    wchar_t name_[64] = {};
    HANDLE stop_event_ = nullptr;
    Instance instances_[kPipeInstances];
    void* security_ = nullptr;   // the pipe's security descriptor (LocalAlloc)
};
