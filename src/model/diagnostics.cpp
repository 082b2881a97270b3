/*
 * Maps load and message codes to their printed names, and thins out repeated warnings before they
 * reach a Diagnostics sink. WarningLog counts by code: Warn forwards the early messages, and
 * Finish turns the surplus counts into summary lines.
 */
#include "model/diagnostics.h"

namespace tess {

std::string_view LoadCodeName(LoadCode code) {
  switch (code) {
    case LoadCode::kOk:
      return "ok";
    case LoadCode::kNotFound:
      return "not-found";
    case LoadCode::kUnreadable:
      return "unreadable";
    case LoadCode::kMalformed:
      return "malformed";
    case LoadCode::kUnsupported:
      return "unsupported";
    case LoadCode::kRefused:
      return "refused";
    case LoadCode::kOtherModel:
      return "other-model";
    case LoadCode::kOutOfMemory:
      return "out-of-memory";
    case LoadCode::kFailed:
      return "failed";
  }
  // Reached only by a value that is no enumerator, since each case returns.
  return "failed";
}

DiagCode DiagCodeOf(LoadCode code) {
  switch (code) {
    case LoadCode::kOk:
      return DiagCode::kNone;
    case LoadCode::kNotFound:
      return DiagCode::kNotFound;
    case LoadCode::kUnreadable:
      return DiagCode::kUnreadable;
    case LoadCode::kMalformed:
      return DiagCode::kMalformed;
    case LoadCode::kUnsupported:
      return DiagCode::kUnsupported;
    case LoadCode::kRefused:
      return DiagCode::kRefused;
    case LoadCode::kOtherModel:
      return DiagCode::kOtherModel;
    case LoadCode::kOutOfMemory:
      return DiagCode::kOutOfMemory;
    case LoadCode::kFailed:
      return DiagCode::kFailed;
  }
  return DiagCode::kFailed;
}

std::string_view DiagCodeName(DiagCode code) {
  switch (code) {
// Expands the shared list into one case per entry, so a kind added there gets its name here too.
#define TESS_DIAG_NAME(e, name) \
  case DiagCode::e:             \
    return name;
    TESS_DIAG_CODES(TESS_DIAG_NAME)
#undef TESS_DIAG_NAME
  }
  return "";
}

void WarningLog::Warn(DiagCode code, int line, std::string reason) {
  if (!diag_) return;
  // Counts before comparing: warnings 1 to 20 of a code pass, and the 21st only raises the count.
  if (++count_[code] <= kPerCode) diag_->Warn(code, file_, line, std::move(reason));
}

void WarningLog::Finish() {
  if (!diag_) return;
  // With 25 warnings of one code the line says 5 more. Summaries follow the enum's order, as the
  // map is sorted by code.
  for (const auto& [code, count] : count_)
    if (count > kPerCode)
      diag_->Warn(DiagCode::kMoreWarnings, file_, 0,
                  std::to_string(count - kPerCode) + " more warnings of the kind '" +
                      std::string(DiagCodeName(code)) + "' left out");
  count_.clear();
}

}  // namespace tess
