// Web digest latency: from posting a request to its reply, through the web-fetch
// client thread, Netpick and the digest, against a loopback server in this process.
//
//   web_digest_bench NETPICK-EXE PAGE-FILE PORT-FILE DONE-FILE ROUNDS
//
// Serves PAGE-FILE as the result page, writes the server's port to PORT-FILE, times
// the first request (Netpick's start included) and ROUNDS warm requests, prints
// "key=value" lines, then keeps serving (so that another client can fetch the same
// page from the same server) until DONE-FILE exists. A failed step ends the program
// with the reason and exit code 1 (bench_fail); no figure is printed then.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "core/tests/support/loopback_server.h"
#include "core/tests/support/test_support.h"
#include "extract/web_fetch.h"

namespace {

// Milliseconds from post to reply; -1 when the request failed or gave no digest.
double timed_request(WebFetchClient* client, const std::wstring& query) {
    const double start = now_seconds();
    const int number = client->post_query(query.c_str());
    if (number == 0) return -1;
    for (;;) {
        int replied = 0;
        wchar_t* reply = nullptr;
        if (client->take_reply(&replied, &reply) && replied == number) {
            const double ms = (now_seconds() - start) * 1000;
            const bool ok = reply && reply[0];
            std::free(reply);
            return ok ? ms : -1;
        }
        std::free(reply);
        if (client->failure_of(number, nullptr, nullptr)) return -1;
        // The input bar polls the same way (every 30 ms there); 0 keeps the
        // measurement close to the reply.
        Sleep(0);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) bench_fail("usage: web_digest_bench NETPICK-EXE PAGE-FILE PORT-FILE DONE-FILE ROUNDS");
    const int rounds = _wtoi(argv[5]);
    if (rounds <= 0) bench_fail("ROUNDS must be positive");
    const std::string page = testing_support::read_file(argv[2]);
    if (page.empty()) bench_fail("cannot read the page file");

    testing_support::LoopbackServer server;
    if (!server.start()) bench_fail("cannot start the loopback server");
    server.add("/results", 200, page);
    if (!testing_support::write_file(argv[3], std::to_string(server.port()) + "\n")) {
        bench_fail("cannot write the port file");
    }
    if (!hold_client_mutex()) bench_fail("cannot create the client mutex");

    WebEngine engine;
    default_web_engine(&engine);
    if (!set_web_engine_address(&engine, server.url("/results?q=").c_str())) bench_fail("bad engine address");
    WebFetchClient client;
    if (!client.start(engine, argv[1])) bench_fail("cannot start the web-fetch thread");

    const double first = timed_request(&client, L"first query");
    if (first < 0) bench_fail("the first request gave no digest");
    std::vector<double> warm;
    for (int i = 0; i < rounds; ++i) {
        const double ms = timed_request(&client, L"query " + std::to_wstring(i));
        if (ms < 0) bench_fail("a warm request gave no digest");
        warm.push_back(ms);
    }
    if (client.helper.starts != 1) bench_fail("Netpick was restarted during the run");
    std::printf("page_bytes=%zu\nfirst_ms=%.2f\nwarm_median_ms=%.2f\nwarm_p95_ms=%.2f\nrounds=%d\n", page.size(), first,
                sample_median(warm), sample_percentile(warm, 0.95), rounds);
    std::fflush(stdout);

    // Serve on for the peer's fetches; the script ends this by creating DONE-FILE.
    for (int i = 0; i < 600000 && !testing_support::file_exists(argv[4]); ++i) Sleep(5);
    client.stop();
    release_client_mutex();
    server.stop();
    return 0;
}
