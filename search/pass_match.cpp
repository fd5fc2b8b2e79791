// Pass 2: gram matching of the query over the job's segments.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/locks.h"
#include "index/drives/drive_index.h"
#include "index/words/segment_reader.h"
#include "index/words/tokenizer.h"
#include "search/block_pool.h"
#include "search/passes.h"
#include "search/record_cache.h"
#include "search/search_job.h"
#include "search/segment_list.h"

namespace {

// After this many admitted records of one segment only full matches follow.
constexpr int kAdmitBeforeFullMatch = 1000;

struct QueryGram {
    uint32_t order;
    double weight[16];   // by the unit's count nibble
};

struct Admitted {
    uint32_t record;
    double score;
    uint16_t unit;   // chunk index within the document
};

// Working arrays of one pass, sized for the largest segment.
class MatchScratch {
public:
    double* scores = nullptr;      // per unit, 0 between segments
    uint16_t* touched = nullptr;   // units with a score
    uint16_t* units = nullptr;     // one gram's postings
    uint8_t* counts = nullptr;
    uint8_t* deleted = nullptr;    // per unit, for segments with deleted documents

    MatchScratch() = default;
    MatchScratch(const MatchScratch&) = delete;
    MatchScratch& operator=(const MatchScratch&) = delete;
    virtual ~MatchScratch() {
        pool_give(scores, kScoreBytes);
        pool_give(touched, kUnitListBytes);
        pool_give(units, kUnitListBytes);
        pool_give(counts, kUnitBytes);
        pool_give(deleted, kUnitBytes);
    }

    bool allocate() {
        scores = static_cast<double*>(pool_take(kScoreBytes));
        touched = static_cast<uint16_t*>(pool_take(kUnitListBytes));
        units = static_cast<uint16_t*>(pool_take(kUnitListBytes));
        counts = static_cast<uint8_t*>(pool_take(kUnitBytes));
        deleted = static_cast<uint8_t*>(pool_take(kUnitBytes));
        if (!scores || !touched || !units || !counts || !deleted) return false;
        std::memset(scores, 0, kScoreBytes);
        return true;
    }

private:
    static constexpr size_t kScoreBytes = kMaxSegmentUnits * sizeof(double);
    static constexpr size_t kUnitListBytes = kMaxSegmentUnits * sizeof(uint16_t);
    static constexpr size_t kUnitBytes = kMaxSegmentUnits;
};

// The index lock for one segment: taken at once when it is free; otherwise waited
// for unless a stop comes first (the indexer may hold it for a while).
class SegmentLock {
public:
    bool stopped = false;

