// Deadline-bound reads and writes on an overlapped pipe (pipe_io.h).
#include "cli/pipe_io.h"

#include "cli/pipe_protocol.h"

namespace {

// A single write stays within the pipe's buffer, so that a peer reading slowly
// shows up as a pending write the deadline can end.
constexpr int kWriteChunkBytes = int(kPipeBufferBytes);

}  // namespace

bool finish_pipe_io(HANDLE pipe, OVERLAPPED* o, BOOL started, HANDLE stop, DWORD timeout_ms, DWORD* bytes) {
    *bytes = 0;
    // Done at once (the data was there, or the buffer had room): no wait.
    if (started) return GetOverlappedResult(pipe, o, bytes, FALSE) != 0;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE events[2] = {o->hEvent, stop};
    DWORD waited = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeout_ms);
    if (waited != WAIT_OBJECT_0) CancelIoEx(pipe, o);
    return GetOverlappedResult(pipe, o, bytes, TRUE) && waited == WAIT_OBJECT_0;
}

bool pipe_read_exact(HANDLE pipe, HANDLE event, HANDLE stop, uint8_t* to, int count, ULONGLONG deadline) {
    int got = 0;
    while (got < count) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        OVERLAPPED o{};
        o.hEvent = event;   // reset by ReadFile and WriteFile as they start
        BOOL started = ReadFile(pipe, to + got, DWORD(count - got), nullptr, &o);
        DWORD n = 0;
        if (!finish_pipe_io(pipe, &o, started, stop, DWORD(deadline - now), &n) || n == 0) return false;
        got += int(n);
    }
    return true;
}

bool pipe_write_all(HANDLE pipe, HANDLE event, HANDLE stop, const uint8_t* from, int count, ULONGLONG deadline) {
    int put = 0;
    while (put < count) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        OVERLAPPED o{};
        o.hEvent = event;
        int chunk = count - put > kWriteChunkBytes ? kWriteChunkBytes : count - put;
        BOOL started = WriteFile(pipe, from + put, DWORD(chunk), nullptr, &o);
        DWORD n = 0;
        if (!finish_pipe_io(pipe, &o, started, stop, DWORD(deadline - now), &n) || n == 0) return false;
        put += int(n);
    }
    return true;
}
