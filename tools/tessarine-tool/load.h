// Loading a model file by its extension, shared by the verbs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "model/diagnostics.h"
#include "model/file_kinds.h"
#include "model/model.h"

namespace tool {

// Fills an empty model from utf8Path through the document controller, which picks the loader
// by the extension. False, with the reason in diag, when the file cannot be loaded or its
// type is not known.
bool LoadModelFile(tess::CModel& model, const std::string& utf8Path, tess::Diagnostics* diag);

// What the verbs share: opens the model and then the animation files into the empty model.
// On failure prints the diagnostics and "tessarine-tool VERB: cannot load 'FILE'" to standard
// error and returns false. Warnings of a successful open go to warnings when given, else to
// standard error when printWarnings is set.
bool OpenModelFiles(const char* verb, const std::string& utf8Path,
                    const std::vector<std::string>& animations, tess::CModel& model,
                    bool printWarnings = false);

// The files after a --clips option at args[*i], up to the next option; *i ends on the last
// one taken. False, with a message, when there is none.
bool TakeClipFiles(const char* verb, const std::vector<std::string>& args, size_t* i,
                   std::vector<std::string>* clips);
// Adds the clips of each file to the model (document controller's OpenClips), printing the
// warnings and, to standard output when `report` is set, "clips: N from FILE". False, with
// the reason on standard error, when a file cannot be read or does not fit.
bool AddClipFiles(const char* verb, const std::vector<std::string>& clips, tess::CModel& model,
                  bool report);

// The file name without its directory.
std::string BaseName(const std::string& path);

// "file:line: warning: reason", one message a line.
void PrintDiagnostics(const tess::Diagnostics& diag, FILE* out);

}  // namespace tool
