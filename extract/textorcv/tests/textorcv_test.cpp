// TextorCv.dll tested as Textor uses it: loaded by file name, Proc1 called with a masked
// name buffer, the text unmasked. The documents come from make_fixtures.py.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extract/textor/converter_call.h"

namespace {

// A Linux path (UTF-8) as Wine shows it on drive Z:.
std::wstring windows_path(const std::string& path) {
    std::wstring wide(path.size(), 0);
    wide.resize(size_t(MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), wide.data(), int(wide.size()))));
    std::wstring out = path[0] == '/' ? L"Z:" : L"";
    for (wchar_t c : wide) out += c == L'/' ? L'\\' : c;
    return out;
}

std::wstring fixture(const char* name) { return windows_path(std::string(TEXTORCV_FIXTURES) + "/" + name); }

HMODULE library() {
    static HMODULE module = LoadLibraryW(windows_path(TEXTORCV_DLL).c_str());
    return module;
}

ConverterProc proc1() {
    HMODULE m = library();
    return m ? reinterpret_cast<ConverterProc>(reinterpret_cast<void*>(GetProcAddress(m, kConverterExportName))) : nullptr;
}

struct Converted {
    bool ok = false;
    int count = -1;
    std::wstring text;      // unmasked on success
    std::wstring raw;       // the buffer as the library left it
    bool guard_kept = true; // nothing written past the capacity
};

std::vector<wchar_t> name_buffer(const std::wstring& path) {
    std::vector<wchar_t> name;
    name.push_back(wchar_t(uint16_t(-int(path.size()))));
    for (wchar_t c : path) name.push_back(wchar_t(uint16_t(c) ^ kConverterNameMask));
    name.push_back(0);
    return name;
}

Converted convert(const std::wstring& path, int capacity = 1 << 20) {
    Converted result;
    ConverterProc proc = proc1();
    if (!proc) return result;
    std::vector<wchar_t> name = name_buffer(path);
    std::vector<wchar_t> out(size_t(capacity) + 8, wchar_t(0xBEEF));
    int32_t count = -1;
    result.ok = proc(name.data(), out.data(), capacity, &count) != 0;
    result.count = count;
    for (size_t i = size_t(capacity); i < out.size(); ++i) result.guard_kept &= out[i] == wchar_t(0xBEEF);
    if (count >= 0 && count <= capacity) {
        result.raw.assign(out.data(), size_t(count));
        for (int i = 0; i < count; ++i) result.text += wchar_t(uint16_t(out[size_t(i)]) ^ kConverterTextMask);
    }
    // What the library may have left in the buffer on a failure, in either form.
    if (!result.ok) {
        for (int i = 0; i < capacity && i < 4096; ++i) {
            result.raw += out[size_t(i)];
            result.raw += wchar_t(uint16_t(out[size_t(i)]) ^ kConverterTextMask);
        }
    }
    return result;
}

TEST(TextorCv, LoadsAloneAndExportsProc1) {
    HMODULE m = library();
    ASSERT_NE(m, nullptr) << "TextorCv.dll did not load";
    ASSERT_NE(proc1(), nullptr);
    // Statically linked: every imported module is part of the system.
    auto base = reinterpret_cast<const uint8_t*>(m);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(imports.VirtualAddress, 0u);
    static const char* const kSystem[] = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
                                          "msvcrt.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
                                          "shlwapi.dll", "ws2_32.dll", "comdlg32.dll", "version.dll"};
    for (auto d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        std::string name = reinterpret_cast<const char*>(base + d->Name);
        for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
        bool system = name.rfind("api-ms-win-", 0) == 0;
        for (const char* s : kSystem) system |= name == s;
        EXPECT_TRUE(system) << "TextorCv.dll needs " << name;
    }
    // One export only: Proc1.
    const IMAGE_DATA_DIRECTORY& exports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(exports.VirtualAddress, 0u);
    auto e = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + exports.VirtualAddress);
    ASSERT_EQ(e->NumberOfNames, 1u);
    auto names = reinterpret_cast<const DWORD*>(base + e->AddressOfNames);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "Proc1");
}

