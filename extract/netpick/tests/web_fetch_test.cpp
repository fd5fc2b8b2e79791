// Netpick and the web-fetch client against a loopback server: pages, charsets,
// redirects, failures, time limits, a killed helper, cancellation by a newer request,
// the helper's start-up rules and KorvexCmd web.
#include "extract/web_fetch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "core/tests/support/loopback_server.h"
#include "core/tests/support/test_support.h"
#include "extract/helper_service.h"

namespace {

using testing_support::LoopbackServer;

// A build path (Linux form under Wine) as a Windows path.
std::wstring build_path(const char* path) {
    // A path that starts with '/' gets the drive prefix Z:, and every '/' becomes a backslash.
    // Each byte is widened on its own to the wide unit of the same value. Example: "/b/x.exe"
    // gives "Z:\b\x.exe".
    std::wstring out = path[0] == '/' ? L"Z:" : L"";
    for (const char* p = path; *p; ++p) out += *p == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(*p));
    return out;
}

std::wstring netpick_exe() { return build_path(KORVEX_NETPICK_EXE); }
std::wstring korvex_cmd_exe() { return build_path(KORVEX_CMD_EXE); }

// Puts items inside the ordered list with id b_results and head inside <head>, where a test can
// declare a charset. A page without this list gives no digest, as the /nolist and /bare cases
// show.
std::string result_page(const std::string& items, const std::string& head = "") {
    return "<html><head>" + head + "</head><body><ol id=\"b_results\">" + items + "</ol></body></html>";
}

// Holds either a reply (replied, number, reply or no_digest) or a failure with its detail as
// failure_of reports it. When the wait runs out it holds neither.
struct Outcome {
    bool replied = false;
    int number = 0;
    std::wstring reply;   // empty with no_digest
    bool no_digest = false;
    HelperFailure failure = HelperFailure::kNone;
    int detail = 0;
};

class WebFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Netpick refuses a block, or ends while idle, when this mutex is missing, so it is taken
        // before any helper can start.
        ASSERT_TRUE(hold_client_mutex());
        ASSERT_TRUE(server.start());
        default_web_engine(&engine);
        // The engine's search address points at the server's /results?q=, so a typed query lands
        // on the /results page added by each test.
        ASSERT_TRUE(set_web_engine_address(&engine, server.url("/results?q=").c_str()));
    }
    void TearDown() override {
        // TearDown stops the client first, then the server, and releases the mutex last, the
        // reverse of SetUp.
        client.stop();
        server.stop();
        release_client_mutex();
    }
    bool start_client() { return client.start(engine, netpick_exe().c_str()); }

    // Waits for the reply or the recorded failure of request number (the client's
    // own time limits end every fetch; the cap only ends a hung test).
    Outcome wait_for(int number) {
        Outcome o;
        // 120000 turns of at least 1 ms each let the wait last two minutes or more. A reply that
        // carries another number belongs to an earlier request, so it is dropped and the wait goes
        // on. failure_of is checked on every turn because a failed request never replies.
        for (int turn = 0; turn < 120000; ++turn) {
            wchar_t* reply = nullptr;
            if (client.take_reply(&o.number, &reply)) {
                o.replied = true;
                // A null reply means the page arrived but gave no digest.
                o.no_digest = reply == nullptr;
                if (reply) o.reply = reply;
                // The reply is copied into the Outcome first and then freed with std::free.
                std::free(reply);
                if (o.number == number) return o;
                o = Outcome{};
            }
            if (client.failure_of(number, &o.failure, &o.detail)) return o;
            Sleep(1);
        }
        ADD_FAILURE() << "no answer for request " << number;
        return o;
    }
    // post returns the request number, which wait_for then matches.
    Outcome digest_of(const std::string& path) { return wait_for(client.post(server.url(path).c_str())); }

    LoopbackServer server;
    WebEngine engine;
    WebFetchClient client;
};

