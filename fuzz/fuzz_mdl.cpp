// Reads any bytes as an .mdl file and writes back whatever was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/mdl.h"
#include "model/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tess::CModel model;
  tess::Diagnostics diag;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (tess::ReadMdl(model, text, &diag)) {
    // A model the reader accepts keeps every rule that makes a model usable.
    if (tess::HasErrors(tess::CheckModel(model))) __builtin_trap();
    std::string out = tess::WriteMdl(model, model.modelId.View());
    // Reading what was written may refuse it (two listed bones of one name become one, which
    // can close a cycle), but must never fault.
    tess::CModel again;
    (void)tess::ReadMdl(again, out);
  }
  return 0;
}
