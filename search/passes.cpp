// Passes 0 (scope) and 1 (extension filter); pass 2 is in pass_match.cpp.
#include "search/passes.h"

#include <cstdlib>
#include <cstring>

#include "core/locks.h"
#include "core/text.h"
#include "index/drives/drive_index.h"
#include "index/names/extensions.h"
#include "index/names/name_lookup.h"
#include "index/drives/volumes.h"
#include "search/record_cache.h"
#include "search/result_collector.h"
#include "search/search_job.h"

namespace {

bool stopped(SearchJob* job) { return job->stop_requested(); }
// The check after every 100 records.
bool stopped_often(SearchJob* job) { return job->stop_requested(true); }

// Sets bits first..last (record numbers, inclusive) that lie inside the set; a run of
// eight or more is set byte by byte in the middle.
void set_bit_run(uint8_t* bits, int bytes, uint32_t first, uint32_t last) {
    // The limit is worked out in 64 bits so that bytes * 8 cannot overflow. Bits past the set are
    // dropped: the function returns when first lies beyond the set, and last is clamped. Example:
    // bytes 4 (limit 32), first 5, last 20: the head sets 5 to 7, byte 1 is filled whole (8 to
    // 15), and the tail sets 16 to 20.
    uint64_t limit = uint64_t(bytes) * 8;
    if (first >= limit) return;
    if (last >= limit) last = uint32_t(limit - 1);
    uint32_t n = first;
    while (n <= last && (n % 8) != 0) {
        bits[n / 8] |= uint8_t(1u << (n % 8));
        ++n;
    }
    if (n <= last && last - n + 1 >= 8) {
        uint32_t whole = (last - n + 1) / 8;
        std::memset(bits + n / 8, 0xFF, whole);
        n += whole * 8;
    }
    for (; n <= last; ++n) bits[n / 8] |= uint8_t(1u << (n % 8));
}

void clear_bits(BitArray* bits) {
    if (bits->data) std::memset(bits->data, 0, size_t(bits->byte_count));
}

// A bit beyond the set's bytes reads as clear, so callers may ask about any record number.
bool bit_set(const uint8_t* bits, int bytes, uint32_t n) { return n / 8 < uint32_t(bytes) && ((bits[n / 8] >> (n % 8)) & 1); }

// The letter of a scope "X:\...", upper-cased; 0 when the scope has another form.
wchar_t scope_letter(const wchar_t* scope) {
    if (!scope || !is_letter(scope[0]) || scope[1] != L':' || scope[2] != L'\\') return 0;
    return to_upper_ascii(scope[0]);
}

// "X:\" with nothing (or only backslashes) after it.
bool scope_is_root(const wchar_t* scope) {
    // Reading starts at scope + 3, so this is only reached for scopes that scope_letter accepted.
    // A root followed by extra backslashes still counts as a root.
    for (const wchar_t* p = scope + 3; *p; ++p)
        if (*p != L'\\') return false;
    return true;
}

// Restricts one drive's candidates to its scopes. False when memory runs out.
bool scope_drive(SearchJob* job, DriveSearchState* state) {
    // Every record starts as a candidate, and the temp bits are cleared for pass 1. Candidates are
    // narrowed only when some scope of this drive names a folder below its root.
    std::memset(state->candidates, 0xFF, size_t(state->candidate_bytes));
    clear_bits(&state->temp);
    state->no_candidates_left = false;
    wchar_t letter = to_upper_ascii(state->index->volume.letter);
    const StringList* scopes = &job->scopes;
    StringList browse_only(1);
    if (job->browse) {
        if (!browse_only.append(job->browse_folder.c_str())) return false;
        scopes = &browse_only;
    }
    bool applied = false;
    // The union of the scopes' subtrees, and the subtree of one scope.
    HeapPtr below_block, one_block;
    uint8_t* below = nullptr;
    uint8_t* one = nullptr;
    // One bit per record, rounded up: 20 records take 3 bytes. Both blocks get one spare byte and
    // are allocated only when a non-root scope for this drive turns up.
    int below_bytes = int((int64_t(state->record_count) + 7) / 8);
    for (int i = 0; i < scopes->count; ++i) {
        const wchar_t* scope = scopes->at(i);
        wchar_t x = scope_letter(scope);
        // "X:" alone names the root as well.
        bool bare_root = scope && is_letter(scope[0]) && scope[1] == L':' && scope[2] == 0;
        if (bare_root) x = to_upper_ascii(scope[0]);
        if (!x || x != letter) continue;
        // A root scope for this drive cancels every restriction, including those gathered from
        // earlier scopes, and ends the loop: the drive keeps all its records.
        if (bare_root || scope_is_root(scope)) {
            applied = false;
            break;
        }
        applied = true;
        if (!below) {
            below_block.reset(std::calloc(size_t(below_bytes) + 1, 1));
            one_block.reset(std::calloc(size_t(below_bytes) + 1, 1));
            below = below_block.as<uint8_t>();
            one = one_block.as<uint8_t>();
            // Running out of memory fails the whole pass, because pass_scope returns false.
            if (!below || !one) return false;
        }
        bool found;
        {
            // subtree reads the drive's files, so it runs under the index lock; one is cleared and
            // refilled for each scope.
            ScopedLock lock(job->index_lock);
            found = subtree(&state->index->files, scope, one, below_bytes);
        }
        // A scope whose folder is missing or unreadable adds nothing. When none is found, below
        // stays empty and the drive ends with no candidates.
        if (found)
            for (int b = 0; b < below_bytes; ++b) below[b] |= one[b];
    }
    if (applied) {
        // Records beyond the scope set were never below a scope folder.
        int keep = below_bytes < state->candidate_bytes ? below_bytes : state->candidate_bytes;
        std::memcpy(state->candidates, below, size_t(keep));
        std::memset(state->candidates + keep, 0, size_t(state->candidate_bytes - keep));
        bool any = false;
        // Only the first keep bytes are scanned, since the rest were just cleared.
        for (int b = 0; b < keep && !any; ++b) any = state->candidates[b] != 0;
        if (!any) state->no_candidates_left = true;
    }
    return true;
}

// Appends a drive's candidates to the results (the unscored listing of pass 0).
bool list_candidates(SearchJob* job, DriveSearchState* state, ResultCollector* out) {
    RecordPageCache cache;
    cache.attach(&state->index->files, RecordPageCache::Views::kUntilMany);
    int examined = 0;
    for (int32_t n = 0; n < state->record_count; ++n) {
        if (!state->is_candidate(n)) {
            // Skip empty bytes quickly.
            if ((n % 8) == 0 && n / 8 < state->candidate_bytes && state->candidates[n / 8] == 0) n += 7;
            continue;
        }
        // The stop check and the report come every 100 candidates looked at, not every 100
        // records.
        if ((++examined % 100) == 0) {
            if (stopped_often(job)) return false;
            job->report();
        }
        // The browsed folder itself is not listed, nor is the root of a browsed drive.
        if (job->browse && n == 0) continue;
        bool keep;
        {
            ScopedLock lock(job->index_lock);
            RecordSummary summary;
            RecordView view;
            // With folders only, the record is read in full to see its folder flag. Otherwise the
            // summary alone decides, keeping records that are usable and not deleted.
            if (job->folders_only)
                keep = cache.record(n, &view) && view.is_folder();
            else
                keep = cache.summary(n, &summary) && summary.usable() && !summary.deleted();
        }
        if (keep && !out->add(state->drive, n)) return false;
    }
    // A page read failure anywhere makes the listing return false, after its rows were added.
    return !cache.failed();
}

bool ends_with_nocase(const wchar_t* name, int length, const wchar_t* tail) {
    int t = text_length(tail);
    // Compares the last t units of name; a name shorter than the tail never matches.
    return length >= t && text_compare_n_nocase(name + length - t, tail, t) == 0;
}

// The media rules: true when the options drop this record.
bool media_excluded(const SearchJob* job, const RecordSummary& summary, const RecordView& view, const wchar_t* name) {
    // Records the media test has not looked at are never dropped. When both options are set, only
    // the animated-pictures rule applies, since its branch returns first.
    if (!(summary.flags & kSummaryMediaChecked)) return false;
    bool exact = (summary.flags & kSummaryExactExtension) != 0;
    const uint8_t* p = summary.prefix;
    if (job->animated_pictures) {
        // A picture is an exact "gif" or "tif" prefix, or a name ending in "tiff" when the name
        // was read. It is dropped unless the record has the multi-frame flag.
        bool picture = (exact && ((p[0] == 'g' && p[1] == 'i' && p[2] == 'f') || (p[0] == 't' && p[1] == 'i' && p[2] == 'f'))) ||
                       (name && ends_with_nocase(name, view.name_length, L"tiff"));
        return picture && !(view.flags & kRecordMultiFrame);
    }
    if (job->disc_video) {
        bool data_file = exact && p[0] == 'd' && p[1] == 'a' && p[2] == 't';
        return data_file && !(view.flags & kRecordDiscVideo);
    }
    return false;
}

// Whether record n matches the token (read through the cache, under the index lock).
bool record_matches(SearchJob* job, RecordPageCache* cache, const ExtensionToken& token, int32_t n) {
    // The whole test runs under one hold of the index lock. The cheap summary checks come first
    // (usable, not deleted, the same exact flag as the token, all three prefix bytes), so the full
    // record is read only for records that survive them.
    ScopedLock lock(job->index_lock);
    RecordSummary summary;
    if (!cache->summary(n, &summary) || !summary.usable() || summary.deleted()) return false;
    if (((summary.flags & kSummaryExactExtension) != 0) != token.exact) return false;
    if (summary.prefix[0] != token.c[0] || summary.prefix[1] != token.c[1] || summary.prefix[2] != token.c[2])
        return false;
    RecordView view;
    wchar_t name[kPathUnits];
    bool with_name = token.read_name;
    // The name is read only when the token asks for it; otherwise media_excluded gets null and
    // judges by the prefix alone.
    if (!cache->record_of(summary, &view, with_name ? name : nullptr)) return false;
    if (view.is_folder() != job->folders_only) return false;
    if (with_name) {
        const wchar_t* extension = nullptr;
        int length = name_extension(name, view.name_length, &extension);
        // The full extension must have the token's length and equal its text, ignoring case.
        if (length != token.length || text_compare_n_nocase(extension, token.text, length) != 0) return false;
    }
    return !media_excluded(job, summary, view, with_name ? name : nullptr);
}

}  // namespace

