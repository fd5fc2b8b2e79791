// PDF through poppler's text output, set up as Debian's pdftotext sets it up (reading
// order, 72 dpi, line feeds, a form feed after each page), so that both give the same
// text. A document encrypted with an empty user password opens as in any viewer.
#include <windows.h>

#include <cstring>
#include <memory>

#include "core/text.h"
#include "extract/textorcv/converters.h"
#include "extract/textorcv/text_sink.h"

#include "Error.h"
#include "GlobalParams.h"
#include "PDFDoc.h"
#include "TextOutputDev.h"

namespace {

INIT_ONCE poppler_once = INIT_ONCE_STATIC_INIT;

// Parse errors of damaged files are expected here; the result says what matters.
void ignore_error(ErrorCategory, Goffset, const char*) {}

// poppler's data files (the encodings of CJK fonts) live in "poppler-data" beside the
// library; without them poppler still reads every other font.
BOOL CALLBACK start_poppler(INIT_ONCE*, void*, void**) {
    HMODULE self = nullptr;
    char data[MAX_PATH + 32] = {};
    const char* data_dir = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&start_poppler), &self)) {
        const DWORD n = GetModuleFileNameA(self, data, MAX_PATH);
        char* slash = n > 0 && n < MAX_PATH ? std::strrchr(data, '\\') : nullptr;
        if (slash) {
            std::strcpy(slash + 1, "poppler-data");
            const DWORD attributes = GetFileAttributesA(data);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) data_dir = data;
        }
    }
    globalParams = std::make_unique<GlobalParams>(data_dir);
    globalParams->setErrQuiet(true);
    setErrorCallback(ignore_error);
    return TRUE;
}

void collect(void* stream, const char* text, int length) {
    static_cast<TextSink*>(stream)->put_utf8(text, length);
}

}  // namespace

bool pdf_to_text(const wchar_t* path, TextSink* sink) {
    InitOnceExecuteOnce(&poppler_once, start_poppler, nullptr, nullptr);
    PDFDoc doc(const_cast<wchar_t*>(path), text_length(path));
    // A file with no pages is not a readable document, even when poppler could rebuild
    // its cross-reference table.
    if (!doc.isOk() || doc.getNumPages() <= 0) return false;
    TextOutputDev output(collect, sink, false, 0, false, false);
    if (!output.isOk()) return false;
    output.setTextEOL(eolUnix);
    for (int page = 1; page <= doc.getNumPages() && !sink->full(); ++page) {
        doc.displayPage(&output, page, 72, 72, 0, true, false, false);
    }
    return true;
}
