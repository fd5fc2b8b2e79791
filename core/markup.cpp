#include "core/markup.h"

#include "core/entities.h"
#include "core/text.h"

namespace {

// The run of text being scanned: [p, end), also ended by a terminator.
bool at_end(const wchar_t* p, const wchar_t* end) { return p >= end || *p == 0; }

bool starts_with(const wchar_t* p, const wchar_t* end, const wchar_t* prefix) {
    for (; *prefix; ++p, ++prefix)
        if (at_end(p, end) || *p != *prefix) return false;
    return true;
}

const wchar_t* find_unit(const wchar_t* p, const wchar_t* end, wchar_t unit) {
    for (; !at_end(p, end); ++p)
        if (*p == unit) return p;
    return nullptr;
}

// Position just past the next occurrence of closer at or after p, or null.
const wchar_t* skip_past(const wchar_t* p, const wchar_t* end, const wchar_t* closer) {
    for (; !at_end(p, end); ++p)
        if (*p == closer[0] && starts_with(p, end, closer)) return p + text_length(closer);
    return nullptr;
}

// At a '<' that opens a comment or a CDATA section: the position just past its end
// (null when it never ends). Any other '<' returns lt itself.
const wchar_t* skip_comment_or_cdata(const wchar_t* lt, const wchar_t* end) {
    if (starts_with(lt, end, L"<!--")) return skip_past(lt + 4, end, L"-->");
    if (starts_with(lt, end, L"<![CDATA[")) return skip_past(lt + 9, end, L"]]>");
    return lt;
}

// The next '<' at or after p that opens neither a comment nor a CDATA section (both
// are stepped over). Null when there is none, or when one of them never ends.
const wchar_t* next_tag_open(const wchar_t* p, const wchar_t* end) {
    for (;;) {
        const wchar_t* lt = find_unit(p, end, '<');
        if (!lt) return nullptr;
        const wchar_t* after = skip_comment_or_cdata(lt, end);
        if (!after) return nullptr;
        if (after == lt) return lt;
        p = after;
    }
}

bool parse_at(const wchar_t* text, const wchar_t* end, int depth, MarkupElement* e) {
    if (depth > kMaxElementNesting) return false;
    const wchar_t* lt = find_unit(text, end, '<');
    if (!lt || at_end(lt + 1, end) || lt[1] == '/') return false;

    // The start tag runs to its '>', stepping over comments and CDATA inside it.
    const wchar_t* gt = lt + 1;
    while (!at_end(gt, end) && *gt != '>') {
        if (*gt == '<') {
            const wchar_t* after = skip_comment_or_cdata(gt, end);
            if (!after) return false;
            if (after != gt) {
                gt = after;
                continue;
            }
        }
        ++gt;
    }
    if (at_end(gt, end)) return false;

    const wchar_t* name = lt + 1;
    while (name < gt && is_blank(*name)) ++name;
    const wchar_t* name_end = name;
    while (name_end < gt && is_token_char(*name_end)) ++name_end;
    if (name_end == name) return false;

    e->name = name;
    e->name_length = int(name_end - name);
    e->start = lt;
    if (gt[-1] == '/' && gt - 1 > lt) {
        e->end = gt;
        e->content_start = e->content_end = nullptr;
        e->closes_itself = true;
        return true;
    }

    const wchar_t* p = gt + 1;
    for (;;) {
        const wchar_t* next = next_tag_open(p, end);
        if (!next) return false;
        if (!at_end(next + 1, end) && next[1] == '/') {
            // Only the matching end tag may close the content.
            const wchar_t* n = next + 2;
            for (int i = 0; i < e->name_length; ++i, ++n)
                if (at_end(n, end) || *n != name[i]) return false;
            if (!at_end(n, end) && is_token_char(*n)) return false;
            const wchar_t* close = find_unit(n, end, '>');
            if (!close) return false;
            e->content_start = gt + 1;
            e->content_end = next - 1;
            e->end = close;
            e->closes_itself = false;
            return true;
        }
        MarkupElement nested;
        if (!parse_at(next, end, depth + 1, &nested)) return false;
        p = nested.end + 1;
    }
}

const wchar_t* limit_of(const wchar_t* text, int count) {
    return count < 0 ? text + text_length(text) : text + count;
}

}  // namespace

