// What the reading verbs (search, find, segments) say about damage they meet: each
// damaged file or segment on stderr with the drive and the file name, before it is
// left out.
#pragma once

class DriveIndex;

// Quick-checks the drive's open name files (index/names/name_check.h). False after
// saying on stderr which file is damaged and that the drive is not searched.
bool name_files_look_sound(const wchar_t* verb, DriveIndex* drive, const wchar_t* drive_name);
// Quick-checks the drive's segment files of one kind (name segments, or content
// segments): each damaged one is said on stderr and left out of the drive's segment
// set (in memory only); each sound one stays mapped as its image, parsed once, for
// the search that follows. A search reads only the segments of its own kind, so the
// others are neither mapped nor checked. Returns how many were left out.
int drop_damaged_segments(const wchar_t* verb, DriveIndex* drive, const wchar_t* drive_name, bool names);
