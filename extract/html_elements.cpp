/*
 * Finds and cuts HTML elements by tag name in zero-terminated 8-bit and wide text, through
 * templates on the unit type. ElementScanner finds each '<' whose name matches, then sets the
 * element's extent from the next '>' and, unless only the start tag is wanted, the closing tag.
 * find_element_t reports the first extent as offsets, and remove_elements_t and remove_spans_t
 * hand their runs to squeeze, which compacts the text in place. The scanner caches the next '>'
 * between calls, so one scanner serves one text whose unread part does not change; squeeze writes
 * only behind its read position.
 */
#include "extract/html_elements.h"

#include <cstring>
#include <cwchar>
#include <type_traits>

#include "core/text.h"

namespace {

template <class C> size_t length_of(const C* s) {
    if constexpr (sizeof(C) == 1) return std::strlen(s);
    else return std::wcslen(s);
}

// Null for an empty or inverted range, so memchr and wmemchr are never called past end.
template <class C> const C* find_unit(const C* p, const C* end, C unit) {
    if (p >= end) return nullptr;
    if constexpr (sizeof(C) == 1) return static_cast<const C*>(std::memchr(p, unit, size_t(end - p)));
    else return std::wmemchr(p, unit, size_t(end - p));
}

// Unsigned, so 8-bit units above 0x7F reach is_token_char as 128-255 rather than as negative
// values.
template <class C> unsigned value_of(C c) { return static_cast<std::make_unsigned_t<C>>(c); }

template <class C> C lower(C c) { return (c >= 'A' && c <= 'Z') ? C(c + 32) : c; }

// The text at p (bounded by end) starts with name, ignoring the case of A-Z.
template <class C> bool starts_nocase(const C* p, const C* end, const C* name, int name_length) {
    // The length test comes first, so the loop stays inside [p, end).
    if (end - p < name_length) return false;
    for (int i = 0; i < name_length; ++i)
        if (lower(p[i]) != lower(name[i])) return false;
    return true;
}

template <class C> const C* find_text(const C* p, const C* end, const C* needle, int needle_length) {
    for (;;) {
        p = find_unit(p, end, needle[0]);
        // The full comparison needs needle_length units before end; with fewer, the needle cannot
        // occur later either.
        if (!p || end - p < needle_length) return nullptr;
        if (std::memcmp(p, needle, size_t(needle_length) * sizeof(C)) == 0) return p;
        ++p;
    }
}

// Finds elements of one tag name from successive positions of one unchanging text
// run. The position of the next '>' is remembered, so that a text full of start tags
// without '>' costs one scan, not one per tag.
template <class C> class ElementScanner {
public:
    ElementScanner(const C* end, const C* name, int name_length)
        : end_(end), name_(name), name_length_(name_length) {}

    // The first element at or after from: [*start, *stop). False when there is none.
    // With start_tag_only the extent ends after the start tag's '>' (at the end of the
    // text when it has none) and the closing tag is not searched.
    bool next(const C* from, const C** start, const C** stop, bool start_tag_only = false) {
        const C* p = from;
        for (;;) {
            const C* lt = find_unit(p, end_, C('<'));
            if (!lt) return false;
            const C* after = lt + 1 + name_length_;
            if (!starts_nocase(lt + 1, end_, name_, name_length_)) {
                p = lt + 1;
                continue;
            }
            const C* gt = next_gt(after);
            if (!gt) {
                // Without any later '>', a name followed by a word unit is another tag, and the
                // search ends there with false.
                if (after < end_ && is_token_char(value_of(*after))) return false;
                *start = lt;
                *stop = end_;
                return true;
            }
            // gt is at least after, so gt[-1] lies within the tag; a '/' there ends the element at
            // its own '>'.
            if (gt[-1] == '/') {
                *start = lt;
                *stop = gt + 1;
                return true;
            }
            // A word unit after the name (as in "<scripts>" when searching for script) means
            // another tag; the search goes on from after the name.
            if (gt > after && is_token_char(value_of(*after))) {
                p = after;
                continue;
            }
            *start = lt;
            *stop = start_tag_only ? gt + 1 : closing_tag_end(gt + 1);
            return true;
        }
    }

private:
    const C* next_gt(const C* from) {
        // Reuses the cached '>' when from lies between the last search start and that '>', or
        // beyond the start when none was found. Example: in "<ax<ax<ax>" searching for "a", each
        // start tag is followed by 'x', and all three calls return the single '>' found by the
        // first scan.
        if (gt_known_ && from >= gt_from_ && (!gt_ || from <= gt_)) return gt_;
        gt_known_ = true;
        gt_from_ = from;
        gt_ = find_unit(from, end_, C('>'));
        return gt_;
    }

    // Just past the '>' of the first "</name>" at or after p, or the end of the text.
    const C* closing_tag_end(const C* p) {
        for (;;) {
            const C* lt = find_unit(p, end_, C('<'));
            if (!lt) return end_;
            const C* name = lt + 2;
            // The length test comes first, so lt[1] and name[name_length_] are read only inside
            // the text.
            if (name + name_length_ < end_ && lt[1] == '/' && starts_nocase(name, end_, name_, name_length_) &&
                name[name_length_] == '>')
                return name + name_length_ + 1;
            p = lt + 1;
        }
    }

    const C* end_;
    const C* name_;
    int name_length_;
    // gt_known_ says a search was made, gt_from_ holds where it began and gt_ its result, null
    // when no '>' follows.
    bool gt_known_ = false;
    const C* gt_from_ = nullptr;
    const C* gt_ = nullptr;
};

template <class C>
bool find_element_t(const C* text, const C* tag_name, int* start, int* length, bool start_tag_only = false) {
    if (!text || !tag_name || !*tag_name) return false;
    const C* end = text + length_of(text);
    ElementScanner<C> scanner(end, tag_name, int(length_of(tag_name)));
    const C* s;
    const C* e;
    if (!scanner.next(text, &s, &e, start_tag_only)) return false;
    // start and length may be null; the offsets count units from text.
    if (start) *start = int(s - text);
    if (length) *length = int(e - s);
    return true;
}

// Keeps the text outside the runs that next_run finds, moving it down in place; the
// unread part of the text is never written, so next_run may scan it.
template <class C, class NextRun> int squeeze(C* text, int length, NextRun next_run) {
    const C* end = text + length;
    C* w = text;
    const C* r = text;
    const C* s;
    const C* e;
    // Each run [s, e) is dropped and the stretch [r, s) before it kept. Example: "a<b>x</b>c" with
    // tag b keeps "a", skips "<b>x</b>", keeps "c" and returns 2.
    while (r < end && next_run(r, &s, &e)) {
        if (w != r) std::memmove(w, r, size_t(s - r) * sizeof(C));
        w += s - r;
        r = e;
    }
    if (r < end) {
        if (w != r) std::memmove(w, r, size_t(end - r) * sizeof(C));
        w += end - r;
    }
    *w = 0;
    return int(w - text);
}

template <class C> int remove_elements_t(C* text, int length, const C* tag_name) {
    if (!text) return 0;
    // A null or empty name leaves the text and its terminator as they are.
    if (!tag_name || !*tag_name) return length;
    ElementScanner<C> scanner(text + length, tag_name, int(length_of(tag_name)));
    return squeeze(text, length, [&](const C* from, const C** s, const C** e) { return scanner.next(from, s, e); });
}

template <class C> int remove_spans_t(C* text, int length, const C* opener, const C* closer) {
    if (!text) return 0;
    if (!opener || !*opener || !closer || !*closer) return length;
    const C* end = text + length;
    const int open_length = int(length_of(opener));
    const int close_length = int(length_of(closer));
    return squeeze(text, length, [&](const C* from, const C** s, const C** e) {
        const C* open = find_text(from, end, opener, open_length);
        if (!open) return false;
        const C* close = find_text(open + open_length, end, closer, close_length);
        *s = open;
        *e = close ? close + close_length : end;
        return true;
    });
}

}  // namespace

