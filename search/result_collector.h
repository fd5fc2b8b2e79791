// Collects the results of the unscored passes locally and hands them to the job
// under the results lock now and then, so that the user interface can show the first
// hits of a long pass while the results lock stays free most of the time.
#pragma once

#include <cstdint>

#include "core/buffers.h"
#include "search/search_job.h"

class ResultCollector {
public:
    static constexpr int kPublishEveryMs = 1000;

    explicit ResultCollector(SearchJob* job);
    ResultCollector(const ResultCollector&) = delete;
    ResultCollector& operator=(const ResultCollector&) = delete;
    virtual ~ResultCollector();

    // Adds a result with the score 1.0; publishes when the last publication is
    // 1,000 ms old. False when memory runs out (what was collected is published).
    bool add(int drive, int32_t record);
    // Copies the collected results into the job. False when memory runs out.
    bool publish();

private:
    SearchJob* job_;
    GrowArray<SearchResult> local_{0, 5000};   // grow step 5,000
    int64_t last_publish_ = 0;
};

// Appends results to the job under the results lock; false when memory runs out
// (nothing is appended then).
bool append_results(SearchJob* job, const SearchResult* results, int count);
