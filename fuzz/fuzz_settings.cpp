// Reads any bytes as a config.ini and writes the settings back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tess::CSettings settings;
  settings.Load(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)settings.Write();
  return 0;
}
