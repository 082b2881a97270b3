/*
 * Maps each verb's name to the function that runs it.
 */
#include "tool.h"

namespace tool {

const std::vector<Verb>& Verbs() {
  // Built once, on the first call; callers share it.
  static const std::vector<Verb> verbs = {
      {"info", RunInfo},     {"convert", RunConvert},     {"pose", RunPose},
      {"render", RunRender}, {"thumbnail", RunThumbnail},
  };
  return verbs;
}

}  // namespace tool
