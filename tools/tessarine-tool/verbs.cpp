#include "tool.h"

namespace tool {

const std::vector<Verb>& Verbs() {
  static const std::vector<Verb> verbs = {
      {"info", RunInfo},
      {"convert", RunConvert},
  };
  return verbs;
}

}  // namespace tool
