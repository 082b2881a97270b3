// The verbs of tessarine-tool. Each verb lives in its own file and registers itself in
// verbs.cpp.
#pragma once

#include <string>
#include <vector>

namespace tool {

using Args = std::vector<std::string>;

struct Verb {
  const char* name;
  int (*run)(const Args& args);
};

const std::vector<Verb>& Verbs();

int RunInfo(const Args& args);
int RunConvert(const Args& args);
int RunPose(const Args& args);
int RunRender(const Args& args);
int RunThumbnail(const Args& args);

}  // namespace tool
