// The web search engine behind the digest: its search address, the base address of
// its relative links, and the time limits of a page request. The built-in values live
// here and nowhere else; the registry values below (under the current user's
// "Software\iKorvex\Recent") override them:
//   WebEngineAddress   REG_SZ     an http or https address prefix; the escaped query
//                                 text is appended to it, and its scheme, host and
//                                 port become the base address of relative links
//   WebStallLimitMs    REG_DWORD  a page request that gets no byte this long is
//                                 cancelled (default 15,000)
//   WebTimeLimitMs     REG_DWORD  a page request is cancelled after this long in all
//                                 (default 60,000)
#pragma once

#include "core/http_request.h"

constexpr wchar_t kBuiltInSearchAddress[] = L"https://www.bing.com/search?q=";
constexpr wchar_t kBuiltInBaseAddress[] = L"https://www.bing.com";
constexpr int kDefaultStallLimitMs = 15000;
constexpr int kDefaultTotalLimitMs = 60000;
constexpr int kBaseAddressUnits = 30;  // 29 units and a terminator

struct WebEngine {
    wchar_t search_address[kUrlUnits];
    wchar_t base_address[kBaseAddressUnits];
    int stall_limit_ms;
    int total_limit_ms;
};

// The built-in engine.
void default_web_engine(WebEngine* engine);
// The built-in engine with the registry's overrides applied (a bad value is ignored).
void load_web_engine(WebEngine* engine);
// Points the engine at another address prefix. False (engine unchanged) when it is
// not an http or https address with a host, or its base address would exceed 29 units.
bool set_web_engine_address(WebEngine* engine, const wchar_t* address_prefix);

// The search address for a query text: the engine's prefix followed by the query,
// escaped with escape_url. Characters that would change the address's meaning ('&',
// '#', '+', '%', '=', '?', ';', '/') are percent-escaped first, so the typed text is
// always one query value. False when it does not fit out (out_size units).
bool build_search_address(const WebEngine& engine, const wchar_t* query, wchar_t* out, int out_size);
