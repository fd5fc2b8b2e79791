// Finding and removing whole HTML elements by tag name, in wide text and in 8-bit
// text with the same rules; used to drop scripts, styles, comments and processing
// instructions, and to find the head and its meta elements before decoding.
//
// Tag names compare ignoring the case of A-Z. A word unit (A-Z, a-z, 0-9, '!', '-',
// '_') right after the name means another tag ("<scripts" is not "<script"). An
// element runs from its '<' to:
//   - the '>' of "</name>" (nothing between the name and the '>'),
//   - its own '>' when the unit before it is '/' (it closes itself),
//   - the end of the text when the closing tag is missing, or when its start tag has
//     no '>' and the name is not followed by a word unit.
// All functions work on zero-terminated texts in place and never read past the
// terminator; every scan is linear in the text length.
#pragma once

// The first element named tag_name: its start and length in units. False when there
// is none (or for null arguments).
bool find_html_element(const wchar_t* text, const wchar_t* tag_name, int* start, int* length);
bool find_html_element(const char* text, const char* tag_name, int* start, int* length);

// The start tag of the first element named tag_name: from its '<' to its '>' (to
// the end of the text when it has none). Used for elements that rarely have an end
// tag, such as meta, whose extent would otherwise run over the rest of the text.
bool find_html_start_tag(const wchar_t* text, const wchar_t* tag_name, int* start, int* length);
bool find_html_start_tag(const char* text, const char* tag_name, int* start, int* length);

// Deletes every element named tag_name with its content, in place, and terminates the
// text. Returns the new length (0 for a null text).
int remove_elements(wchar_t* text, const wchar_t* tag_name);
int remove_elements(char* text, const char* tag_name);

// Deletes every run from opener to the next closer (both included); an opener without
// a later closer cuts the text there. Returns the new length.
int remove_spans(wchar_t* text, const wchar_t* opener, const wchar_t* closer);
int remove_spans(char* text, const char* opener, const char* closer);

// The same over a text of known length (text[length] is its terminator).
int remove_elements_n(wchar_t* text, int length, const wchar_t* tag_name);
int remove_elements_n(char* text, int length, const char* tag_name);
int remove_spans_n(wchar_t* text, int length, const wchar_t* opener, const wchar_t* closer);
int remove_spans_n(char* text, int length, const char* opener, const char* closer);
