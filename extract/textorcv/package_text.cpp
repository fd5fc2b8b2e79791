/*
 * Turns the XML events of one package part into text in the sink, following a PackageTextRules
 * table. start and end keep depth counters for skipped subtrees, text containers and cells, and
 * decide where lines end. The end of a cell, or of a paragraph inside a cell, only records a
 * pending separator, which put_pending writes before the next text. done stops the parse once the
 * sink is full.
 */
#include "extract/textorcv/package_text.h"

#include <cstdlib>
#include <cstring>

#include "extract/textorcv/text_sink.h"
#include "extract/textorcv/zip_archive.h"

bool name_in(const char* const* list, const char* name) {
    if (!list) return false;
    for (; *list; ++list) {
        if (std::strcmp(*list, name) == 0) return true;
    }
    return false;
}

void PackageTextHandler::put_pending() {
    // A separator waits for the next text, so that a row or a document never ends with one.
    if (pending_) {
        const wchar_t c = sink_->last();
        // The separator is dropped at the start of the sink and after a tab or line feed. It is
        // also dropped after a space, unless it is a tab.
        if (sink_->count() > 0 && c != L'\t' && c != L'\n' && (c != L' ' || pending_ == L'\t')) sink_->put(pending_);
        pending_ = 0;
    }
}

void PackageTextHandler::start(const char*, const char* name, const char** attributes) {
    // Inside a skipped subtree every start raises skip_depth_ and every end lowers it, so skipping
    // stops exactly at the subtree's own end.
    if (skip_depth_ > 0 || name_in(rules_->skipped, name)) {
        ++skip_depth_;
        return;
    }
    if (name_in(rules_->text_containers, name)) ++text_depth_;
    if (name_in(rules_->cells, name)) ++cell_depth_;
    if (name_in(rules_->tabs, name)) {
        put_pending();
        sink_->put(L'\t');
    } else if (name_in(rules_->breaks, name)) {
        // A break cancels any owed separator, so no space or tab comes right before the line feed.
        pending_ = 0;
        sink_->put(L'\n');
    } else if (name_in(rules_->spaces, name)) {
        put_pending();
        const char* count = rules_->space_count ? xml_attribute(attributes, rules_->space_count) : nullptr;
        long n = count ? std::strtol(count, nullptr, 10) : 1;
        // A run of spaces says nothing more than one space once it is this long.
        if (n < 1) n = 1;
        if (n > 16) n = 16;
        for (long i = 0; i < n; ++i) sink_->put(L' ');
    }
}

void PackageTextHandler::end(const char*, const char* name) {
    if (skip_depth_ > 0) {
        --skip_depth_;
        return;
    }
    if (name_in(rules_->text_containers, name) && text_depth_ > 0) --text_depth_;
    if (name_in(rules_->cells, name)) {
        if (cell_depth_ > 0) --cell_depth_;
        pending_ = L'\t';
    } else if (name_in(rules_->rows, name)) {
        pending_ = 0;
        sink_->end_line();
    } else if (name_in(rules_->paragraphs, name)) {
        if (cell_depth_ > 0) {
            // A tab already owed by an earlier cell end is not weakened to a space.
            if (pending_ != L'\t') pending_ = L' ';
        } else {
            pending_ = 0;
            sink_->end_line();
        }
    }
}

void PackageTextHandler::text(const char* utf8, int length) {
    // With a null text_containers list, every piece of character data outside skipped subtrees
    // counts.
    if (skip_depth_ > 0 || (rules_->text_containers && text_depth_ == 0)) return;
    put_pending();
    sink_->put_utf8(utf8, length);
}

bool PackageTextHandler::done() const { return sink_->full(); }

bool package_part_text(ZipArchive* zip, const char* part, const PackageTextRules* rules, TextSink* sink) {
    PackageTextHandler handler(rules, sink);
    return xml_parse_entry(zip, zip->find(part), &handler);
}
