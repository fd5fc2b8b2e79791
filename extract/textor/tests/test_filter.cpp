// A document filter (an in-process COM server with IFilter and IPersistFile) used only
// by the tests, registered in the test prefix for the made-up extension ".kvxf"
// (test_filter.h). The first line of the file names a script that sets what the
// filter does; the rest of the file (UTF-8) is the text of the plain script.
//   chunks     every break type, GetText's last-text and no-more-text answers, an
//              embedded object and a link that are unavailable, a value chunk
//   fold       full-width and enclosed characters
//   empty      no chunks at all
//   badchunk   one chunk, then a failing GetChunk
//   badtext    a failing GetText
//   silent     a chunk whose GetText answers success with no text, for ever
//   throw      GetText raises an exception no one handles
//   fault      GetText writes through a null pointer
//   hang       GetChunk never returns (each start appends a byte to PATH.starts)
//   hangonce   hangs the first time (creating PATH.mark), then reads as plain
//   big        one chunk of endless 'w'
//   tight      "abcd" and then "x" after a sentence break
//   plain      (or any other word) the rest of the file as one chunk
#include <windows.h>
#include <filter.h>
#include <filterr.h>
#include <objbase.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "extract/textor/tests/test_filter.h"

namespace {

volatile LONG g_objects = 0;

struct Piece {
    const wchar_t* text;
    HRESULT result;  // S_OK or FILTER_S_LAST_TEXT
};

struct ScriptChunk {
    HRESULT chunk_result;  // S_OK, or the error GetChunk answers at this step
    DWORD flags;
    CHUNK_BREAKTYPE break_type;
    std::vector<Piece> pieces;  // then FILTER_E_NO_MORE_TEXT (unless the last says last-text)
};

std::vector<ScriptChunk> script_of(const std::string& name) {
    if (name == "chunks") {
        return {
            {S_OK, CHUNK_TEXT, CHUNK_NO_BREAK, {{L"Al", S_OK}, {L"pha", S_OK}}},
            {S_OK, CHUNK_TEXT, CHUNK_EOW, {{L"beta", FILTER_S_LAST_TEXT}}},
            {FILTER_E_EMBEDDING_UNAVAILABLE, 0, CHUNK_NO_BREAK, {}},
            {S_OK, CHUNK_VALUE, CHUNK_EOS, {{L"VALUE", S_OK}}},
            {S_OK, CHUNK_TEXT, CHUNK_EOS, {{L"gamma", S_OK}}},
            {FILTER_E_LINK_UNAVAILABLE, 0, CHUNK_NO_BREAK, {}},
            {S_OK, CHUNK_TEXT, CHUNK_EOP, {{L"delta", S_OK}}},
            {S_OK, CHUNK_TEXT, CHUNK_EOC, {{L"eps\x2019", FILTER_S_LAST_TEXT}}},
        };
    }
    if (name == "fold") return {{S_OK, CHUNK_TEXT, CHUNK_NO_BREAK, {{L"\xFF08x\xFF09 \x3010 \x2460 \xFF21", S_OK}}}};
    if (name == "empty") return {};
    if (name == "badchunk") return {{S_OK, CHUNK_TEXT, CHUNK_NO_BREAK, {{L"one", S_OK}}}, {E_FAIL, 0, CHUNK_NO_BREAK, {}}};
    if (name == "tight") {
        return {{S_OK, CHUNK_TEXT, CHUNK_NO_BREAK, {{L"abcd", S_OK}}}, {S_OK, CHUNK_TEXT, CHUNK_EOS, {{L"x", S_OK}}}};
    }
    return {{S_OK, CHUNK_TEXT, CHUNK_NO_BREAK, {{nullptr, S_OK}}}};  // the rest of the file
}

class TestFilter : public IFilter, public IPersistFile {
public:
    TestFilter() { InterlockedIncrement(&g_objects); }
    virtual ~TestFilter() { InterlockedDecrement(&g_objects); }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == IID_IUnknown || riid == IID_IFilter) *out = static_cast<IFilter*>(this);
        else if (riid == IID_IPersistFile || riid == IID_IPersist) *out = static_cast<IPersistFile*>(this);
        else return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return ULONG(n);
    }

    // IFilter
    SCODE STDMETHODCALLTYPE Init(ULONG flags, ULONG attributes, const FULLPROPSPEC* list, ULONG* result) override {
        // The flags the extractor must ask for: paragraphs, hyphens, spaces, index
        // attributes, indexing only.
        if (flags != 0x5D || attributes != 0 || list) return E_INVALIDARG;
        if (result) *result = 0;
        chunk_ = -1;
        return S_OK;
    }
    SCODE STDMETHODCALLTYPE GetChunk(STAT_CHUNK* stat) override {
        if (name_ == "hang" || (name_ == "hangonce" && !marked_)) hang();
        if (name_ == "big") {
            if (chunk_ >= 0) return FILTER_E_END_OF_CHUNKS;
            chunk_ = 0;
            fill(stat, CHUNK_TEXT, CHUNK_NO_BREAK);
            return S_OK;
        }
        if (name_ == "badtext" || name_ == "throw" || name_ == "fault" || name_ == "silent") {
            if (chunk_ >= 0) return FILTER_E_END_OF_CHUNKS;
            chunk_ = 0;
            fill(stat, CHUNK_TEXT, CHUNK_NO_BREAK);
            return S_OK;
        }
        ++chunk_;
        piece_ = 0;
        finished_text_ = false;
        if (chunk_ >= int(script_.size())) return FILTER_E_END_OF_CHUNKS;
        const ScriptChunk& c = script_[size_t(chunk_)];
        if (c.chunk_result != S_OK) return c.chunk_result;
        fill(stat, c.flags, c.break_type);
        return S_OK;
    }
    SCODE STDMETHODCALLTYPE GetText(ULONG* count, WCHAR* buffer) override {
        if (!count || !buffer || *count == 0) return E_INVALIDARG;
        if (name_ == "badtext") return E_FAIL;
        if (name_ == "silent") {
            *count = 0;
            return S_OK;
        }
        if (name_ == "throw") RaiseException(0xE0424242, 0, 0, nullptr);
        if (name_ == "fault") *static_cast<volatile int*>(nullptr) = 1;
        if (name_ == "big") {
            for (ULONG i = 0; i < *count; ++i) buffer[i] = L'w';
            return S_OK;
        }
        if (chunk_ < 0 || chunk_ >= int(script_.size())) return FILTER_E_NO_MORE_TEXT;
        const ScriptChunk& c = script_[size_t(chunk_)];
        // Asked again after it said it gave the last piece, or for a value chunk's
        // text: the caller broke a rule, so fail loudly.
        if (finished_text_ || !(c.flags & CHUNK_TEXT)) return E_UNEXPECTED;
        if (piece_ >= int(c.pieces.size())) return FILTER_E_NO_MORE_TEXT;
        const Piece& p = c.pieces[size_t(piece_)];
        const std::wstring text = p.text ? std::wstring(p.text) : rest_;
        const size_t already = offset_;
        size_t n = text.size() - already;
        if (n > *count) n = *count;
        std::memcpy(buffer, text.data() + already, n * sizeof(wchar_t));
        *count = ULONG(n);
        offset_ += n;
        if (offset_ < text.size()) return S_OK;
        offset_ = 0;
        ++piece_;
        if (p.result == FILTER_S_LAST_TEXT) finished_text_ = true;
        return p.result;
    }
    SCODE STDMETHODCALLTYPE GetValue(PROPVARIANT** value) override {
        if (value) *value = nullptr;
        return FILTER_E_NO_VALUES;
    }
    SCODE STDMETHODCALLTYPE BindRegion(FILTERREGION, REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

    // IPersistFile
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = kTestFilterClass;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR path, DWORD) override {
        if (!path) return E_POINTER;
        path_ = path;
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE) return STG_E_FILENOTFOUND;
        char bytes[4096];
        DWORD got = 0;
        ReadFile(file, bytes, sizeof(bytes), &got, nullptr);
        CloseHandle(file);
        std::string all(bytes, got);
        const size_t eol = all.find('\n');
        name_ = all.substr(0, eol == std::string::npos ? all.size() : eol);
        while (!name_.empty() && (name_.back() == '\r' || name_.back() == ' ')) name_.pop_back();
        const std::string rest = eol == std::string::npos ? std::string() : all.substr(eol + 1);
        rest_.assign(rest.size(), L'\0');
        rest_.resize(size_t(MultiByteToWideChar(CP_UTF8, 0, rest.data(), int(rest.size()), &rest_[0], int(rest.size()))));
        marked_ = GetFileAttributesW((path_ + L".mark").c_str()) != INVALID_FILE_ATTRIBUTES;
        script_ = script_of(name_ == "hangonce" ? std::string("plain") : name_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    LONG refs_ = 1;
    std::wstring path_;
    std::string name_;
    std::wstring rest_;
    std::vector<ScriptChunk> script_;
    int chunk_ = -1;
    int piece_ = 0;
    size_t offset_ = 0;
    bool finished_text_ = false;
    bool marked_ = false;

    void fill(STAT_CHUNK* stat, DWORD flags, CHUNK_BREAKTYPE break_type) {
        std::memset(stat, 0, sizeof(*stat));
        stat->idChunk = ULONG(chunk_ + 1);
        stat->breakType = break_type;
        stat->flags = CHUNKSTATE(flags);
        stat->locale = 0x409;
    }
    [[noreturn]] void hang() {
        // Tell the test that this process has reached the hang, then never return.
        const std::wstring marker = path_ + (name_ == "hang" ? L".starts" : L".mark");
        HANDLE file = CreateFileW(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, "s", 1, &written, nullptr);
            CloseHandle(file);
        }
        for (;;) Sleep(INFINITE);
    }
};

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        TestFilter* filter = new TestFilter();
        const HRESULT hr = filter->QueryInterface(riid, out);
        filter->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID id, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (id != kTestFilterClass) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }
