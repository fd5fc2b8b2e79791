// The web result digest: the text of the first suitable result item of a search
// engine's result page, with its links kept as markers.
//
// Digest text format: plain UTF-16 text in which each link is written as
//   "[^]" target "^" link text "[^^]"
// A target is always an absolute http:// or https:// address: the input bar opens
// targets with the shell, so a page can never plant a link to a file, a script or
// another program. Relative addresses get the engine's base address.
//
// Result-page markup (names compared ignoring case):
//   result list    the first <ol> whose start tag holds the text id="b_results"
//   result item    each <li> in its content, one after the other (nested items unseen)
//   plain result   an item whose class attribute holds the word b_algo
//   answer result  an item whose class attribute holds the word b_ans; it is skipped
//                  when it contains a <div> of class irphead, bm_module or b_hide, of
//                  id gloans-gobig or sp_requery, or the start tag <div id="vidans2">
// The first plain result, or answer result not skipped, is the digest.
#pragma once

#include "core/buffers.h"

// True when the first attribute named attribute (a whole word, ignoring case) in
// tag_text is written name = 'value' or name = "value" (blanks allowed around '=')
// and its value holds word as a whole word (ignoring case). A later attribute of the
// same name is tried when the first's value does not hold the word.
bool attribute_has_word(const wchar_t* tag_text, const wchar_t* attribute, const wchar_t* word);

// True when text holds an element named element whose start tag has an attribute
// holding word (see attribute_has_word).
bool element_with_attribute_word(const wchar_t* text, const wchar_t* element, const wchar_t* attribute,
                                 const wchar_t* word);

// Digests a decoded result page (length units, terminated; changed in place) into
// reply as digest text, relative link addresses joined to base_address. False when
// the page has no body, no result list or no usable item, or an allocation fails.
bool digest_page(wchar_t* page_text, int length, const wchar_t* base_address, WideString* reply);

// Whether a link target may stay a link: an absolute http or https address without
// control characters.
bool is_web_link_target(const wchar_t* target, int length);

// Renders digest text for a console: each link becomes "text <target>". out is
// replaced.
bool render_digest_links(const wchar_t* digest, WideString* out);
