// Output of the .mdl and .ani writers: one buffer, sized up front and written in place, so a
// file of millions of numbers costs little beyond converting them.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/mman.h>

#include "platform/text.h"

namespace tess {

class TextSink {
 public:
  explicit TextSink(size_t estimate) {
    buffer_.reserve(estimate);
    AdviseHugePages();
  }

  void Put(std::string_view text) {
    char* p = Room(text.size());
    std::memcpy(p, text.data(), text.size());
    used_ += text.size();
  }
  void Char(char c) {
    *Room(1) = c;
    ++used_;
  }
  void Eol() { Put("\r\n"); }
  void Line(std::string_view text) {
    Put(text);
    Eol();
  }
  void Text(const TextBuffer& text) { Put(Utf16ToCp932(text.View())); }

  // "%.6f", the same conversion as AppendFixed6, then `after` unless it is 0.
  void Fixed6(float value, char after) {
    char* p = Room(kNumberRoom);
    char* end =
        std::to_chars(p, p + kNumberRoom, static_cast<double>(value), std::chars_format::fixed, 6)
            .ptr;
    if (after) *end++ = after;
    used_ = static_cast<size_t>(end - buffer_.data());
  }
  // "%d", then `after` unless it is 0.
  void Int(long long value, char after) {
    char* p = Room(kNumberRoom);
    char* end = std::to_chars(p, p + kNumberRoom, value).ptr;
    if (after) *end++ = after;
    used_ = static_cast<size_t>(end - buffer_.data());
  }

  std::string Take() {
    buffer_.resize(used_);
    return std::move(buffer_);
  }

 private:
  // A float in fixed notation takes at most 39 digits, a sign, a point and six decimals.
  static constexpr size_t kNumberRoom = 64;
  static constexpr size_t kStep = 64 * 1024;

  // The buffer's size runs a little ahead of what is written: it grows in steps small enough
  // to stay in cache while they are filled, inside the capacity reserved up front.
  char* Room(size_t n) {
    if (buffer_.size() - used_ < n) {
      size_t want = used_ + std::max(n, kStep);
      if (want > buffer_.capacity()) {
        buffer_.reserve(std::max(want, buffer_.capacity() * 2));
        AdviseHugePages();
      }
      buffer_.resize(want);
    }
    return buffer_.data() + used_;
  }

  // A text of hundreds of megabytes is written into fresh memory; in 4 KB pages, faulting it
  // in costs as much as formatting the numbers. Huge pages are a hint the kernel may ignore.
  void AdviseHugePages() {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (buffer_.capacity() < 4 * kHuge) return;
    uintptr_t begin = reinterpret_cast<uintptr_t>(buffer_.data());
    uintptr_t end = begin + buffer_.capacity();
    begin = (begin + kHuge - 1) & ~(kHuge - 1);
    end &= ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }

  std::string buffer_;
  size_t used_ = 0;
};

}  // namespace tess
