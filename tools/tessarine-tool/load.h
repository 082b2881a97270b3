// Loading a model file by its extension, shared by the verbs.
#pragma once

#include <cstdio>
#include <string>

#include "model/diagnostics.h"
#include "model/model.h"

namespace tool {

// Fills an empty model from utf8Path: ".mdl" through LoadMdl, ".dae" through the COLLADA
// import, ".gltf" and ".glb" through the glTF import. False, with the reason in diag, when the
// file cannot be loaded or its type is not known.
bool LoadModelFile(tess::CModel& model, const std::string& utf8Path, tess::Diagnostics* diag);

// True when path ends with ext, compared without regard to ASCII case.
bool HasExtension(const std::string& path, const std::string& ext);

// The file name without its directory.
std::string BaseName(const std::string& path);

// "file:line: warning: reason", one message a line.
void PrintDiagnostics(const tess::Diagnostics& diag, FILE* out);

}  // namespace tool
