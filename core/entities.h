// Character references of HTML and XML text: the table of named entities and the
// decoder that the text extraction and the web digest run over markup text.
//
// The table holds the named references of HTML 4.01 (252), apos and the older name
// brkbar, each standing for one UTF-16 unit (254 rows; generated into entity_table.inc
// by scripts/gen_entities.py), sorted by the reference text compared on lower-cased
// units so that case variants are neighbours ("&Aacute;" next to "&aacute;"). The
// decoder's walk depends on that order.
#pragma once

struct EntityRow {
    const wchar_t* text;   // "&name;" with its ampersand and semicolon
    wchar_t character;     // the unit it stands for
    int length;            // units of text
    bool legacy;           // may be written without its ';' (Latin-1 names, amp, lt, gt, quot)
};

// The table in its sorted order; count receives the number of rows.
const EntityRow* entity_table(int* count);

// Decodes the references of a zero-terminated text into out and terminates it. out may
// be the text itself: the result is never longer than the input.
// - Numeric references, decimal ("&#8217;") or hexadecimal ("&#x2019;", "&#X2019;"),
//   with or without the final ';': 1 to 65535 give one unit, 65536 to 1114111 a
//   surrogate pair; zero, surrogate numbers and larger values give U+FFFD, and 128 to
//   159 the character that windows-1252 puts there (pages write "&#150;" meaning a
//   dash). A reference without digits stays as written.
// - Named references match a row exactly (case included) with their ';'; a legacy row
//   also matches without it, the longest such name winning ("&copy2015" gives the
//   copyright sign and "2015"). Anything else keeps its '&' and scanning goes on after
//   it, so "&amp;lt;" gives "&lt;" (one pass).
// False only for a null text or out.
bool decode_entities(const wchar_t* text, wchar_t* out);
