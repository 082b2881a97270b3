#include "platform/numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <system_error>

namespace tess {
namespace {

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A "C" locale object for the rare fallback through strtod_l; created once.
locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

double ParseDouble(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && IsCSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // Only decimal forms: a digit, or a point followed by a digit. This turns away
  // "inf", "nan" and (after the leading 0) hexadecimal forms.
  if (p >= end) return 0.0;
  if (!IsDigit(*p) && !(*p == '.' && p + 1 < end && IsDigit(p[1]))) return 0.0;
  if (p + 1 < end && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return negative ? -0.0 : 0.0;
  double value = 0.0;
  auto result = std::from_chars(p, end, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: strtod tells which and gives the C library's answer.
    std::string copy(p, result.ptr);
    value = strtod_l(copy.c_str(), nullptr, CLocale());
  } else if (result.ec != std::errc()) {
    return 0.0;
  }
  return negative ? -value : value;
}

int ParseInt(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && IsCSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  long long value = 0;
  bool saturated = false;
  for (; p < end && IsDigit(*p); ++p) {
    if (!saturated) {
      value = value * 10 + (*p - '0');
      if (value > static_cast<long long>(INT_MAX) + 1) saturated = true;
    }
  }
  if (negative) value = -value;
  if (saturated || value > INT_MAX) return negative ? INT_MIN : INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void AppendInt(std::string& out, long long value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendFixed6(std::string& out, double value) {
  // The largest double needs 309 digits before the point.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  out.append(buffer, result.ptr);
}

std::string FormatFixed6(double value) {
  std::string s;
  AppendFixed6(s, value);
  return s;
}

}  // namespace tess
