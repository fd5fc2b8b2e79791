// Netpick: downloads web pages for the main program's web digest, one at a time,
// through the shared block, so that the network stack's slow or failing downloads stay
// out of the main program. It decodes nothing: the page bytes go back as received.
//
//   Netpick /fnmap:BLOCK-PATH   serve the block (started by the main program)
//   Netpick /test:URL           fetch one page and write its bytes to standard output
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cstdlib>

#include "core/delay_load.h"
#include "core/http_request.h"
#include "extract/helper_block.h"
#include "extract/helper_service.h"
#include "extract/netpick/fetch_page.h"

namespace {

// One client for the whole run: its root handle and server connection stay open from
// one page to the next.
HttpRequest* g_client = nullptr;

int run_test(const wchar_t* url) {
    uint8_t* page = static_cast<uint8_t*>(std::malloc(kNetpickCapacityBytes));
    if (!page) return 2;
    volatile long cancel = 0;
    volatile long length = 0;
    const bool ok = fetch_page(&cancel, url, page, kNetpickCapacityBytes, &length, g_client);
    if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr) AttachConsole(ATTACH_PARENT_PROCESS);
    if (ok) {
        DWORD written = 0;
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        const bool wrote = length == 0 || (out && out != INVALID_HANDLE_VALUE &&
                                           WriteFile(out, page, DWORD(length), &written, nullptr) &&
                                           written == DWORD(length));
        std::free(page);
        return wrote ? 0 : 2;
    }
    wchar_t reason[128];
    describe_http_failure(int(length), reason, 128);
    std::fwprintf(stderr, L"Netpick: %ls: %ls\n", url, reason);
    std::free(page);
    return 1;
}

void serve(uint8_t* block) {
    HelperBlockHeader* header = reinterpret_cast<HelperBlockHeader*>(block);
    if (!take_request(header)) return;
    const wchar_t* url = reinterpret_cast<const wchar_t*>(block + 0x18);
    uint8_t* data = block + kNetpickDataOffset;
    int capacity = header->capacity;
    if (capacity <= 0 || capacity > kNetpickCapacityBytes) capacity = kNetpickCapacityBytes;
    // The url field is ours to read only while we hold the request; terminate it in
    // case the client wrote it without one.
    const_cast<wchar_t*>(url)[kNetpickUrlUnits - 1] = 0;
    const bool ok = fetch_page(&header->state, url, data, capacity, &header->length, g_client);
    if (ok && header->length > 0) scramble_answer(HelperKind::kNetpick, data, int(header->length));
    header->ok = ok ? 1 : 0;
    finish_request(header, kStateIdle);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    install_delay_load_report();
    // Versions before Windows 2000 lack what the client needs.
    if (LOBYTE(LOWORD(GetVersion())) <= 4) return 0;
    HttpRequest client;
    g_client = &client;
    const HelperProgram program{HelperKind::kNetpick, run_test, serve, 0};
    const int code = run_helper_program(program);
    client.close_handles(true);
    g_client = nullptr;
    return code;
}
