// Reads and writes on an engine pipe opened for overlapped I/O, each bounded by a
// deadline, so that neither the server nor KorvexCmd waits for ever on a peer that
// stopped without closing its end.
#pragma once

#include <windows.h>

#include <cstdint>

// Waits for an overlapped operation (started holds what ReadFile or WriteFile
// returned): true with the bytes moved when it completed within timeout_ms, false
// when it failed, timed out or stop (may be null) was set; the operation is then
// cancelled.
bool finish_pipe_io(HANDLE pipe, OVERLAPPED* o, BOOL started, HANDLE stop, DWORD timeout_ms, DWORD* bytes);

// Exactly count bytes before deadline (a GetTickCount64 time); false when the pipe
// ends, fails, stop is set or the deadline passes first. event: a manual-reset event
// of the caller's for the operations.
bool pipe_read_exact(HANDLE pipe, HANDLE event, HANDLE stop, uint8_t* to, int count, ULONGLONG deadline);
bool pipe_write_all(HANDLE pipe, HANDLE event, HANDLE stop, const uint8_t* from, int count, ULONGLONG deadline);
