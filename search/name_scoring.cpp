/*
 * Computes the three pieces of a name row's re-score: the file name's part, the folder part's
 * factor and the extension boost. name_part measures the query against the normalized name, adds a
 * length bonus and an exact or prefix bonus, and remembers the result per name in the NameScoring,
 * so a repeated name is measured once. measure_folder_part turns the folder's match measure into a
 * factor from 1 to 1.1. extension_factor compares extensions directly or through small pairs of
 * related ones, and flags exact name matches.
 */
#include "search/name_scoring.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/files.h"
#include "core/text.h"

namespace {

const wchar_t* const kExtensionGroups[][2] = {
    {L"doc", L"docx"}, {L"ppt", L"pptx"}, {L"xls", L"xlsx"}, {L"jpg", L"jpeg"},
    {L"tif", L"tiff"}, {L"wmf", L"emf"},  {L"zip", L"rar"},
};

// True only when both extensions belong to one pair; lengths are checked first so "doc" never
// matches as a prefix of "docx". For "jpg" and "jpeg" this gives extension_factor 0.15.
bool same_group(const wchar_t* a, int a_length, const wchar_t* b, int b_length) {
    for (const auto& group : kExtensionGroups) {
        bool has_a = false, has_b = false;
        for (const wchar_t* member : group) {
            int m = text_length(member);
            has_a = has_a || (m == a_length && text_compare_n_nocase(a, member, m) == 0);
            has_b = has_b || (m == b_length && text_compare_n_nocase(b, member, m) == 0);
        }
        if (has_a && has_b) return true;
    }
    return false;
}

// Whole-word, case-blind membership: the length test keeps a listed word from matching a prefix.
bool word_listed(const StringList& words, const wchar_t* text, int length) {
    for (int i = 0; i < words.count; ++i) {
        const wchar_t* w = words.at(i);
        if (text_length(w) == length && text_compare_n_nocase(w, text, length) == 0) return true;
    }
    return false;
}

}  // namespace

bool folder_part_may_match(const NormalizedText& query) {
    int bytes = 0;
    // "py" counts 2 bytes and fails the minimum of 3, while two units above 0xFF count 4 and pass.
    for (int i = 0; i < query.length; ++i) bytes += uint16_t(query.units[i]) <= 0xFF ? 1 : 2;
    return bytes >= kFolderMinimumSize;
}

double name_part(const NormalizedText& query, const wchar_t* raw_query, const wchar_t* name, int name_length,
                 const StringList& words, NameScoring* s) {
    double known;
    // A failed set returns -1 before remember, so a short-memory result is never cached.
    if (s->names.find(name, name_length, &known)) return known;
    if (!s->text.set(name, name_length)) return -1;
    const NormalizedText& text = s->text;
    int n = query.length;
    double m = match_measure(query, text, 1, nullptr, &s->scratch);
    double score = 0;
    // Example: m = 1, query 2 units, name 10 units gives 1 + 0.2 x 0.2 x 1 = 1.04; the bonus tops
    // out at 0.2 m once the name is no longer than the query.
    if (m > 0.00001) score = m + 0.2 * std::min(1.0, double(n) / std::max(1, text.length)) * m;
    double normalizer = query_normalizer(n);
    // The exact test uses the raw strings; the prefix test compares normalized units, so it sees
    // the query as the name's start after normalizing.
    if (text_compare_nocase(name, raw_query) == 0 || word_listed(words, name, name_length))
        score += std::max(1.0, normalizer / 2);
    else if (n > 0 && text.length >= n && std::memcmp(text.units, query.units, sizeof(wchar_t) * size_t(n)) == 0)
        score += std::max(1.0, normalizer / 5);
    s->names.remember(name, name_length, score);
    return score;
}

// 1 + 0.1 x min(1, (x + 0.2 x / sqrt(folder length)) / N(n)) for the folder part's
// measure x > 0 (minimum size 3), else 1.
double measure_folder_part(const NormalizedText& query, const wchar_t* folder, int length, NameScoring* s) {
    double factor = 1;
    double normalizer = query_normalizer(query.length);
    // A normalizer of 0 leaves the factor at 1 with nothing measured.
    if (normalizer > 0) {
        if (!s->text.set(folder, length)) return -1;
        if (s->text.length > 0) {
            double x = match_measure(query, s->text, kFolderMinimumSize, nullptr, &s->scratch);
            if (x > 0)
                factor = 1.0 + 0.1 * std::min(1.0, (x + 0.2 * x / std::sqrt(double(s->text.length))) / normalizer);
        }
    }
    return factor;
}

double extension_factor(const wchar_t* name, const StringList& words, const wchar_t* query, bool* exact) {
    *exact = false;
    const wchar_t* e = path_extension(name);
    int e_length = text_length(e);
    double factor = 0;
    // Extensions longer than five units earn no boost.
    if (e_length > 0 && e_length <= 5) {
        if (word_listed(words, e, e_length)) {
            factor = 0.2;
            if (query && query[0] == L'.') *exact = true;
        } else {
            const wchar_t* q = path_extension(query);
            int q_length = text_length(q);
            if (q_length > 0 && q_length <= 5) {
                if (q_length == e_length && text_compare_n_nocase(q, e, e_length) == 0)
                    factor = 0.2;
                else if (same_group(q, q_length, e, e_length))
                    factor = 0.15;
            }
        }
    }
    if (!*exact && query && *query) {
        // base counts the units before the unit ahead of the extension, so "report.txt" is an
        // exact match for the query "report".
        int base = e ? int(e - 1 - name) : text_length(name);
        int q_length = text_length(query);
        if (text_compare_nocase(name, query) == 0 || (base == q_length && text_compare_n_nocase(name, query, base) == 0))
            *exact = true;
    }
    return factor;
}
