// The best window is found in one pass: the window slides over the matches in text
// order, and each group keeps its count, its aligned counts and a queue of its
// agreeing matches whose mismatches rise from the front (the minimum of a sliding
// window). Only groups that changed recompute their gain; the window score is summed
// over the groups in the window in group order, so that it is, to the bit, the sum a
// sort of the window's matches would give.
#include "search/match_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

bool by_group(const MeasureMatch* a, const MeasureMatch* b) {
    if (a->query_start != b->query_start) return a->query_start < b->query_start;
    if (a->size != b->size) return a->size < b->size;
    if (a->text_start != b->text_start) return a->text_start < b->text_start;
    return a->length < b->length;
}

// A group's gain; mm is the least mismatch of its agreeing matches (0 when none agree).
double group_gain(int size, int length, int punct, int mm, bool start, bool end, int repeats) {
    double e = size;
    double g = e - 0.2 * mm;
    if (length > 2) g -= punct;
    if (mm == 0 && start && end) g += std::min(2.0, 0.5 * e);
    if (g <= 0) return 0;
    if (repeats > 1) g *= 1.0 + 0.01 * std::sqrt(double(std::min(repeats - 1, 25)));
    return g;
}

// Puts order (pointers to matches, in text order) into the group order of by_group.
// A query substring's size grows with its length and no two matches share query
// start, length and text position, so that order is the groups' order (query start,
// then length) with each group's matches in text order: a counting sort by group,
// which keeps the text order within each, gives it without comparing matches. Sorts
// when the groups would be many for the matches (a long query).
void sort_by_group(const MeasureMatch* matches, const MeasureMatch** order, int count, GrowArray<int>& starts) {
    int most_start = 0, longest = 0;
    for (int i = 0; i < count; ++i) {
        most_start = std::max(most_start, matches[i].query_start);
        longest = std::max(longest, matches[i].length);
    }
    int64_t keys = int64_t(most_start + 1) * (longest + 1);
    if (keys > 4 * int64_t(count) + 4096 || !starts.reserve(int(keys) + 1)) {
        std::sort(order, order + count, by_group);
        return;
    }
    auto key = [longest](const MeasureMatch* m) { return m->query_start * (longest + 1) + m->length; };
    int* at = starts.data;
    std::fill(at, at + keys + 1, 0);
    for (int i = 0; i < count; ++i) ++at[key(order[i]) + 1];
    for (int64_t k = 0; k < keys; ++k) at[k + 1] += at[k];
    for (int i = 0; i < count; ++i) order[at[key(matches + i)]++] = matches + i;
}

// The base score of all matches, from the group order; numbers the groups on the way
// (group_of is indexed like matches).
double score_all(const MeasureMatch* matches, const MeasureMatch** order, int count, int* group_of,
                 GrowArray<MeasureGroup>& groups, GrowArray<int>& starts) {
    sort_by_group(matches, order, count, starts);
    double total = 0;
    int queue_base = 0;
    for (int i = 0; i < count;) {
        const MeasureMatch* first = order[i];
        int k = i + 1;
        while (k < count && order[k]->query_start == first->query_start && order[k]->length == first->length) ++k;
        int mm = -1;
        bool start = false, end = false;
        for (int x = i; x < k; ++x) {
            const MeasureMatch* m = order[x];
            if (m->has_agreement && (mm < 0 || m->mismatch < mm)) mm = m->mismatch;
            start = start || m->start_aligned;
            end = end || m->end_aligned;
            group_of[m - matches] = groups.count;
        }
        total += group_gain(first->size, first->length, first->punct, mm < 0 ? 0 : mm, start, end, k - i);
        MeasureGroup g = {};
        g.size = first->size;
        g.length = first->length;
        g.punct = first->punct;
        g.queue_base = g.queue_head = g.queue_tail = queue_base;
        queue_base += k - i;
        groups.add(g);  // room was reserved
        i = k;
    }
    return total;
}

