// EPUB: META-INF/container.xml names the package document; its spine lists the pages
// in reading order and its manifest where each page is. Every page goes through the
// HTML text reader.
#include <cstdlib>
#include <cstring>

#include "core/buffers.h"
#include "extract/html_text.h"
#include "extract/textorcv/converters.h"
#include "extract/textorcv/package_parts.h"
#include "extract/textorcv/string_pool.h"
#include "extract/textorcv/text_sink.h"
#include "extract/textorcv/xml_reader.h"
#include "extract/textorcv/zip_archive.h"

namespace {

class ContainerHandler : public XmlHandler {
public:
    void start(const char*, const char* name, const char** attributes) override {
        if (root_[0] || std::strcmp(name, "rootfile") != 0) return;
        const char* path = xml_attribute(attributes, "full-path");
        if (path && std::strlen(path) < sizeof root_) std::strcpy(root_, path);
    }
    void end(const char*, const char*) override {}
    void text(const char*, int) override {}
    char root_[kPartNameBytes] = {};
};

// The manifest (id, href, media type) and the spine (ids), as offsets into one pool.
class PackageHandler : public XmlHandler {
public:
    void start(const char*, const char* name, const char** attributes) override {
        if (std::strcmp(name, "item") == 0) {
            const char* id = xml_attribute(attributes, "id");
            const char* href = xml_attribute(attributes, "href");
            const char* type = xml_attribute(attributes, "media-type");
            if (!id || !href) return;
            Item item = {pool_.add(id), pool_.add(href), pool_.add(type ? type : "")};
            ok_ = ok_ && item.id >= 0 && item.href >= 0 && item.type >= 0 && items_.add(item);
        } else if (std::strcmp(name, "itemref") == 0) {
            const char* idref = xml_attribute(attributes, "idref");
            if (!idref) return;
            const int at = pool_.add(idref);
            spine_.step = spine_.count / 4 + 64;
            ok_ = ok_ && at >= 0 && spine_.add(at);
        }
    }
    void end(const char*, const char*) override {}
    void text(const char*, int) override {}
    bool done() const override { return !ok_; }

    // The manifest item that a spine entry names; -1 when none.
    int spine_item(int s) const {
        const char* idref = pool_.at(spine_[s]);
        for (int i = 0; i < items_.count; ++i) {
            if (std::strcmp(pool_.at(items_[i].id), idref) == 0) return i;
        }
        return -1;
    }
    const char* href(int i) const { return pool_.at(items_[i].href); }
    const char* type(int i) const { return pool_.at(items_[i].type); }
    int spine_count() const { return spine_.count; }
    bool ok_ = true;

private:
    struct Item {
        int id, href, type;
    };
    GrowArray<Item> items_{0, 64};
    GrowArray<int> spine_;
    StringPool pool_;
};

bool is_page_type(const char* type) {
    return !type[0] || std::strcmp(type, "application/xhtml+xml") == 0 || std::strcmp(type, "text/html") == 0 ||
           std::strcmp(type, "application/x-dtbook+xml") == 0 || std::strcmp(type, "image/svg+xml") == 0;
}

// One page's text, appended to the sink on lines of its own.
bool page_text(ZipArchive* zip, int entry, TextSink* sink) {
    uint8_t* bytes = nullptr;
    int length = 0;
    if (!zip->read_all(entry, &bytes, &length)) return false;
    wchar_t* html = nullptr;
    int html_length = 0;
    bool ok = length == 0 || html_bytes_to_text(bytes, length, &html, &html_length);
    std::free(bytes);
    if (!ok || !html) return ok;
    // The page's text is never longer than its markup.
    const int room = html_length + 1;
    wchar_t* text = static_cast<wchar_t*>(std::malloc(size_t(room) * sizeof(wchar_t)));
    int n = 0;
    ok = text && html_to_text(html, html_length, text, room, &n);
    std::free(html);
    if (ok) {
        sink->end_line();
        sink->put(text, n);
    }
    std::free(text);
    return ok;
}

}  // namespace

bool epub_to_text(const wchar_t* path, TextSink* sink) {
    ZipArchive zip;
    if (!zip.open(path)) return false;
    ContainerHandler container;
    if (!xml_parse_entry(&zip, zip.find("META-INF/container.xml"), &container) || !container.root_[0]) return false;
    PackageHandler package;
    if (!xml_parse_entry(&zip, zip.find(container.root_), &package) || !package.ok_) return false;
    for (int s = 0; s < package.spine_count() && !sink->full(); ++s) {
        const int item = package.spine_item(s);
        if (item < 0 || !is_page_type(package.type(item))) continue;
        char part[kPartNameBytes];
        if (!resolve_part_name(container.root_, package.href(item), part, sizeof part)) continue;
        const int entry = zip.find(part);
        // A page the spine lists but the archive lacks is a damaged book.
        if (entry < 0 || !page_text(&zip, entry, sink)) return false;
    }
    return true;
}
