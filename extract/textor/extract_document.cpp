// extract_document: the converter, then the filter chunk loop (rules in
// extract_document.h).
#include "extract/textor/extract_document.h"

#include <windows.h>
#include <filterr.h>
#include <ntquery.h>

#include <cwchar>

#include "core/files.h"
#include "core/text.h"
#include "extract/textor/converter.h"
#include "extract/textor/converter_call.h"
#include "extract/textor/fault_guard.h"
#include "extract/textor/fold_characters.h"

namespace {

// Canonical paragraphs, hyphens and spaces, index attributes, indexing only.
constexpr ULONG kInitFlags = IFILTER_INIT_CANON_PARAGRAPHS | IFILTER_INIT_CANON_HYPHENS |
                             IFILTER_INIT_CANON_SPACES | IFILTER_INIT_APPLY_INDEX_ATTRIBUTES |
                             IFILTER_INIT_INDEXING_ONLY;  // 0x5D

// Successful GetText answers without text in a row after which a chunk ends.
constexpr int kMaxEmptyAnswers = 1000;

// Types whose documents go to the converter library when the platform's filter does
// not serve them: Office Open XML and OpenDocument files have filters on many
// machines, which are kept first.
constexpr const wchar_t* kConverterAfterFilterExtensions = L"docx\0xlsx\0pptx\0odt\0ods\0odp\0";

using LoadIFilterProc = HRESULT(WINAPI*)(const WCHAR*, IUnknown*, void**);

IFilter* platform_filter(const wchar_t* path) {
    static LoadIFilterProc load = nullptr;
    static bool looked = false;
    if (!looked) {
        looked = true;
        HMODULE query = LoadLibraryW(L"query.dll");
        if (query) load = reinterpret_cast<LoadIFilterProc>(reinterpret_cast<void*>(GetProcAddress(query, "LoadIFilter")));
    }
    if (!load) return nullptr;
    IUnknown* unknown = nullptr;
    if (FAILED(load(path, nullptr, reinterpret_cast<void**>(&unknown))) || !unknown) return nullptr;
    IFilter* filter = nullptr;
    const HRESULT hr = unknown->QueryInterface(IID_IFilter, reinterpret_cast<void**>(&filter));
    unknown->Release();
    return SUCCEEDED(hr) ? filter : nullptr;
}

// The default value of a key under HKEY_CLASSES_ROOT, as a CLSID.
bool class_id_at(const wchar_t* key_path, CLSID* id) {
    wchar_t text[64] = {};
    LONG size = sizeof(text) - sizeof(wchar_t);
    if (RegQueryValueW(HKEY_CLASSES_ROOT, key_path, text, &size) != ERROR_SUCCESS) return false;
    return CLSIDFromString(text, id) == NOERROR;
}

// Extension -> PersistentHandler -> PersistentAddinsRegistered\{IID_IFilter} -> the
// filter's class, created in process and loaded with the file.
IFilter* registered_filter(const wchar_t* path) {
    const wchar_t* extension = path_extension(path);
    if (!extension || !*extension || text_length(extension) > 32) return nullptr;
    wchar_t key[160];
    std::swprintf(key, 160, L".%ls\\PersistentHandler", extension);
    CLSID handler{};
    if (!class_id_at(key, &handler)) return nullptr;
    wchar_t handler_text[40];
    if (!StringFromGUID2(handler, handler_text, 40)) return nullptr;
    std::swprintf(key, 160, L"CLSID\\%ls\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}",
                  handler_text);
    CLSID filter_class{};
    if (!class_id_at(key, &filter_class)) return nullptr;
    IFilter* filter = nullptr;
    if (FAILED(CoCreateInstance(filter_class, nullptr, CLSCTX_INPROC_SERVER, IID_IFilter,
                                reinterpret_cast<void**>(&filter))) ||
        !filter) {
        return nullptr;
    }
    IPersistFile* file = nullptr;
    HRESULT hr = filter->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr) && file) {
        hr = file->Load(path, STGM_READ | STGM_SHARE_DENY_NONE);
        file->Release();
    }
    if (FAILED(hr)) {
        filter->Release();
        return nullptr;
    }
    return filter;
}

struct FilterWork {
    const wchar_t* path;
    IFilter* filter;       // given (filter_to_text) or loaded (extract_document)
    wchar_t* out;
    int capacity;
    int length;
    bool ok;
};