class SlidingWindow {
public:
    SlidingWindow(const MeasureMatch* matches, const int* group_of, MeasureGroup* groups, int* queue,
                  uint64_t* active)
        : matches_(matches), group_of_(group_of), groups_(groups), queue_(queue), active_(active) {}

    void add(int x) {
        const MeasureMatch& m = matches_[x];
        int id = group_of_[x];
        MeasureGroup& g = groups_[id];
        if (g.in_window++ == 0) active_[id >> 6] |= uint64_t(1) << (id & 63);
        g.start_aligned += m.start_aligned;
        g.end_aligned += m.end_aligned;
        if (m.has_agreement) {
            while (g.queue_tail > g.queue_head && matches_[queue_[g.queue_tail - 1]].mismatch > m.mismatch)
                --g.queue_tail;
            queue_[g.queue_tail++] = x;
        }
        g.dirty = true;
    }

    // x is the group's oldest match in the window.
    void remove(int x) {
        const MeasureMatch& m = matches_[x];
        int id = group_of_[x];
        MeasureGroup& g = groups_[id];
        if (--g.in_window == 0) active_[id >> 6] &= ~(uint64_t(1) << (id & 63));
        g.start_aligned -= m.start_aligned;
        g.end_aligned -= m.end_aligned;
        if (g.queue_tail > g.queue_head && queue_[g.queue_head] == x) ++g.queue_head;
        g.dirty = true;
    }

    double score(int words) {
        double total = 0;
        for (int w = 0; w < words; ++w) {
            for (uint64_t bits = active_[w]; bits; bits &= bits - 1) {
                MeasureGroup& g = groups_[w * 64 + __builtin_ctzll(bits)];
                if (g.dirty) {
                    int mm = g.queue_tail > g.queue_head ? matches_[queue_[g.queue_head]].mismatch : 0;
                    g.gain = group_gain(g.size, g.length, g.punct, mm, g.start_aligned > 0, g.end_aligned > 0,
                                        g.in_window);
                    g.dirty = false;
                }
                total += g.gain;
            }
        }
        return total;
    }

private:
    const MeasureMatch* matches_;
    const int* group_of_;
    MeasureGroup* groups_;
    int* queue_;
    uint64_t* active_;
};

}  // namespace

double score_matches(const MeasureMatch* matches, int count, MatchRange* range, MeasureScratch* scratch) {
    if (range) *range = MatchRange();
    if (count <= 0) return 0;
    MeasureScratch own;
    if (!scratch) scratch = &own;
    if (!scratch->order.reserve(count) || !scratch->group_of.reserve(count) || !scratch->groups.reserve(count) ||
        !scratch->queue.reserve(count))
        return 0;
    const MeasureMatch** order = scratch->order.data;
    for (int i = 0; i < count; ++i) order[i] = &matches[i];
    scratch->groups.count = 0;
    double all = score_all(matches, order, count, scratch->group_of.data, scratch->groups, scratch->group_starts);
    int words = (scratch->groups.count + 63) / 64;
    if (!scratch->active.reserve(words)) return 0;
    for (int w = 0; w < words; ++w) scratch->active[w] = 0;

    // Windows of 20 text positions. A window that starts at a later match of the same
    // text position holds a subset of the window before it and cannot score more, so
    // only the first match of each text position starts one.
    SlidingWindow window(matches, scratch->group_of.data, scratch->groups.data, scratch->queue.data,
                         scratch->active.data);
    double best = -1;
    int best_first = 0, best_last = 0;
    int first = 0, end = 0;
    for (int h = 0; h < count; ++h) {
        if (h > 0 && matches[h].text_start == matches[h - 1].text_start) continue;
        for (; first < h; ++first) window.remove(first);
        for (; end < count && matches[end].text_start < matches[h].text_start + 20; ++end) window.add(end);
        double score = window.score(words);
        if (score > best) {
            best = score;
            best_first = h;
            best_last = end - 1;
        }
        if (end >= count) break;
    }
    if (range) {
        range->start = matches[best_first].text_start;
        range->end = matches[best_last].text_start + matches[best_last].length - 1;
    }
    return all + 0.05 * (best > 0 ? best : 0);
}
