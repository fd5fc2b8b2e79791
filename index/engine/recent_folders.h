// The folders the user works in right now: the desktop, the documents folder and
// the folders of the documents opened recently. The indexer crawls them urgently
// once per session, so that what the user just saved is found even where no live
// watcher reports it.
#pragma once

#include <cstdint>

#include "core/buffers.h"

// Appends the desktop folder, the documents folder and the folder of every target of
// a recent-documents shortcut written within max_age_ms, each once (ignoring case).
// Needs the component object library on the calling thread. Returns the count added.
int collect_recent_folders(int64_t max_age_ms, StringList* out);
