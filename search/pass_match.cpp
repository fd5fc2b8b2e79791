// Pass 2: gram matching of the query over the job's segments.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/locks.h"
#include "core/text.h"
#include "index/drives/drive_index.h"
#include "index/words/chunk_filter.h"
#include "index/words/segment_reader.h"
#include "index/words/tokenizer.h"
#include "search/block_pool.h"
#include "search/chunk_text.h"
#include "search/passes.h"
#include "search/record_cache.h"
#include "search/search_job.h"
#include "search/segment_list.h"
#include "search/true_match.h"

namespace {

// After this many admitted records of one segment only full matches follow.
constexpr int kAdmitBeforeFullMatch = 1000;

struct QueryGram {
    uint32_t order;
    double weight[16];   // by the unit's count nibble
    uint64_t sure_bit;   // its bit when it is a sure gram of the true-match test, else 0
};

// Entry flags while a segment is judged.
constexpr uint8_t kMayBeTrue = 0x01;   // holds every sure gram: its name (or text) is read
constexpr uint8_t kIsTrue = 0x02;      // its name (or text) holds every query word
constexpr uint8_t kIndexOnly = 0x04;   // content: true by its grams, its text unreadable

// True matches alone: a posting is decoded whole when the units looked for in it are
// at least its own units over this share.
constexpr int kWholeDecodeShare = 4;

// Content: a unit's words as bits; words past this many are not checked per unit.
constexpr int kWordBits = 32;

// Content: a candidate is read up to where its words may first stand, and on to the
// last chunk that may hold one only when a word is missing there; when that is at
// most this many chunks further, it is read that far at once.
constexpr int kReadOnAtOnceChunks = 16;

// Content: how many of the candidates read so far in one pass held the words. A
// candidate that does not must be read up to the last chunk that may hold a word, and
// a first, shorter read is then read again (the file opened anew, its start decoded
// and tested once more); most candidates of a common word or a phrase are such. The
// shorter read first pays only where it is short beside the whole way and the
// candidates have been found true often enough to make stopping there likely.
struct ReadOdds {
    volatile LONG judged = 0;
    volatile LONG held = 0;

    // Whether a candidate is read first up to `first_units`, then on to `all_units`.
    bool read_in_two(int first_units, int all_units) const {
        // One in four until candidates have been read.
        double likely = (double(held) + 1.0) / (double(judged) + 4.0);
        return double(first_units) < likely * double(all_units);
    }
    void count(bool found) {
        InterlockedIncrement(&judged);
        if (found) InterlockedIncrement(&held);
    }
};

struct Admitted {
    uint32_t record;
    double score;
    uint16_t unit;   // chunk index within the document
    uint8_t flags;
    uint32_t words;  // content: the words whose sure grams the unit holds, all of them
    uint16_t reach;  // content: the last chunk that may hold one of the words (by its grams)
    uint16_t first;  // content: the chunk by which each word may have come once (its first
                     // possible chunk, the latest of them over the words)
};

// What the pass asks of a unit beyond its score: with the all_true_matches option,
// the sure grams it must hold to be read as a possible true match.
//
// Content: a document may hold the words in different chunks, so the sure grams are
// judged per word: a word (shorter than the 100 characters by which chunks overlap)
// lies whole in some chunk, which then holds all of that word's sure grams. A document
// may be a true match when its chunks together cover every word this way.
//
// Content segments with a chunk filter (chunk_filter.h) narrow this further: a chunk
// holds a word of at most 100 units only when its filter may hold each of the word's
// windows, and a phrase only when it may hold the windows of each of its words and
// the joins between them.
struct TrueMatchPlan {
    const TrueMatchTest* test = nullptr;   // null: the option is off
    uint64_t sure_mask = 0;                // every sure gram's bit; 0: any scored unit may be one
    uint64_t word_masks[kWordBits] = {};   // content: each word's sure-gram bits
    uint32_t all_words = 0;                // content: one bit per checked word
    // Content: the chunk filter keys of word w, word_keys[key_start[w]..key_start[w + 1]).
    GrowArray<uint64_t> word_keys{0, 64};
    int key_start[kWordBits + 1] = {};
};

// The chunk filter keys of a word (or of each word of a phrase, which are joined by
// single blanks, and the joins between them) appended to keys. False when memory
// runs out.
bool add_filter_keys(const wchar_t* word, bool phrase, GrowArray<uint64_t>* keys) {
    uint64_t own[kChunkFilterMaxWord];
    int length = text_length(word);
    if (length > kChunkFilterMaxWord) return true;
    for (const wchar_t* p = word; *p;) {
        const wchar_t* end = phrase ? text_find_char(p, L' ') : nullptr;
        int n = end ? int(end - p) : text_length(p);
        int k = word_filter_keys(p, n, own, kChunkFilterMaxWord);
        for (int i = 0; i < k; ++i)
            if (!keys->add(own[i])) return false;
        uint64_t join;
        if (end && join_filter_key(p, n, end + 1, &join) && !keys->add(join)) return false;
        if (!end) break;
        p = end + 1;
    }
    return true;
}

// Whether a chunk filter block may hold every key of keys[0..n).
bool block_holds(const SegmentView& view, const uint8_t* block, const uint64_t* keys, int n) {
    for (int i = 0; i < n; ++i)
        if (!chunk_filter_has(block, view.filter_bytes, view.filter_probes, keys[i])) return false;
    return true;
}

// The words of `words` that unit u's filter allows.
uint32_t filter_words(const SegmentView& view, const TrueMatchPlan& plan, int u, uint32_t words) {
    const uint8_t* block = view.unit_filter(u);
    if (!block) return words;
    for (uint32_t held = words; held != 0; held &= held - 1) {
        int w = __builtin_ctz(held);
        int from = plan.key_start[w], to = plan.key_start[w + 1];
        if (to > from && !block_holds(view, block, plan.word_keys.data + from, to - from))
            words &= ~(uint32_t(1) << w);
    }
    return words;
}

// The words (bits) whose sure grams all lie in a unit holding the sure grams `sure`.
uint32_t words_held(const TrueMatchPlan& plan, uint64_t sure) {
    uint32_t held = 0;
    for (int w = 0; w < kWordBits && (plan.all_words >> w) & 1; ++w)
        if ((sure & plan.word_masks[w]) == plan.word_masks[w]) held |= uint32_t(1) << w;
    return held;
}

// Working arrays of one pass, sized for the largest segment.
class MatchScratch {
public:
    double* scores = nullptr;      // per unit, 0 between segments
    uint16_t* touched = nullptr;   // units with a score
    uint16_t* units = nullptr;     // one gram's postings
    uint8_t* counts = nullptr;
    uint8_t* deleted = nullptr;    // per unit, for segments with deleted documents
    uint64_t* sure = nullptr;      // per unit: the sure grams it holds, 0 between segments
    uint8_t* found = nullptr;      // true matches alone: each wanted unit's count in one posting

