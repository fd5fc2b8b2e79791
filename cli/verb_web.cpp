// KorvexCmd web: the web digest of a query, fetched through Netpick exactly as the
// input bar gets it.
//
//   KorvexCmd web [--address URL-PREFIX] [--raw] TEXT...
//
// The words of TEXT, joined by blanks, are escaped into the engine's search address
// (URL-PREFIX followed by the query; by default the built-in engine or the registry's
// WebEngineAddress). The digest goes to stdout in UTF-8 with each link as
// "text <target>", or with --raw as stored (links as "[^]target^text[^^]"), followed
// by a line break. Exit code 1 when the page gives no digest, 2 when the fetch fails
// (the reason goes to stderr) or for bad usage.
#include <windows.h>

#include <cstdlib>

#include "cli/verbs.h"
#include "core/http_request.h"
#include "core/text.h"
#include "extract/web_digest.h"
#include "extract/web_fetch.h"

namespace {

constexpr wchar_t kUsage[] = L"Usage: KorvexCmd web [--address URL-PREFIX] [--raw] TEXT...\n";
constexpr wchar_t kHelp[] =
    L"Prints the web digest of TEXT: the text of the first suitable result on the search engine's\n"
    L"result page, fetched through Netpick as the input bar gets it.\n"
    L"  TEXT...               the query; the words are joined by blanks and escaped into the address\n"
    L"  --address URL-PREFIX  the engine's search address (http:// or https://); the escaped query is\n"
    L"                        appended to it, and its scheme, host and port make the base address of\n"
    L"                        relative links. Default: the WebEngineAddress setting, else the built-in\n"
    L"                        engine.\n"
    L"  --raw                 print the digest as stored, each link as [^]target^text[^^]; by default\n"
    L"                        a link prints as: text <target>\n"
    L"Only http and https links are kept as links. A request that gets no byte for WebStallLimitMs\n"
    L"(default 15000) or runs WebTimeLimitMs (default 60000) is cancelled; both are REG_DWORD values\n"
    L"under HKEY_CURRENT_USER\\Software\\iKorvex\\Recent.\n"
    L"Exit codes: 0 digest printed, 1 the page gives no digest, 2 the fetch failed (the reason is\n"
    L"printed) or bad usage.\n";

int usage_error(const wchar_t* message) {
    err_printf(L"KorvexCmd web: %ls\n%ls", message, kUsage);
    return kExitFailure;
}

// Waits for the reply or the recorded failure of one request; the client's time
// limits end every fetch, so this wait ends too.
int wait_for_digest(WebFetchClient* client, int number, bool raw) {
    for (;;) {
        int replied = 0;
        wchar_t* reply = nullptr;
        if (client->take_reply(&replied, &reply) && replied == number) {
            if (!reply) {
                err_printf(L"KorvexCmd web: the page gives no digest (no result list or no usable result)\n");
                return kExitNothingFound;
            }
            WideString rendered;
            if (!raw && !render_digest_links(reply, &rendered)) {
                std::free(reply);
                err_printf(L"KorvexCmd web: out of memory\n");
                return kExitFailure;
            }
            const wchar_t* text = raw ? reply : rendered.c_str();
            const int length = text_length(text);
            out_text(text, length);
            if (length == 0 || text[length - 1] != '\n') out_text(L"\n");
            std::free(reply);
            return kExitOk;
        }
        std::free(reply);
        HelperFailure failure = HelperFailure::kNone;
        int detail = 0;
        if (client->failure_of(number, &failure, &detail)) {
            wchar_t reason[160] = L"";
            if (failure == HelperFailure::kHelperFailed) describe_http_failure(detail, reason, 160);
            err_printf(L"KorvexCmd web: the fetch failed: %ls%ls%ls\n", helper_failure_text(failure),
                       reason[0] ? L": " : L"", reason);
            return kExitFailure;
        }
        if (WaitForSingleObject(client->thread, 1) == WAIT_OBJECT_0) {
            err_printf(L"KorvexCmd web: the web-fetch thread ended\n");
            return kExitFailure;
        }
    }
}

int run_web(int argc, wchar_t** argv) {
    WebEngine engine;
    load_web_engine(&engine);
    bool raw = false;
    WideString query;
    query.assign(L"");
    for (int i = 1; i < argc; ++i) {
        if (lstrcmpW(argv[i], L"--address") == 0 && i + 1 < argc) {
            if (!set_web_engine_address(&engine, argv[++i])) {
                return usage_error(L"the address must be an http:// or https:// address with a host");
            }
        } else if (lstrcmpW(argv[i], L"--help") == 0) {
            out_printf(L"%ls%ls", kUsage, kHelp);
            return kExitOk;
        } else if (lstrcmpW(argv[i], L"--raw") == 0) {
            raw = true;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            return usage_error(L"unknown option");
        } else {
            WideString joined;
            if (!joined.assign(query.c_str(), query.length, text_length(argv[i]) + 1)) return usage_error(L"out of memory");
            if (query.length > 0) joined.data[joined.length++] = ' ';
            text_copy_n(joined.data + joined.length, text_length(argv[i]) + 1, argv[i]);
            joined.length += text_length(argv[i]);
            query.assign(joined.c_str(), joined.length);
        }
    }
    if (query.length == 0) return usage_error(L"no text given");

    // Netpick serves only while the main program's mutex exists.
    if (!hold_client_mutex()) {
        err_printf(L"KorvexCmd web: cannot create the client mutex\n");
        return kExitFailure;
    }
    WebFetchClient client;
    if (!client.start(engine)) {
        err_printf(L"KorvexCmd web: cannot start the web-fetch thread\n");
        return kExitFailure;
    }
    const int number = client.post_query(query.c_str());
    if (number == 0) {
        err_printf(L"KorvexCmd web: the search address for this text is too long\n");
        return kExitFailure;
    }
    const int code = wait_for_digest(&client, number, raw);
    client.stop();
    release_client_mutex();
    return code;
}

}  // namespace

KORVEX_VERB_HELP(web, L"web", L"web [--address URL-PREFIX] [--raw] TEXT...  print the web digest of a query", kHelp,
                 run_web);
