// rtf_to_text: EM_STREAMIN with SF_RTF, then the text length and the text asked with
// the same options (the length must count what the text call gives, or the text
// comes back cut).
#include "extract/rtf_text.h"

#include <windows.h>
#include <richedit.h>

#include <cstdlib>
#include <cstring>

#include "core/files.h"

namespace {

struct StreamSource {
    HANDLE file;
    bool read_failed;
};

DWORD CALLBACK read_block(DWORD_PTR cookie, BYTE* buffer, LONG wanted, LONG* got) {
    StreamSource* source = reinterpret_cast<StreamSource*>(cookie);
    DWORD n = 0;
    if (wanted < 0 || !ReadFile(source->file, buffer, DWORD(wanted), &n, nullptr)) {
        source->read_failed = true;
        *got = 0;
        return 1;  // stops the stream
    }
    *got = LONG(n);
    return 0;
}

}  // namespace

bool rtf_to_text(const wchar_t* path, wchar_t* out, int capacity, int* out_length) {
    if (!path || !*path || !out || capacity <= 0) return false;
    HMODULE library = LoadLibraryW(L"Riched20.dll");
    if (!library) return false;
    HWND window = CreateWindowExW(0, L"RichEdit20W", L"", WS_POPUP | WS_BORDER | ES_MULTILINE, 0, 0, 1, 1,
                                  HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window) {
        FreeLibrary(library);
        return false;
    }
    bool ok = false;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        // No limit on the text the control takes (its default is 32K characters).
        SendMessageW(window, EM_EXLIMITTEXT, 0, LPARAM(0x7FFFFFFE));
        StreamSource source{file, false};
        EDITSTREAM stream{};
        stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
        stream.pfnCallback = read_block;
        const LRESULT units_read = SendMessageW(window, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
        if ((units_read > 0 || stream.dwError == 0) && !source.read_failed) {
            GETTEXTLENGTHEX length_query{};
            length_query.flags = GTL_USECRLF | GTL_NUMCHARS | GTL_PRECISE;
            length_query.codepage = 1200;
            LRESULT length = SendMessageW(window, EM_GETTEXTLENGTHEX, WPARAM(&length_query), 0);
            if (length < 0) length = 0;
            const int n = length < capacity ? int(length) : capacity;
            int got = 0;
            if (n > 0) {
                // The text call writes a terminator, so it gets one unit more than it
                // may fill; a cut text goes through a private buffer.
                wchar_t* target = n < capacity ? out : static_cast<wchar_t*>(std::malloc(size_t(n + 1) * sizeof(wchar_t)));
                if (target) {
                    GETTEXTEX text_query{};
                    text_query.cb = DWORD(n + 1) * sizeof(wchar_t);
                    text_query.flags = GT_USECRLF;
                    text_query.codepage = 1200;
                    got = int(SendMessageW(window, EM_GETTEXTEX, WPARAM(&text_query), LPARAM(target)));
                    if (got < 0) got = 0;
                    if (got > n) got = n;
                    if (target != out) {
                        std::memcpy(out, target, size_t(got) * sizeof(wchar_t));
                        std::free(target);
                    }
                    ok = true;
                }
            } else {
                ok = true;
            }
            if (ok) {
                if (got < capacity) out[got] = 0;
                if (out_length) *out_length = got;
            }
        }
        CloseHandle(file);
    }
    DestroyWindow(window);
    FreeLibrary(library);
    return ok;
}
