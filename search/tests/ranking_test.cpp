#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "search/match_measure.h"
#include "search/ranking.h"

namespace {

double measure(const wchar_t* query, const wchar_t* text, int min_size = 1, MatchRange* range = nullptr) {
    NormalizedText q, t;
    EXPECT_TRUE(q.set(query));
    EXPECT_TRUE(t.set(text));
    return match_measure(q, t, min_size, range);
}

// A row whose information has been read: path, name offset, engine score.
ResultRow row_at(const wchar_t* path, double score, int arrival = 0) {
    ResultRow row{};
    row.path = _wcsdup(path);
    row.name_offset = int(path_file_name(path) - path);
    row.score = score;
    row.attributes = kRowInfoRead;
    row.arrival = arrival;
    return row;
}

class Rows {
public:
    std::vector<ResultRow> rows;
    ~Rows() {
        for (ResultRow& r : rows) release_row(&r);
    }
};

TEST(MatchMeasure, NormalizesAndMarksRuns) {
    NormalizedText t;
    ASSERT_TRUE(t.set(L"My File-2.TXT"));
    EXPECT_STREQ(t.units, L"myfile-2.txt");
    //                       m y f i l e - 2 . t x t  (end)
    const uint8_t runs[] = {1, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1};
    ASSERT_EQ(t.length, 12);
    for (int i = 0; i <= t.length; ++i) EXPECT_EQ(t.run_start[i], runs[i]) << i;
}

TEST(MatchMeasure, ScoresCommonRunsAndWholeWords) {
    // "ab" in "ab": groups (a), (ab), (b) of sizes 1, 2, 1; "ab" sits on the whole word
    // (+1), "a" and "b" each touch only one boundary. Base 5, best window 5.
    EXPECT_DOUBLE_EQ(measure(L"ab", L"ab"), 5.25);
    EXPECT_EQ(measure(L"", L"ab"), 0);
    EXPECT_EQ(measure(L"ab", L""), 0);
    EXPECT_EQ(measure(L"ab", L"xyz"), 0);
    EXPECT_EQ(measure(L"ab", L"ab", 3), 0);   // no run reaches 3 bytes
    // A match never starts with punctuation.
    EXPECT_EQ(measure(L"-", L"a-b"), 0);
    // Case does not matter; a blank splits a word, which costs the boundary agreement.
    EXPECT_DOUBLE_EQ(measure(L"AB", L"ab"), measure(L"ab", L"ab"));
    EXPECT_LT(measure(L"a b", L"ab"), measure(L"ab", L"ab"));
    // More of the query in the text scores more.
    EXPECT_GT(measure(L"report", L"report"), measure(L"report", L"repo"));
    EXPECT_GT(measure(L"report", L"repo"), measure(L"report", L"other"));
    MatchRange range;
    EXPECT_GT(measure(L"cat", L"a big cat here", 1, &range), 0);
    EXPECT_LE(range.start, 4);   // normalized "abigcathere": "cat" at 4..6
    EXPECT_EQ(range.end, 6);
}

TEST(MatchMeasure, PathologicalInputStaysBounded) {
    std::wstring query(10000, L'a'), text(1124, L'a');
    EXPECT_GT(measure(query.c_str(), text.c_str()), 0);
    std::wstring surrogates = L"\xD800x\xDC00\xDBFF";
    EXPECT_GT(measure(surrogates.c_str(), surrogates.c_str()), 0);
}

TEST(Ranking, QueryNormalizer) {
    EXPECT_EQ(query_normalizer(0), 0);
    EXPECT_EQ(query_normalizer(1), 1);
    EXPECT_EQ(query_normalizer(3), 10);
    EXPECT_EQ(query_normalizer(100), 171700);
    EXPECT_EQ(query_normalizer(150), 171700);
}

TEST(Ranking, QueryWords) {
    StringList words(4);
    ASSERT_TRUE(query_words(L"abc .pdf .Doc2 x.y\t.txt .", &words));
    ASSERT_EQ(words.count, 3);
    EXPECT_STREQ(words.at(0), L"pdf");
    EXPECT_STREQ(words.at(1), L"Doc2");
    EXPECT_STREQ(words.at(2), L"txt");
    ASSERT_TRUE(query_words(L".jpg", &words));
    ASSERT_EQ(words.count, 1);
    std::wstring long_query(199, L'x');
    long_query += L" .far";   // the word begins beyond the first 200 units
    ASSERT_TRUE(query_words(long_query.c_str(), &words));
    EXPECT_EQ(words.count, 0);
}

TEST(Ranking, ExtensionBoostsAndExactNames) {
    struct Case {
        const wchar_t* query;
        const wchar_t* name;
        double factor;
        bool exact;
    } cases[] = {
        {L"report.doc", L"report.docx", 0.15, false},
        {L"report.doc", L"report.doc", 0.2, true},
        {L"report.doc", L"REPORT.DOC", 0.2, true},
        {L"report.doc", L"report.pdf", 0, false},
        {L"abc .pdf", L"x.pdf", 0.2, false},
        {L"abc .pdf", L"x.PDF", 0.2, false},
        {L".pdf", L"x.pdf", 0.2, true},
        {L"photo.jpg", L"photo.jpeg", 0.15, false},
        {L"a.zip", L"a.rar", 0.15, false},
        {L"a.tif", L"a.tiff", 0.15, false},
        {L"report", L"report.txt", 0, true},      // the name without its extension
        {L"report", L"Report", 0, true},
        {L"report", L"reports.txt", 0, false},
        {L"x.longext", L"y.longext", 0, false},  // extensions over 5 characters get nothing
        {L"a.b", L"noextension", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query, c.query + wcslen(c.query)) + " / " +
                     std::string(c.name, c.name + wcslen(c.name)));
        std::wstring path = std::wstring(L"C:\\files\\") + c.name;
        Rows rows;
        rows.rows.push_back(row_at(path.c_str(), 10.0));
        StringList words(4);
        ASSERT_TRUE(query_words(c.query, &words));
        suffix_boost(&rows.rows[0], words, c.query);
        EXPECT_DOUBLE_EQ(rows.rows[0].extension_boost, 10.0 * c.factor);
        EXPECT_DOUBLE_EQ(rows.rows[0].score, 10.0 * (1 + c.factor));
        EXPECT_EQ((rows.rows[0].ranking & kRankExactName) != 0, c.exact);
        EXPECT_TRUE(rows.rows[0].ranking & kRankBoostDone);
        // Once per row.
        suffix_boost(&rows.rows[0], words, c.query);
        EXPECT_DOUBLE_EQ(rows.rows[0].score, 10.0 * (1 + c.factor));
    }
}

