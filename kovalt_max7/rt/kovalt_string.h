#pragma once
// The run-time's own string library and bounded text formatter.
//
// Strings are 8-bit and zero-terminated, compared byte by byte; case folding is ASCII only.
// Null arguments are allowed wherever a function says so.
//
// Formatter (FormatString, FormatStringArgs): a bounded subset of the familiar syntax, used by
// every log message and caption.
//   - Flags ' ', '#', '+', '-', '0' and a width are skipped; '*' consumes one int argument and
//     is otherwise ignored; ".digits" sets the precision (default 6), used by 'f' alone.
//   - 'c' character; 'd'/'i' signed decimal, 'u' unsigned, 'o' octal, 'x'/'X' hexadecimal
//     (all read int/unsigned, no padding, no "0x"); 's' string (null prints nothing);
//     'l' counted string: an int count N then a string, at most N characters (so never write
//     "%ld": there is no 'l' length modifier); 'n' stores the count so far through an int*;
//     'f' a double, no rounding of the last digit, no exponent.
//   - 'C', 'E', 'G', 'S', 'e', 'g' print nothing and consume nothing. Any other character after
//     '%' (a second '%' for instance) prints itself.
//   - 64-bit additions: 'p' prints a pointer argument as its full lower-case hexadecimal value
//     (write "0x%p" for an address); the modifier 'z' before d, i, u, o, x or X reads a 64-bit
//     argument (int64_t, size_t, ptrdiff_t), e.g. "%zd bytes".
// Output stops at BufferSize - 1 characters and is always terminated when BufferSize > 0.

#include <cstdarg>

namespace kovalt {

// Characters before the terminator; 0 for null.
int StringLength(const char* Text);

// Copies Source, terminator included, into Dest; returns the characters copied plus 1.
int CopyString(const char* Source, char* Dest);

// Copies at most DestSize - 1 characters and always terminates Dest (DestSize > 0); a null Source
// gives an empty Dest. A source that does not fit is cut and reported (level 2, category 12).
// Returns true when the whole source fitted.
bool CopyStringBounded(char* Dest, int DestSize, const char* Source);

// A new heap copy (tracked allocator, free with KOVALT_DEALLOCATE), or null for null.
char* CloneString(const char* Text);

// Exact equality; when either is null, true only if both are.
bool StringsEqual(const char* A, const char* B);

// Difference of the first differing characters (as signed 8-bit values), 0 when equal.
// Null sorts first: null against non-null is -1, non-null against null is 1, both null 0.
int StringCompare(const char* A, const char* B);

// Equality after folding 'A'..'Z' to lower case; null rule as StringsEqual.
bool StringsEqualIgnoringCase(const char* A, const char* B);

// True when Prefix is a prefix of Text, ignoring case; null rule as StringsEqual.
bool StringBeginsWithIgnoringCase(const char* Text, const char* Prefix);

// First position in Text where Pattern begins, ignoring case, or null.
const char* FindStringIgnoringCase(const char* Text, const char* Pattern);

bool IsDigitAscii(char Character);
int DigitValue(char Character);    // 0..9 for '0'..'9', else 0
char ToLowerAscii(char Character); // 'A'..'Z' to 'a'..'z', anything else unchanged

// The number at the start of Text: optional sign, digits, and (when AllowFraction) one '.'
// and fraction digits; parsing stops at anything else. Empty, null or non-numeric text is 0.
double ParseReal(const char* Text, bool AllowFraction);
// ParseReal(Text, false) rounded to the nearest integer.
int ParseInteger(const char* Text);

// Formats into Buffer; returns the characters written, terminator excluded.
int FormatString(int BufferSize, char* Buffer, const char* Format, ...);
int FormatStringArgs(int BufferSize, char* Buffer, const char* Format, va_list Arguments);

} // namespace kovalt
