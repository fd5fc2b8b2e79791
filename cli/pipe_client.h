// KorvexCmd's side of the engine pipe (pipe_protocol.h): search, find and drives ask
// a running engine on their data root first and print its answer, the same bytes and
// exit code an answer in process gives.
#pragma once

#include <windows.h>

#include "core/buffers.h"

// A verb's arguments as given, kept before parsing reorders argv: the engine
// parses them itself.
struct GivenArguments {
    GrowArray<wchar_t*> items{0, 8};
    GivenArguments(int argc, wchar_t** argv) {
        for (int i = 0; i < argc; ++i) items.add(argv[i]);
    }
};

// Asks the engine running on the data root (data_root_option: the --data-root
// folder, null for the remembered root) to run the verb; argv[0] is the verb, the
// rest its arguments as the engine should read them (paths already full). Returns
// the verb's exit code after printing the answer, or -1 when no answer came and the
// caller answers in process: no engine runs, every instance stayed busy, it refused
// (another data root), or it failed within the first kAnswerHoldBytes of its answer
// (said on stderr; nothing of it is printed). An answer longer than that is printed
// as it arrives; when it is cut short after that, stderr says so and the exit code is
// kExitFailure. Setting the environment variable KORVEX_ENGINE_PIPE=off answers in
// process always.
// answer_limit_ms: how long the engine may keep the caller waiting for the start of
// its answer or for its next block; an engine silent for longer (hung, or stuck
// behind a long index operation) is left.
constexpr DWORD kAnswerLimitMs = 120000;
constexpr int kAnswerHoldBytes = 4 << 20;
int ask_engine(int argc, wchar_t** argv, const wchar_t* data_root_option, DWORD answer_limit_ms = kAnswerLimitMs);
