// KorvexCmd search, find and drives answered over the engine pipe by a server that
// holds the index of drive C: open in this process, beside the same commands
// answered in process: the same bytes on stdout and stderr and the same exit code.
// The server's own guards (malformed, oversized and foreign requests; a server that
// fails mid-answer) are tested from raw pipe clients and a fake server.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "cli/index_verbs.h"
#include "cli/output_sink.h"
#include "cli/pipe_client.h"
#include "cli/pipe_protocol.h"
#include "cli/pipe_server.h"
#include "core/tests/support/test_support.h"
#include "index/drives/data_root.h"
#include "index/tests/drive_c_index.h"

using testing_support::ScratchDir;

namespace {

std::wstring korvex_cmd() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path = path.substr(0, path.find_last_of(L'\\'));   // ...\cli\tests
    path = path.substr(0, path.find_last_of(L'\\'));   // ...\cli
    return path + L"\\KorvexCmd.exe";
}

struct CommandRun {
    DWORD code = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

HANDLE inheritable_file(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

// Starts KorvexCmd with stdout and stderr into files of the scratch folder; the
// process handle, or null.
HANDLE start_cmd(const std::wstring& arguments, const std::wstring& out_file, const std::wstring& err_file) {
    HANDLE out = inheritable_file(out_file), err = inheritable_file(err_file);
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = out;
    start.hStdError = err;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring command = L"\"" + korvex_cmd() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    bool started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

CommandRun finish(HANDLE process, const std::wstring& out_file, const std::wstring& err_file) {
    CommandRun r;
    if (!process) return r;
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &r.code);
    CloseHandle(process);
    r.out = testing_support::read_file(out_file);
    r.err = testing_support::read_file(err_file);
    return r;
}

// Runs KorvexCmd; in_process keeps it off the pipe.
CommandRun run(const ScratchDir& dir, const std::wstring& arguments, bool in_process) {
    SetEnvironmentVariableW(L"KORVEX_ENGINE_PIPE", in_process ? L"off" : nullptr);
    std::wstring out = dir.file(L"out.txt"), err = dir.file(L"err.txt");
    CommandRun r = finish(start_cmd(arguments, out, err), out, err);
    SetEnvironmentVariableW(L"KORVEX_ENGINE_PIPE", nullptr);
    return r;
}

bool read_exact(HANDLE pipe, uint8_t* to, int count) {
    DWORD n = 0;
    for (int got = 0; got < count; got += int(n))
        if (!ReadFile(pipe, to + got, DWORD(count - got), &n, nullptr) || n == 0) return false;
    return true;
}

// A raw client: sends bytes, reads the answer to its end and returns its status (-1
// when none came whole).
int raw_request(const wchar_t* pipe_name, const std::vector<uint8_t>& bytes) {
    HANDLE pipe = CreateFileW(pipe_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && WaitNamedPipeW(pipe_name, 5000))
        pipe = CreateFileW(pipe_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return -1;
    DWORD n = 0;
    WriteFile(pipe, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    uint8_t head[kAnswerHeadBytes];
    bool whole = read_exact(pipe, head, kAnswerHeadBytes) && get_u32(head) == kAnswerMagic;
    std::vector<uint8_t> block;
    for (uint8_t count[4]; whole;) {
        whole = read_exact(pipe, count, 4);
        if (!whole || get_u32(count) == 0) break;
        block.resize(get_u32(count));
        whole = block.size() <= size_t(kMaxAnswerBlockBytes) && read_exact(pipe, block.data(), int(block.size()));
    }
    uint8_t code[4];
    whole = whole && read_exact(pipe, code, 4);
    CloseHandle(pipe);
    return whole ? int(get_u32(head + 4)) : -1;
}

std::vector<uint8_t> request_bytes(const std::vector<std::wstring>& texts) {
    EngineRequest request;
    for (const std::wstring& t : texts) request.texts.append(t.c_str());
    ByteBuffer bytes;
    int count = 0;
    if (!encode_request(request, &bytes, &count)) return {};
    return std::vector<uint8_t>(bytes.data, bytes.data + count);
}

// The index of C: with its name segments, in a data root of its own, and a server
// over it opened as KorvexCmd opens it in process.
class EnginePipeTest : public DriveCIndexSuite {
protected:
    void SetUp() override { require_index_and(korvex_cmd()); }

    DataRoot served_root;
    PipeServer server;

    void start_server() {
        CommonOptions common;
        common.data_root = root.c_str();
        ASSERT_TRUE(open_index_for_reading(common, false, &served_root));
        IndexSource source;
        source.resident = &served_root;
        ASSERT_TRUE(server.start(source));
    }
    std::wstring with_root(const std::wstring& verb_and_args) {
        size_t space = verb_and_args.find(L' ');
        std::wstring verb = verb_and_args.substr(0, space);
        std::wstring rest = space == std::wstring::npos ? L"" : verb_and_args.substr(space);
        return verb + L" --data-root \"" + root + L"\"" + rest;
    }
};

const wchar_t* const kServedCommands[] = {
    L"search notepad",
    L"search --count exe",
    L"search --limit 5 --near windows system",
    L"search --scores notepad",
    L"search --in C:\\windows\\system32 kernel32",
    L"search --ext .exe --folders",
    L"search zzqqxxnothingmatches",
    L"find C:\\windows\\notepad.exe",
    L"find C:\\windows\\no-such-file.txt",
    L"find Q:\\not-a-mounted-drive.txt",
    L"drives",
};

TEST_F(EnginePipeTest, ServedAnswersAreTheBytesOfTheAnswerInProcess) {
    start_server();
    LONG served = 0;
    for (const wchar_t* command : kServedCommands) {
        SCOPED_TRACE(testing::Message() << std::string(command, command + wcslen(command)));
        CommandRun alone = run(*dir, with_root(command), true);
        ASSERT_NE(alone.code, 0xFFFFFFFFu);
        EXPECT_EQ(server.answered, served) << "the in-process run went to the server";
        CommandRun asked = run(*dir, with_root(command), false);
        EXPECT_EQ(server.answered, ++served) << "the server did not answer";
        EXPECT_EQ(asked.code, alone.code);
        EXPECT_EQ(asked.out, alone.out);
        EXPECT_EQ(asked.err, alone.err);
    }
    // The table holds answers with lines, without, and failures.
    EXPECT_EQ(run(*dir, with_root(L"search notepad"), false).code, 0u);
    EXPECT_EQ(run(*dir, with_root(L"find C:\\windows\\no-such-file.txt"), false).code, 1u);
}

TEST_F(EnginePipeTest, SeveralClientsAtOnceAllGetTheirAnswer) {
    start_server();
    CommandRun expected = run(*dir, with_root(L"search --near notepad"), true);
    ASSERT_EQ(expected.code, 0u);
    constexpr int kClients = 6;   // more than the server's instances
    HANDLE processes[kClients];
    std::wstring outs[kClients], errs[kClients];
    for (int i = 0; i < kClients; ++i) {
        outs[i] = dir->file(L"out" + std::to_wstring(i) + L".txt");
        errs[i] = dir->file(L"err" + std::to_wstring(i) + L".txt");
        processes[i] = start_cmd(with_root(L"search --near notepad"), outs[i], errs[i]);
    }
    for (int i = 0; i < kClients; ++i) {
        CommandRun r = finish(processes[i], outs[i], errs[i]);
        EXPECT_EQ(r.code, expected.code) << i;
        EXPECT_EQ(r.out, expected.out) << i;
        EXPECT_EQ(r.err, expected.err) << i;
    }
    EXPECT_GE(server.answered, 1);
}

TEST_F(EnginePipeTest, BadRequestsGetAnErrorAnswerAndTheServerGoesOn) {
    start_server();
    const wchar_t* name = server.pipe_name();
    std::vector<uint8_t> good = request_bytes({root, L"search", L"notepad"});
    ASSERT_FALSE(good.empty());

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int status;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b = good;
        b[0] ^= 0xFF;
        cases.push_back({"wrong magic", b, kMalformed});
    }
    {
        std::vector<uint8_t> b = good;
        put_u32(b.data() + 4, 100000);
        cases.push_back({"over the size bound", b, kMalformed});
    }
    {
        std::vector<uint8_t> b = good;
        put_u32(b.data() + 20, 300);
        cases.push_back({"too many texts", b, kMalformed});
    }
    {
        std::vector<uint8_t> b = good;
        put_u32(b.data() + kRequestHeadBytes, 5000);
        cases.push_back({"a text past the end", b, kMalformed});
    }
    {
        std::vector<uint8_t> b = good;
        put_u32(b.data() + 8, 99);
        cases.push_back({"another version", b, kMalformed});
    }
    cases.push_back({"another data root", request_bytes({dir->file(L"other"), L"search", L"notepad"}), kRefused});
    cases.push_back({"a verb not served", request_bytes({root, L"index", L"C"}), kRefused});
    cases.push_back({"good", good, kAnswered});
    for (const Case& c : cases) EXPECT_EQ(raw_request(name, c.bytes), c.status) << c.what;
    EXPECT_EQ(server.malformed, 5);
    EXPECT_EQ(server.refused, 2);

    // A client that connects and goes without a word, and one that sends half a
    // request, cost the server nothing lasting.
    HANDLE silent = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    CloseHandle(silent);
    HANDLE half = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(half, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(half, good.data(), 10, &n, nullptr);
    CloseHandle(half);
    LONG before = server.answered;
    CommandRun alone = run(*dir, with_root(L"search notepad"), true);
    CommandRun asked = run(*dir, with_root(L"search notepad"), false);
    EXPECT_EQ(server.answered, before + 1);
    EXPECT_EQ(asked.out, alone.out);
    EXPECT_EQ(asked.code, alone.code);
}

TEST_F(EnginePipeTest, AnswersManyBlocksLongArriveWholeAndInOrder) {
    // Blocks far smaller than a line or two: every answer is cut many times, long
    // lines across records of their own.
    server.block_bytes = 64;
    start_server();
    const wchar_t* const commands[] = {L"search --ext .dll", L"search --near --scores windows system",
                                       L"search zzqqxxnothingmatches"};
    for (const wchar_t* command : commands) {
        SCOPED_TRACE(testing::Message() << std::string(command, command + wcslen(command)));
        CommandRun alone = run(*dir, with_root(command), true);
        CommandRun asked = run(*dir, with_root(command), false);
        EXPECT_EQ(asked.code, alone.code);
        EXPECT_EQ(asked.out, alone.out);
        EXPECT_EQ(asked.err, alone.err);
    }
    CommandRun dlls = run(*dir, with_root(L"search --ext .dll"), false);
    EXPECT_GT(dlls.out.size(), size_t(200 * server.block_bytes)) << "the answer did not span many blocks";
    EXPECT_EQ(server.answered, 4);
}

// Output records carry a text of units up to 0xFF a byte a unit, any other text two;
// replayed, every text comes back unit for unit and in its order, whichever kind
// carried it and however the blocks cut it.
struct Replayed : OutputSink {
    std::wstring out_text, err_text;
    void out(const wchar_t* text, int length) override { out_text.append(text, size_t(length)); }
    void out_marked(const wchar_t* text, int length, const uint8_t*) override { out(text, length); }
    void err(const wchar_t* text, int length) override { err_text.append(text, size_t(length)); }
    bool out_is_console() override { return false; }
    bool err_is_console() override { return false; }
    int console_width() override { return 0; }
};

TEST(OutputRecords, NarrowAndWideTextsReplayUnitForUnit) {
    struct Case {
        std::wstring text;
        bool narrow;
    };
    const std::vector<Case> cases = {
        {L"C:\\Windows\\system32\\kernel32.dll\n", true},
        {L"C:\\Caf\u00e9\\\u00ff.txt\n", true},
        {L"C:\\\u0100\n", false},
        {L"C:\\\u6587\u66f8\\x\n", false},
        {L"C:\\\xD800lone\n", false},
        {std::wstring(300, L'a') + L"\n", true},
    };
    for (int block : {0, 64}) {
        SCOPED_TRACE(block);
        std::vector<uint8_t> sent;
        MemorySink sink;
        if (block) {
            sink.spill_bytes = block;
            sink.spill_context = &sent;
            sink.spill = [](void* context, const uint8_t* records, int byte_count) {
                auto* to = static_cast<std::vector<uint8_t>*>(context);
                to->insert(to->end(), records, records + byte_count);
                return true;
            };
        }
        std::wstring want;
        for (const Case& c : cases) {
            int before = sink.used;
            sink.out(c.text.c_str(), int(c.text.size()));
            sink.err(L"e", 1);
            want += c.text;
            if (!block) {
                EXPECT_EQ(sink.records.data[before], c.narrow ? kRecordOutNarrow : kRecordOut);
                EXPECT_EQ(sink.used - before, 2 * kOutputRecordHead + 2 + int(c.text.size()) * (c.narrow ? 1 : 2));
            }
        }
        ASSERT_TRUE(sink.flush_spill());
        ASSERT_FALSE(sink.failed);
        if (!block) sent.assign(sink.records.data, sink.records.data + sink.used);
        ASSERT_TRUE(replay_output(sent.data(), int(sent.size()), nullptr));
        Replayed back;
        ASSERT_TRUE(replay_output(sent.data(), int(sent.size()), &back));
        EXPECT_TRUE(back.out_text == want);
        EXPECT_EQ(back.err_text, std::wstring(cases.size(), L'e'));
    }
    // A narrow record whose text runs past the bytes given is refused.
    const uint8_t cut[] = {kRecordOutNarrow, 4, 0, 0, 0, 'a', 'b', 'c'};
    Replayed back;
    EXPECT_FALSE(replay_output(cut, int(sizeof cut), &back));
    EXPECT_FALSE(replay_output(cut, int(sizeof cut), nullptr));
}

// Texts that follow one another with the same kind share a record (a listing is a
// few records a block, not one a line); any other kind, an error line between them or
// the end of a block starts a new one, and the order of everything stays.
TEST(OutputRecords, TextsOfOneKindJoinTheirRecord) {
    struct Interleaved : OutputSink {
        std::wstring all;
        void out(const wchar_t* text, int length) override { all.append(text, size_t(length)); }
        void out_marked(const wchar_t* text, int length, const uint8_t*) override {
            all += L"<";
            all.append(text, size_t(length));
            all += L">";
        }
        void err(const wchar_t* text, int length) override {
            all += L"[";
            all.append(text, size_t(length));
            all += L"]";
        }
        bool out_is_console() override { return true; }
        bool err_is_console() override { return false; }
        int console_width() override { return 0; }
    };
    const uint8_t marks[] = {1, 0, 1};
    // o: narrow text, w: wide text, e: error, m: marked text.
    struct Step {
        char op;
        std::wstring text;
    };
    const std::vector<Step> steps = {
        {'o', L"C:\\a.txt\n"}, {'o', L"C:\\b\u00e9.txt\n"}, {'w', L"C:\\\u0100\n"}, {'w', L"C:\\\u6587\n"},
        {'o', L"C:\\c\n"},     {'e', L"warning\n"},          {'o', L"C:\\d\n"},       {'m', L"abc"},
        {'m', L"def"},         {'o', L"C:\\e\n"},            {'o', std::wstring(40, L'x') + L"\n"},
    };
    std::wstring want;
    for (const Step& step : steps)
        want += step.op == 'e' ? L"[" + step.text + L"]" : step.op == 'm' ? L"<" + step.text + L">" : step.text;
    for (int block : {0, 24, 4096}) {
        SCOPED_TRACE(block);
        std::vector<std::vector<uint8_t>> blocks;
        MemorySink sink;
        sink.console_out = true;
        if (block) {
            sink.spill_bytes = block;
            sink.spill_context = &blocks;
            sink.spill = [](void* context, const uint8_t* records, int byte_count) {
                static_cast<std::vector<std::vector<uint8_t>>*>(context)->emplace_back(records, records + byte_count);
                return true;
            };
        }
        for (const Step& step : steps) {
            if (step.op == 'e')
                sink.err(step.text.c_str(), int(step.text.size()));
            else if (step.op == 'm')
                sink.out_marked(step.text.c_str(), int(step.text.size()), marks);
            else
                sink.out(step.text.c_str(), int(step.text.size()));
        }
        if (!block) blocks.emplace_back(sink.records.data, sink.records.data + sink.used);
        ASSERT_TRUE(sink.flush_spill());
        ASSERT_FALSE(sink.failed);
        Interleaved back;
        int records = 0;
        for (const std::vector<uint8_t>& b : blocks) {
            if (block) {
                EXPECT_LE(int(b.size()), block);
            }
            // Every block holds whole records.
            ASSERT_TRUE(replay_output(b.data(), int(b.size()), &back));
            for (size_t at = 0; at < b.size(); ++records) {
                uint32_t n = uint32_t(b[at + 1]) | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]) << 16;
                at += kOutputRecordHead + n * (b[at] == kRecordOutMarked ? 3 : b[at] == kRecordOutNarrow ? 1 : 2);
            }
        }
        EXPECT_TRUE(back.all == want);
        // Without blocks, and in a block that holds them all: narrow, wide, narrow,
        // error, narrow, marked, marked, narrow. Small blocks cut them further.
        EXPECT_EQ(records == 8, block != 24) << records;
    }
}

// The answer of a fake engine: the head, then blocks of output records, each holding
// lines "line N" for as long as lines are asked for.
std::vector<uint8_t> answer_blocks(int lines, bool with_end) {
    std::vector<uint8_t> bytes(kAnswerHeadBytes);
    put_u32(bytes.data(), kAnswerMagic);
    put_u32(bytes.data() + 4, kAnswered);
    std::vector<uint8_t> block;
    auto end_block = [&]() {
        uint8_t count[4];
        put_u32(count, uint32_t(block.size()));
        bytes.insert(bytes.end(), count, count + 4);
        bytes.insert(bytes.end(), block.begin(), block.end());
        block.clear();
    };
    for (int i = 0; i < lines; ++i) {
        std::string line = "line " + std::to_string(i) + "\n";
        block.push_back(kRecordOut);
        uint8_t n[4];
        put_u32(n, uint32_t(line.size()));
        block.insert(block.end(), n, n + 4);
        for (char c : line) {
            block.push_back(uint8_t(c));
            block.push_back(0);
        }
        if (block.size() > 60000) end_block();
    }
    if (!block.empty()) end_block();
    if (with_end) {
        uint8_t end[8];
        put_u32(end, 0);
        put_u32(end + 4, 0);
        bytes.insert(bytes.end(), end, end + 8);
    }
    return bytes;
}

// A fake engine that takes the request, sends the bytes given and goes.
struct FakeServer {
    HANDLE pipe;
    std::vector<uint8_t> answer;
};

DWORD WINAPI fake_server(void* parameter) {
    auto* s = static_cast<FakeServer*>(parameter);
    if (!ConnectNamedPipe(s->pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
    uint8_t request[kMaxRequestBytes];
    DWORD n = 0;
    ReadFile(s->pipe, request, sizeof request, &n, nullptr);
    for (size_t at = 0; at < s->answer.size(); at += n)
        if (!WriteFile(s->pipe, s->answer.data() + at, DWORD(s->answer.size() - at), &n, nullptr) || n == 0) break;
    FlushFileBuffers(s->pipe);
    CloseHandle(s->pipe);
    return 0;
}

CommandRun ask_fake_server(const ScratchDir& dir, const std::wstring& root, const std::vector<uint8_t>& answer,
                           const std::wstring& arguments) {
    wchar_t name[64];
    CommandRun none;
    if (!engine_pipe_name(root.c_str(), name, 64)) return none;
    FakeServer s{CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr),
                 answer};
    if (s.pipe == INVALID_HANDLE_VALUE) return none;
    HANDLE thread = CreateThread(nullptr, 0, fake_server, &s, 0, nullptr);
    if (!thread) return none;
    CommandRun asked = run(dir, arguments, false);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return asked;
}

TEST_F(EnginePipeTest, AnAnswerCutShortWithinWhatTheClientHoldsIsAnsweredInProcess) {
    // Its head and part of a block, then nothing.
    std::vector<uint8_t> cut = answer_blocks(100, false);
    cut.resize(kAnswerHeadBytes + 4 + 100);
    CommandRun asked = ask_fake_server(*dir, root, cut, with_root(L"search notepad"));
    CommandRun alone = run(*dir, with_root(L"search notepad"), true);
    EXPECT_EQ(asked.code, alone.code);
    EXPECT_EQ(asked.out, alone.out);
    EXPECT_NE(asked.err.find("stopped before its answer was complete"), std::string::npos) << asked.err;
    EXPECT_NE(asked.err.find(alone.err), std::string::npos);
}

TEST_F(EnginePipeTest, AnAnswerCutShortAfterItsStartWasPrintedIsSaidToBeIncomplete) {
    // More than the client holds back, in whole blocks, and no end.
    constexpr int kLines = 400000;
    std::vector<uint8_t> answer = answer_blocks(kLines, false);
    ASSERT_GT(answer.size(), size_t(kAnswerHoldBytes) + 65536);
    CommandRun asked = ask_fake_server(*dir, root, answer, with_root(L"search notepad"));
    EXPECT_EQ(asked.code, 2u);
    EXPECT_NE(asked.err.find("stopped in the middle of its answer"), std::string::npos) << asked.err;
    // Every line that came is printed once, in order.
    std::string out;
    for (char c : asked.out)
        if (c != '\r') out += c;
    EXPECT_EQ(out.rfind("line 0\nline 1\n", 0), 0u);
    EXPECT_NE(out.find("line " + std::to_string(kLines - 1) + "\n"), std::string::npos);
    EXPECT_EQ(out.find("line 0\n", 1), std::string::npos);

    // The same answer with its end is printed whole, with the engine's exit code.
    CommandRun whole = ask_fake_server(*dir, root, answer_blocks(kLines, true), with_root(L"search notepad"));
    EXPECT_EQ(whole.code, 0u);
    EXPECT_EQ(whole.err, "");
    std::string whole_out;
    for (char c : whole.out)
        if (c != '\r') whole_out += c;
    EXPECT_EQ(whole_out, out);
}

TEST_F(EnginePipeTest, ASecondServerOnTheSameRootIsRefused) {
    start_server();
    DataRoot other;
    CommonOptions common;
    common.data_root = root.c_str();
    ASSERT_TRUE(open_index_for_reading(common, false, &other));
    IndexSource source;
    source.resident = &other;
    PipeServer second;
    EXPECT_FALSE(second.start(source));
    EXPECT_FALSE(second.running());
    server.stop();
    // Once the first has gone, the name is free again.
    EXPECT_TRUE(second.start(source));
}


// A server that takes the request and never answers, until the test lets it go.
struct SilentServer {
    HANDLE pipe;
    HANDLE release;
    volatile LONG got_request = 0;
};

DWORD WINAPI silent_server(void* parameter) {
    auto* s = static_cast<SilentServer*>(parameter);
    if (!ConnectNamedPipe(s->pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
    uint8_t request[kMaxRequestBytes];
    DWORD n = 0;
    if (ReadFile(s->pipe, request, sizeof request, &n, nullptr) && n > 0) InterlockedExchange(&s->got_request, 1);
    WaitForSingleObject(s->release, INFINITE);
    CloseHandle(s->pipe);
    return 0;
}

TEST_F(EnginePipeTest, TheClientGivesUpOnAnEngineThatNeverAnswersAndAnswersItself) {
    wchar_t name[64];
    ASSERT_TRUE(engine_pipe_name(root.c_str(), name, 64));
    SilentServer s{CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr),
                   CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ASSERT_NE(s.pipe, INVALID_HANDLE_VALUE);
    HANDLE thread = CreateThread(nullptr, 0, silent_server, &s, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    wchar_t verb[] = L"search", word[] = L"notepad";
    wchar_t* argv[] = {verb, word};
    // A short limit stands for the two minutes.
    int code = ask_engine(2, argv, root.c_str(), 300);
    // The client came back by itself: the server still holds the connection.
    EXPECT_EQ(WaitForSingleObject(thread, 0), DWORD(WAIT_TIMEOUT));
    SetEvent(s.release);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(s.release);
    EXPECT_EQ(code, -1) << "an answer was taken from a server that sent none";
    EXPECT_EQ(s.got_request, 1);
}

// KorvexCmd live as a process on drive C: of the test index, with its standard input
// and output in pipes of this test.
class LiveProcess {
public:
    HANDLE process = nullptr;

    bool start(const std::wstring& arguments, const std::wstring& err_file) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE child_in = nullptr, child_out = nullptr;
        if (!CreatePipe(&child_in, &in_, &inherit, 0) || !CreatePipe(&out_, &child_out, &inherit, 0)) return false;
        SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        HANDLE err = inheritable_file(err_file);
        STARTUPINFOW start{};
        start.cb = sizeof(start);
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = child_in;
        start.hStdOutput = child_out;
        start.hStdError = err;
        std::wstring command = L"\"" + korvex_cmd() + L"\" " + arguments;
        PROCESS_INFORMATION info{};
        bool started =
            CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &info);
        CloseHandle(child_in);
        CloseHandle(child_out);
        CloseHandle(err);
        if (!started) return false;
        CloseHandle(info.hThread);
        process = info.hProcess;
        return true;
    }
    // Sends a line and returns the answer's lines up to the empty line that ends it
    // (an empty list with ended set when the output ended first).
    std::vector<std::string> ask(const std::string& line, bool* ended) {
        std::string sent = line + "\n";
        DWORD n = 0;
        WriteFile(in_, sent.data(), DWORD(sent.size()), &n, nullptr);
        std::vector<std::string> lines;
        std::string current;
        char c;
        *ended = false;
        while (ReadFile(out_, &c, 1, &n, nullptr) && n == 1) {
            if (c == '\r') continue;
            if (c != '\n') {
                current += c;
                continue;
            }
            if (current.empty()) return lines;
            lines.push_back(current);
            current.clear();
        }
        *ended = true;
        return {};
    }
    // The exit code after :quit.
    DWORD quit() {
        DWORD n = 0;
        WriteFile(in_, ":quit\n", 6, &n, nullptr);
        CloseHandle(in_);
        in_ = nullptr;
        WaitForSingleObject(process, INFINITE);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process, &code);
        return code;
    }
    ~LiveProcess() {
        if (in_) CloseHandle(in_);
        if (out_) CloseHandle(out_);
        if (process) {
            if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }

private:
    HANDLE in_ = nullptr, out_ = nullptr;
};

// The line of live's status that counts the pipe's answers, or "".
std::string pipe_line(const std::vector<std::string>& status) {
    for (const std::string& l : status)
        if (l.rfind("pipe:", 0) == 0) return l;
    return "";
}

TEST_F(EnginePipeTest, LiveAnswersSearchAndFindOverThePipeUntilItQuits) {
    const wchar_t* const commands[] = {L"search notepad", L"search --count exe", L"find C:\\windows\\notepad.exe",
                                       L"find C:\\windows\\no-such-file.txt"};
    std::vector<CommandRun> alone;
    for (const wchar_t* command : commands) alone.push_back(run(*dir, with_root(command), true));

    LiveProcess live;
    ASSERT_TRUE(live.start(L"live --data-root \"" + root + L"\" C", dir->file(L"live-err.txt")));
    bool ended = false;
    // Its first answer comes once the pipe is served.
    EXPECT_EQ(pipe_line(live.ask(":status", &ended)), "pipe: 0 answered, 0 refused, 0 malformed");
    ASSERT_FALSE(ended) << testing_support::read_file(dir->file(L"live-err.txt"));
    for (size_t i = 0; i < alone.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "command " << i);
        CommandRun asked = run(*dir, with_root(commands[i]), false);
        EXPECT_EQ(asked.code, alone[i].code);
        EXPECT_EQ(asked.out, alone[i].out);
        EXPECT_EQ(asked.err, alone[i].err);
    }
    EXPECT_EQ(pipe_line(live.ask(":status", &ended)),
              "pipe: " + std::to_string(alone.size()) + " answered, 0 refused, 0 malformed")
        << "not every command was answered by live";
    EXPECT_EQ(live.quit(), 0u) << testing_support::read_file(dir->file(L"live-err.txt"));

    // The pipe went with it; KorvexCmd answers in its own process again.
    wchar_t name[64];
    ASSERT_TRUE(engine_pipe_name(root.c_str(), name, 64));
    HANDLE gone = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(gone, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    if (gone != INVALID_HANDLE_VALUE) CloseHandle(gone);
    CommandRun after = run(*dir, with_root(commands[0]), false);
    EXPECT_EQ(after.code, alone[0].code);
    EXPECT_EQ(after.out, alone[0].out);
    EXPECT_EQ(after.err, alone[0].err);
}

}  // namespace
