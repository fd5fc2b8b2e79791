/*
 * Checks `score_matches` against a slow reference written here, which sorts and groups the matches
 * again for every window. `reference_base_score` sorts matches so that those with equal
 * `query_start` and length sit together and sums one gain per group. `reference_score` slides a
 * 20-column window over matches sorted by `text_start` and adds 0.05 of the best window's score to
 * the score of the whole list. `expect_same` demands bit-equal doubles and equal ranges, both with
 * a reused `MeasureScratch` and with none. Inputs come from hand-made lists, seeded random lists
 * and the lists `match_measure` leaves in its scratch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "search/match_measure.h"
#include "search/match_window.h"

namespace {

// The first form of the window search, kept as the reference: every window's matches
// sorted into groups afresh.
bool reference_by_group(const MeasureMatch* a, const MeasureMatch* b) {
    // For one `query_start`, size grows with length whenever every unit's byte size is positive,
    // so matches of equal length end up next to each other, as the grouping loop below needs.
    if (a->query_start != b->query_start) return a->query_start < b->query_start;
    if (a->size != b->size) return a->size < b->size;
    if (a->text_start != b->text_start) return a->text_start < b->text_start;
    return a->length < b->length;
}

double reference_base_score(const MeasureMatch** matches, int count) {
    std::sort(matches, matches + count, reference_by_group);
    double total = 0;
    for (int i = 0; i < count;) {
        int k = i + 1;
        while (k < count && matches[k]->query_start == matches[i]->query_start &&
               matches[k]->length == matches[i]->length)
            ++k;
        // r counts the group's matches, and e is their shared size.
        int r = k - i;
        double e = matches[i]->size;
        int mm = -1;
        bool start = false, end = false;
        for (int x = i; x < k; ++x) {
            const MeasureMatch* m = matches[x];
            // mm is the least mismatch among agreeing matches. With no agreeing match it falls
            // back to 0 below.
            if (m->has_agreement && (mm < 0 || m->mismatch < mm)) mm = m->mismatch;
            start = start || m->start_aligned;
            end = end || m->end_aligned;
        }
        if (mm < 0) mm = 0;
        double g = e - 0.2 * mm;
        if (matches[i]->length > 2) g -= matches[i]->punct;
        // Worked example, "one match" below: units 0..2 have size 1+1+2=4 and no punctuation after
        // the first unit. With mm 0 and both alignments, g = 4 + min(2, 2) = 6.
        if (mm == 0 && start && end) g += std::min(2.0, 0.5 * e);
        if (g > 0) {
            // Repeats raise a positive gain, and the count is capped: r=2 gives ×1.01, while r=60
            // counts as 25 and gives ×1.05.
            if (r > 1) g *= 1.0 + 0.01 * std::sqrt(double(std::min(r - 1, 25)));
            total += g;
        }
        i = k;
    }
    return total;
}

double reference_score(const std::vector<MeasureMatch>& matches, MatchRange* range) {
    *range = MatchRange();
    int count = int(matches.size());
    if (count == 0) return 0;
    std::vector<const MeasureMatch*> order(count);
    for (int i = 0; i < count; ++i) order[i] = &matches[i];
    double all = reference_base_score(order.data(), count);
    // best starts at -1, so the first window is always taken.
    double best = -1;
    int best_first = 0, best_last = 0;
    int end = 0;
    for (int h = 0; h < count; ++h) {
        // A window starts only at the first match of each `text_start`. Because the matches are
        // sorted, `end` only moves forward, and it stops at the first match 20 or more columns
        // later.
        if (h > 0 && matches[h].text_start == matches[h - 1].text_start) continue;
        if (end < h) end = h;
        while (end < count && matches[end].text_start < matches[h].text_start + 20) ++end;
        int w = end - h;
        for (int x = 0; x < w; ++x) order[x] = &matches[h + x];
        double score = reference_base_score(order.data(), w);
        // The strict > keeps the earliest of equally scored windows, as the case "equal windows
        // keep the first" checks.
        if (score > best) {
            best = score;
            best_first = h;
            best_last = end - 1;
        }
        // Once `end` reaches the list's end, any later window is a subset of this one.
        if (end >= count) break;
    }
    range->start = matches[best_first].text_start;
    range->end = matches[best_last].text_start + matches[best_last].length - 1;
    // "one match" ends here at 6 + 0.05 × 6 = 6.3, with the range 5..7.
    return all + 0.05 * (best > 0 ? best : 0);
}

// A query of units with a byte size and a punctuation flag each; matches take their
// size and punctuation count from it, as the measure's do.
struct Query {
    std::vector<int> bytes;
    std::vector<bool> punct;

    MeasureMatch match(int query_start, int text_start, int length, bool agree = true, int mismatch = 0,
                       bool start = false, bool end = false) const {
        // size sums the byte sizes of the covered units, and punct counts punctuation units after
        // the first. Without agreement, mismatch and both alignments are zeroed.
        MeasureMatch m = {};
        m.query_start = query_start;
        m.text_start = text_start;
        m.length = length;
        for (int k = 0; k < length; ++k) {
            m.size += bytes[query_start + k];
            if (k > 0 && punct[query_start + k]) ++m.punct;
        }
        m.has_agreement = agree;
        m.mismatch = agree ? mismatch : 0;
        m.start_aligned = agree && start;
        m.end_aligned = agree && end;
        return m;
    }
};

// Both forms must give the same score, to the bit, and the same range, with and without
// working memory used before.
void expect_same(const std::vector<MeasureMatch>& matches, MeasureScratch* scratch, const char* label) {
    MatchRange want, got, fresh;
    double expected = reference_score(matches, &want);
    // The scratch carries state left from earlier cases. The call without scratch checks that the
    // result does not depend on it.
    double actual = score_matches(matches.data(), int(matches.size()), &got, scratch);
    double alone = score_matches(matches.data(), int(matches.size()), &fresh, nullptr);
    EXPECT_EQ(expected, actual) << label;
    EXPECT_EQ(expected, alone) << label;
    EXPECT_EQ(want.start, got.start) << label;
    EXPECT_EQ(want.end, got.end) << label;
    EXPECT_EQ(want.start, fresh.start) << label;
    EXPECT_EQ(want.end, fresh.end) << label;
}

TEST(MatchWindow, HandMadeListsScoreAsTheReference) {
    // Unit 3 is punctuation. For example, `match(2, 3, 3)` covers units 2..4 with size 2+1+1=4 and
    // punct 1, so it gains 3, while `match(2, 3, 2)` pays nothing because its length is 2.
    Query q{{1, 1, 2, 1, 1, 1}, {false, false, false, true, false, false}};
    struct Case {
        const char* label;
        std::vector<MeasureMatch> matches;
    };
    std::vector<Case> cases = {
        {"one match", {q.match(0, 5, 3, true, 0, true, true)}},
        {"no agreement", {q.match(1, 0, 2, false), q.match(1, 4, 2, false)}},
        {"later window is better",
         {q.match(0, 0, 1), q.match(0, 30, 4, true, 0, true, true), q.match(4, 33, 2, true, 0, true, true)}},
        {"equal windows keep the first", {q.match(2, 0, 2), q.match(2, 50, 2), q.match(2, 100, 2)}},
        {"least mismatch leaves the window",
         {q.match(0, 0, 3, true, 0, true, true), q.match(0, 10, 3, true, 3), q.match(0, 19, 3, true, 2),
          q.match(0, 25, 3, true, 1, true, true), q.match(0, 38, 3, true, 3)}},
        {"repeats beyond the cap",
         [&] {
             std::vector<MeasureMatch> v;
             for (int p = 0; p < 60; ++p) v.push_back(q.match(1, p, 2, true, p % 3, p % 2 == 0, p % 5 == 0));
             return v;
         }()},
        {"many matches at one position",
         {q.match(0, 7, 1), q.match(0, 7, 2), q.match(0, 7, 3), q.match(0, 7, 4), q.match(0, 7, 5), q.match(1, 7, 1),
          q.match(1, 27, 5, true, 1)}},
        {"punctuation costs above length 2",
         {q.match(2, 3, 2), q.match(2, 3, 3), q.match(2, 3, 4, true, 0, true, true), q.match(3, 40, 3)}},
        {"negative gains add nothing", {q.match(0, 0, 4, true, 40), q.match(0, 2, 4, false), q.match(5, 21, 1)}},
    };
    MeasureScratch scratch;
    for (const Case& c : cases) expect_same(c.matches, &scratch, c.label);
}

TEST(MatchWindow, RandomListsScoreAsTheReference) {
    // The fixed seed makes a failing round repeatable, and the loop stops after the first failure.
    std::mt19937 random(20261214);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    MeasureScratch scratch;
    for (int round = 0; round < 3000; ++round) {
        Query q;
        // Long queries now and then: their groups are too many to count matches into.
        int n = 1 + pick(round % 7 == 0 ? 120 : 12);
        for (int i = 0; i < n; ++i) {
            q.bytes.push_back(pick(4) == 0 ? 2 : 1);
            q.punct.push_back(pick(5) == 0);
        }
        int count = 1 + pick(round % 10 == 0 ? 600 : 80);
        int span = 1 + pick(400);
        std::vector<MeasureMatch> matches;
        for (int x = 0; x < count; ++x) {
            int qs = pick(n);
            // A length of 1 + pick(n − qs) keeps `query_start + length` within n, so `match()`
            // reads only existing units.
            matches.push_back(q.match(qs, pick(span), 1 + pick(n - qs), pick(3) != 0, pick(4), pick(2) == 0,
                                      pick(2) == 0));
        }
        // Both forms expect matches in `text_start` order. The stable sort keeps the order of
        // generation among equal starts.
        std::stable_sort(matches.begin(), matches.end(),
                         [](const MeasureMatch& a, const MeasureMatch& b) { return a.text_start < b.text_start; });
        char label[32];
        std::snprintf(label, sizeof label, "round %d", round);
        expect_same(matches, &scratch, label);
        if (HasFailure()) break;
    }
}

// The lists the measure itself finds in real texts.
TEST(MatchWindow, MeasuredTextsScoreAsTheReference) {
    const wchar_t* pairs[][2] = {
        {L"bordrasorpel", L"the bordra sorpel of bordras, a sorpel; bordrasorpel and bord-ra sor pel again bordr"},
        {L"quick brown fox", L"The quick brown fox jumps over the lazy dog; quick, quicker, brown foxes and a fox."},
        {L"a.b-c", L"a.b-c ab c a b c a.b.c abc-a.b-c"},
        {L"\x00e9t\x00e9 \x4e2d\x6587", L"un \x00e9t\x00e9 chaud \x4e2d\x6587 et \x4e2d \x6587 \x00e9t\x00e9s"},
    };
    MeasureScratch scratch;
    for (const auto& pair : pairs) {
        NormalizedText q, t;
        ASSERT_TRUE(q.set(pair[0]));
        ASSERT_TRUE(t.set(pair[1]));
        for (int min_size : {1, 3}) {
            MatchRange range;
            double score = match_measure(q, t, min_size, &range, &scratch);
            // Copies the list the measure just scored, so the reference sees exactly the same
            // matches.
            std::vector<MeasureMatch> found(scratch.matches.data, scratch.matches.data + scratch.matches.count);
            ASSERT_FALSE(found.empty());
            MatchRange want;
            EXPECT_EQ(reference_score(found, &want), score);
            EXPECT_EQ(want.start, range.start);
            EXPECT_EQ(want.end, range.end);
        }
    }
}

}  // namespace
