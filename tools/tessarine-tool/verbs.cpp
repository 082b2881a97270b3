#include "tool.h"

namespace tool {

const std::vector<Verb>& Verbs() {
  static const std::vector<Verb> verbs = {
      {"info", RunInfo},
      {"convert", RunConvert},
      {"pose", RunPose},
  };
  return verbs;
}

}  // namespace tool
