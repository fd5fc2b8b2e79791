// The helper programs' side of the shared block: the command line, the start-up
// checks and the service loop that Textor and Netpick both run.
//
// Command line: "/test:" + a path or URL runs one request without a block; "/fnmap:"
// + the block file's path serves the block (switches compared ignoring case, the text
// after them must not be empty). Outside test mode a helper runs only while the main
// program's mutex exists and only in the active console session; it checks both on
// start and then every 1001st idle turn, and leaves when either check fails or a quit
// command arrives.
#pragma once

#include <cstdint>

#include "extract/helper_block.h"

struct HelperProgram {
    HelperKind kind;
    // Runs the request of "/test:"; returns the exit code.
    int (*run_test)(const wchar_t* argument);
    // Serves a posted command 1 (state 1 seen): takes it, answers and marks it ready
    // (see take_request and finish_request). block is the whole mapped block.
    void (*serve)(uint8_t* block);
    // Exit after this long without a request (0: never).
    int idle_exit_ms;
};

// Parses the process's command line and runs the helper; returns the exit code
// (2 for a bad command line, 0 when the start-up checks fail, 1 after serving; the
// test mode's own code otherwise).
int run_helper_program(const HelperProgram& program);

// Start-up checks, exposed for tests.
bool client_mutex_exists();
bool in_active_console_session();

// The handshake steps of a helper: take a posted request (1 -> 0), and publish an
// answer (from -> 2) unless the client posted anew meanwhile. Both change the state
// only from the value expected, so a racing post is never lost.
bool take_request(HelperBlockHeader* header);
bool finish_request(HelperBlockHeader* header, long from_state);
