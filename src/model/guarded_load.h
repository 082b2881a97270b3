// The one way a loader ends: it fills a fresh model, which replaces the target only when the
// load succeeded, and any exception from inside becomes a failure code with its message.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "model/check.h"
#include "model/diagnostics.h"
#include "model/model.h"

namespace tess {

// Runs run() and turns what it throws into a code: std::bad_alloc into kOutOfMemory, anything
// else into kFailed, each reported to diag as an error at file.
template <class Run>
LoadResult GuardLoad(Diagnostics* diag, const std::string& file, Run&& run) noexcept {
  LoadResult result = LoadCode::kFailed;
  std::string why;
  try {
    return std::forward<Run>(run)();
  } catch (const std::bad_alloc&) {
    result = LoadCode::kOutOfMemory;
  } catch (const std::exception& e) {
    try {
      why = e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  // The memory the load held is free again here, so the message itself can be made.
  try {
    if (diag) {
      if (result == LoadCode::kOutOfMemory)
        diag->Error(DiagCode::kOutOfMemory, file, 0, "not enough memory to read the file");
      else
        diag->Error(DiagCode::kFailed, file, 0,
                    why.empty() ? "the file cannot be read" : "the file cannot be read: " + why);
    }
  } catch (...) {
  }
  return result;
}

// Fills a fresh model with fill(CModel&) -> LoadResult, runs the model check on it, and moves
// it into target when the result is kOk and the check finds no error (kRefused otherwise);
// when anything fails or throws, target stays exactly as it was.
template <class Fill>
LoadResult LoadFresh(CModel& target, Diagnostics* diag, const std::string& file,
                     Fill&& fill) noexcept {
  return GuardLoad(diag, file, [&]() -> LoadResult {
    CModel fresh;
    LoadResult r = fill(fresh);
    if (!r.ok()) return r;
    // Every model handed out has passed the model check; its warnings join the loader's.
    const std::vector<ModelFinding> findings = CheckModel(fresh);
    Report(findings, diag, file);
    if (HasErrors(findings)) return LoadCode::kRefused;
    target = std::move(fresh);
    return r;
  });
}

}  // namespace tess