void run_chunk_loop(FilterWork* w) {
    IFilter* filter = w->filter;
    wchar_t* out = w->out;
    const int limit = w->capacity - 1;
    ULONG init_result = 0;
    if (FAILED(filter->Init(kInitFlags, 0, nullptr, &init_result))) return;
    int g = 0;
    for (;;) {
        if (g >= limit) break;
        STAT_CHUNK chunk{};
        const HRESULT hr = filter->GetChunk(&chunk);
        if (hr == FILTER_E_END_OF_CHUNKS) break;
        if (hr == FILTER_E_EMBEDDING_UNAVAILABLE || hr == FILTER_E_LINK_UNAVAILABLE) continue;
        if (FAILED(hr)) return;
        if (!(chunk.flags & CHUNK_TEXT)) continue;
        switch (chunk.breakType) {
            case CHUNK_EOW:
                out[g++] = ' ';
                break;
            case CHUNK_EOS:
            case CHUNK_EOP:
            case CHUNK_EOC:
                out[g++] = '\r';
                if (g < limit) out[g++] = '\n';
                break;
            default:
                break;
        }
        int empty_answers = 0;
        while (g < limit) {
            ULONG n = ULONG(limit - g);
            const HRESULT text = filter->GetText(&n, out + g);
            if (text == FILTER_E_NO_MORE_TEXT) break;
            if (FAILED(text)) return;
            // A filter that claims more than the room it was given is cut to it.
            if (n > ULONG(limit - g)) n = ULONG(limit - g);
            // A filter that keeps answering success with nothing would hold Textor
            // until the time limit: its chunk ends instead.
            if (n == 0 && text != FILTER_S_LAST_TEXT && ++empty_answers >= kMaxEmptyAnswers) break;
            fold_characters(out + g, int(n));  // its terminator lands at most on out[limit]
            g += int(n);
            if (text == FILTER_S_LAST_TEXT) break;
        }
    }
    w->length = g;
    w->ok = true;
}

void filter_body(void* context) { run_chunk_loop(static_cast<FilterWork*>(context)); }

void load_and_filter(void* context) {
    FilterWork* w = static_cast<FilterWork*>(context);
    w->filter = load_filter(w->path);
    if (w->filter) run_chunk_loop(w);
}

void release_body(void* context) { static_cast<IFilter*>(context)->Release(); }

// The converter's text, unfolded, with its terminator.
bool text_from_converter(const wchar_t* path, wchar_t* out, int capacity, int* out_length) {
    int count = 0;
    if (!convert_document(path, out, capacity - 1, &count)) return false;
    out[count] = 0;
    if (out_length) *out_length = count;
    return true;
}

void finish_text(const FilterWork& w, int* out_length) {
    if (w.length < w.capacity) w.out[w.length] = 0;
    if (out_length) *out_length = w.length;
}

}  // namespace

IFilter* load_filter(const wchar_t* path) {
    if (!path || !*path) return nullptr;
    IFilter* filter = platform_filter(path);
    return filter ? filter : registered_filter(path);
}

bool filter_to_text(IFilter* filter, wchar_t* out, int capacity, int* out_length) {
    if (!filter || !out || capacity < 2) return false;
    FilterWork w{nullptr, filter, out, capacity, 0, false};
    if (!run_guarded(filter_body, &w) || !w.ok) return false;
    finish_text(w, out_length);
    return true;
}

bool extract_document(const wchar_t* path, wchar_t* out, int capacity, int* out_length) {
    if (!path || !*path || !out || capacity < 2) return false;
    if (extension_in_list(path, kConverterExtensions) && text_from_converter(path, out, capacity, out_length)) {
        return true;
    }
    FilterWork w{path, nullptr, out, capacity, 0, false};
    const bool clean = run_guarded(load_and_filter, &w);
    // A filter that faulted is abandoned as it is; only a sound one is released.
    if (clean && w.filter) run_guarded(release_body, w.filter);
    if (clean && w.ok) {
        finish_text(w, out_length);
        return true;
    }
    // Where no filter serves an office type, the converter is asked after all.
    return clean && !w.filter && extension_in_list(path, kConverterAfterFilterExtensions) &&
           text_from_converter(path, out, capacity, out_length);
}
