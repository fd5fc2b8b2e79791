/*
 * Buffers a pass's results locally and copies them into the job's shared results array in batches,
 * so the results lock is taken once per batch rather than once per result. A batch is published
 * when the local array can no longer grow, or every 256 results once a second has passed.
 */
#include "search/result_collector.h"

#include <cstring>

#include "core/clock.h"
#include "core/locks.h"
#include "search/block_pool.h"

bool append_results(SearchJob* job, const SearchResult* results, int count) {
    // A count of zero or less appends nothing and succeeds without taking the lock.
    if (count <= 0) return true;
    ScopedLock lock(job->results_lock);
    if (!job->results.grow(count)) return false;
    // The entries are copied after the existing ones, and count advances only once they are in
    // place, all under the lock.
    std::memcpy(static_cast<void*>(job->results.data + job->results.count), results,
                sizeof(SearchResult) * size_t(count));
    job->results.count += count;
    return true;
}

namespace {
constexpr int kLocalStep = 5000;
constexpr size_t kLocalBlock = sizeof(SearchResult) * kLocalStep;
}  // namespace

// last_publish_ starts at construction, so the first timed publish comes a second after it.
ResultCollector::ResultCollector(SearchJob* job) : job_(job), last_publish_(tick64()) {
    // The first block comes from the pool: most passes never need more.
    local_.data = static_cast<SearchResult*>(pool_take(kLocalBlock));
    if (local_.data) local_.capacity = kLocalStep;
}

ResultCollector::~ResultCollector() {
    // Only a pool block gives exactly kLocalStep capacity, which is how the destructor recognises
    // a block to return; the fields are zeroed so the array no longer refers to it.
    if (local_.capacity == kLocalStep) {
        pool_give(local_.data, kLocalBlock);
        local_.data = nullptr;
        local_.capacity = 0;
        local_.count = 0;
    }
}

bool ResultCollector::add(int drive, int32_t record) {
    SearchResult r;
    r.drive = uint32_t(drive);
    r.score = 1.0;
    r.record = uint32_t(record);
    r.unit = 0;
    r.flags = kResultTrueMatch;
    r.reserved = 0;
    if (!local_.add(r)) {
        publish();
        return false;
    }
    // The clock is read every 256 results: a pass adds thousands per millisecond.
    if ((local_.count & 255) == 0 && tick64() - last_publish_ >= kPublishEveryMs) return publish();
    return true;
}

bool ResultCollector::publish() {
    // The timer restarts even when nothing is pending.
    last_publish_ = tick64();
    if (local_.count == 0) return true;
    bool ok = append_results(job_, local_.data, local_.count);
    // The buffer is emptied whether or not the append succeeded.
    local_.count = 0;
    return ok;
}
