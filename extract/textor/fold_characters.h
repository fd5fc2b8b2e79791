// Folding of typographic, full-width, enclosed and box-drawing characters to ASCII,
// so that text from document filters matches what users type. TAB, LF and CR stay;
// other control characters, surrogates and private-use units become spaces.
#pragma once

// Folds count units of text in place and writes a terminator at text[count] (the
// buffer must hold count + 1 units).
void fold_characters(wchar_t* text, int count);
// The folded form of one unit.
wchar_t fold_character(wchar_t c);