// A single helper serves four pages: the typed query, a page that declares windows-1252, an empty
// page and a page without the list. The expected reply shows the raw digest form for a link,
// [^]address^text[^^]. In it, &amp; in the href is decoded and the relative href is made absolute
// against the server.
TEST_F(WebFetchTest, DigestsPagesInEveryCharset) {
    server.add("/results", 200, result_page("<li class=\"b_algo\"><a href=\"/r?a=1&amp;b=2\">Caf\xC3\xA9</a> \xE2\x82\xAC 5</li>"));
    server.add("/legacy", 200,
               result_page("<li class=\"b_algo\">Caf\xE9 na\xEFve</li>",
                           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"));
    server.add("/empty", 200, "");
    server.add("/nolist", 200, "<html><body><p>nothing here</p></body></html>");
    ASSERT_TRUE(start_client());

    const Outcome typed = wait_for(client.post_query(L"caf\u00e9 & co"));
    ASSERT_TRUE(typed.replied);
    EXPECT_EQ(typed.reply, L"[^]" + server.url("/r?a=1&b=2") + L"^Caf\u00e9[^^] \u20ac 5");
    // The query is percent-encoded as UTF-8, and both the space and the & are encoded too.
    EXPECT_EQ(server.targets().back(), "/results?q=caf%C3%A9%20%26%20co");

    const Outcome legacy = digest_of("/legacy");
    ASSERT_TRUE(legacy.replied);
    EXPECT_EQ(legacy.reply, L"Caf\u00e9 na\u00efve");

    // A zero-byte page and a page without b_results are both answered with no digest, and neither
    // counts as a failure.
    for (const char* path : {"/empty", "/nolist"}) {
        const Outcome none = digest_of(path);
        EXPECT_TRUE(none.replied && none.no_digest) << path;
    }
    // Every request went through the helper started first; none of them restarted it.
    EXPECT_EQ(client.helper.starts, 1);  // one Netpick served every request
}

// The chain /r1, /r2, /r3, /page mixes the 301, 302 and 303 statuses and both relative and
// absolute Location headers, and it is followed to the end. /loop redirects to itself until the
// fetch gives up with kHttpTooManyRedirects.
TEST_F(WebFetchTest, FollowsRedirectsAndReportsWhyAFetchFailed) {
    server.add("/r1", 301, "", "Location: /r2\r\n");
    server.add("/r2", 302, "", "Location: " + std::string("http://127.0.0.1:") + std::to_string(server.port()) + "/r3\r\n");
    server.add("/r3", 303, "", "Location: /page\r\n");
    server.add("/page", 200, result_page("<li class=\"b_algo\">arrived</li>"));
    server.add("/loop", 302, "", "Location: /loop\r\n");
    ASSERT_TRUE(start_client());

    const Outcome redirected = digest_of("/r1");
    ASSERT_TRUE(redirected.replied);
    EXPECT_EQ(redirected.reply, L"arrived");

    const struct {
        const char* path;
        int detail;
    } failures[] = {{"/loop", kHttpTooManyRedirects}, {"/missing", 404}};
    for (const auto& f : failures) {
        const Outcome o = digest_of(f.path);
        EXPECT_FALSE(o.replied) << f.path;
        EXPECT_EQ(o.failure, HelperFailure::kHelperFailed) << f.path;
        EXPECT_EQ(o.detail, f.detail) << f.path;
    }
    // A failure keeps Netpick: the next page is served by the same helper.
    EXPECT_EQ(digest_of("/page").reply, L"arrived");
    EXPECT_EQ(client.helper.starts, 1);
}

TEST_F(WebFetchTest, AbandonsStalledServersWithinTheLimits) {
    // The limits are cut to 1 s without progress and 5 s in all, so each stalling page ends
    // quickly.
    engine.stall_limit_ms = 1000;
    engine.total_limit_ms = 5000;
    server.add("/stall", 200, "", "", LoopbackServer::kStall);
    server.add("/half", 200, result_page(std::string(4000, 'x')), "", LoopbackServer::kStallBody);
    server.add("/drip", 200, "", "", LoopbackServer::kDrip);
    server.add("/page", 200, result_page("<li class=\"b_algo\">fine</li>"));
    ASSERT_TRUE(start_client());

    // Each timeout replaces the helper, so the start count rises by one for each path: 2, 3 and
    // then 4.
    int starts = 1;
    for (const char* path : {"/stall", "/half", "/drip"}) {
        const Outcome o = digest_of(path);
        EXPECT_FALSE(o.replied) << path;
        EXPECT_EQ(o.failure, HelperFailure::kTimedOut) << path;
        // The hung Netpick was replaced at once, and the next page is served.
        EXPECT_EQ(client.helper.starts, ++starts) << path;
        EXPECT_EQ(digest_of("/page").reply, L"fine") << path;
    }
}

// After the first kill the same request is handed to a new helper. Killing that one as well fails
// the request with kHelperDied. The third start is the helper for the next page.
TEST_F(WebFetchTest, KilledNetpickIsRestartedOnceForTheRequestAndAgainForTheNext) {
    server.add("/stall", 200, "", "", LoopbackServer::kStall);
    server.add("/page", 200, result_page("<li class=\"b_algo\">back</li>"));
    ASSERT_TRUE(start_client());

    const int number = client.post(server.url("/stall").c_str());
    for (int round = 1; round <= 2; ++round) {
        // The wait for the round-th request at the server makes sure the current helper has taken
        // the request before it is killed, so the second kill hits the restarted helper.
        ASSERT_TRUE(server.wait_requests("/stall", round));
        const DWORD pid = DWORD(client.helper.process_id);
        HANDLE netpick = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(netpick, nullptr);
        ASSERT_TRUE(TerminateProcess(netpick, 9));
        WaitForSingleObject(netpick, INFINITE);
        CloseHandle(netpick);
    }
    const Outcome died = wait_for(number);
    EXPECT_EQ(died.failure, HelperFailure::kHelperDied);
    // Two requests at the server show that the request went to the restarted helper, not that a
    // new one was posted.
    EXPECT_EQ(server.requests("/stall"), 2);  // the restarted helper took the same request

    EXPECT_EQ(digest_of("/page").reply, L"back");
    EXPECT_EQ(client.helper.starts, 3);
}

TEST_F(WebFetchTest, NewestRequestWins) {
    // The server holds /old until release_holds, so the second post arrives while the first
    // download is still running.
    server.add("/old", 200, result_page("<li class=\"b_algo\">old</li>"), "", LoopbackServer::kHold);
    server.add("/new", 200, result_page("<li class=\"b_algo\">new</li>"));
    ASSERT_TRUE(start_client());

    const int old_number = client.post(server.url("/old").c_str());
    ASSERT_TRUE(server.wait_requests("/old", 1));
    const int new_number = client.post(server.url("/new").c_str());
    server.release_holds();
    const Outcome o = wait_for(new_number);
    ASSERT_TRUE(o.replied);
    EXPECT_EQ(o.number, new_number);
    EXPECT_EQ(o.reply, L"new");
    // Asked with null outputs, failure_of only answers whether a failure exists. The superseded
    // request ends with neither a reply nor a recorded failure.
    EXPECT_FALSE(client.failure_of(old_number, nullptr, nullptr));
}

// The protocol itself, without the digest thread.
class NetpickTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hold_client_mutex());
        ASSERT_TRUE(server.start());
        text_copy_into(helper.program_path, netpick_exe());
        ASSERT_TRUE(helper.create_shared_block());
    }
    void TearDown() override {
        helper.close();
        server.stop();
        release_client_mutex();
    }
    // Copies at most kPathUnits - 1 units into out.
    static void text_copy_into(wchar_t* out, const std::wstring& text) { wcsncpy(out, text.c_str(), kPathUnits - 1); }

    LoopbackServer server;
    HelperClient helper{HelperKind::kNetpick};
};

