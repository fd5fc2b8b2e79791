// The call into the converter library "TextorCv.dll", which Textor loads by file name
// from its own folder and of which it calls only the export "Proc1":
//
//   uint8_t Proc1(const wchar_t* name, wchar_t* out, int32_t capacity, int32_t* count)
//
//   name      UTF-16: unit 0 holds the negated path length (-n as a 16-bit value),
//             then the n path units each XORed with kConverterNameMask, then a zero
//             unit.
//   out       the output buffer; the library writes at most capacity units and no
//             terminator.
//   count     receives the number of units written.
//   result    non-zero for success; then out[0..count-1] are the text units each
//             XORed with kConverterTextMask.
//
// Both masks are fixed: changing either breaks every installed library. Both sides
// (Textor and the library) include this header so that they cannot drift apart.
#pragma once

#include <cstdint>

constexpr uint16_t kConverterNameMask = 0x4B56;
constexpr uint16_t kConverterTextMask = 0x7C3A;

using ConverterProc = uint8_t (*)(const wchar_t* name, wchar_t* out, int32_t capacity, int32_t* count);

constexpr wchar_t kConverterLibraryName[] = L"TextorCv.dll";
constexpr char kConverterExportName[] = "Proc1";

// Longest path a name buffer can carry: the negated length must fit 16 bits.
constexpr int kConverterMaxPath = 32767;
