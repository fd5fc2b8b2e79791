// The holds a search raises: the indexer's and the change applier's (core/counted_hold.h).
#pragma once

#include "core/counted_hold.h"

// The holds a search raises while it runs. Either may be null (nothing to hold).
struct SearchHolds {
    CountedHold* indexer = nullptr;
    CountedHold* applier = nullptr;
};
