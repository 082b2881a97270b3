// Text of the records and its conversions.
//
// Identifiers, names and paths in the model records are UTF-16 texts in fixed buffers of
// 1024 units: at most 1023 units and a terminator, compared exactly. Files hold them as
// code page 932 (Shift_JIS as Windows maps it); the file system wants UTF-8.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tess {

constexpr int kTextUnits = 1024;

// A fixed text buffer. Trivially copyable, so whole buffers can be records of an array.
struct TextBuffer {
  char16_t units[kTextUnits];

  TextBuffer() { std::memset(units, 0, sizeof units); }
  explicit TextBuffer(std::u16string_view text) : TextBuffer() { Assign(text); }

  // Copies text, cut at its first zero unit and at 1023 units; the rest is zero-filled.
  void Assign(std::u16string_view text);
  std::u16string_view View() const;
  bool Empty() const { return units[0] == 0; }
  const char16_t* c_str() const { return units; }

  friend bool operator==(const TextBuffer& a, const TextBuffer& b) { return a.View() == b.View(); }
  bool Equals(std::u16string_view text) const { return View() == text; }
};
static_assert(sizeof(TextBuffer) == 2048);

// UTF-16 -> code page 932. A character that the code page cannot hold becomes "?".
std::string Utf16ToCp932(std::u16string_view text);
// Code page 932 -> UTF-16. A byte sequence that is not valid there becomes "?".
std::u16string Cp932ToUtf16(std::string_view bytes);

// UTF-16 <-> UTF-8 for file-system paths and the terminal. Unpaired surrogates and invalid
// UTF-8 become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view bytes);

// Shortcuts for ASCII literals in code and tests.
std::u16string Ascii16(std::string_view ascii);

}  // namespace tess
