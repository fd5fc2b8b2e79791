// The call into the converter library "TextorCv.dll", which Textor loads by file name
// from its own folder for the types of kConverterExtensions. Only its export "Proc1"
// is called:
//
//   uint8_t Proc1(const wchar_t* name, wchar_t* out, int32_t capacity, int32_t* count)
//
//   name      UTF-16: unit 0 holds the negated path length (-n as a 16-bit value),
//             then the n path units each XORed with kConverterNameMask, then a zero
//             unit.
//   out       the output buffer; the library writes at most capacity units.
//   count     receives the number of units written.
//   result    non-zero for success; then out[0..count-1] are the text units each
//             XORed with kConverterTextMask.
//
// Both masks are fixed: changing either breaks every installed library.
#pragma once

#include <cstdint>

constexpr uint16_t kConverterNameMask = 0x4B56;
constexpr uint16_t kConverterTextMask = 0x7C3A;

using ConverterProc = uint8_t (*)(const wchar_t* name, wchar_t* out, int32_t capacity, int32_t* count);

constexpr wchar_t kConverterLibraryName[] = L"TextorCv.dll";
constexpr char kConverterExportName[] = "Proc1";
// Extensions (a multi-text) that go to the converter before the document filters.
constexpr const wchar_t* kConverterExtensions = L"pdf\0epub\0tex\0";
