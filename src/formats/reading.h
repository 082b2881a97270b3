// What the .mdl and .ani readers share: lines with their numbers, tokens, diagnostics, and the
// bounds on what a file can make a reader allocate.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "model/diagnostics.h"
#include "model/model.h"
#include "platform/files.h"
#include "platform/lines.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace tess {

// Data lines (numbers, index and id lists) split at spaces only.
inline constexpr Separators kDataSeps(" \n");

// Reads the whole file into out; otherwise kNotFound or kUnreadable, reported to diag.
inline LoadCode ReadFileFor(const std::string& file, Diagnostics* diag,
                            std::optional<std::string>& out) {
  errno = 0;
  out = ReadWholeFile(file);
  if (out) return LoadCode::kOk;
  const LoadCode code =
      errno == ENOENT || errno == ENOTDIR ? LoadCode::kNotFound : LoadCode::kUnreadable;
  if (diag) diag->Error(DiagCodeOf(code), file, 0, "cannot open the file");
  return code;
}

class FileReader {
 protected:
  FileReader(std::string_view data, Diagnostics* diag, std::string file)
      : lines_(data),
        diag_(diag),
        warnings_(diag, file),
        file_(std::move(file)),
        pool_(data.size() / 2 + kPoolFloor),
        budget_(kBudgetFloor + kBudgetPerByte * data.size()) {}

  bool NextLine(std::string_view& line) {
    if (!lines_.Next(line)) return false;
    ++lineNo_;
    return true;
  }
  int LineNumber() const { return lineNo_; }

  // First token (the tag) and second (the value, empty when missing). False for a line
  // without tokens.
  static bool TagAndValue(std::string_view line, const Separators& seps, std::string_view& tag,
                          std::string_view& value) {
    Tokenizer tokens(line, seps);
    if (!tokens.Next(tag)) return false;
    if (!tokens.Next(value)) value = {};
    return true;
  }

  static std::string_view FirstToken(std::string_view line) {
    Tokenizer tokens(line, kDataSeps);
    std::string_view token;
    return tokens.Next(token) ? token : std::string_view();
  }

  static size_t CountTokens(std::string_view line) {
    size_t n = 0;
    bool inToken = false;
    for (char c : line) {
      bool sep = kDataSeps(c);
      if (!sep && !inToken) ++n;
      inToken = !sep;
    }
    return n;
  }

  static void AssignText(TextBuffer& text, std::string_view cp932) {
    text.Assign(Cp932ToUtf16(cp932));
  }

  // The first n numbers of a data line; numbers the line lacks are 0.
  static int ReadFloats(std::string_view line, float* out, int n) {
    Tokenizer tokens(line, kDataSeps);
    std::string_view token;
    int got = 0;
    for (; got < n && tokens.Next(token); ++got) out[got] = ParseFloat(token);
    for (int i = got; i < n; ++i) out[i] = 0.0f;
    return got;
  }

  // A count may ask for as many values as its data line can hold (each takes at least a
  // digit and a separator); beyond that it draws on an allowance shared by the whole file,
  // so short lines still fill with zeros but no count can claim memory the file cannot back.
  bool Grant(uint64_t values, size_t lineBytes, std::string_view what) {
    uint64_t room = lineBytes / 2 + 1;
    if (values <= room) return true;
    uint64_t extra = values - room;
    if (extra <= pool_) {
      pool_ -= extra;
      return true;
    }
    Refuse(std::string(what) + " asks for " + std::to_string(values) +
           " values, far more than the file holds");
    return false;
  }

  // Every record costs its size from a budget proportional to the file's size: a fixed text
  // buffer is 2 KB, and a hostile file could otherwise turn each two-byte token into one.
  bool Charge(size_t bytes) {
    if (bytes <= budget_) {
      budget_ -= bytes;
      return true;
    }
    Refuse("the file asks for more records than its size can hold");
    return false;
  }

  // Stops the reading; the first refusal's code is the load's result.
  void Refuse(const std::string& reason, LoadCode code = LoadCode::kRefused) {
    if (refused_) return;
    refused_ = true;
    failure_ = code;
    if (diag_) diag_->Error(DiagCodeOf(code), file_, lineNo_, reason);
  }

  void Warn(DiagCode code, const std::string& reason) { WarnAt(lineNo_, code, reason); }
  void WarnAt(int line, DiagCode code, const std::string& reason) {
    warnings_.Warn(code, line, reason);
  }

  void Unclosed(std::string_view beginTag, int line) {
    if (!refused_)
      WarnAt(line, DiagCode::kRecordUnclosed,
             "<" + std::string(beginTag) + "> has no end before the end of the file; dropped");
  }

  // How the reading ended; adds the warning summary.
  LoadResult Result() {
    warnings_.Finish();
    return refused_ ? failure_ : LoadCode::kOk;
  }

  bool refused_ = false;

 private:
  static constexpr uint64_t kPoolFloor = 4096;
  static constexpr size_t kBudgetFloor = size_t{256} << 20;
  static constexpr size_t kBudgetPerByte = 32;

  LineReader lines_;
  int lineNo_ = 0;
  Diagnostics* diag_;
  WarningLog warnings_;
  std::string file_;
  uint64_t pool_;
  size_t budget_;
  LoadCode failure_ = LoadCode::kOk;
};

}  // namespace tess
