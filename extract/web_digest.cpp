// The web result digest (format and markup in web_digest.h).
#include "extract/web_digest.h"

#include <cstring>
#include <cwchar>

#include "core/text.h"
#include "extract/html_text.h"

namespace {

constexpr wchar_t kLinkOpen[] = L"[^]";
constexpr wchar_t kLinkClose[] = L"[^^]";

bool is_word_unit(wchar_t c) { return is_token_char(c); }

// Case-insensitive search of needle in [p, end).
const wchar_t* find_nocase(const wchar_t* p, const wchar_t* end, const wchar_t* needle) {
    const int n = text_length(needle);
    for (; p + n <= end; ++p) {
        if (to_lower_ascii(*p) == to_lower_ascii(*needle) && text_compare_n_nocase(p, needle, n) == 0) return p;
    }
    return nullptr;
}

const wchar_t* find_exact(const wchar_t* p, const wchar_t* end, const wchar_t* needle) {
    const int n = text_length(needle);
    for (; p + n <= end; ++p) {
        if (*p == *needle && std::wcsncmp(p, needle, size_t(n)) == 0) return p;
    }
    return nullptr;
}

const wchar_t* find_unit(const wchar_t* p, const wchar_t* end, wchar_t c) {
    for (; p < end; ++p)
        if (*p == c) return p;
    return nullptr;
}

// An element of an HTML page. Real pages hold void elements (<br>, <img>) and omitted
// end tags that a well-formedness check refuses, so the extent counts only start and
// end tags of the element's own name: nesting of the same element is honoured, all
// other markup is content. A missing end tag lets the element run to the end.
struct PageElement {
    const wchar_t* start;          // '<'
    const wchar_t* tag_end;        // '>' of the start tag
    const wchar_t* content_start;  // first unit after the start tag
    const wchar_t* content_end;    // one past the last unit of the content
    const wchar_t* end;            // one past the element
};

// The next tag "<name" (or "</name" with closing) in [p, end) whose name is followed
// by a non-word unit; comments are stepped over.
const wchar_t* next_tag(const wchar_t* p, const wchar_t* end, const wchar_t* name, bool closing) {
    const int n = text_length(name);
    while ((p = find_unit(p, end, '<')) != nullptr) {
        if (end - p >= 4 && std::wcsncmp(p, L"<!--", 4) == 0) {
            const wchar_t* close = find_exact(p + 4, end, L"-->");
            if (!close) return nullptr;
            p = close + 3;
            continue;
        }
        const wchar_t* q = p + 1;
        if (closing) {
            if (q >= end || *q != '/') {
                ++p;
                continue;
            }
            ++q;
        }
        if (end - q > n && text_compare_n_nocase(q, name, n) == 0 && !is_word_unit(q[n])) return p;
        ++p;
    }
    return nullptr;
}

// The element whose start tag begins at start (a "<name" of next_tag).
bool element_at(const wchar_t* start, const wchar_t* end, const wchar_t* name, PageElement* e) {
    const wchar_t* gt = find_unit(start, end, '>');
    if (!gt) return false;
    e->start = start;
    e->tag_end = gt;
    e->content_start = gt + 1;
    if (gt[-1] == '/') {
        e->content_end = e->content_start;
        e->end = gt + 1;
        return true;
    }
    // The next start and end tags are kept until the walk passes them, so that every
    // unit is scanned once however the tags nest.
    int depth = 1;
    const wchar_t* q = gt + 1;
    const wchar_t* open = next_tag(q, end, name, false);
    const wchar_t* close = next_tag(q, end, name, true);
    for (;;) {
        if (!close) {
            e->content_end = e->end = end;
            return true;
        }
        if (open && open < close) {
            const wchar_t* open_gt = find_unit(open, end, '>');
            if (!open_gt) {
                e->content_end = e->end = end;
                return true;
            }
            if (open_gt[-1] != '/') ++depth;
            q = open_gt + 1;
            open = next_tag(q, end, name, false);
            if (close < q) close = next_tag(q, end, name, true);
            continue;
        }
        const wchar_t* close_gt = find_unit(close, end, '>');
        if (!close_gt) close_gt = end - 1;
        if (--depth == 0) {
            e->content_end = close;
            e->end = close_gt + 1;
            return true;
        }
        q = close_gt + 1;
        close = next_tag(q, end, name, true);
        if (open && open < q) open = next_tag(q, end, name, false);
    }
}

bool find_page_element(const wchar_t* p, const wchar_t* end, const wchar_t* name, PageElement* e) {
    const wchar_t* start = next_tag(p, end, name, false);
    return start && element_at(start, end, name, e);
}

// The start tag's text after the element's name, as a terminated copy (the attribute
// tests read terminated texts).
bool attributes_of(const PageElement& e, int name_length, WideString* out) {
    const wchar_t* from = e.start + 1 + name_length;
    if (from > e.tag_end) from = e.tag_end;
    return out->assign(from, int(e.tag_end - from));
}

bool tag_has_word(const PageElement& e, int name_length, const wchar_t* attribute, const wchar_t* word) {
    WideString tag;
    return attributes_of(e, name_length, &tag) && attribute_has_word(tag.c_str(), attribute, word);
}

// The next start tag of name in [p, end) (its '<' and '>'), without the element's
// extent: tests of the start tag alone stay linear in the page however tags nest.
bool next_start_tag(const wchar_t* p, const wchar_t* end, const wchar_t* name, PageElement* e) {
    e->start = next_tag(p, end, name, false);
    if (!e->start) return false;
    e->tag_end = find_unit(e->start, end, '>');
    return e->tag_end != nullptr;
}

// The answer results that the digest passes over (engine widgets with no text of
// their own).
bool answer_to_skip(const wchar_t* content, const wchar_t* content_end) {
    WideString copy;
    if (!copy.assign(content, int(content_end - content))) return true;
    const wchar_t* text = copy.c_str();
    static const struct {
        const wchar_t* attribute;
        const wchar_t* word;
    } kSkips[] = {{L"class", L"irphead"},   {L"id", L"gloans-gobig"}, {L"id", L"sp_requery"},
                  {L"class", L"bm_module"}, {L"class", L"b_hide"}};
    for (const auto& skip : kSkips) {
        if (element_with_attribute_word(text, L"div", skip.attribute, skip.word)) return true;
    }
    return find_nocase(text, text + copy.length, L"<div id=\"vidans2\">") != nullptr;
}

// Marks the anchors of the item in place: "<a " becomes "[^]", the start tag's '>'
// becomes '^' and the end tag "</a>" becomes "[^^]", so that the markers survive the
// stripping of tags. Anchors that run script are left to be stripped as tags.
void mark_links(wchar_t* text, int length) {
    wchar_t* end = text + length;
    wchar_t* p = text;
    for (;;) {
        wchar_t* open = const_cast<wchar_t*>(find_nocase(p, end, L"<a "));
        if (!open) return;
        wchar_t* gt = const_cast<wchar_t*>(find_unit(open, end, '>'));
        if (!gt) return;
        if (find_nocase(open, gt, L"href=\"javascript:")) {
            p = gt + 1;
            continue;
        }
        wchar_t* close = const_cast<wchar_t*>(find_nocase(gt, end, L"</a>"));
        if (!close) return;
        std::memcpy(open, kLinkOpen, 3 * sizeof(wchar_t));
        *gt = '^';
        std::memcpy(close, kLinkClose, 4 * sizeof(wchar_t));
        p = close + 4;
    }
}

// Appends to a reply sized in advance; false when it would overflow.
struct ReplyWriter {
    WideString* out;
    bool ok = true;
    void add(const wchar_t* text, int n) {
        if (!ok || n <= 0) return;
        if (out->length + n >= out->capacity) {
            ok = false;
            return;
        }
        std::memcpy(out->data + out->length, text, size_t(n) * sizeof(wchar_t));
        out->length += n;
        out->data[out->length] = 0;
    }
    void add(const wchar_t* text) { add(text, text_length(text)); }
};

// An address is absolute when a scheme ends at a ':' before any '/', '?' or '#'.
bool is_absolute_address(const wchar_t* p, const wchar_t* end) {
    for (; p < end; ++p) {
        if (*p == ':') return true;
        if (*p == '/' || *p == '?' || *p == '#') return false;
    }
    return false;
}

// One marked link from "[^]" to "[^^]" rebuilt into the reply: the target from its
// href (joined to the base when relative) when that makes a web address, else the
// link text alone.
void rebuild_link(const wchar_t* tag, const wchar_t* caret, const wchar_t* close, const wchar_t* base,
                  ReplyWriter* w) {
    const wchar_t* link_text = caret + 1;
    const wchar_t* href = find_exact(tag, caret, L"href=\"");
    if (!href) {
        w->add(link_text, int(close - link_text));
        return;
    }
    const wchar_t* address = href + 6;
    const wchar_t* address_end = find_unit(address, caret, '"');
    if (!address_end) address_end = caret;
    while (address < address_end && is_blank(*address)) ++address;
    while (address_end > address && is_blank(address_end[-1])) --address_end;

    WideString target;
    if (!target.assign(L"", 0, int(address_end - address) + text_length(base) + 2)) {
        w->ok = false;
        return;
    }
    ReplyWriter t{&target};
    if (!is_absolute_address(address, address_end)) {
        t.add(base);
        if (address == address_end || *address != '/') t.add(L"/");
    }
    t.add(address, int(address_end - address));
    if (!t.ok || !is_web_link_target(target.c_str(), target.length)) {
        w->add(link_text, int(close - link_text));
        return;
    }
    w->add(kLinkOpen);
    w->add(target.c_str(), target.length);
    w->add(L"^");
    w->add(link_text, int(close - link_text));
    w->add(kLinkClose);
}

}  // namespace