TEST_F(NetpickTest, CutsLargePagesToTheCapacity) {
    // The page is one byte longer than 2 MiB and larger than the capacity. A repeating 23-letter
    // pattern fills it, so any cut can be compared byte for byte.
    std::string big(2 * 1024 * 1024 + 1, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
    server.add("/big", 200, big);
    server.add("/odd", 200, "abc");
    // The 0x7F fill makes it visible that a zero was written just after the stored bytes.
    std::string out(kNetpickCapacityBytes, '\x7F');
    int length = 0;
    ASSERT_TRUE(request_fetch(&helper, server.url("/big").c_str(), reinterpret_cast<uint8_t*>(out.data()),
                              kNetpickCapacityBytes, &length));
    EXPECT_EQ(length, kNetpickCapacityBytes - 1);
    EXPECT_EQ(out.compare(0, size_t(length), big, 0, size_t(length)), 0);
    EXPECT_EQ(out[size_t(length)], '\0');

    // A caller buffer smaller than the page, cut at an odd count, and an odd page.
    char small[8];
    // A caller capacity of 7 gets all 7 bytes with no room for a zero. The 3-byte page in 8 bytes
    // is followed by a zero.
    ASSERT_TRUE(request_fetch(&helper, server.url("/big").c_str(), reinterpret_cast<uint8_t*>(small), 7, &length));
    EXPECT_EQ(length, 7);
    EXPECT_EQ(std::string(small, 7), big.substr(0, 7));
    ASSERT_TRUE(request_fetch(&helper, server.url("/odd").c_str(), reinterpret_cast<uint8_t*>(small), 8, &length));
    EXPECT_EQ(std::string(small, size_t(length) + 1), std::string("abc", 4));
    EXPECT_EQ(helper.starts, 1);
}

// A second thread sets the stop event once the server has seen /drip, so request_fetch gives up
// with kStopped while Netpick keeps downloading. The next post then has to cancel that download
// through the shared state instead of restarting the helper.
TEST_F(NetpickTest, ANewerRequestCancelsTheRunningDownload) {
    server.add("/drip", 200, "", "", LoopbackServer::kDrip);
    server.add("/page", 200, "second");
    helper.stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // It runs on its own thread because request_fetch blocks this one until the event is set.
    struct Stopper {
        LoopbackServer* server;
        HANDLE event;
        static DWORD WINAPI run(void* p) {
            Stopper* s = static_cast<Stopper*>(p);
            if (s->server->wait_requests("/drip", 1)) SetEvent(s->event);
            return 0;
        }
    } stopper{&server, helper.stop_event};
    HANDLE thread = CreateThread(nullptr, 0, Stopper::run, &stopper, 0, nullptr);
    uint8_t out[64];
    int length = 0;
    // The client gives up waiting; Netpick is still downloading the endless page.
    EXPECT_FALSE(request_fetch(&helper, server.url("/drip").c_str(), out, sizeof(out), &length));
    EXPECT_EQ(helper.failure, HelperFailure::kStopped);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // The event is manual-reset, so it stays set until this reset. Left set, the next
    // request_fetch would give up as well.
    ResetEvent(helper.stop_event);

    ASSERT_TRUE(request_fetch(&helper, server.url("/page").c_str(), out, sizeof(out), &length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(length)), "second");
    EXPECT_EQ(helper.starts, 1);  // cancelled by the post, not restarted
    CloseHandle(helper.stop_event);
    helper.stop_event = nullptr;
}

// Netpick still answers the request the client gave up on and leaves the block in kStateReady. The
// next request_fetch must clear that unread answer and return the new page, not the held one.
TEST_F(NetpickTest, AnUnreadAnswerIsDrainedByTheNextPost) {
    server.add("/held", 200, "old answer", "", LoopbackServer::kHold);
    server.add("/page", 200, "new answer");
    helper.stop_event = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // give up at once
    uint8_t out[64];
    int length = 0;
    EXPECT_FALSE(request_fetch(&helper, server.url("/held").c_str(), out, sizeof(out), &length));
    ASSERT_TRUE(server.wait_requests("/held", 1));
    server.release_holds();
    // Netpick answers the abandoned request; nobody reads it.
    for (int i = 0; i < 60000 && helper.header()->state != kStateReady; ++i) Sleep(1);
    ASSERT_EQ(helper.header()->state, kStateReady);
    ResetEvent(helper.stop_event);
    ASSERT_TRUE(request_fetch(&helper, server.url("/page").c_str(), out, sizeof(out), &length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(length)), "new answer");
    CloseHandle(helper.stop_event);
    helper.stop_event = nullptr;
}

TEST_F(NetpickTest, QuitsWhenToldAndRefusesAddressesThatAreNotWeb) {
    uint8_t out[16];
    int length = 0;
    // The ftp address fails inside the helper with kHttpBadAddress, and the helper keeps running
    // afterwards.
    EXPECT_FALSE(request_fetch(&helper, L"ftp://127.0.0.1/x", out, sizeof(out), &length));
    EXPECT_EQ(helper.failure, HelperFailure::kHelperFailed);
    EXPECT_EQ(helper.helper_detail, kHttpBadAddress);
    HANDLE process = nullptr;
    // The process handle is duplicated first because stop_helper clears helper.process and the
    // exit code still has to be read.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), helper.process, GetCurrentProcess(), &process, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_TRUE(helper.stop_helper(5000));
    EXPECT_EQ(helper.process, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 1u);  // it quit on the command rather than being terminated (0)
    CloseHandle(process);
}

// After serving one page, the idle helper must notice that the main program's mutex is gone and
// exit on its own with code 1 within 60 s.
TEST_F(NetpickTest, IdleNetpickEndsWhenTheMainProgramsMutexGoes) {
    ASSERT_TRUE(helper.ensure_helper_running());
    HANDLE process = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), helper.process, GetCurrentProcess(), &process, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    uint8_t out[16];
    int length = 0;
    server.add("/page", 200, "alive");
    ASSERT_TRUE(request_fetch(&helper, server.url("/page").c_str(), out, sizeof(out), &length));
    release_client_mutex();
    ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 1u);
    CloseHandle(process);
}

