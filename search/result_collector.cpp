#include "search/result_collector.h"

#include <cstring>

#include "core/clock.h"
#include "core/locks.h"

bool append_results(SearchJob* job, const SearchResult* results, int count) {
    if (count <= 0) return true;
    ScopedLock lock(job->results_lock);
    if (!job->results.grow(count)) return false;
    std::memcpy(static_cast<void*>(job->results.data + job->results.count), results,
                sizeof(SearchResult) * size_t(count));
    job->results.count += count;
    return true;
}

ResultCollector::ResultCollector(SearchJob* job) : job_(job), last_publish_(tick64()) {}

bool ResultCollector::add(int drive, int32_t record) {
    SearchResult r;
    r.drive = uint32_t(drive);
    r.score = 1.0;
    r.record = uint32_t(record);
    r.unit = 0;
    if (!local_.add(r)) {
        publish();
        return false;
    }
    if (tick64() - last_publish_ >= kPublishEveryMs) return publish();
    return true;
}

bool ResultCollector::publish() {
    last_publish_ = tick64();
    if (local_.count == 0) return true;
    bool ok = append_results(job_, local_.data, local_.count);
    local_.count = 0;
    return ok;
}
