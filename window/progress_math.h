#pragma once
// The arithmetic of the percent progress bar, shared by every window: the
// fraction of the range, the bar length in pixels, the percentage text, and
// the copy of the control's window text into a caller's buffer.

#include <string>

namespace velmora {

// (pos - lower) / (upper - lower): both differences as 32-bit integers, the
// quotient in double precision.
double ProgressFraction(int pos, int lower, int upper);
// Toward zero, clamped to int; not-a-number gives 0.
int TruncateToInt(double value);
// The bar length in pixels for a client area width pixels wide; 0 for equal bounds.
int BarLength(int pos, int lower, int upper, int width);
// "%d%%" of the fraction times 100, truncated toward zero: 99% one below the top.
std::string PercentText(double fraction);

// Copies at most size - 1 bytes of text and a terminating zero into buffer,
// never part of a character: with isLeadByte (a double-byte code page) never
// a lead byte without its trail byte, otherwise never part of a UTF-8
// sequence. Returns the bytes copied; a size of 0 copies nothing.
int CopyWindowText(const std::string& text, char* buffer, int size, bool (*isLeadByte)(unsigned char) = nullptr);

}  // namespace velmora
