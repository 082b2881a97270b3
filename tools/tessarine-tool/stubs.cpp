// Verbs under construction.
#include <cstdio>

#include "tool.h"

namespace tool {

// Placeholder verbs: both ignore their arguments, print a notice to stderr and return 2.
int RunInfo(const Args&) {
  std::fprintf(stderr, "tessarine-tool info: not built yet\n");
  return 2;
}
int RunConvert(const Args&) {
  std::fprintf(stderr, "tessarine-tool convert: not built yet\n");
  return 2;
}

}  // namespace tool
