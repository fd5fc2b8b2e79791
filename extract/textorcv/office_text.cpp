// Office Open XML: Word, Excel and PowerPoint packages. The parts are found through the
// package's relationships, so documents whose parts are not under the usual names read
// alike; the usual names are the fallback for packages without relationships.
#include <cstdlib>
#include <cstring>

#include "core/buffers.h"
#include "extract/textorcv/converters.h"
#include "extract/textorcv/package_parts.h"
#include "extract/textorcv/package_text.h"
#include "extract/textorcv/string_pool.h"
#include "extract/textorcv/text_sink.h"
#include "extract/textorcv/zip_archive.h"

namespace {

// The main part named by the package's "officeDocument" relationship.
bool main_part(ZipArchive* zip, const char* fallback, char* out) {
    Relationships root;
    if (!root.read(zip, "")) return false;
    const int i = root.find_type("officeDocument");
    std::strcpy(out, i >= 0 ? root.target(i) : fallback);
    return zip->find(out) >= 0;
}

// --- Word ---------------------------------------------------------------------------

const char* const kWordText[] = {"t", nullptr};
const char* const kWordParagraphs[] = {"p", nullptr};
const char* const kWordCells[] = {"tc", nullptr};
const char* const kWordRows[] = {"tr", nullptr};
const char* const kWordTabs[] = {"tab", "ptab", nullptr};
const char* const kWordBreaks[] = {"br", "cr", nullptr};
// Properties hold tab-stop definitions named like tabs; deleted and moved-away text,
// field codes and the fallback copies of drawings are not the document's text.
const char* const kWordSkipped[] = {"pPr", "rPr", "del", "moveFrom", "delText", "instrText", "Fallback", nullptr};
const PackageTextRules kWordRules = {kWordText, kWordParagraphs, kWordCells, kWordRows, kWordTabs,
                                     kWordBreaks, nullptr, nullptr, kWordSkipped};

// --- PowerPoint ---------------------------------------------------------------------

const char* const kSlideSkipped[] = {"pPr", "rPr", "fld", "Fallback", nullptr};
const PackageTextRules kSlideRules = {kWordText, kWordParagraphs, kWordCells, kWordRows, nullptr,
                                      kWordBreaks, nullptr, nullptr, kSlideSkipped};

// --- Excel --------------------------------------------------------------------------

// Texts found by number (the shared strings, the ids of sheets and slides).
class TextPool {
public:
    bool begin() {
        offsets_.step = offsets_.count / 4 + 64;
        return offsets_.add(pool_.count());
    }
    bool append(const char* s, int n) { return pool_.append(s, n); }
    bool finish() { return pool_.finish(); }
    bool add(const char* s) { return begin() && append(s, int(std::strlen(s))) && finish(); }
    int count() const { return offsets_.count; }
    const char* at(int i) const { return pool_.at(offsets_[i]); }

private:
    GrowArray<int> offsets_;
    StringPool pool_;
};

// xl/sharedStrings.xml: each <si> is one string, the <t> runs of it joined; phonetic
// runs (<rPh>) are readings, not text.
class SharedStringsHandler : public XmlHandler {
public:
    explicit SharedStringsHandler(TextPool* pool) : pool_(pool) {}
    void start(const char*, const char* name, const char**) override {
        if (std::strcmp(name, "si") == 0) {
            in_item_ = true;
            ok_ = ok_ && pool_->begin();
        } else if (std::strcmp(name, "rPh") == 0) {
            ++phonetic_;
        } else if (std::strcmp(name, "t") == 0 && in_item_ && !phonetic_) {
            in_text_ = true;
        }
    }
    void end(const char*, const char* name) override {
        if (std::strcmp(name, "si") == 0 && in_item_) {
            in_item_ = false;
            ok_ = ok_ && pool_->finish();
        } else if (std::strcmp(name, "rPh") == 0 && phonetic_) {
            --phonetic_;
        } else if (std::strcmp(name, "t") == 0) {
            in_text_ = false;
        }
    }
    void text(const char* s, int n) override {
        if (in_text_) ok_ = ok_ && pool_->append(s, n);
    }
    bool done() const override { return !ok_; }
    bool ok_ = true;

private:
    TextPool* pool_;
    bool in_item_ = false, in_text_ = false;
    int phonetic_ = 0;
};

// One worksheet: the cells' values row by row, tab-separated. A cell's value is in <v>
// (a shared string's number for type "s") or, for inline strings, in <is><t>.
class SheetHandler : public XmlHandler {
public:
    SheetHandler(const TextPool* strings, TextSink* sink) : strings_(strings), sink_(sink) {}
    void start(const char*, const char* name, const char** attributes) override {
        if (std::strcmp(name, "c") == 0) {
            const char* t = xml_attribute(attributes, "t");
            type_ = !t ? 'n' : std::strcmp(t, "s") == 0 ? 's' : std::strcmp(t, "b") == 0 ? 'b' : 'x';
            value_.count = 0;
            in_cell_ = true;
        } else if (in_cell_ && std::strcmp(name, "v") == 0) {
            in_value_ = true;
        } else if (in_cell_ && std::strcmp(name, "rPh") == 0) {
            ++phonetic_;
        } else if (in_cell_ && std::strcmp(name, "t") == 0 && !phonetic_) {
            in_value_ = true;
        }
    }
    void end(const char*, const char* name) override {
        if (std::strcmp(name, "c") == 0 && in_cell_) {
            in_cell_ = false;
            put_cell();
        } else if (std::strcmp(name, "v") == 0 || std::strcmp(name, "t") == 0) {
            in_value_ = false;
        } else if (std::strcmp(name, "rPh") == 0 && phonetic_) {
            --phonetic_;
        } else if (std::strcmp(name, "row") == 0) {
            cells_in_row_ = 0;
            sink_->end_line();
        }
    }
    void text(const char* s, int n) override {
        if (!in_value_ || value_.count + n > (1 << 20)) return;   // one cell holds at most 32,767 characters
        value_.step = value_.count + 64;
        if (value_.grow(n)) {
            std::memcpy(value_.data + value_.count, s, size_t(n));
            value_.count += n;
        }
    }
    bool done() const override { return sink_->full(); }

private:
    void put_cell() {
        const char* text = value_.data;
        int n = value_.count;
        if (n == 0) return;
        char number[16];
        if (type_ == 's' || type_ == 'b') {
            if (n >= int(sizeof number)) return;
            std::memcpy(number, text, size_t(n));
            number[n] = 0;
            const long i = std::strtol(number, nullptr, 10);
            if (type_ == 'b') {
                text = i ? "TRUE" : "FALSE";
            } else if (i >= 0 && i < strings_->count()) {
                text = strings_->at(int(i));
            } else {
                return;   // a number outside the table: no text to give
            }
            n = int(std::strlen(text));
            if (n == 0) return;
        }
        if (cells_in_row_++ > 0) sink_->put(L'\t');
        sink_->put_utf8(text, n);
    }

