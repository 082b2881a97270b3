// Locale-independent number reading and writing shared by every text format.
//
// Reading follows the C library's atof/atoi on their decimal forms: leading white space,
// an optional sign, digits, and (for floats) a fraction and exponent; the first character
// that does not fit ends the number, and a token without digits reads as 0. Unlike the C
// library, "inf", "nan" and hexadecimal forms read as 0, so a file can never smuggle a
// non-finite value in through a spelling other than an overflowing decimal.
//
// Writing is byte for byte what printf's "%d" and "%.6f" give in the "C" locale.
#pragma once

#include <string>
#include <string_view>

namespace tess {

// Reads a double as atof does (see above). Overflow gives +-infinity, underflow 0 or a
// denormal, as strtod does.
double ParseDouble(std::string_view text);
inline float ParseFloat(std::string_view text) { return static_cast<float>(ParseDouble(text)); }

// Reads an int as atoi does; values beyond the 32-bit range saturate.
int ParseInt(std::string_view text);

// Appends value as "%d".
void AppendInt(std::string& out, long long value);
// Appends value as "%.6f".
void AppendFixed6(std::string& out, double value);

std::string FormatFixed6(double value);

}  // namespace tess