    explicit SegmentLock(SearchJob* job) {
        CRITICAL_SECTION* section = job->index_lock;
        if (!section) return;
        while (!TryEnterCriticalSection(section)) {
            if (job->stop_requested()) {
                stopped = true;
                return;
            }
            SwitchToThread();
        }
        held_ = section;
    }
    SegmentLock(const SegmentLock&) = delete;
    SegmentLock& operator=(const SegmentLock&) = delete;
    virtual ~SegmentLock() {
        if (held_) LeaveCriticalSection(held_);
    }

private:
    CRITICAL_SECTION* held_ = nullptr;
};

// The admitted entries of a segment (at most one per unit) in a pooled block, so that
// no search reallocates or touches fresh memory for them.
class AdmittedList : public GrowArray<Admitted> {
public:
    AdmittedList() {
        data = static_cast<Admitted*>(pool_take(kBytes));
        if (data) capacity = kMaxSegmentUnits;
    }
    ~AdmittedList() override {
        if (capacity == kMaxSegmentUnits) {
            pool_give(data, kBytes);
            data = nullptr;
            capacity = count = 0;
        }
    }

private:
    static constexpr size_t kBytes = sizeof(Admitted) * kMaxSegmentUnits;
};

// Marks the units of deleted documents; false when the segment has none.
bool mark_deleted_units(const SegmentView& view, uint8_t* deleted) {
    if (view.deleted_count == 0) return false;
    std::memset(deleted, 0, view.unit_count);
    for (uint32_t d = 0; d < view.document_count; ++d) {
        if (!view.is_deleted(int(d))) continue;
        int first = view.document_first_unit(int(d)), last = view.document_last_unit(int(d));
        for (int u = first; u <= last && u < int(view.unit_count); ++u) deleted[u] = 1;
    }
    return true;
}

// Scores the segment's units and collects those at or above the admission threshold
// (one per document: its best unit), in no particular order.
bool score_segment(const SegmentView& view, const QueryGram* grams, int gram_count, bool normalize, double admission,
                   MatchScratch* s, GrowArray<Admitted>* out) {
    out->count = 0;
    bool any_deleted = mark_deleted_units(view, s->deleted);
    int touched = 0;
    for (int q = 0; q < gram_count; ++q) {
        int g = view.find_gram(grams[q].order);
        if (g < 0) continue;
        // A damaged posting leaves this gram out; the rest of the segment still counts.
        int m = view.gram_postings(g, s->units, s->counts);
        for (int i = 0; i < m; ++i) {
            uint16_t u = s->units[i];
            if (any_deleted && s->deleted[u]) continue;
            if (s->scores[u] == 0) s->touched[touched++] = u;
            s->scores[u] += grams[q].weight[s->counts[i] & 15];
        }
    }
    // Room for every scored unit at once (the scores must be cleared either way).
    bool ok = out->reserve(touched);
    for (int i = 0; i < touched; ++i) {
        uint16_t u = s->touched[i];
        double score = s->scores[u];
        s->scores[u] = 0;
        if (!ok) continue;
        if (normalize && view.names) score += 0.2 * score / std::sqrt(double(view.doc_values.data[u]) + 1.0);
        if (!(score >= admission) || score <= 0) continue;
        int d = view.unit_document(u);
        if (d < 0) continue;
        Admitted& a = out->data[out->count++];
        a.record = view.document_record(d);
        a.score = score;
        a.unit = uint16_t(u - view.document_first_unit(d));
    }
    if (!ok) return false;
    if (!view.names) {
        // One entry per document: its best chunk.
        std::sort(out->data, out->data + out->count, [](const Admitted& a, const Admitted& b) {
            if (a.record != b.record) return a.record < b.record;
            if (a.score != b.score) return a.score > b.score;
            return a.unit < b.unit;
        });
        int kept = 0;
        for (int i = 0; i < out->count; ++i)
            if (kept == 0 || out->data[kept - 1].record != out->data[i].record) out->data[kept++] = out->data[i];
        out->count = kept;
    }
    return true;
}

// Score order: highest first, then by record number.
bool before(const Admitted& a, const Admitted& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.record < b.record;
}

// Keeps, in score order, the entries the admission rule takes: going down the score
// order, candidates are kept until 1,000 are; after that only those scoring at least
// total, the first one below it ending the segment. With folders_only each is also
// read and must be a folder. Returns the count kept (at the front of entries).
int select_entries(SearchJob* job, DriveSearchState* state, RecordPageCache* cache, double total,
                   GrowArray<Admitted>* entries) {
    Admitted* e = entries->data;
    int n = 0;
    for (int i = 0; i < entries->count; ++i)
        if (state->is_candidate(int32_t(e[i].record))) e[n++] = e[i];
    if (job->folders_only) {
        // Every entry must be read in turn: the whole order is needed.
        std::sort(e, e + n, before);
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            if (kept >= kAdmitBeforeFullMatch && e[i].score < total) break;
            RecordView record;
            if (!cache->record(int32_t(e[i].record), &record) || !record.is_folder()) continue;
            e[kept++] = e[i];
        }
        return kept;
    }
    // The full matches come first in score order; the best of the rest fill up to 1,000.
    Admitted* rest = std::partition(e, e + n, [total](const Admitted& a) { return a.score >= total; });
    int full = int(rest - e);
    int fill = full >= kAdmitBeforeFullMatch ? 0 : std::min(kAdmitBeforeFullMatch - full, int(e + n - rest));
    if (fill > 0 && fill < int(e + n - rest)) std::nth_element(rest, rest + fill, e + n, before);
    int kept = full + fill;
    std::sort(e, e + kept, before);
    return kept;
}

// Merges the new entries (ordered by score) into the job's results (ordered by
// score); on equal scores the earlier results stay first. False when memory runs out.
bool merge_results(SearchJob* job, int drive, const Admitted* add, int count) {
    if (count <= 0) return true;
    ScopedLock lock(job->results_lock);
    GrowArray<SearchResult>& results = job->results;
    if (!results.grow(count)) return false;
    int i = results.count - 1, j = count - 1, at = results.count + count - 1;
    while (j >= 0) {
        if (i >= 0 && !(add[j].score <= results.data[i].score)) {
            results.data[at--] = results.data[i--];
        } else {
            SearchResult r;
            r.drive = uint32_t(drive);
            r.score = add[j].score;
            r.record = add[j].record;
            r.unit = add[j].unit;
            results.data[at--] = r;
            --j;
        }
    }
    results.count += count;
    return true;
}

// T (the query's own total, a hair lower so that a unit holding every gram reaches
// it despite rounding) and the admission threshold 0.2 x T.
void thresholds_of(const GrowArray<Gram>& grams, double* total, double* admission) {
    double sum = 0;
    for (int i = 0; i < grams.count; ++i) sum += gram_weight(grams[i]);
    *total = sum - 1e-12;
    *admission = 0.2 * *total;
}

}  // namespace

bool match_thresholds(const wchar_t* query, int length, double* total, double* admission) {
    GrowArray<Gram> grams(0, 64);
    if (!query || length <= 0 || !tokenize(query, length, &grams) || grams.count == 0) return false;
    thresholds_of(grams, total, admission);
    return true;
}

bool pass_match(SearchJob* job) {
    if (job->query.length == 0) return true;
    GrowArray<Gram> grams(0, 64);
    if (!tokenize(job->query.c_str(), job->query.length, &grams)) return false;
    // A query of blanks and other dropped characters has nothing to match.
    if (grams.count == 0) return true;
    GrowArray<QueryGram> query(grams.count, 0);
    for (int i = 0; i < grams.count; ++i) {
        QueryGram q;
        q.order = gram_order(grams[i]);
        Gram g = grams[i];
        for (int c = 0; c < 16; ++c) {
            g.count = uint8_t(c);
            q.weight[c] = gram_weight(g);
        }
        if (!query.add(q)) return false;
    }
    double total, admission;
    thresholds_of(grams, &total, &admission);

    MatchScratch scratch;
    if (!scratch.allocate()) return false;
    AdmittedList admitted;
    RecordPageCache cache;
    DriveSearchState* cached_drive = nullptr;
    for (int k = 0; k < job->segments.count; ++k) {
        if (job->stop_requested()) return false;
        job->report();
        const SegmentRef& segment = job->segments[k];
        DriveSearchState* state = job->drive_state(segment.drive);
        int taken = 0;
        if (state && !state->no_candidates_left) {
            SegmentLock lock(job);
            if (lock.stopped) return false;
            SegmentImage image;
            // A segment that cannot be mapped or parsed is skipped.
            if (image.open(state->index, segment.path) && image.view->unit_count > 0 && image.view->gram_count > 0) {
                if (!score_segment(*image.view, query.data, query.count, job->length_normalization, admission, &scratch,
                                   &admitted))
                    return false;
                if (job->folders_only && cached_drive != state) {
                    cache.attach(&state->index->files);
                    cached_drive = state;
                }
                int kept = select_entries(job, state, &cache, total, &admitted);
                taken = kept;
            }
        }
        if (!merge_results(job, segment.drive, admitted.data, taken)) return false;
        set_pass_progress(job, k, job->segments.count);
    }
    return true;
}
