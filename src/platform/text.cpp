/*
 * Converts text between UTF-16, code page 932 and UTF-8, and fills the fixed-size buffers that
 * records use. The code page conversions go through two shared iconv descriptors, each used under
 * its own lock, while pure ASCII text skips iconv altogether. The UTF-8 conversions are written
 * out by hand and need no shared state. Bad input does not stop a conversion: a replacement
 * character is written and reading goes on after the bad part.
 */
#include "platform/text.h"

#include <errno.h>
#include <iconv.h>

#include <mutex>

namespace tess {

void TextBuffer::Assign(std::u16string_view text) {
  // Stops at 1023 units at the latest, so the fill below writes at least one zero, the terminator.
  // Zeroing the whole tail also removes what a longer earlier text left there.
  size_t n = 0;
  while (n < text.size() && n < kTextUnits - 1 && text[n] != 0) ++n;
  std::memcpy(units, text.data(), n * sizeof(char16_t));
  std::memset(units + n, 0, (kTextUnits - n) * sizeof(char16_t));
}

// The view points into this buffer, so it is valid only as long as the buffer lives and shows
// later changes to it. The scan is bounded, so a buffer filled without a terminator gives all 1024
// units.
std::u16string_view TextBuffer::View() const {
  size_t n = 0;
  while (n < kTextUnits && units[n] != 0) ++n;
  return std::u16string_view(units, n);
}

namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool IsAscii(std::u16string_view s) {
  for (char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}

// iconv descriptors are not thread-safe; one per direction, used under a lock.
struct Converter {
  iconv_t cd;
  std::mutex lock;
  // iconv_open reports failure as (iconv_t)-1, which both conversions test before using cd.
  Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
};

// A function-local static opens the descriptor at the first non-ASCII conversion, and C++
// guarantees that threads arriving together construct it once.
Converter& ToCp932() {
  static Converter c("CP932", "UTF-16LE");
  return c;
}
Converter& FromCp932() {
  static Converter c("UTF-16LE", "CP932");
  return c;
}

}  // namespace

// Runs iconv repeatedly: it converts until it finishes, runs out of room or meets a character it
// cannot map, and the loop deals with the cause and resumes at the same place.
std::string Utf16ToCp932(std::u16string_view text) {
  std::string out;
  if (IsAscii(text)) {
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    return out;
  }
  Converter& conv = ToCp932();
  std::lock_guard<std::mutex> guard(conv.lock);
  if (conv.cd == reinterpret_cast<iconv_t>(-1)) {
    // No codec on this system: keep ASCII, mark the rest.
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  // Resets the conversion state, so an earlier call that ended in an error cannot affect this one.
  iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
  // UTF-16LE input bytes; on little-endian hosts that is the memory of the view.
  std::string in;
  in.reserve(text.size() * 2);
  // Low byte first, as the descriptor's UTF-16LE expects whatever the host's byte order: U+3042
  // becomes 42 30.
  for (char16_t c : text) {
    in.push_back(static_cast<char>(c & 0xff));
    in.push_back(static_cast<char>(c >> 8));
  }
  out.resize(text.size() * 2 + 8);
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    size_t r = iconv(conv.cd, &inp, &inLeft, &outp, &outLeft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // resize may move the buffer, so the write position is kept as an offset and the pointer
      // rebuilt from it.
      size_t used = static_cast<size_t>(outp - out.data());
      out.resize(out.size() * 2);
      outp = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    // A character the code page cannot hold (or a lone surrogate): write "?" and skip it.
    if (outLeft == 0) {
      size_t used = static_cast<size_t>(outp - out.data());
      out.resize(out.size() * 2);
      outp = out.data() + used;
      outLeft = out.size() - used;
    }
    *outp++ = '?';
    --outLeft;
    // iconv leaves inp at the character it refused. A full surrogate pair is skipped as 4 bytes,
    // so D83D DE00 gives one "?" instead of two; anything else is one 2-byte unit.
    size_t skip = 2;
    if (inLeft >= 4) {
      unsigned unit = static_cast<unsigned char>(inp[0]) | (static_cast<unsigned char>(inp[1]) << 8);
      unsigned next = static_cast<unsigned char>(inp[2]) | (static_cast<unsigned char>(inp[3]) << 8);
      if (unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) skip = 4;
    }
    if (skip > inLeft) skip = inLeft;
    inp += skip;
    inLeft -= skip;
  }
  // Cuts off the unused part of the oversized buffer.
  out.resize(static_cast<size_t>(outp - out.data()));
  return out;
}

// Mirrors Utf16ToCp932, with iconv writing UTF-16LE bytes into raw, which are joined into units at
// the end. On an error it skips one byte rather than two, because the length of a bad sequence is
// unknown.
std::u16string Cp932ToUtf16(std::string_view bytes) {
  std::u16string out;
  if (IsAscii(bytes)) {
    out.reserve(bytes.size());
    for (char c : bytes) out.push_back(static_cast<char16_t>(c));
    return out;
  }
  Converter& conv = FromCp932();
  std::lock_guard<std::mutex> guard(conv.lock);
  if (conv.cd == reinterpret_cast<iconv_t>(-1)) {
    for (unsigned char c : bytes) out.push_back(c < 0x80 ? c : u'?');
    return out;
  }
  iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
  std::string raw(bytes.size() * 2 + 8, '\0');
  std::string in(bytes);
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = raw.data();
  size_t outLeft = raw.size();
  while (inLeft > 0) {
    size_t r = iconv(conv.cd, &inp, &inLeft, &outp, &outLeft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // The "?" takes two bytes in UTF-16LE, which is why the error path below asks for room for
      // two.
      size_t used = static_cast<size_t>(outp - raw.data());
      raw.resize(raw.size() * 2);
      outp = raw.data() + used;
      outLeft = raw.size() - used;
      continue;
    }
    // Invalid or truncated sequence: one "?" for its first byte, then go on.
    if (outLeft < 2) {
      size_t used = static_cast<size_t>(outp - raw.data());
      raw.resize(raw.size() * 2);
      outp = raw.data() + used;
      outLeft = raw.size() - used;
    }
    *outp++ = '?';
    *outp++ = 0;
    outLeft -= 2;
    ++inp;
    --inLeft;
  }
  // Two bytes make one unit, low byte first, so the result does not depend on the host's byte
  // order.
  size_t n = static_cast<size_t>(outp - raw.data()) / 2;
  out.resize(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                   (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The
      // extra step of i skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+3042 becomes E3 81 82.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Decodes one sequence at a time from its lead byte, then checks it whole before writing anything.
std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    char32_t c;
    size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if (b >= 0xC2 && b < 0xE0) {
      c = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b < 0xF0) {
      c = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b < 0xF5) {
      c = b & 0x07;
      len = 4;
    } else {
      // Reached by stray continuation bytes, by C0 and C1, which could only start overlong forms,
      // and by F5 and above, which would exceed U+10FFFF.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text fails here, before its missing bytes are read.
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(bytes[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (cb & 0x3F);
    }
    // Refuses overlong forms, encoded surrogates and values beyond U+10FFFF, so a character has a
    // single accepted spelling.
    if (ok && ((len == 3 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
               (len == 4 && (c < 0x10000 || c > 0x10FFFF))))
      ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Steps over the lead byte alone, so a valid character after it survives: E3 41 gives U+FFFD
      // and "A".
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving D83D and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return out;
}

std::u16string Ascii16(std::string_view ascii) {
  std::u16string out;
  out.reserve(ascii.size());
  // Going through unsigned char keeps a byte such as 0xE9 at U+00E9 instead of sign-extending it
  // to U+FFE9.
  for (char c : ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace tess