    MatchScratch() = default;
    MatchScratch(const MatchScratch&) = delete;
    MatchScratch& operator=(const MatchScratch&) = delete;
    virtual ~MatchScratch() {
        pool_give(scores, kScoreBytes);
        pool_give(touched, kUnitListBytes);
        pool_give(units, kUnitListBytes);
        pool_give(counts, kUnitBytes);
        pool_give(deleted, kUnitBytes);
        pool_give(sure, kSureBytes);
        pool_give(found, kUnitBytes);
    }

    bool allocate() {
        scores = static_cast<double*>(pool_take(kScoreBytes));
        touched = static_cast<uint16_t*>(pool_take(kUnitListBytes));
        units = static_cast<uint16_t*>(pool_take(kUnitListBytes));
        counts = static_cast<uint8_t*>(pool_take(kUnitBytes));
        deleted = static_cast<uint8_t*>(pool_take(kUnitBytes));
        sure = static_cast<uint64_t*>(pool_take(kSureBytes));
        found = static_cast<uint8_t*>(pool_take(kUnitBytes));
        return scores && touched && units && counts && deleted && sure && found;
    }
    // Before score_segment's first segment: it keeps them 0 between segments (the
    // search for true matches alone does not use them).
    void clear_scores() {
        std::memset(scores, 0, kScoreBytes);
        std::memset(sure, 0, kSureBytes);
    }

private:
    static constexpr size_t kScoreBytes = kMaxSegmentUnits * sizeof(double);
    static constexpr size_t kUnitListBytes = kMaxSegmentUnits * sizeof(uint16_t);
    static constexpr size_t kUnitBytes = kMaxSegmentUnits;
    static constexpr size_t kSureBytes = kMaxSegmentUnits * sizeof(uint64_t);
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

// Whether a unit scoring `score` so far can still reach the cut with every gram left
// (worth `left` at most) at its heaviest; the small margin keeps rounding from
// dropping a unit that reaches it exactly.
inline bool may_reach(double score, double left, double lift, double cut) {
    return (score + left) * lift * 1.000001 >= cut;
}

// Names: drops the units that can no longer be admitted: those that lack a sure gram
// already scored (no true match) and that, with every gram left (worth `left` at most)
// at its heaviest, could not reach the cut. The cut is the admission threshold; once
// 1,000 candidates (rank: the rule applies as it stands, no folder test) already score
// X or more, it is the lower of X and T: the 1,000-entry rule then keeps no near match
// below it. A dropped unit's score is cleared; touched keeps its order. Returns the cut.
double prune_units(const SegmentView& view, const DriveSearchState* state, bool rank, double admission,
                   double total, double left, double lift, uint64_t passed, const TrueMatchPlan& plan,
                   MatchScratch* s, int* touched, GrowArray<Admitted>* room) {
    double cut = admission;
    if (rank && *touched >= kAdmitBeforeFullMatch && room->reserve(*touched)) {
        // The scores so far are lower bounds of the final ones; room (the segment's
        // admitted list, not yet in use) ranks them.
        Admitted* r = room->data;
        int n = 0;
        for (int i = 0; i < *touched; ++i) {
            uint16_t u = s->touched[i];
            if (!state || state->is_candidate(int32_t(view.document_record(u)))) r[n++].score = s->scores[u];
        }
        if (n >= kAdmitBeforeFullMatch) {
            Admitted* x = r + kAdmitBeforeFullMatch - 1;
            std::nth_element(r, x, r + n, [](const Admitted& a, const Admitted& b) { return a.score > b.score; });
            cut = std::max(admission, std::min(x->score, total));
        }
    }
    int kept = 0;
    for (int i = 0; i < *touched; ++i) {
        uint16_t u = s->touched[i];
        bool may_be_true = plan.test && (s->sure[u] & passed) == passed;
        if (may_be_true || may_reach(s->scores[u], left, lift, cut)) {
            s->touched[kept++] = u;
        } else {
            s->scores[u] = 0;
            s->sure[u] = 0;
        }
    }
    *touched = kept;
    return cut;
}

// A name's score lifted the more, the shorter the name (its length is the unit's
// document value); the same in every pass, so that their scores agree to the bit.
inline double normalized(const SegmentView& view, int unit, double score) {
    return score + 0.2 * score / std::sqrt(double(view.doc_values.data[unit]) + 1.0);
}

// Scores the segment's units and collects those at or above the admission threshold,
// and with a true-match plan those holding every sure gram whatever their score (one
// per document: its best unit), in no particular order. state: the drive's candidates
// (null: every record is one); rank: the 1,000-entry rule applies as it stands.
bool score_segment(const SegmentView& view, const QueryGram* grams, int gram_count, bool normalize, double admission,
                   double total, const DriveSearchState* state, bool rank, const TrueMatchPlan& plan,
                   MatchScratch* s, GrowArray<Admitted>* out) {
    out->count = 0;
    bool any_deleted = mark_deleted_units(view, s->deleted);
    // Without a sure gram (a query of letters whose case the index keeps, such as
    // Cyrillic or Greek) a true match need share no gram with the query: every name
    // (or document) of the segment is read.
    bool read_all = plan.test && plan.sure_mask == 0;
    bool content = !view.names;
    // Names: the grams come heaviest first (pass_match orders them). Once the grams
    // left could not lift a unit they find first to the cut (prune_units), and a
    // sure gram has been passed (which such a unit lacks, so it is no true match
    // either), those units are not taken up: the light grams (single letters) are in
    // nearly every name. Units already taken up still get every gram's weight, or
    // are dropped between gram lengths when they can no longer be admitted.
    double left = 0;
    for (int q = 0; q < gram_count; ++q) left += grams[q].weight[15];
    double lift = normalize ? 1.2 : 1.0;
    bool prunable = !content && !read_all;
    double cut = admission;
    bool sure_passed = false;
    uint64_t passed = 0;
    int touched = 0;
    for (int q = 0; q < gram_count; ++q) {
        // Between gram lengths (triples, pairs, single characters).
        if (prunable && q > 0 && (grams[q].order >> 28) != (grams[q - 1].order >> 28))
            cut = prune_units(view, state, rank, admission, total, left, lift, passed, plan, s, &touched, out);
        bool take_new = content || read_all || may_reach(0, left, lift, cut) || (plan.test && !sure_passed);
        left -= grams[q].weight[15];
        uint64_t bit = grams[q].sure_bit;
        sure_passed = sure_passed || bit != 0;
        passed |= bit;
        int g = view.find_gram(grams[q].order);
        if (g < 0) continue;
        // A damaged posting leaves this gram out; the rest of the segment still counts.
        int m = view.gram_postings(g, s->units, s->counts);
        if (!take_new) {
            // Only units already taken up gain (a deleted or dropped unit has none):
            // about half of a common gram's units are, so this is done without a
            // branch that would guess wrong that often.
            const double* weight = grams[q].weight;
            for (int i = 0; i < m; ++i) {
                uint16_t u = s->units[i];
                double score = s->scores[u];
                bool held = score != 0;
                s->scores[u] = score + weight[s->counts[i] & 15] * double(held);
                s->sure[u] |= bit & (uint64_t(0) - uint64_t(held));
            }
            continue;
        }
        for (int i = 0; i < m; ++i) {
            uint16_t u = s->units[i];
            if (any_deleted && s->deleted[u]) continue;
            if (s->scores[u] == 0) s->touched[touched++] = u;
            s->scores[u] += grams[q].weight[s->counts[i] & 15];
            s->sure[u] |= bit;
        }
    }
    // Room for every scored unit at once (the scores must be cleared either way).
    bool ok = out->reserve(read_all ? int(view.unit_count) : touched);
    for (uint32_t u = 0; ok && read_all && u < view.unit_count; ++u) {
        if (s->scores[u] != 0 || (any_deleted && s->deleted[u])) continue;
        int d = view.unit_document(int(u));
        if (d < 0) continue;
        Admitted& a = out->data[out->count++];
        a.record = view.document_record(d);
        a.score = 0;
        a.unit = uint16_t(int(u) - view.document_first_unit(d));
        a.flags = kMayBeTrue;
        a.words = plan.all_words;
        a.reach = a.first = 0;
    }
    // Takes unit u up when it is admitted (d: its document, or -1 to look it up), and
    // clears its score either way.
    auto admit = [&](uint32_t u, int d) {
        double score = s->scores[u];
        uint64_t sure = s->sure[u];
        s->scores[u] = 0;
        s->sure[u] = 0;
        if (!ok) return;
        bool may_be_true = plan.test && (read_all || (sure & plan.sure_mask) == plan.sure_mask);
        // Content: a unit holding some of the words counts for its document even
        // below the admission threshold.
        uint32_t words = content && plan.test ? (read_all ? plan.all_words : words_held(plan, sure)) : 0;
        if (normalize && view.names) score = normalized(view, int(u), score);
        if (!may_be_true && words == 0 && (!(score >= admission) || score <= 0)) return;
        if (d < 0) d = view.unit_document(int(u));
        if (d < 0) return;
        Admitted& a = out->data[out->count++];
        a.record = view.document_record(d);
        a.score = score;
        a.unit = uint16_t(int(u) - view.document_first_unit(d));
        a.flags = may_be_true ? kMayBeTrue : 0;
        a.words = words;
        a.reach = a.first = 0;
    };
    // Content: the scored units are taken in unit order, a walk along the documents,
    // which then come in record order with each one's units together: no sort is
    // needed to group them (every unit was taken up, so the scored ones are those
    // with a score).
    bool unit_order = content && !read_all;
    if (unit_order && ok) {
        for (uint32_t u = 0, d = 0; u < view.unit_count; ++u) {
            if (s->scores[u] == 0) continue;
            while (d < view.document_count && view.document_last_unit(int(d)) < int(u)) ++d;
            admit(u, d < view.document_count ? int(d) : -1);
        }
    } else {
        for (int i = 0; i < touched; ++i) admit(s->touched[i], -1);
    }
    if (!ok) return false;
    if (content) {
        // One entry per document: its best chunk (the highest score, the first chunk
        // of equal ones), which may be a true match when the document's chunks cover
        // every word between them.
        if (!unit_order)
            std::sort(out->data, out->data + out->count, [](const Admitted& a, const Admitted& b) {
                if (a.record != b.record) return a.record < b.record;
                return a.unit < b.unit;
            });
        int kept = 0;
        for (int i = 0; i < out->count;) {
            Admitted best = out->data[i];
            uint32_t words = 0;
            int group_end = i;
            for (; group_end < out->count && out->data[group_end].record == best.record; ++group_end) {
                if (out->data[group_end].score > best.score) best = out->data[group_end];
                words |= out->data[group_end].words;
            }
            // A document that may be a true match by its grams is looked at through
            // its chunk filters: which chunks may hold each word.
            int document = view.filters && plan.test && !read_all && words == plan.all_words
                               ? view.find_document(best.record)
                               : -1;
            bool filtered = document >= 0;
            int first_unit = filtered ? view.document_first_unit(document) : 0;
            for (int k = i; filtered && k < group_end; ++k)
                out->data[k].words = filter_words(view, plan, first_unit + out->data[k].unit, out->data[k].words);
            words = 0;
            // Every place of a word lies whole in a chunk that holds all of the word's
            // sure grams, so the text up to the last such chunk holds every word the
            // document holds; a word's first place lies in or after the first such
            // chunk.
            best.reach = 0;
            uint16_t first_of[kWordBits];
            for (int w = 0; w < kWordBits; ++w) first_of[w] = 0xFFFF;
            int k = i;
            for (; k < out->count && out->data[k].record == best.record; ++k) {
                const Admitted& a = out->data[k];
                if (a.words != 0 && a.unit > best.reach) best.reach = a.unit;
                for (uint32_t held = a.words; held != 0; held &= held - 1) {
                    int w = __builtin_ctz(held);
                    if (a.unit < first_of[w]) first_of[w] = a.unit;
                }
                words |= a.words;
            }
            i = k;
            best.first = 0;
            for (uint32_t held = words; held != 0; held &= held - 1) {
                int w = __builtin_ctz(held);
                if (first_of[w] > best.first) best.first = first_of[w];
            }
            if (plan.test) best.flags = words == plan.all_words ? kMayBeTrue : 0;
            if (!(best.flags & kMayBeTrue) && (!(best.score >= admission) || best.score <= 0)) continue;
            out->data[kept++] = best;
        }
        out->count = kept;
    }
    return true;
}

// Score order: highest first, then by record number.
bool before(const Admitted& a, const Admitted& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.record < b.record;
}

// A segment may hand up to 65,536 names to be read under the index lock: the readers
// ask for a stop once every this many reads.
constexpr int kReadsPerStopCheck = 1024;

// Whether a stop is asked, once every kReadsPerStopCheck calls (reads counts them).
bool stop_among_reads(SearchJob* job, int* reads) {
    return ++*reads % kReadsPerStopCheck == 0 && job->stop_requested();
}

// Reads the names of the entries that may be true matches and marks those that are
// (with folders_only, only folders). Must be called under the index lock. False when
// stopped.
bool confirm_true_matches(SearchJob* job, RecordPageCache* cache, const TrueMatchTest& test, Admitted* e, int n) {
    wchar_t name[kPathUnits];
    wchar_t path[kPathUnits];
    int reads = 0;
    for (int i = 0; i < n; ++i) {
        if (!(e[i].flags & kMayBeTrue)) continue;
        if (stop_among_reads(job, &reads)) return false;
        RecordView record;
        if (!cache->record(int32_t(e[i].record), &record, name)) continue;
        // The drive's root is stored under a stand-in name ("X:"), not a name of its own.
        if (record.parent < 0) continue;
        if (job->folders_only && !record.is_folder()) continue;
        if (test.path_query && !cache->path(int32_t(e[i].record), path)) continue;
        if (test.matches(name, test.path_query ? path : nullptr)) e[i].flags |= kIsTrue;
    }
    return true;
}

// The counts of units[0..n) (increasing) in gram g's posting into s->found,
// kNotInPosting where it lacks one. A few units are looked up in the posting as it is
// stored; many beside the posting's own are found by decoding it whole and walking both
// lists, which costs less per unit. False when the posting is damaged.
bool gram_counts(const SegmentView& view, int g, const uint16_t* units, int n, MatchScratch* s) {
    int m = view.gram_unit_count(g);
    if (n * kWholeDecodeShare < m) return view.gram_lookup(g, units, n, s->found);
    if (view.gram_postings(g, s->units, s->counts) < 0) return false;
    for (int i = 0, j = 0; i < n; ++i) {
        while (j < m && s->units[j] < units[i]) ++j;
        s->found[i] = j < m && s->units[j] == units[i] ? uint8_t(s->counts[j] & 15) : kNotInPosting;
    }
    return true;
}

// Names with the true_matches_only option: the segment's true matches, at the front of
// out in result order, with the scores score_segment gives them; no near match. The
// candidates are the units holding every sure gram (as in the full pass, a unit
// lacking one is never read). A unit that may be a true match is never pruned there
// and gains every gram it holds, in the pass's gram order, so its score is its own
// alone: the full pass's, whatever the near matches.
//
// Few candidates (the rarest sure gram's units few beside the next one's): the sure
// grams' postings are intersected rarest first by looking the candidates up in them,
// the candidates' names are read, and only the true matches are looked up in every
// gram's posting for their scores. Many: every gram's posting is decoded once, in the
// pass's order, scoring the candidates and dropping those that lack a sure gram; then
// the names are read. Must be called under the index lock; plan.sure_mask must not be
// 0. Returns the count, -1 when memory runs out or a stop is asked.
int true_matches_of_segment(SearchJob* job, const SegmentView& view, const QueryGram* grams, int gram_count,
                            bool normalize, const DriveSearchState* state, const TrueMatchPlan& plan,
                            const ExtensionFilter* filter, RecordPageCache* cache, MatchScratch* s,
                            GrowArray<Admitted>* out) {
    out->count = 0;
    // The sure grams, rarest first; a segment lacking one holds no true match, nor one
    // whose posting is damaged (no unit holds that gram for the full pass either).
    struct SureGram {
        int g;
        int units;
    } sure[64];
    int sure_count = 0;
    for (int q = 0; q < gram_count; ++q) {
        if (!grams[q].sure_bit) continue;
        int g = view.find_gram(grams[q].order);
        if (g < 0) return 0;
        sure[sure_count++] = {g, view.gram_unit_count(g)};
    }
    std::sort(sure, sure + sure_count, [](const SureGram& a, const SureGram& b) { return a.units < b.units; });
    uint16_t* units = s->touched;
    const uint8_t* found = s->found;
    int n = sure_count > 0 ? view.gram_postings(sure[0].g, units, s->counts) : -1;
    if (n <= 0) return 0;
    // A name is a document of one unit: its deleted bit is looked up for the few
    // candidates rather than marked for the whole segment.
    bool any_deleted = view.deleted_count != 0;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        uint16_t u = units[i];
        if ((any_deleted && view.is_deleted(view.unit_document(u))) ||
            (state && !state->is_candidate(int32_t(view.document_record(u)))))
            continue;
        units[kept++] = u;
    }
    n = kept;
    if (n == 0) return 0;
    if (!out->reserve(n)) return -1;
    Admitted* e = out->data;
    for (int i = 0; i < n; ++i) {
        e[i].record = view.document_record(units[i]);
        e[i].score = 0;
        e[i].unit = 0;
        e[i].flags = kMayBeTrue;
        e[i].words = 0;
        e[i].reach = e[i].first = 0;
    }
    // Keeps the entries that `keep` says, units and entries alike, in order.
    auto keep_where = [&](auto keep) {
        int k = 0;
        for (int i = 0; i < n; ++i) {
            if (!keep(i)) continue;
            units[k] = units[i];
            e[k++] = e[i];
        }
        n = k;
    };
    // Adds gram q's weight to every entry holding it; false when its posting is damaged.
    auto add_gram = [&](int q, int g) {
        if (!gram_counts(view, g, units, n, s)) return false;
        const double* weight = grams[q].weight;
        for (int i = 0; i < n; ++i)
            if (found[i] != kNotInPosting) e[i].score += weight[found[i]];
        return true;
    };
    // The extension filter left to this pass: tested before the names are read. Both
    // steps read records under the index lock, so they give way to a stop.
    int reads = 0;
    bool stopped = false;
    auto passes_filter = [&](int i) {
        if (!filter || stopped) return !stopped;
        stopped = stop_among_reads(job, &reads);
        return !stopped && filter->passes(job, cache, int32_t(e[i].record));
    };
    // Keeps the true matches among the entries left; false when stopped.
    auto keep_true_matches = [&]() {
        keep_where(passes_filter);
        if (stopped || !confirm_true_matches(job, cache, *plan.test, e, n)) return false;
        keep_where([&](int i) { return (e[i].flags & kIsTrue) != 0; });
        return true;
    };
    bool one_sweep = sure_count > 1 && int64_t(n) * kWholeDecodeShare >= sure[1].units;
    if (one_sweep) {
        for (int q = 0; q < gram_count && n > 0; ++q) {
            int g = view.find_gram(grams[q].order);
            // A damaged posting leaves the gram out, as in score_segment.
            bool added = g >= 0 && add_gram(q, g);
            if (!grams[q].sure_bit) continue;
            if (!added) return 0;
            keep_where([&](int i) { return found[i] != kNotInPosting; });
        }
        if (!keep_true_matches()) return -1;
    } else {
        for (int k = 1; k < sure_count && n > 0; ++k) {
            if (!gram_counts(view, sure[k].g, units, n, s)) return 0;
            keep_where([&](int i) { return found[i] != kNotInPosting; });
        }
        if (!keep_true_matches()) return -1;
        for (int q = 0; q < gram_count && n > 0; ++q) {
            int g = view.find_gram(grams[q].order);
            if (g >= 0) add_gram(q, g);
        }
    }
    for (int i = 0; i < n; ++i) {
        double score = e[i].score;
        if (normalize) e[i].score = normalized(view, int(units[i]), score);
    }
    std::sort(e, e + n, before);
    out->count = n;
    return n;
}

// Keeps a true match's best chunk (or why it has none) for the rows, so that they do
// not read the document again.
void keep_chunk(SearchJob* job, int drive, int32_t record, int chunk, const DocumentTextCache& reader) {
    if (!job->chunk_store) return;
    int start = 0, count = 0;
    if (reader.origin != TextOrigin::kNone && chunk < chunk_count(reader.length))
        chunk_span(reader.length, chunk, &start, &count);
    if (count > kUnitMaxChars) count = kUnitMaxChars;
    ScopedLock lock(job->results_lock);
    // Beyond the store's budget the row reads the document itself.
    job->chunk_store->keep(drive, record, chunk, count > 0 ? reader.text + start : nullptr, count, reader.missing);
}

// The candidates of one segment whose texts are read to confirm them, shared by the
// pass's thread and the helper that reads beside it: each takes the next entry in
// turn.
struct ConfirmWork {
    SearchJob* job = nullptr;
    DriveSearchState* state = nullptr;
    RecordPageCache* cache = nullptr;
    const TrueMatchTest* test = nullptr;
    ReadOdds* odds = nullptr;
    Admitted* e = nullptr;
    int n = 0;
    volatile LONG next = 0;
    volatile LONG failed = 0;   // stopped, or memory ran out: both readers give up
};

// Reads the text of candidate e (cached, or read in process; never extracted) and
// marks it when it holds every query word. A document whose text cannot be had that
// way stays a true match on the word of its grams (kIndexOnly); one whose record is
// gone is none. The index lock is taken for each record read only, so that the
// indexer is not held up while files are read. False when memory ran out.
bool confirm_one(ConfirmWork* w, Admitted* e, DocumentTextCache* reader, SearchTimes* times) {
    SearchJob* job = w->job;
    wchar_t path[kPathUnits];
    bool have_path;
    {
        PhaseTimer timer(&times->read_ticks);
        ScopedLock lock(job->index_lock);
        have_path = w->cache->path(int32_t(e->record), path);
    }
    if (!have_path) return true;
    wchar_t letter = w->state->index->volume.letter;
    if (letter) path[0] = to_upper_ascii(letter);
    int32_t record = int32_t(e->record);
    // Each candidate comes up once (the pass meets a record in one segment only) and
    // is read first only up to its best chunk and the first chunk where each word may
    // stand: most documents that hold the words hold them there. Only when a word
    // is missing is the text read on, up to the last chunk that may hold one; the
    // rest cannot hold one unless the file changed since it was indexed (then a
    // word that moved there is missed until the watcher re-indexes the document;
    // a document is never taken for one that holds the words when it does not).
    reader->forget();
    ++times->candidates;
    bool found = false;
    int limits[2] = {e->unit > e->first ? e->unit : e->first, e->unit > e->reach ? e->unit : e->reach};
    // A short way on is read at once: a second read of the file costs more.
    if (limits[1] - limits[0] <= kReadOnAtOnceChunks ||
        !w->odds->read_in_two(chunk_prefix_units(limits[0]), chunk_prefix_units(limits[1])))
        limits[0] = limits[1];
    for (int step = 0; step < 2 && !found; ++step) {
        if (step == 1 && (limits[1] <= limits[0] || reader->complete)) break;
        {
            PhaseTimer timer(&times->read_ticks);
            if (!reader->load(job->index_lock, w->state->index, -1, record, path, chunk_prefix_units(limits[step])))
                return false;
        }
        ++times->documents_read;
        times->units_read += reader->length;
        if (reader->origin == TextOrigin::kNone) break;
        PhaseTimer timer(&times->test_ticks);
        found = w->test->matches(reader->text, nullptr);
    }
    if (reader->origin != TextOrigin::kNone) w->odds->count(found);
    if (found) {
        e->flags |= kIsTrue;
        ++times->confirmed;
        keep_chunk(job, w->state->drive, record, e->unit, *reader);
    } else if (reader->origin == TextOrigin::kNone && reader->missing != TextMissing::kNoRecord) {
        e->flags |= kIsTrue | kIndexOnly;
        keep_chunk(job, w->state->drive, record, e->unit, *reader);
    }
    return true;
}

// Takes candidates until none is left. The pass's own thread (asks_stop) also asks
// for the stop. False when stopped or memory ran out.
bool confirm_entries(ConfirmWork* w, DocumentTextCache* reader, SearchTimes* times, bool asks_stop) {
    for (;;) {
        if (w->failed) return false;
        if (asks_stop && w->job->stop_requested(true)) {
            InterlockedExchange(&w->failed, 1);
            return false;
        }
        int i = int(InterlockedIncrement(&w->next)) - 1;
        if (i >= w->n) return true;
        if (!(w->e[i].flags & kMayBeTrue)) continue;
        if (!confirm_one(w, &w->e[i], reader, times)) {
            InterlockedExchange(&w->failed, 1);
            return false;
        }
    }
}

// A second reader of candidates' texts on a thread of its own: most of a text's
// read is waiting for the file system, which two readers overlap. Made once per pass
// when a segment first has enough candidates; without it (no thread or memory) the
// pass reads alone.
class HelperReader {
public:
    HelperReader() = default;
    HelperReader(const HelperReader&) = delete;
    HelperReader& operator=(const HelperReader&) = delete;
    virtual ~HelperReader() {
        if (thread_) {
            quit_ = true;
            SetEvent(go_);
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        if (go_) CloseHandle(go_);
        if (done_) CloseHandle(done_);
    }

    bool start() {
        if (thread_) return true;
        if (tried_) return false;
        tried_ = true;
        if (!reader_.reserve()) return false;
        go_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!go_ || !done_) return false;
        thread_ = CreateThread(nullptr, 256 * 1024, main, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        return thread_ != nullptr;
    }
    // Starts taking the work's candidates beside the caller.
    void begin(ConfirmWork* work) {
        work_ = work;
        times_.clear();
        SetEvent(go_);
    }
    // Waits until the helper took its last candidate; its counts join times.
    void finish(SearchTimes* times) {
        WaitForSingleObject(done_, INFINITE);
        times->read_ticks += times_.read_ticks;
        times->test_ticks += times_.test_ticks;
        times->candidates += times_.candidates;
        times->documents_read += times_.documents_read;
        times->units_read += times_.units_read;
        times->confirmed += times_.confirmed;
    }

private:
    static DWORD WINAPI main(void* self) {
        auto* h = static_cast<HelperReader*>(self);
        for (;;) {
            WaitForSingleObject(h->go_, INFINITE);
            if (h->quit_) return 0;
            confirm_entries(h->work_, &h->reader_, &h->times_, false);
            SetEvent(h->done_);
        }
    }

    DocumentTextCache reader_;
    SearchTimes times_;
    ConfirmWork* work_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE go_ = nullptr;
    HANDLE done_ = nullptr;
    volatile bool quit_ = false;
    bool tried_ = false;
};

// Below this many candidates in a segment the pass reads them alone.
constexpr int kHelperMinCandidates = 4;

// Confirms the candidates among e[0..n), with the helper reader beside the pass's
// thread when there are enough of them. False when stopped or memory ran out.
bool confirm_content_matches(SearchJob* job, DriveSearchState* state, RecordPageCache* cache,
                             const TrueMatchTest& test, DocumentTextCache* reader, HelperReader* helper,
                             ReadOdds* odds, Admitted* e, int n) {
    ConfirmWork work;
    work.job = job;
    work.state = state;
    work.cache = cache;
    work.test = &test;
    work.odds = odds;
    work.e = e;
    work.n = n;
    int candidates = 0;
    for (int i = 0; i < n; ++i)
        if (e[i].flags & kMayBeTrue) ++candidates;
    // The record cache is shared: only with an index lock to guard it may two read.
    bool helped = helper && job->index_lock && candidates >= kHelperMinCandidates && helper->start();
    if (helped) helper->begin(&work);
    bool ok = confirm_entries(&work, reader, &job->times, true);
    if (helped) helper->finish(&job->times);
    return ok && !work.failed;
}

// The near matches the admission rule takes, at the front of e[0..n) in score order:
// going down the score order, entries at or above the admission threshold are kept
// until 1,000 are (the true matches already kept count among them); after that only
// those scoring at least total, the first one below it ending the segment. With
// folders_only each is also read and must be a folder.
int select_near(SearchJob* job, RecordPageCache* cache, double total, double admission, int already, Admitted* e,
                int n) {
    n = int(std::partition(e, e + n, [admission](const Admitted& a) { return a.score >= admission; }) - e);
    int room = std::max(0, kAdmitBeforeFullMatch - already);
    if (job->folders_only) {
        // Every entry must be read in turn: the whole order is needed.
        std::sort(e, e + n, before);
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            if (kept >= room && e[i].score < total) break;
            RecordView record;
            if (!cache->record(int32_t(e[i].record), &record) || !record.is_folder()) continue;
            e[kept++] = e[i];
        }
        return kept;
    }
    // The full matches come first in score order; the best of the rest fill the room.
    Admitted* rest = std::partition(e, e + n, [total](const Admitted& a) { return a.score >= total; });
    int full = int(rest - e);
    int fill = full >= room ? 0 : std::min(room - full, int(e + n - rest));
    if (fill > 0 && fill < int(e + n - rest)) std::nth_element(rest, rest + fill, e + n, before);
    int kept = full + fill;
    std::sort(e, e + kept, before);
    return kept;
}

// Keeps the entries the pass admits, at the front of entries in result order (true
// matches first, each group by score): every candidate whose name (content: text)
// holds every query word, then the near matches the admission rule takes. Returns the
// count kept, -1 when stopped. Names are judged under the index lock, which the
// caller holds; content (with a reader) is judged without it.
int select_entries(SearchJob* job, DriveSearchState* state, RecordPageCache* cache, double total, double admission,
                   const TrueMatchTest* test, DocumentTextCache* reader, HelperReader* helper, ReadOdds* odds,
                   GrowArray<Admitted>* entries) {
    Admitted* e = entries->data;
    int n = 0;
    for (int i = 0; i < entries->count; ++i)
        if (state->is_candidate(int32_t(entries->data[i].record))) e[n++] = entries->data[i];
    if (test && reader) {
        if (!confirm_content_matches(job, state, cache, *test, reader, helper, odds, e, n)) return -1;
    } else if (test) {
        if (!confirm_true_matches(job, cache, *test, e, n)) return -1;
    }
    Admitted* first_near = std::partition(e, e + n, [](const Admitted& a) { return (a.flags & kIsTrue) != 0; });
    int trues = int(first_near - e);
    std::sort(e, first_near, before);
    ScopedLock lock(reader ? job->index_lock : nullptr);
    return trues + select_near(job, cache, total, admission, trues, first_near, n - trues);
}

// Whether a new entry goes before a result already in the job (result order: true
// matches first, then by score; on a tie the earlier result stays first).
bool goes_before(const Admitted& add, const SearchResult& result) {
    bool add_true = (add.flags & kIsTrue) != 0;
    if (add_true != is_true_result(result)) return add_true;
    return add.score > result.score;
}

// Merges the new entries (in result order) into the job's results (in result order).
// False when memory runs out.
bool merge_results(SearchJob* job, int drive, const Admitted* add, int count) {
    if (count <= 0) return true;
    ScopedLock lock(job->results_lock);
    GrowArray<SearchResult>& results = job->results;
    if (!results.grow(count)) return false;
    int i = results.count - 1, j = count - 1, at = results.count + count - 1;
    while (j >= 0) {
        if (i >= 0 && goes_before(add[j], results.data[i])) {
            results.data[at--] = results.data[i--];
        } else {
            SearchResult r;
            r.drive = uint32_t(drive);
            r.score = add[j].score;
            r.record = add[j].record;
            r.unit = add[j].unit;
            r.flags = uint8_t(((add[j].flags & kIsTrue) ? kResultTrueMatch : 0) |
                              ((add[j].flags & kIndexOnly) ? kResultIndexOnly : 0));
            r.reserved = 0;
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
    // The quotes that make a phrase are no text to match.
    WideString text(job->query.c_str(), job->query.length);
    if (!text.data) return false;
    for (int i = 0; i < text.length; ++i)
        if (text.data[i] == L'"') text.data[i] = L' ';
    if (!tokenize(text.data, text.length, &grams)) return false;
    // A query of blanks and other dropped characters has nothing to match.
    if (grams.count == 0) return true;
    TrueMatchTest test;
    GrowArray<uint32_t> sure(0, 64);
    TrueMatchPlan plan;
    if (job->all_true_matches) {
        if (!test.set(job->query.c_str(), job->path_query && !job->content) || !test.sure_grams(&sure)) return false;
        if (!test.empty()) plan.test = &test;
    }
    GrowArray<QueryGram> query(grams.count, 0);
    for (int i = 0; i < grams.count; ++i) {
        QueryGram q;
        q.order = gram_order(grams[i]);
        Gram g = grams[i];
        for (int c = 0; c < 16; ++c) {
            g.count = uint8_t(c);
            q.weight[c] = gram_weight(g);
        }
        // A unit must hold every sure gram to be a true match; 64 of them are checked
        // (fewer only let more names be read).
        q.sure_bit = 0;
        for (int k = 0; plan.test && k < sure.count; ++k) {
            if (sure[k] != q.order) continue;
            int bit = 0;
            while (bit < 64 && (plan.sure_mask >> bit) & 1) ++bit;
            if (bit < 64) q.sure_bit = uint64_t(1) << bit;
            plan.sure_mask |= q.sure_bit;
        }
        if (!query.add(q)) return false;
    }
    // Names are scored heaviest gram first, so that the light ones can be left to the
    // units already found (score_segment). Content keeps the query's order.
    if (!job->content)
        std::stable_sort(query.data, query.data + query.count,
                         [](const QueryGram& a, const QueryGram& b) { return a.weight[15] > b.weight[15]; });
    if (plan.test && job->content) {
        for (int w = 0; w < test.words.count && w < kWordBits; ++w) {
            GrowArray<uint32_t> own(0, 16);
            if (!test.word_sure_grams(w, &own)) return false;
            for (int k = 0; k < own.count; ++k)
                for (int q = 0; q < query.count; ++q)
                    if (query[q].order == own[k]) plan.word_masks[w] |= query[q].sure_bit;
            plan.all_words |= uint32_t(1) << w;
            plan.key_start[w] = plan.word_keys.count;
            if (!add_filter_keys(test.words.at(w), test.phrases[w] != 0, &plan.word_keys)) return false;
            for (int next = w + 1; next <= kWordBits; ++next) plan.key_start[next] = plan.word_keys.count;
        }
    }
    double total, admission;
    thresholds_of(grams, &total, &admission);

    DocumentTextCache reader;
    DocumentTextCache* texts = plan.test && job->content ? &reader : nullptr;
    if (texts && !reader.reserve()) return false;
    HelperReader helper;
    ReadOdds odds;
    MatchScratch scratch;
    if (!scratch.allocate()) return false;
    AdmittedList admitted;
    RecordPageCache cache;
    DriveSearchState* cached_drive = nullptr;
    // The extension filter pass 1 left to this one.
    ExtensionFilter deferred;
    bool filter_deferred = job->extensions.length > 0 && extension_waits_for_true_matches(*job);
    if (filter_deferred && !deferred.set(job->extensions.c_str())) return false;
    // One run over the segments; with trues_only through true_matches_of_segment.
    auto match_segments = [&](bool trues_only) {
        for (int k = 0; k < job->segments.count; ++k) {
            if (job->stop_requested()) return false;
            job->report();
            const SegmentRef& segment = job->segments[k];
            DriveSearchState* state = job->drive_state(segment.drive);
            int taken = 0;
            bool scored = false;
            if (state && !state->no_candidates_left) {
                SegmentLock lock(job);
                if (lock.stopped) return false;
                SegmentImage image;
                bool opened;
                {
                    PhaseTimer timer(&job->times.open_ticks);
                    opened = image.open(state->index, segment.path);
                }
                // A segment that cannot be mapped or parsed is skipped.
                if (opened && image.view->unit_count > 0 && image.view->gram_count > 0) {
                    ++job->times.segments;
                    PhaseTimer timer(&job->times.score_ticks);
                    if ((job->folders_only || plan.test) && cached_drive != state) {
                        cache.attach(&state->index->files, RecordPageCache::Views::kUntilMany);
                        cached_drive = state;
                    }
                    if (trues_only) {
                        taken = true_matches_of_segment(job, *image.view, query.data, query.count,
                                                        job->length_normalization, state, plan,
                                                        deferred.empty() ? nullptr : &deferred, &cache,
                                                        &scratch, &admitted);
                        if (taken < 0) return false;
                    } else {
                        if (!score_segment(*image.view, query.data, query.count, job->length_normalization, admission,
                                           total, state, !job->folders_only, plan, &scratch, &admitted))
                            return false;
                        scored = true;
                        if (!texts) {
                            taken = select_entries(job, state, &cache, total, admission, plan.test, nullptr, nullptr,
                                                   nullptr, &admitted);
                            if (taken < 0) return false;
                        }
                    }
                }
            }
            // Document texts are read with the segment released.
            if (scored && texts) {
                taken =
                    select_entries(job, state, &cache, total, admission, plan.test, texts, &helper, &odds, &admitted);
                if (taken < 0) return false;
            }
            // A record the cache could not read looked absent: the segment's answer is not whole.
            if (cache.failed()) return false;
            PhaseTimer timer(&job->times.select_ticks);
            if (!merge_results(job, segment.drive, admitted.data, taken)) return false;
            set_pass_progress(job, k, job->segments.count);
        }
        return true;
    };
    // The way for true matches alone needs sure grams to intersect; without one (a
    // query of letters whose case the index keeps) every name is read either way.
    if (job->true_matches_only && !job->content && plan.test && plan.sure_mask != 0) {
        int before = job->result_count();
        if (!match_segments(true)) return false;
        if (job->result_count() > before) {
            job->near_matches_left_out = true;
            return true;
        }
    }
    // The full pass ranks near matches among the filter's records only.
    if (filter_deferred && !deferred.empty() && !filter_extensions(job)) return false;
    scratch.clear_scores();
    return match_segments(false);
}