// Runs a program with standard output into a file; returns its exit code.
DWORD run_program(const std::wstring& command_line, const std::wstring& output_path) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 999;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command-line buffer, so it gets a writable copy.
    std::wstring line = command_line;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(out);
        return 998;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 997;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    CloseHandle(out);
    return code;
}

// /TEST: in capitals works like /test: and exits 0 with the bytes as received. A 404 exits 1 and
// names the status. An unknown switch or an empty /fnmap: path exits 2.
TEST(NetpickProgram, StartUpRules) {
    LoopbackServer server;
    ASSERT_TRUE(server.start());
    server.add("/page", 200, "page bytes \xC3\xA9");
    testing_support::ScratchDir dir;
    const std::wstring exe = L"\"" + netpick_exe() + L"\" ";
    EXPECT_EQ(run_program(exe + L"/TEST:" + server.url("/page"), dir.file(L"page.out")), 0u);
    EXPECT_EQ(testing_support::read_file(dir.file(L"page.out")), "page bytes \xC3\xA9");
    EXPECT_EQ(run_program(exe + L"/test:" + server.url("/missing"), dir.file(L"missing.out")), 1u);
    EXPECT_NE(testing_support::read_file(dir.file(L"missing.out")).find("404"), std::string::npos);
    EXPECT_EQ(run_program(exe + L"/bogus", dir.file(L"bogus.out")), 2u);
    EXPECT_EQ(run_program(exe + L"/fnmap:", dir.file(L"empty.out")), 2u);

    // Without the main program's mutex a served block is refused at once.
    ASSERT_FALSE(client_mutex_exists());
    HelperClient helper(HelperKind::kNetpick);
    ASSERT_TRUE(helper.create_shared_block());
    // The switch and the block path are quoted together, so a path with spaces reaches Netpick as
    // one argument. Without the mutex it exits 0 at once.
    EXPECT_EQ(run_program(exe + L"\"/fnmap:" + helper.block_path + L"\"", dir.file(L"nomutex.out")), 0u);
    EXPECT_TRUE(in_active_console_session());
    server.stop();
}

