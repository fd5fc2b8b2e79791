// The file-name index of one drive: record formats and readers, files and caches,
// look-ups, extension buckets and the full build.
#pragma once

#include "index/names/extension_buckets.h"
#include "index/names/extensions.h"
#include "index/names/name_build.h"
#include "index/names/name_files.h"
#include "index/names/name_lookup.h"
#include "index/names/name_records.h"
#include "index/scramble.h"