// pdftotext (Debian's poppler-utils) gives exactly this for the fixtures: reading order,
// LF line ends, a blank line after each block and a form feed after each page.
TEST(TextorCv, PdfTextAsPdftotextGivesIt) {
    struct Case {
        const char* file;
        const wchar_t* text;
    } cases[] = {
        {"plain.pdf", L"Korvex portable document alpha\nsecond line gamma\n\n\fnext page beta\n\n\f"},
        // RC4-encrypted with an owner password and an empty user password.
        {"encrypted.pdf", L"secret ledger omega\n\n\f"},
        // Read through the CMap and CID tables of the poppler-data beside the library.
        {"cjk.pdf", L"\u65e5\u672c\u8a9e\u306e\u6587\u66f8\n\n\f"},
    };
    for (const Case& c : cases) {
        Converted r = convert(fixture(c.file));
        EXPECT_TRUE(r.ok) << c.file;
        EXPECT_EQ(r.text, c.text) << c.file;
        EXPECT_TRUE(r.guard_kept) << c.file;
    }
}

// Each format: these pieces in this order, and none of the words that are not text.
TEST(TextorCv, EveryFormatGivesItsTextInOrder) {
    struct Case {
        const char* file;
        std::vector<std::wstring> in_order;
        std::vector<std::wstring> absent;
    } cases[] = {
        {"sample.docx",
         {L"Quarterly\treport\n", L"kept words\n", L"shownfield\n", L"line one\nline two\n", L"cellA\tcellB\n",
          L"textbox\n", L"Unicode caf\u00e9 \u65e5\u672c\n", L"footnoteword\n", L"endnoteword\n", L"headerword\n",
          L"footerword"},
         {L"deletedword", L"fieldcode", L"fallbackcopy", L"\t\t"}},
        {"sample.xlsx", {L"Revenue\t1234.5\nrichtext\tTRUE\n", L"inlinecell\t3"}, {L"phonetic", L"SUM"}},
        {"sample.pptx", {L"openingslide\nintro\n", L"speakernote\n", L"closingslide"}, {}},
        {"sample.odt", {L"Opening heading\n", L"spaced   out\ttabbed\nbroken\n", L"Final spanned paragraph"},
         {L"removedword"}},
        {"sample.ods", {L"alpha\tbeta gamma\n42"}, {L"\t\t"}},
        {"sample.odp", {L"slideone\n", L"noteone\n", L"slidetwo"}, {}},
        {"sample.epub", {L"Prologue", L"firstread & story", L"secondread boldword"}, {L"color", L"PNG"}},
        {"sample.tex",
         {L"Introduction\n", L"Plain emphasised text with inline math and 50% done.", L"Caf\u00e9 na\u00efve",
          L"after tilde.", L"A price of $5 is no math.\n\nNext paragraph stays.", L"verbatim \\textbf{kept}"},
         {L"commentword", L"mathword", L"displayword", L"bracketmath", L"sec:intro", L"amsmath", L"12pt",
          L"documentclass", L"article"}},
    };
    for (const Case& c : cases) {
        Converted r = convert(fixture(c.file));
        ASSERT_TRUE(r.ok) << c.file;
        EXPECT_EQ(size_t(r.count), r.text.size());
        size_t at = 0;
        for (const std::wstring& piece : c.in_order) {
            const size_t found = r.text.find(piece, at);
            EXPECT_NE(found, std::wstring::npos) << c.file << ": missing or out of order: " << testing::PrintToString(piece)
                                                 << " in " << testing::PrintToString(r.text);
            if (found != std::wstring::npos) at = found + piece.size();
        }
        for (const std::wstring& word : c.absent) {
            EXPECT_EQ(r.text.find(word), std::wstring::npos) << c.file << ": " << testing::PrintToString(word);
        }
    }
}

TEST(TextorCv, NamesBeyondAsciiOpen) {
    const struct {
        const char* ext;
        const wchar_t* word;
    } cases[] = {{"pdf", L"portable"}, {"docx", L"Quarterly"}, {"epub", L"firstread"}, {"tex", L"Introduction"}};
    for (const auto& c : cases) {
        Converted r = convert(fixture((std::string("r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.") + c.ext).c_str()));
        EXPECT_TRUE(r.ok) << c.ext;
        EXPECT_NE(r.text.find(c.word), std::wstring::npos) << c.ext;
    }
}

