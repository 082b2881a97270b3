// Line and token scanning over a file held in memory.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tess {

// Walks the lines of a buffer. A line ends at LF; a CR just before the LF is not part of the
// line (CR LF and lone LF are both line ends). The last line needs no line end.
class LineReader {
 public:
  explicit LineReader(std::string_view data) : data_(data) {}

  // False at the end of the data.
  bool Next(std::string_view& line) {
    if (pos_ >= data_.size()) return false;
    size_t end = data_.find('\n', pos_);
    size_t next;
    if (end == std::string_view::npos) {
      end = data_.size();
      next = end;
    } else {
      next = end + 1;
    }
    size_t stop = end;
    if (stop > pos_ && data_[stop - 1] == '\r') --stop;
    line = data_.substr(pos_, stop - pos_);
    pos_ = next;
    return true;
  }
  bool AtEnd() const { return pos_ >= data_.size(); }
  size_t Position() const { return pos_; }
  size_t Size() const { return data_.size(); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// A set of separator characters, as strtok takes them.
class Separators {
 public:
  constexpr explicit Separators(std::string_view chars) : table_{} {
    for (char c : chars) table_[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator()(char c) const { return table_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> table_;
};

// Splits a line into tokens at runs of separators, as strtok does.
class Tokenizer {
 public:
  Tokenizer(std::string_view line, const Separators& seps) : line_(line), seps_(seps) {}
  bool Next(std::string_view& token) {
    size_t n = line_.size();
    while (pos_ < n && seps_(line_[pos_])) ++pos_;
    if (pos_ >= n) return false;
    size_t start = pos_;
    while (pos_ < n && !seps_(line_[pos_])) ++pos_;
    token = line_.substr(start, pos_ - start);
    return true;
  }

 private:
  std::string_view line_;
  const Separators& seps_;
  size_t pos_ = 0;
};

}  // namespace tess
