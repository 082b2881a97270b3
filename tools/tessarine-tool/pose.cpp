// tessarine-tool pose: the skinning matrices of a model at one clock value.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "anim/pose.h"
#include "load.h"
#include "obj.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "render/gpu_model_data.h"
#include "tool.h"

namespace tool {

namespace {

// Shows a model's pose at one clock value, as text or as a mesh. RunPose reads the options into
// locals, loads the model with its animation files, adds the clips to it and then takes one of two
// paths. Without an OBJ name it fills a CGpuPose, evaluates it once and prints the skinning
// matrices; with one, WriteObj fills a CGpuModelData and passes it to PoseObj for the text. On
// both paths the animation and the clock are set before EvaluatePose. Exit code 2 means a bad
// command line, 1 a failure after that.
constexpr const char* kPoseUsage =
    "usage: tessarine-tool pose FILE [--ani FILE.ani ...] [--clips FILE ...] [--animation N]\n"
    "                           [--ticks T] [--obj OUT.obj]\n"
    "\n"
    "Loads FILE (.dae, .gltf, .glb, .vrm or .mdl), the animation files and the clips of the\n"
    "--clips files (as convert --clips adds them), plays animation N\n"
    "(default 0) at clock T (default 0; 50 ticks are one unit of key time), evaluates the pose\n"
    "once and prints one line per skinning bone: its id, a tab and the 16 floats of its\n"
    "skinning matrix in storage order; then 'frameCounter' and the clock after the evaluation.\n"
    "\n"
    "--obj OUT.obj writes the mesh the viewer draws at that clock as Wavefront OBJ instead:\n"
    "one object per geometry that draws a triangle, skinned and placed as the renderer\n"
    "places it, turned Y up as OBJ expects (the viewer's Z-up x, y, z becomes x, z, -y), in\n"
    "the document's own unit; with texture coordinates and normals. The file is replaced\n"
    "only by a complete one; a model that draws nothing writes nothing.\n";

// Succeeds only when from_chars consumes the whole text: "12x" stops at the x, so ptr is not end
// and the result is false, though *value already holds 12. Callers must therefore drop the value
// on false. A leading '+' or space fails too, as does '-' for an unsigned T.
template <class T>
bool ParseWhole(const std::string& text, T* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// Writes the drawn mesh at the clock as OBJ; the exit code.
int WriteObj(const tess::CModel& model, const std::string& input, int32_t animation, uint32_t ticks,
             const std::string& output) {
  tess::CGpuModelData data;
  data.Build(&model);
  // An index past the last animation is only a warning, and the mesh is still written. A model
  // without animations gets no message, since the default index 0 would trigger it every time.
  if (animation >= data.animations.Count && data.animations.Count > 0) {
    std::fprintf(stderr,
                 "tessarine-tool pose: the model has %d animation(s); --animation %d shows the "
                 "bind pose\n",
                 data.animations.Count, animation);
  }
  data.currentAnimation = animation;
  data.frameCounter.store(ticks);
  // As the renderer does: no evaluation without a chosen animation.
  if (animation >= 0) data.EvaluatePose();

  std::string header = "tessarine-tool pose " + BaseName(input) + " --animation " +
                       std::to_string(animation) + " --ticks " + std::to_string(ticks) +
                       "; Y up (the viewer's x, z, -y)";
  // The header becomes a one-line '#' comment in the OBJ. A line break in the file name would end
  // that comment and leave the rest to be read as OBJ statements.
  for (char& c : header)
    if (c == '\n' || c == '\r') c = ' ';
  ObjCounts counts;
  const std::string text = PoseObj(model, data, header, &counts);
  if (counts.lostTriangles > 0) {
    std::fprintf(stderr,
                 "tessarine-tool pose: %d triangle(s) have a corner without a finite position "
                 "at this clock and are left out\n",
                 counts.lostTriangles);
  }
  // Tested before the write, so an existing output file stays as it was when there is nothing to
  // draw.
  if (counts.triangles == 0) {
    std::fprintf(stderr, "tessarine-tool pose: '%s' draws no triangle; nothing written\n",
                 input.c_str());
    return 1;
  }
  if (!tess::WriteFileAtomically(output, text)) {
    std::fprintf(stderr, "tessarine-tool pose: cannot write '%s'\n", output.c_str());
    return 1;
  }
  std::printf("wrote %s: %d object(s), %d vertices, %d triangles\n", output.c_str(), counts.objects,
              counts.vertices, counts.triangles);
  return std::ferror(stdout) ? 1 : 0;
}

}  // namespace

int RunPose(const Args& args) {
  tess::PrepareHeapForBatchWork();
  std::string input, objOutput;
  std::vector<std::string> aniFiles, clips;
  int32_t animation = 0;
  uint32_t ticks = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kPoseUsage, stdout);
      return 0;
    }
    const bool takesValue = a == "--ani" || a == "--animation" || a == "--ticks" || a == "--obj";
    // One check covers the four options that take exactly one value, so each args[++i] below stays
    // inside the list. --clips is left to TakeClipFiles, which gets the index itself.
    if (takesValue && i + 1 >= args.size()) {
      std::fprintf(stderr, "tessarine-tool pose: %s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--ani") {
      aniFiles.push_back(args[++i]);
    } else if (a == "--clips") {
      if (!TakeClipFiles("pose", args, &i, &clips)) return 2;
    } else if (a == "--obj") {
      objOutput = args[++i];
      // An empty objOutput later selects the matrix listing, so an empty name has to be refused
      // here or --obj would be silently ignored.
      if (objOutput.empty()) {
        std::fprintf(stderr, "tessarine-tool pose: --obj needs a file name\n");
        return 2;
      }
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
  if (!AddClipFiles("pose", clips, model, false)) return 1;

  if (!objOutput.empty()) return WriteObj(model, input, animation, ticks, objOutput);

  tess::CGpuPose pose;
  pose.BuildNodes(model);
  // Builds every animation in model order, so that N on the command line is the same index in the
  // pose.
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
  // The clock is read back from the pose instead of printing ticks, because the line reports its
  // value after the evaluation.
  out += "frameCounter ";
  tess::AppendInt(out, pose.frameCounter.load());
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::ferror(stdout) ? 1 : 0;
}

}  // namespace tool
