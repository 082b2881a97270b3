// libFuzzer target: any bytes through the COLLADA import.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "collada/collada.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tess::CModel model;
  tess::Diagnostics diag;
  (void)tess::ReadCollada(model, std::string_view(reinterpret_cast<const char*>(data), size),
                          u"fuzz/input.dae", &diag);
  // The model check runs inside the load; a model it has to refuse is one the reader should
  // have refused itself.
  if (diag.Has(tess::DiagCode::kTreeUnbounded)) __builtin_trap();
  return 0;
}
