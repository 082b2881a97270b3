// tessarine-tool pose: the skinning matrices of a model at one clock value.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "anim/pose.h"
#include "load.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "tool.h"

namespace tool {

namespace {

constexpr const char* kPoseUsage =
    "usage: tessarine-tool pose FILE [--ani FILE.ani ...] [--animation N] [--ticks T]\n"
    "\n"
    "Loads FILE (.dae or .mdl) and the animation files, plays animation N (default 0) at\n"
    "clock T (default 0; 50 ticks are one unit of key time), evaluates the pose once and\n"
    "prints one line per skinning bone: its id, a tab and the 16 floats of its skinning\n"
    "matrix in storage order; then 'frameCounter' and the clock after the evaluation.\n";

template <class T>
bool ParseWhole(const std::string& text, T* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

int RunPose(const Args& args) {
  std::string input;
  std::vector<std::string> aniFiles;
  int32_t animation = 0;
  uint32_t ticks = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kPoseUsage, stdout);
      return 0;
    }
    const bool takesValue = a == "--ani" || a == "--animation" || a == "--ticks";
    if (takesValue && i + 1 >= args.size()) {
      std::fprintf(stderr, "tessarine-tool pose: %s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--ani") {
      aniFiles.push_back(args[++i]);
    } else if (a == "--animation") {
      if (!ParseWhole(args[++i], &animation)) {
        std::fprintf(stderr, "tessarine-tool pose: --animation wants an integer, not '%s'\n",
                     args[i].c_str());
        return 2;
      }
    } else if (a == "--ticks") {
      if (!ParseWhole(args[++i], &ticks)) {
        std::fprintf(stderr,
                     "tessarine-tool pose: --ticks wants an integer from 0 to 4294967295, "
                     "not '%s'\n",
                     args[i].c_str());
        return 2;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "tessarine-tool pose: unknown option '%s'\n%s", a.c_str(), kPoseUsage);
      return 2;
    } else if (input.empty()) {
      input = a;
    } else {
      std::fprintf(stderr, "tessarine-tool pose: more than one model file\n%s", kPoseUsage);
      return 2;
    }
  }
  if (input.empty()) {
    std::fputs(kPoseUsage, stderr);
    return 2;
  }

  tess::CModel model;
  if (!OpenModelFiles("pose", input, aniFiles, model)) return 1;

  tess::CGpuPose pose;
  pose.BuildNodes(model);
  for (int i = 0; i < model.animations.Count; ++i) pose.BuildAnimation(model, i);
  pose.currentAnimation = animation;
  pose.frameCounter.store(ticks);
  pose.EvaluatePose();

  std::string out;
  for (int k = 0; k < pose.skinNodes.Count; ++k) {
    const tess::CGpuNode* node = pose.SkinNode(k);
    out += tess::Utf16ToUtf8(node->boneId.View());
    out += '\t';
    for (int e = 0; e < 16; ++e) {
      if (e) out += ' ';
      tess::AppendFixed6(out, node->skinMatrix.m[e]);
    }
    out += '\n';
  }
  out += "frameCounter ";
  tess::AppendInt(out, pose.frameCounter.load());
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::ferror(stdout) ? 1 : 0;
}

}  // namespace tool
