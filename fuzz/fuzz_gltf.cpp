// libFuzzer target: any bytes through the glTF import, as JSON or as a .glb container.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gltf/gltf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tess::CModel model;
  tess::Diagnostics diag;
  // The folder does not exist, so external URIs lead nowhere.
  tess::ReadGltf(model, std::string_view(reinterpret_cast<const char*>(data), size),
                 u"fuzz-no-such-folder/input.gltf", &diag);
  return 0;
}