TEST(Ranking, RescoresNamesAgainstTheQuery) {
    Rows rows;
    rows.rows.push_back(row_at(L"C:\\docs\\report", 3.0));
    rows.rows.push_back(row_at(L"C:\\docs\\reports.txt", 3.0));
    rows.rows.push_back(row_at(L"C:\\docs\\other.txt", 3.0));
    rows.rows.push_back(row_at(L"C:\\report\\data\\x.txt", 3.0));
    RescoreOptions options;
    ASSERT_TRUE(rescore_rows(rows.rows.data(), int(rows.rows.size()), L"report", -1, true, true, true, options));

    double whole = measure(L"report", L"report");
    // Equal to the query: 1.2 m + max(1, N(6) / 2).
    EXPECT_DOUBLE_EQ(rows.rows[0].score, 1.2 * whole + 28);
    // Begins with the query: m + 0.2 x 6 / 11 x m + max(1, N(6) / 5) ("reports.txt" keeps
    // its full stop: 11 units).
    double m = measure(L"report", L"reports.txt");
    EXPECT_DOUBLE_EQ(rows.rows[1].score, m + 0.2 * (6.0 / 11) * m + 11.2);
    EXPECT_LT(rows.rows[2].score, rows.rows[1].score);
    // A folder named like the query lifts a name that matches less.
    double plain = measure(L"report", L"x.txt");
    double named = plain > 0.00001 ? plain + 0.2 * plain : 0;   // n / |name| = 6 / 5, cut to 1
    double folder = measure(L"report", L"report\\data", 3);
    ASSERT_GT(folder, 0);
    NormalizedText folder_text;
    ASSERT_TRUE(folder_text.set(L"report\\data"));
    double lift = 1 + 0.1 * std::min(1.0, (folder + 0.2 * folder / std::sqrt(double(folder_text.length))) / 56.0);
    EXPECT_DOUBLE_EQ(rows.rows[3].score, named * lift);
    for (const ResultRow& r : rows.rows) EXPECT_TRUE(r.attributes & kRowRescored);
    EXPECT_TRUE(rows.rows[0].ranking & kRankExactName);

    // Re-scoring again gives the same scores: the boost is added again, not anew.
    Rows again;
    again.rows.push_back(row_at(L"C:\\docs\\report.doc", 1.0));
    ASSERT_TRUE(rescore_rows(again.rows.data(), 1, L"report.doc", -1, true, true, true, options));
    double first = again.rows[0].score;
    EXPECT_GT(again.rows[0].extension_boost, 0);
    again.rows[0].attributes &= uint8_t(~kRowRescored);
    ASSERT_TRUE(rescore_rows(again.rows.data(), 1, L"report.doc", -1, true, true, true, options));
    EXPECT_DOUBLE_EQ(again.rows[0].score, first);
}

TEST(Ranking, PlainNameSearchesKeepEngineScores) {
    Rows rows;
    rows.rows.push_back(row_at(L"C:\\a\\b.jpg", 7.5));
    RescoreOptions options;
    ASSERT_TRUE(rescore_rows(rows.rows.data(), 1, L"b", -1, true, false, true, options));
    EXPECT_EQ(rows.rows[0].score, 7.5);
    EXPECT_TRUE(rows.rows[0].attributes & kRowRescored);
    // Without a query nothing changes either.
    rows.rows[0].attributes = kRowInfoRead;
    ASSERT_TRUE(rescore_rows(rows.rows.data(), 1, L"", -1, true, true, true, options));
    EXPECT_EQ(rows.rows[0].score, 7.5);
}

TEST(Ranking, RowOrders) {
    Rows rows;
    rows.rows.push_back(row_at(L"C:\\b\\zeta", 1.0, 0));
    rows.rows.push_back(row_at(L"C:\\B\\Alpha", 2.0, 1));
    rows.rows.push_back(row_at(L"C:\\a\\beta", 1.0, 2));
    rows.rows.push_back(row_at(L"C:\\A\\BETA", 1.0, 3));
    auto order = [&]() {
        std::wstring out;
        for (const ResultRow& r : rows.rows) out += std::to_wstring(r.arrival);
        return out;
    };
    sort_rows_by_score(rows.rows.data(), 4, false);
    EXPECT_EQ(order(), L"1230");   // equal scores by path ignoring case, then arrival
    sort_rows_by_path(rows.rows.data(), 4, true, false);
    EXPECT_EQ(order(), L"2310");
    sort_rows_by_path(rows.rows.data(), 4, false, false);
    EXPECT_EQ(order(), L"1230");   // by file name: Alpha, beta, BETA, zeta
    sort_rows_by_score(rows.rows.data(), 4, true);   // renumbered first: arrival = old place
    EXPECT_EQ(order(), L"0123");
    EXPECT_STREQ(row_name(rows.rows[0]), L"Alpha");
}

}  // namespace