void set_pass_progress(SearchJob* job, int step, int steps) {
    // Each pass from 0 to last_pass takes an equal share of 0 to 100, and within a pass that share
    // fills step by step. Example: last_pass 2 (3 passes), current_pass 1, step 0 of 2: 100 / 3 =
    // 33, plus (1 * 100 / 2) / 3 = 16, so 49, with integer division throughout.
    int passes = job->last_pass + 1;
    if (steps < 1) steps = 1;
    ScopedLock lock(job->results_lock);
    job->progress = job->current_pass * 100 / passes + ((step + 1) * 100 / steps) / passes;
}

bool subtree(NameFiles* files, const wchar_t* path, uint8_t* bits, int bytes) {
    if (!files || !bits || bytes < 0) return false;
    // Once the inputs are checked, bits is cleared, so any later false return leaves it empty or
    // only partly filled.
    std::memset(bits, 0, size_t(bytes));
    int32_t folder = find_path(files, path);
    if (folder < 0) return false;
    RecordPageCache cache;
    cache.attach(files, RecordPageCache::Views::kUntilMany);
    RecordView view;
    if (!cache.record(folder, &view) || !view.is_folder()) return false;
    // Depth-first over the folders below; a folder is entered only the first time its
    // bit is set, so a damaged list that loops cannot make the walk endless.
    // A list that cannot be read leaves its folder's records out; the rest stays.
    GrowArray<int32_t> pending(0, 256);
    GrowArray<uint32_t> list(0, 256);
    // pending is a stack, so the walk goes depth first.
    if (!pending.add(folder)) return false;
    while (pending.count > 0) {
        int32_t current = pending[--pending.count];
        // A folder whose record or children list cannot be read is skipped, and the walk goes on
        // with the rest.
        if (!cache.record(current, &view) || !cache.children(current, view, &list)) continue;
        for (int i = 0; i < list.count; ++i) {
            uint32_t entry = list[i];
            uint32_t first = entry & kChildNumberMask;
            uint32_t last = first;
            // A run-start entry is paired with the next entry, which holds the run's last number.
            // A run start that is the last entry, or a run that ends before it starts, stands for
            // its first record alone.
            if ((entry & kChildRunStart) && i + 1 < list.count) last = list[++i] & kChildNumberMask;
            if (last < first) last = first;
            if (entry & kChildIsFolder) {
                for (uint32_t n = first; n <= last && uint64_t(n) < uint64_t(bytes) * 8; ++n) {
                    if (bit_set(bits, bytes, n)) continue;
                    bits[n / 8] |= uint8_t(1u << (n % 8));
                    if (!pending.add(int32_t(n))) return false;
                }
            } else {
                // Files need no visit, so a run of them is set in one call, clamped to the set.
                set_bit_run(bits, bytes, first, last);
            }
        }
    }
    // A damaged list is left out above; a page that could not be read is no answer.
    return !cache.failed();
}

