// Where loaders say why: a sink of messages with file, line and reason, read by the
// command-line tool and by tests. Loaders never print.
#pragma once

#include <string>
#include <vector>

namespace tess {

struct Diagnostic {
  enum class Kind { kWarning, kError };
  Kind kind;
  std::string file;
  int line;  // 0 when the place has no line
  std::string reason;
};

class Diagnostics {
 public:
  void Warn(std::string file, int line, std::string reason) {
    messages_.push_back({Diagnostic::Kind::kWarning, std::move(file), line, std::move(reason)});
  }
  void Error(std::string file, int line, std::string reason) {
    messages_.push_back({Diagnostic::Kind::kError, std::move(file), line, std::move(reason)});
  }
  const std::vector<Diagnostic>& Messages() const { return messages_; }
  bool HasErrors() const {
    for (const auto& m : messages_)
      if (m.kind == Diagnostic::Kind::kError) return true;
    return false;
  }

 private:
  std::vector<Diagnostic> messages_;
};

}  // namespace tess
