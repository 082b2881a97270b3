// Reads any bytes as an .mdl file and writes back whatever was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/mdl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tess::CModel model;
  tess::Diagnostics diag;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool read = static_cast<bool>(tess::ReadMdl(model, text, &diag));
  // The model check runs inside the load; a model it has to refuse is one the reader should
  // have refused itself.
  if (diag.Has(tess::DiagCode::kTreeUnbounded)) __builtin_trap();
  if (read) {
    std::string out = tess::WriteMdl(model, model.modelId.View());
    // Reading what was written may refuse it (two listed bones of one name become one, which
    // can close a cycle), but must never fault.
    tess::CModel again;
    (void)tess::ReadMdl(again, out);
  }
  return 0;
}
