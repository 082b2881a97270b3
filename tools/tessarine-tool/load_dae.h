// Opening a model for the verbs, with progress on a terminal.
#pragma once

#include <string>
#include <vector>

#include "app/document.h"
#include "model/diagnostics.h"
#include "model/model.h"

namespace tool {

// tess::OpenModelInto. When standard error is a terminal and the load takes longer than a
// second, shows the stage and the time taken so far on one line, cleared at the end.
tess::DocumentResult OpenWithProgress(tess::CModel& model, const std::string& utf8Path,
                                      const std::vector<std::string>& animations,
                                      tess::Diagnostics* diag);

}  // namespace tool