    const TextPool* strings_;
    TextSink* sink_;
    GrowArray<char> value_;
    char type_ = 'n';
    bool in_cell_ = false, in_value_ = false;
    int phonetic_ = 0;
    int cells_in_row_ = 0;
};

// The relationship ids of one element's list in document order: <sheet> of
// xl/workbook.xml (sheets as the workbook shows them), <sldId> of ppt/presentation.xml
// (slides in show order).
class IdListHandler : public XmlHandler {
public:
    IdListHandler(const char* element, TextPool* ids) : element_(element), ids_(ids) {}
    void start(const char*, const char* name, const char** attributes) override {
        if (std::strcmp(name, element_) != 0) return;
        const char* id = xml_attribute(attributes, "id", kNsRelationships);
        if (id) ok_ = ok_ && ids_->add(id);
    }
    void end(const char*, const char*) override {}
    void text(const char*, int) override {}
    bool done() const override { return !ok_; }
    bool ok_ = true;

private:
    const char* element_;
    TextPool* ids_;
};

}  // namespace

bool docx_to_text(const wchar_t* path, TextSink* sink) {
    ZipArchive zip;
    char part[kPartNameBytes];
    if (!zip.open(path) || !main_part(&zip, "word/document.xml", part)) return false;
    Relationships rels;
    if (!rels.read(&zip, part) || !package_part_text(&zip, part, &kWordRules, sink)) return false;
    // Then the notes and the page headers and footers, each part on its own lines.
    static const char* const kSecondary[] = {"footnotes", "endnotes", "header", "footer"};
    for (const char* type : kSecondary) {
        for (int i = rels.find_type(type); i >= 0 && !sink->full(); i = rels.find_type(type, i + 1)) {
            sink->end_line();
            if (!package_part_text(&zip, rels.target(i), &kWordRules, sink)) return false;
        }
    }
    return true;
}

bool xlsx_to_text(const wchar_t* path, TextSink* sink) {
    ZipArchive zip;
    char part[kPartNameBytes];
    if (!zip.open(path) || !main_part(&zip, "xl/workbook.xml", part)) return false;
    Relationships rels;
    if (!rels.read(&zip, part)) return false;

    TextPool strings;
    const int shared = rels.find_type("sharedStrings");
    if (shared >= 0) {
        SharedStringsHandler handler(&strings);
        if (!xml_parse_entry(&zip, zip.find(rels.target(shared)), &handler) || !handler.ok_) return false;
    }
    TextPool sheet_ids;
    IdListHandler workbook("sheet", &sheet_ids);
    if (!xml_parse_entry(&zip, zip.find(part), &workbook) || !workbook.ok_) return false;
    for (int s = 0; s < sheet_ids.count() && !sink->full(); ++s) {
        const int r = rels.find_id(sheet_ids.at(s));
        if (r < 0) continue;   // a chart sheet or a dangling id: no cells
        sink->end_line();
        SheetHandler sheet(&strings, sink);
        if (!xml_parse_entry(&zip, zip.find(rels.target(r)), &sheet)) return false;
    }
    return true;
}

bool pptx_to_text(const wchar_t* path, TextSink* sink) {
    ZipArchive zip;
    char part[kPartNameBytes];
    if (!zip.open(path) || !main_part(&zip, "ppt/presentation.xml", part)) return false;
    Relationships rels;
    if (!rels.read(&zip, part)) return false;
    TextPool slide_ids;
    IdListHandler presentation("sldId", &slide_ids);
    if (!xml_parse_entry(&zip, zip.find(part), &presentation) || !presentation.ok_) return false;
    for (int s = 0; s < slide_ids.count() && !sink->full(); ++s) {
        const int r = rels.find_id(slide_ids.at(s));
        if (r < 0) continue;
        sink->end_line();
        if (!package_part_text(&zip, rels.target(r), &kSlideRules, sink)) return false;
        // The speaker's notes follow their slide.
        Relationships slide_rels;
        if (!slide_rels.read(&zip, rels.target(r))) return false;
        const int notes = slide_rels.find_type("notesSlide");
        if (notes >= 0) {
            sink->end_line();
            if (!package_part_text(&zip, slide_rels.target(notes), &kSlideRules, sink)) return false;
        }
    }
    return true;
}
