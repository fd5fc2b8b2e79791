// Finding elements in XML and HTML text held in memory as UTF-16, in place and
// without allocation.
//
// Positions are pointers into the caller's text. An element's end is its last unit
// (the '>' of its end tag, or of its start tag when it closes itself); its content
// runs from the first unit after the start tag to the last unit before the end tag,
// both inclusive (an empty content has content_end == content_start - 1). Elements
// nested deeper than kMaxElementNesting count as not well formed.
#pragma once

constexpr int kMaxElementNesting = 512;

struct MarkupElement {
    const wchar_t* name = nullptr;           // first unit of the name
    int name_length = 0;
    const wchar_t* start = nullptr;          // its '<'
    const wchar_t* end = nullptr;            // its final '>'
    const wchar_t* content_start = nullptr;  // null when it closes itself
    const wchar_t* content_end = nullptr;    // null when it closes itself
    bool closes_itself = false;
};

// Reads the element that begins at the first '<' of the first count units of text
// (-1: up to the terminator). The start tag ends at its '>' (comments and CDATA
// sections inside it are stepped over); it closes itself when '/' comes right before
// that '>'. The name is the first run of letters, digits, '!', '-', '_' after blanks.
// Nested complete elements, comments and CDATA sections in the content are stepped
// over; the content must then end at "</" followed by exactly the same name. False
// for an end tag, a missing name, a missing '>' or end tag, or any other content.
bool parse_element(const wchar_t* text, int count, MarkupElement* element);

// Finds the first element named tag (case-sensitive; the name must be followed by a
// space, '/' or '>') in the first count units of text (-1: the whole text), never
// inside a comment or CDATA section. Outputs may be null. False when there is no such
// element, or when the first one is not well formed.
bool find_element(const wchar_t* text, int count, const wchar_t* tag, const wchar_t** element_start,
                  const wchar_t** element_end, const wchar_t** content_start, const wchar_t** content_end);

// The text nodes of XML (or any markup) in place: tags, comments, processing
// instructions and declarations are removed (quoted attribute values may hold '>'),
// character references in text nodes are decoded, the content of CDATA sections is
// kept as written, and where a tag stands between two text nodes that would otherwise
// touch, a line feed keeps their words apart. Anything unterminated ends the text
// there. text[length] must be the terminator; returns the new length (0 for null).
int markup_text_nodes(wchar_t* text, int length);