// Damaged, hostile and unknown files fail cleanly: false, no count, no text of theirs.
TEST(TextorCv, BadDocumentsFailCleanly) {
    const char* cases[] = {
        "truncated.pdf",         // cut inside its first object
        "truncated-late.pdf",    // cut before its cross-reference table and trailer
        "not-a.pdf",             // plain text named .pdf
        "truncated.docx",        // the ZIP directory cut away
        "corrupt.docx",          // deflated bytes overwritten: bad data or CRC
        "bomb.docx",             // inflates to 80 MB
        "bomb-lying.docx",       // the same while its headers claim 1,000 bytes
        "external-entity.docx",  // an entity naming a file on this machine
        "external-dtd.docx",     // a parameter entity pulling an outside DTD
        "entity-bomb.docx",      // billion laughs
        "missing.docx",
        "secret.txt",            // a type the library does not read
    };
    for (const char* file : cases) {
        Converted r = convert(fixture(file), 4096);
        EXPECT_FALSE(r.ok) << file;
        EXPECT_EQ(r.count, 0) << file;
        EXPECT_EQ(r.raw.find(L"topsecretcontent"), std::wstring::npos) << file;
        EXPECT_TRUE(r.guard_kept) << file;
    }
}

TEST(TextorCv, TextIsCutAtTheCapacity) {
    std::wstring whole;
    for (int i = 1; i <= 2000; ++i) {
        wchar_t word[16];
        swprintf(word, 16, L"%sword%04d", i > 1 ? L" " : L"", i);
        whole += word;
    }
    for (int capacity : {0, 1, 100, 17999}) {
        Converted r = convert(fixture("long.docx"), capacity);
        EXPECT_TRUE(r.ok) << capacity;
        EXPECT_EQ(r.count, capacity);
        EXPECT_TRUE(r.text == whole.substr(0, size_t(capacity))) << capacity;
        EXPECT_TRUE(r.guard_kept) << capacity;
    }
    // Uncut, the body comes whole, followed by the notes, headers and footers.
    Converted all = convert(fixture("long.docx"));
    EXPECT_TRUE(all.text.compare(0, whole.size(), whole) == 0);
    EXPECT_EQ(all.text.substr(whole.size()), L"\nfootnoteword\nendnoteword\nheaderword\nfooterword\n");
    // A character beyond the BMP is never cut in half.
    Converted half = convert(fixture("emoji.docx"), 4);
    EXPECT_TRUE(half.ok);
    EXPECT_EQ(half.text, L"abc");
    Converted pair = convert(fixture("emoji.docx"), 5);
    EXPECT_EQ(pair.text, L"abc\U0001F600");
    // The same for PDF: its first page alone fills the buffer.
    Converted pdf = convert(fixture("plain.pdf"), 10);
    EXPECT_TRUE(pdf.ok);
    EXPECT_EQ(pdf.text, L"Korvex por");
}

TEST(TextorCv, MalformedCallsFail) {
    ConverterProc proc = proc1();
    ASSERT_NE(proc, nullptr);
    std::vector<wchar_t> name = name_buffer(fixture("sample.odt"));
    wchar_t out[64];
    int32_t count = 7;
    EXPECT_EQ(proc(nullptr, out, 64, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(proc(name.data(), nullptr, 64, &count), 0);
    EXPECT_EQ(proc(name.data(), out, 64, nullptr), 0);
    EXPECT_EQ(proc(name.data(), out, -1, &count), 0);
    // A length that does not match the terminator, and a zero length.
    std::vector<wchar_t> longer = name;
    longer[0] = wchar_t(uint16_t(longer[0] - 1));
    EXPECT_EQ(proc(longer.data(), out, 64, &count), 0);
    const wchar_t empty[2] = {0, 0};
    EXPECT_EQ(proc(empty, out, 64, &count), 0);
    // The well-formed call works, and twice in a row.
    EXPECT_NE(proc(name.data(), out, 64, &count), 0);
    EXPECT_GT(count, 0);
    EXPECT_NE(proc(name.data(), out, 64, &count), 0);
}

}  // namespace
