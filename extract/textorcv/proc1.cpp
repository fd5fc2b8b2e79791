// The one export of TextorCv.dll, called by Textor (the call and its masks are Textor's,
// in extract/textor/converter_call.h): the masked path in, the masked text out.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "core/files.h"
#include "extract/textor/converter_call.h"
#include "extract/textorcv/converters.h"
#include "extract/textorcv/text_sink.h"

namespace {

// Longest path a name buffer can carry: its negated length must fit 16 bits.
constexpr int kConverterMaxPath = 32767;

struct Format {
    const wchar_t* extensions;   // a multi-text
    ConverterFn read;
};

const Format kFormats[] = {
    {L"pdf\0", pdf_to_text},
    {L"docx\0docm\0dotx\0dotm\0", docx_to_text},
    {L"xlsx\0xlsm\0xltx\0xltm\0", xlsx_to_text},
    {L"pptx\0pptm\0ppsx\0ppsm\0potx\0potm\0", pptx_to_text},
    {L"odt\0ott\0ods\0ots\0odp\0otp\0odg\0", opendocument_to_text},
    {L"epub\0", epub_to_text},
    {L"tex\0ltx\0", tex_to_text},
};

// The path of a name buffer: unit 0 is the negated length, then the masked units and a
// zero unit. Null for a buffer that breaks the form (a free() -able copy otherwise).
wchar_t* unmask_name(const wchar_t* name) {
    const int n = (0x10000 - int(uint16_t(name[0]))) & 0xFFFF;
    if (n <= 0 || n > kConverterMaxPath || name[n + 1] != 0) return nullptr;
    wchar_t* path = static_cast<wchar_t*>(std::malloc(size_t(n + 1) * sizeof(wchar_t)));
    if (!path) return nullptr;
    for (int i = 0; i < n; ++i) {
        path[i] = wchar_t(uint16_t(name[i + 1]) ^ kConverterNameMask);
        if (path[i] == 0) {   // a zero inside would cut the path short
            std::free(path);
            return nullptr;
        }
    }
    path[n] = 0;
    return path;
}

}  // namespace

ConverterFn converter_for(const wchar_t* path) {
    for (const Format& f : kFormats) {
        if (extension_in_list(path, f.extensions)) return f.read;
    }
    return nullptr;
}

extern "C" __declspec(dllexport) uint8_t Proc1(const wchar_t* name, wchar_t* out, int32_t capacity, int32_t* count) {
    if (count) *count = 0;
    if (!name || !out || !count || capacity < 0) return 0;
    wchar_t* path = unmask_name(name);
    if (!path) return 0;
    const ConverterFn read = converter_for(path);
    TextSink sink(out, capacity);
    const bool ok = read && read(path, &sink);
    std::free(path);
    if (!ok) return 0;
    const int n = sink.count();
    for (int i = 0; i < n; ++i) out[i] = wchar_t(uint16_t(out[i]) ^ kConverterTextMask);
    *count = n;
    return 1;
}
