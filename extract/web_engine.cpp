// The digest's search engine: built-in addresses, registry overrides and the search
// address of a query.
#include "extract/web_engine.h"

#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "core/text.h"
#include "extract/settings.h"

namespace {

// Characters of a query text that would end the query value or change the address.
bool is_address_syntax(wchar_t c) {
    // '+' is escaped because a query value reads it as a blank, and '%' so that the typed text is
    // not taken for an escape. Control characters below 0x20 are escaped too.
    return c == '&' || c == '#' || c == '+' || c == '%' || c == '=' || c == '?' || c == ';' || c == '/' || c < 0x20;
}

}  // namespace

void default_web_engine(WebEngine* engine) {
    text_copy_n(engine->search_address, kUrlUnits, kBuiltInSearchAddress);
    text_copy_n(engine->base_address, kBaseAddressUnits, kBuiltInBaseAddress);
    engine->stall_limit_ms = kDefaultStallLimitMs;
    engine->total_limit_ms = kDefaultTotalLimitMs;
}

// The defaults are set first, so a missing key, a missing value or a rejected address leaves the
// built-in engine.
void load_web_engine(WebEngine* engine) {
    default_web_engine(engine);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    wchar_t address[kUrlUnits] = {};
    // One unit is held back, because a registry string need not be stored with its terminator. The
    // value is then terminated at size / 2 units; for example, 20 bytes put the terminator at
    // index 10.
    DWORD size = sizeof(address) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, L"WebEngineAddress", nullptr, &type, reinterpret_cast<BYTE*>(address), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        address[size / sizeof(wchar_t)] = 0;
        set_web_engine_address(engine, address);
    }
    read_setting_dword(key, L"WebStallLimitMs", &engine->stall_limit_ms);
    read_setting_dword(key, L"WebTimeLimitMs", &engine->total_limit_ms);
    RegCloseKey(key);
}

bool set_web_engine_address(WebEngine* engine, const wchar_t* address_prefix) {
    if (!address_prefix || text_length(address_prefix) >= kUrlUnits) return false;
    wchar_t host[256] = {};
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    if (!InternetCrackUrlW(address_prefix, 0, 0, &parts) || !host[0]) return false;
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!https && parts.nScheme != INTERNET_SCHEME_HTTP) return false;
    if (std::wcsncmp(address_prefix, https ? L"https://" : L"http://", https ? 8 : 7) != 0) return false;
    wchar_t base[64];
    const bool default_port = parts.nPort == (https ? 443 : 80);
    int n = default_port ? std::swprintf(base, 64, L"%ls://%ls", https ? L"https" : L"http", host)
                         : std::swprintf(base, 64, L"%ls://%ls:%d", https ? L"https" : L"http", host, int(parts.nPort));
    // swprintf gives a negative count when the text exceeds 64 units. A base of 30 or more units
    // would not fit base_address.
    if (n <= 0 || n >= kBaseAddressUnits) return false;
    text_copy_n(engine->search_address, kUrlUnits, address_prefix);
    text_copy_n(engine->base_address, kBaseAddressUnits, base);
    return true;
}

bool build_search_address(const WebEngine& engine, const wchar_t* query, wchar_t* out, int out_size) {
    if (!query || !out || out_size <= 0) return false;
    // Every early failure leaves out empty.
    out[0] = 0;
    const int prefix = text_length(engine.search_address);
    wchar_t* joined = static_cast<wchar_t*>(std::malloc(kUrlUnits * sizeof(wchar_t)));
    if (!joined) return false;
    int n = text_copy_n(joined, kUrlUnits, engine.search_address);
    // A search prefix cut short by the copy fails the whole build.
    bool ok = n == prefix;
    for (const wchar_t* p = query; ok && *p; ++p) {
        if (is_address_syntax(*p)) {
            // An escape takes three units and must still leave room for the terminator. For
            // example, '&' becomes "%26", so "a&b" joins as "a%26b".
            ok = n + 3 < kUrlUnits;
            if (ok) n += std::swprintf(joined + n, size_t(kUrlUnits - n), L"%%%02X", unsigned(*p));
        } else {
            ok = n + 1 < kUrlUnits;
            if (ok) joined[n++] = *p;
        }
    }
    if (ok) {
        joined[n] = 0;
        ok = escape_url(joined, out, out_size);
    }
    std::free(joined);
    return ok;
}