bool parse_element(const wchar_t* text, int count, MarkupElement* element) {
    if (!text || !element) return false;
    MarkupElement found;
    if (!parse_at(text, limit_of(text, count), 0, &found)) return false;
    *element = found;
    return true;
}

bool find_element(const wchar_t* text, int count, const wchar_t* tag, const wchar_t** element_start,
                  const wchar_t** element_end, const wchar_t** content_start, const wchar_t** content_end) {
    if (!text || !tag || !*tag) return false;
    const wchar_t* end = limit_of(text, count);
    const int tag_length = text_length(tag);
    const wchar_t* p = text;
    for (;;) {
        const wchar_t* lt = next_tag_open(p, end);
        if (!lt) return false;
        const wchar_t* follow = lt + 1 + tag_length;
        if (starts_with(lt + 1, end, tag) && !at_end(follow, end) &&
            (*follow == ' ' || *follow == '/' || *follow == '>')) {
            MarkupElement e;
            if (!parse_at(lt, end, 0, &e)) return false;
            if (element_start) *element_start = e.start;
            if (element_end) *element_end = e.end;
            if (content_start) *content_start = e.content_start;
            if (content_end) *content_end = e.content_end;
            return true;
        }
        p = lt + 1;
    }
}

namespace {

// The end of the tag that starts at lt (its '>'), stepping over quoted values and, in
// a declaration ("<!DOCTYPE x [ ... ]>"), over its bracketed internal part; null when
// it never ends.
const wchar_t* tag_end(const wchar_t* lt, const wchar_t* end) {
    const bool declaration = lt + 1 < end && lt[1] == '!';
    wchar_t quote = 0;
    int brackets = 0;
    for (const wchar_t* p = lt + 1; p < end; ++p) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (declaration && *p == '[') {
            ++brackets;
        } else if (declaration && *p == ']' && brackets > 0) {
            --brackets;
        } else if (*p == '>' && brackets == 0) {
            return p;
        }
    }
    return nullptr;
}


}  // namespace

int markup_text_nodes(wchar_t* text, int length) {
    if (!text || length <= 0) {
        if (text) text[0] = 0;
        return 0;
    }
    wchar_t* const end = text + length;
    wchar_t* w = text;
    wchar_t* r = text;
    bool separate = false;  // a tag stood between the text written and what follows
    while (r < end) {
        wchar_t* lt = r;
        while (lt < end && *lt != '<') ++lt;
        if (lt > r) {
            if (separate && w > text && !is_blank(w[-1]) && !is_blank(*r)) *w++ = '\n';
            separate = false;
            // The run is decoded on its own: its end is terminated for the decoder and
            // restored after (the decoded run is never longer, so w stays behind r).
            const wchar_t saved = *lt;
            *lt = 0;
            decode_entities(r, w);
            while (*w) ++w;
            *lt = saved;
        }
        if (lt >= end) break;
        const wchar_t* after = nullptr;
        if (starts_with(lt, end, L"<![CDATA[")) {
            const wchar_t* content = lt + 9;
            const wchar_t* close = skip_past(content, end, L"]]>");
            if (!close) break;
            const wchar_t* content_end = close - 3;
            if (content_end > content && separate && w > text && !is_blank(w[-1])) *w++ = '\n';
            for (const wchar_t* c = content; c < content_end; ++c) *w++ = *c;
            if (content_end > content) separate = false;
            after = close;
        } else if (starts_with(lt, end, L"<!--")) {
            after = skip_past(lt + 4, end, L"-->");
        } else if (starts_with(lt, end, L"<?")) {
            after = skip_past(lt + 2, end, L"?>");
        } else {
            const wchar_t* gt = tag_end(lt, end);
            after = gt ? gt + 1 : nullptr;
            separate = true;
        }
        if (!after) break;
        r = const_cast<wchar_t*>(after);
    }
    *w = 0;
    return int(w - text);
}