bool pass_scope(SearchJob* job) {
    // When pass 0 is the last pass, each drive's candidates are listed as results right after that
    // drive is scoped.
    bool listing = job->last_pass == 0;
    ResultCollector out(job);
    for (int i = 0; i < job->drives.count; ++i) {
        if (stopped(job)) return false;
        job->report();
        DriveSearchState* state = job->drives[i];
        if (!scope_drive(job, state)) return false;
        if (listing && !list_candidates(job, state, &out)) {
            // A stopped or failed listing still publishes the rows gathered for this drive before
            // returning false.
            out.publish();
            return false;
        }
        if (!out.publish()) return false;
        set_pass_progress(job, i, job->drives.count);
    }
    return true;
}

int extension_tokens(const wchar_t* list, StringList* out) {
    if (!list || !out) return 0;
    int added = 0;
    const wchar_t* p = list;
    // Each round skips separators and then takes the run up to the next one. When only separators
    // remain, the token is empty and the loop ends at the terminator.
    while (*p) {
        while (*p && text_find_char(L" ,;\t\r\n", *p)) ++p;
        const wchar_t* start = p;
        while (*p && !text_find_char(L" ,;\t\r\n", *p)) ++p;
        const wchar_t* token = start;
        int length = int(p - start);
        // Only a token that begins with a dot is cut at its last dot: ".tar.gz" gives "gz",
        // "tar.gz" stays whole, and "." alone gives an empty token, which is skipped.
        if (length > 0 && token[0] == L'.') {
            const wchar_t* dot = token;
            for (const wchar_t* q = token; q < p; ++q)
                if (*q == L'.') dot = q;
            token = dot + 1;
            length = int(p - token);
        }
        if (length <= 0) continue;
        WideString lower(token, length);
        if (!lower.data) return -1;
        text_to_lower_ascii(lower.data);
        // A token already in out, from this list or from what out held before, is skipped and not
        // counted.
        if (out->find(lower.data, true) >= 0) continue;
        if (!out->append(lower.data)) return -1;
        ++added;
    }
    return added;
}

