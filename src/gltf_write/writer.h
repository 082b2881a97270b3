// glTF 2.0 export: a CModel (from any source the program opens) written as a .glb (buffers
// and images inside) or a .gltf (with one .bin and the images beside it), posed as the viewer
// poses it. See docs/gltf.md.
#pragma once

#include <string>

#include "model/diagnostics.h"
#include "model/model.h"

namespace tess {

struct GltfWriteOptions {
  // The file the model was opened from: texture names resolve against its folder, and no
  // written file may replace it. Empty when the model came from nowhere.
  std::string sourcePath;
  // Metres per unit of the model's coordinates (CModel::metresPerUnit); 1 when the source
  // states none.
  double metresPerUnit = 1.0;
};

// A file name as a .gltf names the files beside it: RFC 3986, every byte but the unreserved
// characters escaped (also '/').
std::string PercentEncode(const std::string& s);

// True when the path names a glTF file to write (.glb or .gltf, any case).
bool IsGltfPath(const std::string& utf8Path);

// Writes the model to utf8Path (.glb when it ends so, else .gltf). Every file goes to a
// temporary file first and replaces its target only when complete. False, with the reason in
// diag, when a file cannot be written or would replace the source; warnings tell what was
// written differently from the model (missing images, sheared poses, skipped animations).
bool SaveGltf(const CModel& model, const std::string& utf8Path, const GltfWriteOptions& options,
              Diagnostics* diag);

}  // namespace tess