// The command prints the digest as plain text, with each web link's absolute address in angle
// brackets; the file: link keeps only its text. --raw prints the digest's own [^] form. Exit
// codes: 0 for a digest, 1 for a page without one, 2 for a fetch failure, a non-web address or
// missing arguments.
TEST_F(WebFetchTest, KorvexCmdWebPrintsTheDigestOrSaysWhy) {
    server.add("/results", 200,
               result_page("<li class=\"b_algo\">Top <a href=\"/more\">hit</a> <a href=\"file:///C:/x\">file</a></li>"));
    server.add("/bare/results", 200, "<html><body>no list</body></html>");
    testing_support::ScratchDir dir;
    const std::wstring cmd = L"\"" + korvex_cmd_exe() + L"\" web --address ";
    const std::wstring out = dir.file(L"out.txt");

    const std::wstring more = server.url("/more");
    EXPECT_EQ(run_program(cmd + server.url("/results?q=") + L" two words", out), 0u);
    // Each wide unit of the loopback address becomes one byte here, which is exact for its ASCII
    // characters.
    EXPECT_EQ(testing_support::read_file(out), "Top hit <" + std::string(more.begin(), more.end()) + "> file\r\n");
    // The words after the address are joined with one space and sent as %20.
    EXPECT_EQ(server.targets().back(), "/results?q=two%20words");

    EXPECT_EQ(run_program(cmd + server.url("/results?q=") + L" --raw x", out), 0u);
    EXPECT_NE(testing_support::read_file(out).find("[^]http://127.0.0.1:"), std::string::npos);

    EXPECT_EQ(run_program(cmd + server.url("/bare/results?q=") + L" x", out), 1u);
    EXPECT_NE(testing_support::read_file(out).find("no digest"), std::string::npos);

    EXPECT_EQ(run_program(cmd + server.url("/gone?q=") + L" x", out), 2u);
    EXPECT_NE(testing_support::read_file(out).find("404"), std::string::npos);

    EXPECT_EQ(run_program(cmd + L"file:///C:/x x", out), 2u);
    EXPECT_EQ(run_program(L"\"" + korvex_cmd_exe() + L"\" web", out), 2u);
}

}  // namespace