bool ExtensionFilter::set(const wchar_t* list) {
    texts.clear();
    tokens.count = 0;
    int token_count = extension_tokens(list, &texts);
    if (token_count < 0) return false;
    for (int t = 0; t < texts.count; ++t) {
        ExtensionToken token;
        token.text = texts.at(t);
        token.length = text_length(token.text);
        // The records hold what the name index derived from their extensions; the
        // token is cut the same way.
        extension_prefix(token.text, token.length, token.c, &token.exact);
        // A token of three characters or fewer that is marked exact is settled by the prefix
        // bytes; a longer one, such as "jpeg", also needs the name.
        token.read_name = token.length > 3 || !token.exact;
        token.bucket = bucket_of_prefix(token.c);
        if (!tokens.add(token)) return false;
    }
    return true;
}

bool ExtensionFilter::passes(SearchJob* job, RecordPageCache* cache, int32_t n) const {
    for (int t = 0; t < tokens.count; ++t)
        if (record_matches(job, cache, tokens[t], n)) return true;
    return false;
}

bool extension_waits_for_true_matches(const SearchJob& job) {
    // All five conditions must hold: true matches only, all true matches, no content search, the
    // gram pass as the last pass, and a non-empty query.
    return job.true_matches_only && job.all_true_matches && !job.content && job.last_pass == 2 &&
           job.query.length > 0;
}

