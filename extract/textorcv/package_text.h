// Text of the XML parts of document packages (Office Open XML, OpenDocument), driven
// by a table of element roles so that each format states only which elements carry
// text and which break lines. Element names are local names; the namespace does not
// matter because no two roles of one format share a local name.
#pragma once

#include "extract/textorcv/xml_reader.h"

class TextSink;

struct PackageTextRules {
    // Character data counts only inside one of these (a null list: everywhere).
    const char* const* text_containers;
    // Their end ends the line (a paragraph); inside a cell it is a space instead.
    const char* const* paragraphs;
    // A cell: its end separates it from the next by a tab.
    const char* const* cells;
    // A row: its end ends the line.
    const char* const* rows;
    // Empty elements that stand for a tab or a line break.
    const char* const* tabs;
    const char* const* breaks;
    // Elements standing for spaces: their count is the attribute space_count (1 without it).
    const char* const* spaces;
    const char* space_count;
    // Subtrees left out whole (deleted text, fallback copies, field codes).
    const char* const* skipped;
};

class PackageTextHandler : public XmlHandler {
public:
    PackageTextHandler(const PackageTextRules* rules, TextSink* sink) : rules_(rules), sink_(sink) {}

    void start(const char* ns, const char* name, const char** attributes) override;
    void end(const char* ns, const char* name) override;
    void text(const char* utf8, int length) override;
    bool done() const override;

private:
    void put_pending();

    const PackageTextRules* rules_;
    TextSink* sink_;
    int skip_depth_ = 0;
    int text_depth_ = 0;
    int cell_depth_ = 0;
    wchar_t pending_ = 0;   // a space or tab owed before the next text
};

// True when name is in the null-terminated list.
bool name_in(const char* const* list, const char* name);

// Reads one part of the package through the rules into sink. False when the part is
// missing, damaged or malformed.
bool package_part_text(ZipArchive* zip, const char* part, const PackageTextRules* rules, TextSink* sink);