bool attribute_has_word(const wchar_t* tag_text, const wchar_t* attribute, const wchar_t* word) {
    if (!tag_text || !attribute || !*attribute || !word || !*word) return false;
    const wchar_t* end = tag_text + text_length(tag_text);
    const int name_length = text_length(attribute);
    const int word_length = text_length(word);
    bool first = true;
    for (const wchar_t* p = tag_text;;) {
        const wchar_t* name = find_nocase(p, end, attribute);
        if (!name) return false;
        p = name + 1;
        if ((name > tag_text && is_word_unit(name[-1])) || is_word_unit(name[name_length])) continue;
        const wchar_t* q = name + name_length;
        while (is_blank(*q)) ++q;
        bool well_formed = *q == '=';
        if (well_formed) {
            ++q;
            while (is_blank(*q)) ++q;
            well_formed = *q == '"' || *q == '\'';
        }
        if (!well_formed) {
            if (first) return false;
            continue;
        }
        first = false;
        const wchar_t quote = *q;
        const wchar_t* value = q + 1;
        const wchar_t* value_end = find_unit(value, end, quote);
        if (!value_end) value_end = end;
        for (const wchar_t* w = value; (w = find_nocase(w, value_end, word)) != nullptr; ++w) {
            if (w + word_length > value_end) break;
            if ((w == value || !is_word_unit(w[-1])) && (w + word_length == value_end || !is_word_unit(w[word_length]))) {
                return true;
            }
        }
        p = value_end;
    }
}

