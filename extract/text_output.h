// The output contract of every text extraction routine: the caller gives a UTF-16
// buffer and its capacity in units; at most capacity units are stored, a terminator
// is written only when fewer than capacity units were stored, and the number stored
// is reported through an optional length pointer.
#pragma once

// Stores min(length, capacity) units of text into out under that contract and
// returns the number stored. Nothing is touched when out is null or capacity is not
// positive (then 0 is returned and out_length is left alone).
int store_text(const wchar_t* text, int length, wchar_t* out, int capacity, int* out_length);
