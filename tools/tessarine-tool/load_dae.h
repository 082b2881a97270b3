// Loading a COLLADA document for the verbs, with progress on a terminal.
#pragma once

#include <string>

#include "model/diagnostics.h"
#include "model/model.h"

namespace tool {

// LoadCollada(utf8Path, ".dae"). When standard error is a terminal and the load takes longer
// than a second, shows the stage and the time taken so far on one line, cleared at the end.
bool LoadDaeFile(tess::CModel& model, const std::string& utf8Path, tess::Diagnostics* diag);

}  // namespace tool