bool element_with_attribute_word(const wchar_t* text, const wchar_t* element, const wchar_t* attribute,
                                 const wchar_t* word) {
    if (!text || !element || !*element) return false;
    const wchar_t* end = text + text_length(text);
    const int name_length = text_length(element);
    PageElement e;
    for (const wchar_t* p = text; next_start_tag(p, end, element, &e); p = e.tag_end + 1) {
        if (tag_has_word(e, name_length, attribute, word)) return true;
    }
    return false;
}

bool digest_page(wchar_t* page_text, int length, const wchar_t* base_address, WideString* reply) {
    if (!page_text || length <= 0 || !reply) return false;
    reply->clear();
    if (!base_address) base_address = L"";
    const wchar_t* page_end = page_text + length;

    PageElement body;
    if (!find_page_element(page_text, page_end, L"body", &body)) return false;
    const wchar_t* end = body.content_end;

    PageElement list;
    bool found = false;
    for (const wchar_t* p = body.content_start; next_start_tag(p, end, L"ol", &list); p = list.tag_end + 1) {
        if (find_nocase(list.start + 3, list.tag_end, L"id=\"b_results\"")) {
            found = element_at(list.start, end, L"ol", &list);
            break;
        }
    }
    if (!found || list.content_end <= list.content_start) return false;

    PageElement item;
    const PageElement* taken = nullptr;
    for (const wchar_t* p = list.content_start; find_page_element(p, list.content_end, L"li", &item); p = item.end) {
        if (item.content_end <= item.content_start) return false;
        if (tag_has_word(item, 2, L"class", L"b_algo") ||
            (tag_has_word(item, 2, L"class", L"b_ans") && !answer_to_skip(item.content_start, item.content_end))) {
            taken = &item;
            break;
        }
    }
    if (!taken) return false;

    const int content_length = int(item.content_end - item.content_start);
    WideString work;
    WideBuffer stripped;
    if (!work.assign(item.content_start, content_length) || !stripped.set_capacity(content_length + 1)) return false;
    mark_links(work.data, work.length);
    int stripped_length = 0;
    if (!html_to_text(work.data, work.length, stripped.data, stripped.capacity, &stripped_length)) return false;
    if (stripped_length >= stripped.capacity) stripped_length = stripped.capacity - 1;
    stripped.data[stripped_length] = 0;

    const wchar_t* text = stripped.data;
    const wchar_t* text_end = text + stripped_length;
    const int links = text_count(text, kLinkOpen, true);
    if (!reply->assign(L"", 0, content_length + 1 + links * (text_length(base_address) + 1))) return false;
    ReplyWriter w{reply};
    for (const wchar_t* p = text; w.ok;) {
        const wchar_t* open = find_exact(p, text_end, kLinkOpen);
        if (!open) {
            w.add(p, int(text_end - p));
            break;
        }
        w.add(p, int(open - p));
        const wchar_t* close = find_exact(open + 3, text_end, kLinkClose);
        if (!close) {
            // Unpaired markers cannot form links (no later one has an end either):
            // the rest stays as text.
            w.add(open, int(text_end - open));
            break;
        }
        const wchar_t* caret = find_unit(open + 3, close, '^');
        if (caret) rebuild_link(open + 3, caret, close, base_address, &w);
        p = close + 4;
    }
    if (!w.ok) {
        reply->clear();
        return false;
    }
    return true;
}