bool find_html_element(const wchar_t* text, const wchar_t* tag_name, int* start, int* length) {
    return find_element_t(text, tag_name, start, length);
}
bool find_html_element(const char* text, const char* tag_name, int* start, int* length) {
    return find_element_t(text, tag_name, start, length);
}

bool find_html_start_tag(const wchar_t* text, const wchar_t* tag_name, int* start, int* length) {
    return find_element_t(text, tag_name, start, length, true);
}
bool find_html_start_tag(const char* text, const char* tag_name, int* start, int* length) {
    return find_element_t(text, tag_name, start, length, true);
}

int remove_elements_n(wchar_t* text, int length, const wchar_t* tag_name) {
    return remove_elements_t(text, length, tag_name);
}
int remove_elements_n(char* text, int length, const char* tag_name) {
    return remove_elements_t(text, length, tag_name);
}
int remove_elements(wchar_t* text, const wchar_t* tag_name) {
    return text ? remove_elements_t(text, int(length_of(text)), tag_name) : 0;
}
int remove_elements(char* text, const char* tag_name) {
    return text ? remove_elements_t(text, int(length_of(text)), tag_name) : 0;
}

int remove_spans_n(wchar_t* text, int length, const wchar_t* opener, const wchar_t* closer) {
    return remove_spans_t(text, length, opener, closer);
}
int remove_spans_n(char* text, int length, const char* opener, const char* closer) {
    return remove_spans_t(text, length, opener, closer);
}
int remove_spans(wchar_t* text, const wchar_t* opener, const wchar_t* closer) {
    return text ? remove_spans_t(text, int(length_of(text)), opener, closer) : 0;
}
int remove_spans(char* text, const char* opener, const char* closer) {
    return text ? remove_spans_t(text, int(length_of(text)), opener, closer) : 0;
}
