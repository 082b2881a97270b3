// tessarine-tool convert: writes a model (and its first animation) as the viewer's write
// operations do.
#include <cstdio>
#include <string>
#include <vector>

#include "app/document.h"
#include "load.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tool.h"

namespace tool {
namespace {

const char kUsage[] =
    "usage: tessarine-tool convert IN.dae|IN.mdl [-o OUT.mdl] [--ani IN.ani ...]\n"
    "                              [--ani-out OUT.ani] [--animation-id ID]\n"
    "\n"
    "Loads IN and the animation files in order, writes the model as .mdl with its own model\n"
    "id and, with --ani-out, its first animation as .ani, exactly as the viewer writes them.\n"
    "\n"
    "  -o OUT.mdl          the model file (default: IN's name with .mdl, in the current\n"
    "                      directory); .mdl is appended when missing\n"
    "  --ani IN.ani        an animation to append to the model (repeatable)\n"
    "  --ani-out OUT.ani   write the first animation there; .ani is appended when missing\n"
    "  --animation-id ID   the animation id written (default: OUT.ani's file name without\n"
    "                      its directory and without .ani)\n"
    "\n"
    "Nothing is written when a file cannot be loaded; a written file replaces its target\n"
    "only when complete.\n";

std::string WithoutExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int Fail(const tess::Diagnostics& diag, const std::string& message) {
  PrintDiagnostics(diag, stderr);
  std::fprintf(stderr, "tessarine-tool convert: %s\n", message.c_str());
  return 1;
}

}  // namespace

int RunConvert(const Args& args) {
  std::string input, output, aniOut, animationId;
  bool haveId = false;
  std::vector<std::string> anis;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "tessarine-tool convert: %s needs a value\n", a.c_str());
        return false;
      }
      into = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-o") {
      if (!value(output)) return 2;
    } else if (a == "--ani") {
      std::string ani;
      if (!value(ani)) return 2;
      anis.push_back(ani);
    } else if (a == "--ani-out") {
      if (!value(aniOut)) return 2;
    } else if (a == "--animation-id") {
      if (!value(animationId)) return 2;
      haveId = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "tessarine-tool convert: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else if (input.empty()) {
      input = a;
    } else {
      std::fprintf(stderr, "tessarine-tool convert: more than one input\n%s", kUsage);
      return 2;
    }
  }
  if (input.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  if (haveId && aniOut.empty()) {
    std::fprintf(stderr, "tessarine-tool convert: --animation-id needs --ani-out\n");
    return 2;
  }

  tess::CModel model;
  tess::Diagnostics diag;
  if (!OpenModelFiles("convert", input, anis, model, true)) return 1;
  if (!aniOut.empty() && model.animations.Count == 0)
    return Fail(diag, "the model has no animation to write to " + aniOut);

  if (output.empty()) output = WithoutExtension(BaseName(input)) + ".mdl";
  // Both targets are checked before either is written, so a bad --ani-out does not leave a
  // model file behind.
  for (const std::string* target : {&output, &aniOut}) {
    if (target->empty() || tess::IsDirectory(DirectoryOf(*target))) continue;
    return Fail(diag, "no directory " + DirectoryOf(*target) + " for " + *target);
  }
  tess::Diagnostics writeDiag;
  const tess::DocumentResult wroteModel = tess::SaveModel(&model, output, &writeDiag);
  if (!wroteModel.ok()) return Fail(writeDiag, "cannot write " + wroteModel.path);
  std::printf("wrote %s\n", wroteModel.path.c_str());

  if (!aniOut.empty()) {
    const std::u16string id = haveId ? tess::Utf8ToUtf16(animationId) : tess::AnimationIdOf(aniOut);
    const tess::DocumentResult wroteAni = tess::SaveAnimation(&model, 0, aniOut, id, &writeDiag);
    if (!wroteAni.ok()) return Fail(writeDiag, "cannot write " + wroteAni.path);
    std::printf("wrote %s\n", wroteAni.path.c_str());
  }
  return 0;
}

}  // namespace tool