bool pass_extension(SearchJob* job) {
    // An empty extension list filters nothing and leaves the candidates as pass 0 made them.
    if (job->extensions.length == 0) return true;
    // The gram pass applies the filter to its true matches alone, or calls for it.
    if (job->current_pass < job->last_pass && extension_waits_for_true_matches(*job)) return true;
    return filter_extensions(job);
}

bool filter_extensions(SearchJob* job) {
    ExtensionFilter filter;
    if (!filter.set(job->extensions.c_str())) return false;
    // A list of separators only filters nothing.
    if (filter.empty()) return true;
    const GrowArray<ExtensionToken>& tokens = filter.tokens;

    // When pass 1 is the last, matching candidates go straight to the results. Otherwise, matches
    // are gathered in each drive's temp bits and intersected with the candidates once every drive
    // is done.
    bool last = job->current_pass == 1 && job->last_pass == 1;
    ResultCollector out(job);
    RecordPageCache cache;
    for (int d = 0; d < job->drives.count; ++d) {
        DriveSearchState* state = job->drives[d];
        if (stopped(job)) {
            out.publish();
            return false;
        }
        job->report();
        // Drives with no candidates left, or with a closed record table or name store, are
        // skipped.
        if (state->no_candidates_left || !state->index->files.record_table.is_open() ||
            !state->index->files.name_store.is_open())
            continue;
        if (!last) clear_bits(&state->temp);
        cache.attach(&state->index->files, RecordPageCache::Views::kUntilMany);
        bool matched = false;
        for (int t = 0; t < tokens.count; ++t) {
            const ExtensionToken& token = tokens[t];
            for (int i = 0;; ++i) {
                // Within each token's scan, the stop check comes every 100 positions; a stop
                // publishes what was added before it returns false.
                if (i > 0 && (i % 100) == 0) {
                    if (stopped_often(job)) {
                        out.publish();
                        return false;
                    }
                    job->report();
                }
                int32_t n;
                if (token.bucket < 0) {
                    // An extension of more than five characters is kept in no bucket
                    // and in no prefix: every record is looked at.
                    if (i >= state->record_count) break;
                    n = i;
                } else {
                    // The bucket is looked up under the index lock for each entry, and the lock is
                    // let go before record_matches takes it again.
                    ScopedLock lock(job->index_lock);
                    const ExtensionBucket* bucket = state->index->buckets.bucket(token.bucket);
                    if (!bucket || i >= bucket->count) break;
                    n = bucket->data[i];
                }
                if (n < 0 || n >= state->record_count) continue;
                // Non-candidates are skipped here only when pass 1 is the last; otherwise the
                // intersection at the end drops them.
                if (last && !state->is_candidate(n)) continue;
                if (!record_matches(job, &cache, token, n)) continue;
                matched = true;
                if (last) {
                    if (!out.add(state->drive, n)) return false;
                } else if (!state->temp.set(n, true, 1024)) {
                    return false;
                }
            }
        }
        // A page that could not be read leaves the drive's answer incomplete, so the pass
        // publishes what it has and stops with false.
        if (cache.failed()) {
            out.publish();
            return false;
        }
        // A drive with no match for any token is marked as having no candidates left.
        if (!matched) state->no_candidates_left = true;
        if (!out.publish()) return false;
        set_pass_progress(job, d, job->drives.count);
    }
    if (!last) {
        for (int d = 0; d < job->drives.count; ++d) {
            DriveSearchState* state = job->drives[d];
            // Only the bytes both arrays hold are intersected, and a set bit among them keeps the
            // drive alive.
            int keep = state->temp.byte_count < state->candidate_bytes ? state->temp.byte_count : state->candidate_bytes;
            bool any = false;
            for (int b = 0; b < keep; ++b) {
                state->candidates[b] &= state->temp.data[b];
                any = any || state->candidates[b] != 0;
            }
            // Records beyond the collected bits did not match.
            std::memset(state->candidates + keep, 0, size_t(state->candidate_bytes - keep));
            if (!any) state->no_candidates_left = true;
        }
    }
    return true;
}

bool run_pass(SearchJob* job, int pass) {
    // current_pass is set before dispatch, because pass_extension, filter_extensions and
    // set_pass_progress read it.
    job->current_pass = pass;
    switch (pass) {
        case 0:
            return pass_scope(job);
        case 1:
            return pass_extension(job);
        case 2:
            return pass_match(job);
        default:
            return false;
    }
}
