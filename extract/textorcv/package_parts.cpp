/*
 * Reads one part's relationships list from the zip and resolves each target to a part name. read
 * derives the ".rels" entry name from the source part, stores the source as the base, then parses
 * that entry with RelationshipsHandler. The handler passes each complete Relationship to add,
 * which resolves the target against the base and interns id, type and resolved name in the string
 * pool, keeping only their offsets in items_. find_type and find_id then scan items_ linearly in
 * document order.
 */
#include "extract/textorcv/package_parts.h"

#include <cstring>

#include "core/text.h"
#include "extract/textorcv/xml_reader.h"
#include "extract/textorcv/zip_archive.h"

namespace {

// Looks only at Relationship elements and passes over one lacking Id, Type or Target. The first
// failing add sets failed_, which stops the parse through done.
class RelationshipsHandler : public XmlHandler {
public:
    explicit RelationshipsHandler(Relationships* list) : list_(list) {}
    void start(const char*, const char* name, const char** attributes) override {
        if (failed_ || std::strcmp(name, "Relationship") != 0) return;
        const char* id = xml_attribute(attributes, "Id");
        const char* type = xml_attribute(attributes, "Type");
        const char* target = xml_attribute(attributes, "Target");
        const char* mode = xml_attribute(attributes, "TargetMode");
        if (!id || !type || !target) return;
        if (!list_->add(id, type, target, mode && std::strcmp(mode, "External") == 0)) failed_ = true;
    }
    void end(const char*, const char*) override {}
    void text(const char*, int) override {}
    bool done() const override { return failed_; }
    bool failed_ = false;

private:
    Relationships* list_;
};

}  // namespace

bool Relationships::add(const char* id, const char* type, const char* target, bool external) {
    char resolved[kPartNameBytes];
    // An external target (a web address, a linked file) is no part of the package.
    if (external || !resolve_part_name(base_, target, resolved, sizeof resolved)) return true;
    // A target that does not resolve is dropped just like an external one, so only a pool or array
    // failure makes add, and so read, fail. A negative offset is how the pool reports that
    // failure.
    Item item = {pool_.add(id), pool_.add(type), pool_.add(resolved)};
    if (item.id < 0 || item.type < 0 || item.target < 0) return false;
    return items_.add(item);
}

// Clears the previous list first, so one object can be read again for another part.
bool Relationships::read(ZipArchive* zip, const char* source_part) {
    items_.count = 0;
    pool_.clear();
    // "word/document.xml" has its list in "word/_rels/document.xml.rels".
    const char* slash = std::strrchr(source_part, '/');
    const int folder = slash ? int(slash - source_part) + 1 : 0;
    char rels[kPartNameBytes];
    // The 12 covers "_rels/" (6), ".rels" (5) and the terminator. A 1011-byte name gives a
    // 1022-byte entry name plus its terminator, which fits in 1024.
    if (text_length_a(source_part) + 12 >= kPartNameBytes) return false;
    std::memcpy(rels, source_part, size_t(folder));
    std::strcpy(rels + folder, "_rels/");
    std::strcat(rels, source_part + folder);
    std::strcat(rels, ".rels");
    // base_ must be set before parsing, because add resolves every target against it during the
    // parse. For source "" the folder is empty, the entry is "_rels/.rels" and targets resolve
    // from the package root.
    std::strcpy(base_, source_part);

    const int entry = zip->find(rels);
    if (entry < 0) return true;
    RelationshipsHandler handler(this);
    return xml_parse_entry(zip, entry, &handler) && !handler.failed_;
}

// The '/' must come right before the tail, so "header" does not match a type ending in
// "pageheader". Pass the previous index + 1 as from to walk every match.
int Relationships::find_type(const char* type_tail, int from) const {
    const int tail = text_length_a(type_tail);
    for (int i = from < 0 ? 0 : from; i < items_.count; ++i) {
        const char* t = type(i);
        const int n = text_length_a(t);
        if (n > tail && t[n - tail - 1] == '/' && std::strcmp(t + n - tail, type_tail) == 0) return i;
    }
    return -1;
}

int Relationships::find_id(const char* wanted) const {
    for (int i = 0; i < items_.count; ++i) {
        if (std::strcmp(id(i), wanted) == 0) return i;
    }
    return -1;
}

// Example: base "word/document.xml" and target "../media/a%20b.png" start from "word/" (n=5). ".."
// backs n to 0, "media" adds "media/" and "a%20b.png" adds "a b.png", giving "media/a b.png".
bool resolve_part_name(const char* base_part, const char* target, char* out, int capacity) {
    if (!base_part || !target || !out || capacity < 2) return false;
    int n = 0;
    if (target[0] == '/') {
        ++target;
    } else {
        const char* slash = std::strrchr(base_part, '/');
        const int folder = slash ? int(slash - base_part) + 1 : 0;
        if (folder >= capacity) return false;
        std::memcpy(out, base_part, size_t(folder));
        n = folder;
    }
    // Walks the target one segment at a time.
    const char* p = target;
    while (*p && *p != '#' && *p != '?') {
        const char* seg = p;
        while (*p && *p != '/' && *p != '#' && *p != '?') ++p;
        const int len = int(p - seg);
        if (*p == '/') ++p;
        if (len == 0 || (len == 1 && seg[0] == '.')) continue;
        if (len == 2 && seg[0] == '.' && seg[1] == '.') {
            if (n == 0) return false;   // above the package root
            --n;                        // the slash that ends the folder
            while (n > 0 && out[n - 1] != '/') --n;
            continue;
        }
        for (int i = 0; i < len; ++i) {
            char c = seg[i];
            // An escape is decoded only when both hex digits lie inside the segment; otherwise '%'
            // is copied as it stands.
            if (c == '%' && i + 2 < len && digit_value(uint8_t(seg[i + 1]), true) >= 0 &&
                digit_value(uint8_t(seg[i + 2]), true) >= 0) {
                c = char(digit_value(uint8_t(seg[i + 1]), true) * 16 + digit_value(uint8_t(seg[i + 2]), true));
                i += 2;
            }
            // The extra unit keeps room for the terminator written at the end.
            if (n + 2 >= capacity) return false;
            out[n++] = c;
        }
        if (p > seg + len) {   // the segment ended with a slash
            if (n + 2 >= capacity) return false;
            out[n++] = '/';
        }
    }
    out[n] = 0;
    // An empty result, such as "." resolved from the package root, counts as failure.
    return n > 0;
}
