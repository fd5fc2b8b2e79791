// The word-index stage of KorvexCmd index: after a drive's name index is built, its
// name segments and (when content indexing is on) its content segments.
#pragma once

#include <windows.h>

class DataRoot;
class DriveIndex;

// Plugs in what the word index takes from outside the index library: document texts
// (extraction) and the forbidden folders (ranking). Before the root is opened.
void plug_in_content_sources(DataRoot* root);

// Builds segments until nothing is pending, with a progress line and one result
// line per kind. fresh_names: the name index was just replaced, so the pending lists
// are read again from the new record table. The drive's files must be open. False
// when stopped or a segment could not be written.
bool build_drive_segments(DataRoot* root, DriveIndex* drive, HANDLE stop_event, bool fresh_names);
// One kind only (names: the name segments of a rebuild's new index, before its
// commit; content: after it), with its progress and result lines.
bool build_drive_segments_of_kind(DriveIndex* drive, HANDLE stop_event, bool names);
