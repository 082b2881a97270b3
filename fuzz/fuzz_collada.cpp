// libFuzzer target: any bytes through the COLLADA import.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "collada/collada.h"
#include "model/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tess::CModel model;
  tess::Diagnostics diag;
  const bool read =
      tess::ReadCollada(model, std::string_view(reinterpret_cast<const char*>(data), size),
                        u"fuzz/input.dae", u".dae", &diag);
  // A model a loader accepts keeps every rule that makes a model usable.
  if (read && tess::HasErrors(tess::CheckModel(model))) __builtin_trap();
  return 0;
}
