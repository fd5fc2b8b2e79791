// The file-name index of one drive: record formats and readers, files and caches,
// look-ups, extension buckets and the full build.
#pragma once

#include "index/extension_buckets.h"
#include "index/extensions.h"
#include "index/name_build.h"
#include "index/name_files.h"
#include "index/name_lookup.h"
#include "index/name_records.h"
#include "index/scramble.h"