bool is_web_link_target(const wchar_t* target, int length) {
    if (!target) return false;
    if (length < 0) length = text_length(target);
    int scheme = 0;
    if (length > 7 && text_compare_n_nocase(target, L"http://", 7) == 0) scheme = 7;
    if (length > 8 && text_compare_n_nocase(target, L"https://", 8) == 0) scheme = 8;
    if (scheme == 0) return false;
    for (int i = 0; i < length; ++i) {
        if (target[i] < 0x20 || target[i] == 0x7F || target[i] == '^') return false;
    }
    return true;
}

bool render_digest_links(const wchar_t* digest, WideString* out) {
    if (!digest || !out) return false;
    const int length = text_length(digest);
    // Each marker pair (7 units) and caret give way to " <" and ">": never longer.
    if (!out->assign(L"", 0, length + 1)) return false;
    ReplyWriter w{out};
    const wchar_t* end = digest + length;
    for (const wchar_t* p = digest;;) {
        const wchar_t* open = find_exact(p, end, kLinkOpen);
        const wchar_t* close = open ? find_exact(open + 3, end, kLinkClose) : nullptr;
        const wchar_t* caret = close ? find_unit(open + 3, close, '^') : nullptr;
        if (!caret) {
            w.add(p, int(end - p));
            break;
        }
        w.add(p, int(open - p));
        w.add(caret + 1, int(close - caret - 1));
        w.add(L" <");
        w.add(open + 3, int(caret - open - 3));
        w.add(L">");
        p = close + 4;
    }
    return w.ok;
}
