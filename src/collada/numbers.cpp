#include "collada/numbers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

#include "collada/xml.h"
#include "platform/numbers.h"

namespace tess::collada {

namespace {

// A plain decimal number at p: an optional sign, digits, optionally a point and digits,
// optionally an exponent. When it has at most 19 digits and its value is an integer of at
// most 2^53 times or divided by a power of ten up to 10^22, both exact doubles, one
// multiplication or division rounds it correctly, as from_chars does: then the value and
// the end of the number; otherwise null, and from_chars reads it.
const char* ReadPlainDecimal(const char* p, const char* end, double* value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint64_t digits = 0;
  const char* first = p;
  for (; p < end && static_cast<unsigned>(*p - '0') < 10u; ++p)
    digits = digits * 10 + static_cast<unsigned>(*p - '0');
  ptrdiff_t count = p - first;
  if (count == 0) return nullptr;
  int scale = 0;
  if (p < end && *p == '.') {
    const char* fraction = ++p;
    for (; p < end && static_cast<unsigned>(*p - '0') < 10u; ++p)
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
    if (p == fraction) return nullptr;
    scale = -static_cast<int>(p - fraction);
    count += p - fraction;
  }
  if (count > 19) return nullptr;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negativeExponent = false;
    if (p < end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
    const char* exponentStart = p;
    int exponent = 0;
    for (; p < end && static_cast<unsigned>(*p - '0') < 10u && p - exponentStart < 4; ++p)
      exponent = exponent * 10 + (*p - '0');
    if (p == exponentStart) return nullptr;
    scale += negativeExponent ? -exponent : exponent;
  }
  if (scale < -22 || scale > 22 || digits > (uint64_t{1} << 53)) return nullptr;
  double v = static_cast<double>(digits);
  v = scale < 0 ? v / kPowers[-scale] : v * kPowers[scale];
  *value = negative ? -v : v;
  return p;
}

}  // namespace

// Reads at most limit floats of a number list, each token as atof reads it (ParseDouble's
// rules, then rounded to float). Plain decimal tokens, nearly all of them, are read here or
// by from_chars; anything unusual takes ParseDouble.
void ReadFloats(std::string_view text, size_t limit, std::vector<float>& out, bool decimalComma) {
  if (limit == 0) return;
  out.reserve(out.size() + std::min(limit, text.size() / 2 + 1));
  const char* p = text.data();
  const char* end = p + text.size();
  size_t taken = 0;
  while (taken < limit) {
    while (p < end && xml::IsXmlSpace(*p)) ++p;
    if (p >= end) return;
    const char* start = p;
    // Nearly every token: a plain decimal that white space or the end follows.
    double quick;
    const char* next = ReadPlainDecimal(p, end, &quick);
    if (next && (next == end || xml::IsXmlSpace(*next))) {
      out.push_back(static_cast<float>(quick));
      ++taken;
      p = next;
      continue;
    }
    bool comma = false;
    while (p < end && !xml::IsXmlSpace(*p)) {
      comma = comma || *p == ',';
      ++p;
    }
    if (comma && decimalComma) {
      // Exporters running in some locales write "0,5": the comma is the decimal point.
      std::string token(start, static_cast<size_t>(p - start));
      std::replace(token.begin(), token.end(), ',', '.');
      out.push_back(static_cast<float>(ParseDouble(token)));
      ++taken;
      continue;
    }
    const char* q = start;
    bool negative = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    double value = 0.0;
    bool fast = false;
    if (q < p && static_cast<unsigned>(*q - '0') < 10u &&
        !(q + 1 < p && q[0] == '0' && (q[1] == 'x' || q[1] == 'X'))) {
      auto r = std::from_chars(q, p, value, std::chars_format::general);
      fast = r.ec == std::errc();
    }
    if (!fast)
      value = ParseDouble(std::string_view(start, static_cast<size_t>(p - start)));
    else if (negative)
      value = -value;
    out.push_back(static_cast<float>(value));
    ++taken;
  }
}

// Reads every integer of a number list, each token as atoi reads it. This is the hot loop
// of large documents (index lists), so it parses in place instead of going through ParseInt.
void ReadInts(std::string_view text, std::vector<int>& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  // A value needs at least two bytes with its separator.
  out.reserve(out.size() + text.size() / 2 + 1);
  while (true) {
    while (p < end && xml::IsXmlSpace(*p)) ++p;
    if (p >= end) return;
    const char* start = p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
      negative = *p == '-';
      ++p;
    }
    long long v = 0;
    for (; p < end && static_cast<unsigned>(*p - '0') < 10u; ++p)
      if (v <= 0x7fffffffLL) v = v * 10 + (*p - '0');
    const char* digitsEnd = p;
    while (p < end && !xml::IsXmlSpace(*p)) ++p;
    if (digitsEnd == start + (negative || *start == '+') && (*start == '\v' || *start == '\f')) {
      // Vertical tab and form feed are white space to atoi but not to XML.
      out.push_back(ParseInt(std::string_view(start, static_cast<size_t>(p - start))));
      continue;
    }
    int value;
    if (v > 0x7fffffffLL)
      value = negative ? INT32_MIN : INT32_MAX;
    else
      value = negative ? static_cast<int>(-v) : static_cast<int>(v);
    out.push_back(value);
  }
}

bool DetectDecimalComma(const xml::Document& doc) {
  const pugi::xml_node geometries = doc.Root().Node().child("library_geometries");
  size_t looked = 0;
  for (pugi::xml_node geometry : geometries.children("geometry")) {
    for (pugi::xml_node source : geometry.child("mesh").children("source")) {
      const std::string_view text =
          std::string_view(source.child("float_array").child_value()).substr(0, 256);
      for (size_t i = 1; i + 1 < text.size(); ++i)
        if (text[i] == ',' && std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 1])))
          return true;
      if (++looked > 64) return false;
    }
  }
  return false;
}

bool HasToken(std::string_view text) {
  for (char c : text)
    if (!xml::IsXmlSpace(c)) return true;
  return false;
}

long long BoundedCount(long long count, std::string_view text, size_t valuesInText) {
  if (count <= static_cast<long long>(text.size()) + 64) return count;
  return static_cast<long long>(valuesInText);
}

const NumberSource* FindSource(const std::vector<NumberSource>& table,
                               std::optional<std::string_view> id) {
  if (!id) return nullptr;
  for (const NumberSource& s : table)
    if (s.id == *id) return &s;
  return nullptr;
}

}  // namespace tess::collada
