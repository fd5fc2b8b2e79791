// True matches of a name search: records whose file name holds every query word;
// of a content search: documents whose text holds every query word.
//
// The gram pass scores fuzzy matches; a record that contains the query mid-word
// lacks the word-start and word-end marks and may score far below T, so that the
// 1,000-entry rule could cut it while near matches that do not contain the query at
// all fill the list. With the job's all_true_matches option the pass therefore
// confirms, by reading their names, every unit that may be a true match and admits
// each one that is, whatever its rank.
//
// Which units may be true matches follows from the grams alone: a name that holds a
// word (ignoring case) holds every gram the tokenizer makes from that word on its
// own, except the word marks, which depend on the characters around it. Those are
// the word's "sure grams"; a unit lacking one of them cannot be a true match and is
// never read. Characters above 127 whose case has another form are cut out of a word
// first (the index keeps their case, so the grams on either side of them are the
// only sure ones).
//
// Words are the query's blank-separated parts; "*" and "?" (which no file name can
// hold) also separate words, so that "a*b" asks for names holding "a" and "b". Words
// in double quotes form one phrase (phrase_match.h): the text must hold them next to
// each other, in order; an unclosed quote runs to the end of the query. A
// query read as a path ("win\system32", a folders-only search) asks for records whose
// name holds the last word and whose full path holds every word.
#pragma once

#include <cstdint>

#include "core/buffers.h"
#include "index/words/tokenizer.h"

// Characters that separate the words of a true-match test.
bool is_true_match_separator(wchar_t c);

class TrueMatchTest {
public:
    // The words; a phrase is one entry, its words joined by single blanks.
    StringList words{8};
    // Per entry of words: 1 for a phrase.
    GrowArray<uint8_t> phrases{0, 8};
    bool path_query = false;

    TrueMatchTest() = default;
    TrueMatchTest(const TrueMatchTest&) = delete;
    TrueMatchTest& operator=(const TrueMatchTest&) = delete;
    virtual ~TrueMatchTest() = default;

    // Cuts the query into words. False when memory runs out; true with no words for a
    // query of separators only (nothing can then be a true match).
    bool set(const wchar_t* query, bool read_as_path);
    bool empty() const { return words.count == 0; }

    // Appends to out the order values (gram_order) of the sure grams of the words the
    // name must hold (every word; for a path query the last one), without repeats.
    // False when memory runs out.
    bool sure_grams(GrowArray<uint32_t>* out) const;
    // The same for word w alone (appended without repeats of what out holds).
    bool word_sure_grams(int w, GrowArray<uint32_t>* out) const;

    // The test itself, ignoring case by the system's rules. path may be null unless
    // path_query. For a content search name is the document's text.
    bool matches(const wchar_t* name, const wchar_t* path) const;
    // Where entry w (word or phrase) first stands in text; its length in *length.
    const wchar_t* find(const wchar_t* text, int w, int* length) const;

private:
    bool add(const wchar_t* word, int length, bool phrase);
};
