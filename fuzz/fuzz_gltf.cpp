// libFuzzer target: any bytes through the glTF import, as JSON or as a .glb container.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gltf/gltf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tess::CModel model;
  tess::Diagnostics diag;
  // The folder does not exist, so external URIs lead nowhere.
  (void)tess::ReadGltf(model, std::string_view(reinterpret_cast<const char*>(data), size),
                       u"fuzz-no-such-folder/input.gltf", &diag);
  // The model check runs inside the load; a model it has to refuse is one the reader should
  // have refused itself.
  if (diag.Has(tess::DiagCode::kTreeUnbounded)) __builtin_trap();
  return 0;
}
