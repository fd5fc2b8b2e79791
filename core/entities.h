// Character references of HTML and XML text: the table of named entities and the
// decoder that the text extraction and the web digest run over markup text.
//
// The table holds the named references of HTML 4.01 that stand for one UTF-16 unit
// (247 rows; generated into entity_table.inc by scripts/gen_entities.py), sorted by
// the reference text compared on lower-cased units so that case variants are
// neighbours ("&Aacute;" next to "&aacute;"). The decoder's walk depends on that order.
#pragma once

struct EntityRow {
    const wchar_t* text;   // "&name;" with its ampersand and semicolon
    wchar_t character;     // the unit it stands for
    int length;            // units of text
};

// The table in its sorted order; count receives the number of rows.
const EntityRow* entity_table(int* count);

// Decodes the references of a zero-terminated text into out and terminates it. out may
// be the text itself: the result is never longer than the input. Decimal references
// ("&#8217;") become their character: 1 to 65535 one unit, 65536 to 1114111 a
// surrogate pair; zero, larger values, a reference without digits, hexadecimal ones
// and any without the final ';' stay as written. Named references must match a row
// exactly (case included) with their ';'; anything else keeps its '&' and scanning goes
// on after it, so "&amp;lt;" gives "&lt;" (one pass). False only for a null text or out.
bool decode_entities(const wchar_t* text, wchar_t* out);
