// tessarine-tool convert: writes a model (and one of its animations) as the viewer's write
// operations do, and optionally reads the result back to check it.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "app/document.h"
#include "batch.h"
#include "gltf_write/writer.h"
#include "load.h"
#include "model/check.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "tool.h"
#include "verify.h"

namespace tool {
namespace {

// Printed to stdout by --help, followed by the batch usage. When the command line has an unknown
// option, a second input or no input, this text alone goes to stderr and the exit code is 2. The
// defaults, limits and exit codes it states are promises that RunConvert and the verify functions
// below keep, so change them together.
const char kUsage[] =
    "usage: tessarine-tool convert IN.dae|IN.gltf|IN.glb|IN.vrm|IN.mdl\n"
    "                              [-o OUT.mdl|OUT.glb|OUT.gltf] [--ani IN.ani ...]\n"
    "                              [--ani-out OUT.ani] [--animation N] [--animation-id ID]\n"
    "                              [--clips FILE ...] [--verify]\n"
    "\n"
    "Loads IN and the animation files in order, writes the model as .mdl with its own model\n"
    "id and, with --ani-out, one of its animations as .ani, exactly as the viewer writes them.\n"
    "Images stored inside a glTF file are written beside OUT.mdl as OUT_N.png (or .jpg).\n"
    "With -o OUT.glb or OUT.gltf the model is written as glTF 2.0 instead, with every\n"
    "animation: a .glb holds its buffers and images, a .gltf has OUT.bin and the images\n"
    "beside it (see docs/gltf.md).\n"
    "\n"
    "  -o OUT.mdl          the model file (default: IN's name with .mdl, in the current\n"
    "                      directory); .mdl is appended when missing\n"
    "  --ani IN.ani        an animation to append to the model (repeatable)\n"
    "  --clips FILE ...    add the animations of other COLLADA or glTF files (a skeleton\n"
    "                      with its clips, as animation packs ship them, or another model\n"
    "                      on the same skeleton), in order, after IN's and the --ani files'.\n"
    "                      Joints match by name, exporters' prefixes ('mixamorig:',\n"
    "                      'Armature|', an armature's name and '_') set aside; a file whose\n"
    "                      clips move joints the model lacks is refused, naming them. A\n"
    "                      skeleton resting otherwise (pose, unit, up axis) is carried onto\n"
    "                      the model's. Clips keep their names; a placeholder ('mixamo.com',\n"
    "                      'Take 001') or a name the model has takes the file's name\n"
    "                      (docs/tool.md). Every file name after --clips up to the next\n"
    "                      option is a clip file\n"
    "  --ani-out OUT.ani   write an animation there; .ani is appended when missing\n"
    "  --animation N       which animation --ani-out writes: its index in the model's list,\n"
    "                      those of IN first, then those of the --ani files (default 0)\n"
    "  --animation-id ID   the animation id written (default: OUT.ani's file name without\n"
    "                      its directory and without .ani)\n"
    "  --verify            afterwards, read the written files back and compare their skinning\n"
    "                      palette with IN's at every key time of the written animation (at\n"
    "                      rest without --ani-out); prints the largest difference and exits\n"
    "                      with 1 when it exceeds 1e-4 of the model's size (the diagonal of\n"
    "                      its bounding box at rest). For glTF: the posed position of every\n"
    "                      drawn corner, at rest and at every key time of every animation\n"
    "                      and midway between key times. Before that, checks IN's model\n"
    "                      against the model's rules (docs/design.md), prints each finding,\n"
    "                      and exits with 1 when one makes the model unusable\n"
    "\n"
    "Nothing is written when a file cannot be loaded; a written file replaces its target\n"
    "only when complete.\n";

// Cuts at the last dot only: "a.b.dae" gives "a.b". A name with no dot, or whose only dot is the
// first character, comes back whole, so ".dae" does not become an empty name. The search would
// also find a dot in a folder name, so pass a name without its directory, as RunConvert does.
std::string WithoutExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A whole decimal index >= 0.
bool ParseIndex(const std::string& text, int* value) {
  const char* end = text.data() + text.size();
  // from_chars takes no leading space or plus sign and stops at the first character that is no
  // digit, so "3x" leaves ptr short of end and is refused. "-1" parses and is refused by the sign
  // test, and a number too large for int sets ec. *value may have been changed even when the
  // result is false.
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end && *value >= 0;
}

// Returns the exit code 1 so that a caller can print and leave in one statement. The diagnostics
// come first and the message that sums them up last.
int Fail(const tess::Diagnostics& diag, const std::string& message) {
  PrintDiagnostics(diag, stderr);
  std::fprintf(stderr, "tessarine-tool convert: %s\n", message.c_str());
  return 1;
}

// The model check on what was read. The loaders already reported its findings among their
// warnings; a broken rule that makes the model unusable fails the verification.
bool CheckRead(const tess::CModel& model) {
  const std::vector<tess::ModelFinding> findings = tess::CheckModel(model);
  if (findings.empty())
    std::printf("check: the model keeps every rule\n");
  else
    std::printf("check: %zu finding(s), listed among the warnings\n", findings.size());
  // Flushed because the caller may write to stderr next, and buffered text would otherwise appear
  // after that message when both streams go to one place.
  std::fflush(stdout);
  // Findings that are not errors are counted in the line above but do not fail the check.
  return !tess::HasErrors(findings);
}

// Returns an exit code: 1 when the files could not be compared or differ too much, else 0. The
// difference is judged relative to the model's size, so the limit does not depend on the unit: at
// the 1e-4 the usage text names, a model of size 2 may be off by 0.0002.
int VerifyGltf(const tess::CModel& model, const std::string& path, double metresPerUnit) {
  tess::Diagnostics diag;
  const VerifyReport r = VerifyWrittenGltf(model, path, metresPerUnit, &diag);
  if (!r.compared) return Fail(diag, "verify: " + r.problem);
  const double relative = r.largest / r.size;
  std::printf(
      "verify: %d pose(s) for %d key time(s); largest position difference %.3g, %.3g of the "
      "model's size %.6g%s%s",
      r.times, r.keyTimes, r.largest, relative, r.size, r.worstEntry.empty() ? "" : " at ",
      r.worstEntry.c_str());
  // rfind with position 0 is a prefix test: an entry that starts with "rest" is the pose without
  // an animation, for which a time would mean nothing.
  if (!r.worstEntry.empty() && r.worstEntry.rfind("rest", 0) != 0)
    std::printf(", time %s", tess::FormatFixed6(r.worstTime).c_str());
  std::printf("\nverify: at rest and key times %.3g of the size, midway between key times %.3g\n",
              r.largestAtKeys / r.size, r.largestBetween / r.size);
  std::fflush(stdout);
  // Written as a negated <= so that a NaN ratio, such as 0 divided by 0, fails too; a plain >
  // would let it pass.
  if (!(relative <= kVerifyLimit)) {
    std::fprintf(stderr,
                 "tessarine-tool convert: verify: the written file differs from the source by "
                 "more than %g of the model's size\n",
                 kVerifyLimit);
    return 1;
  }
  // A failed write to stdout shows up here because the flush above has pushed the buffer out, so a
  // lost report does not end with success.
  return std::ferror(stdout) ? 1 : 0;
}

// The counterpart of VerifyGltf for .mdl and .ani, comparing skinning palettes instead of corner
// positions. A negative animation means there is no .ani and the model is compared at rest;
// aniPath is then empty.
int Verify(const tess::CModel& model, int animation, const std::u16string& modelPath,
           const std::u16string& aniPath) {
  tess::Diagnostics diag;
  const VerifyReport r = VerifyWritten(model, animation, tess::Utf16ToUtf8(modelPath),
                                       tess::Utf16ToUtf8(aniPath), &diag);
  if (!r.compared) return Fail(diag, "verify: " + r.problem);
  const double relative = r.largest / r.size;
  std::string where;
  if (!r.worstEntry.empty()) {
    where = " at " + r.worstEntry;
    // At rest there is only one pose, so the entry is named without a time.
    if (animation >= 0) where += ", time " + tess::FormatFixed6(r.worstTime);
  }
  const std::string times = std::to_string(r.times) + " clock value(s)" +
                            (animation < 0 ? std::string(" at rest")
                                           : " for " + std::to_string(r.keyTimes) + " key time(s)");
  std::printf("verify: %s; largest palette difference %.3g, %.3g of the model's size %.6g%s\n",
              times.c_str(), r.largest, relative, r.size, where.c_str());
  std::fflush(stdout);
  // As in VerifyGltf, the negated form makes a NaN ratio fail.
  if (!(relative <= kVerifyLimit)) {
    std::fprintf(stderr,
                 "tessarine-tool convert: verify: the written files differ from the source by "
                 "more than %g of the model's size\n",
                 kVerifyLimit);
    return 1;
  }
  return std::ferror(stdout) ? 1 : 0;
}

}  // namespace

// Runs in a fixed order: parse, load, append clips, check the targets, write the model, write the
// animation, verify. A bad command line returns 2; a failure to load, write or verify returns 1.
// Batch calls leave at once with the arguments untouched and return the batch's own code.
int RunConvert(const Args& args) {
  if (IsBatchConvert(args)) return RunBatchConvert(args);
  tess::PrepareHeapForBatchWork();
  std::string input, output, aniOut, animationId;
  // The two have flags record that an option was given, which its value cannot show: "--animation
  // 0" equals the default, and an animation id may be given as an empty string.
  bool haveId = false, haveIndex = false, verify = false;
  int animation = 0;
  std::vector<std::string> anis, clips;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the current option and moves i onto it, so the loop's own step then
    // passes both. The argument is taken whatever it looks like, even with a leading dash.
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
      std::fputs(BatchUsage(), stdout);
      return 0;
    } else if (a == "-o") {
      if (!value(output)) return 2;
    } else if (a == "--ani") {
      std::string ani;
      if (!value(ani)) return 2;
      anis.push_back(ani);
    } else if (a == "--clips") {
      // i is passed by address so that the call can move it past the file names it takes.
      if (!TakeClipFiles("convert", args, &i, &clips)) return 2;
    } else if (a == "--ani-out") {
      if (!value(aniOut)) return 2;
    } else if (a == "--animation-id") {
      if (!value(animationId)) return 2;
      haveId = true;
    } else if (a == "--animation") {
      std::string index;
      if (!value(index)) return 2;
      if (!ParseIndex(index, &animation)) {
        std::fprintf(stderr, "tessarine-tool convert: --animation wants an index >= 0, not '%s'\n",
                     index.c_str());
        return 2;
      }
      haveIndex = true;
    } else if (a == "--verify") {
      // An input file whose name starts with a dash has to be given with a folder, as in
      // "./-a.dae"; a lone "-" is refused as well.
      verify = true;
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
  // Tested after the loop so that the options may come in any order.
  if ((haveId || haveIndex) && aniOut.empty()) {
    std::fprintf(stderr, "tessarine-tool convert: %s needs --ani-out\n",
                 haveId ? "--animation-id" : "--animation");
    return 2;
  }

  tess::CModel model;
  tess::Diagnostics diag;
  // The loading order fixes what --animation counts: with two animations in IN and one --ani file,
  // index 2 is that file's and the clips start at 3.
  if (!OpenModelFiles("convert", input, anis, model, true)) return 1;
  if (!AddClipFiles("convert", clips, model, true)) return 1;
  // Kept apart from the range test below, which would otherwise complain about "--animation 0" to
  // someone who never typed it.
  if (!aniOut.empty() && model.animations.Count == 0)
    return Fail(diag, "the model has no animation to write to " + aniOut);
  // Valid indices run from 0 to Count - 1: with three animations, 2 passes and 3 is refused.
  // ParseIndex has already ruled out negative ones.
  if (!aniOut.empty() && animation >= model.animations.Count) {
    return Fail(diag, "the model has " + std::to_string(model.animations.Count) +
                          " animation(s); --animation " + std::to_string(animation) +
                          " names none");
  }

  // The folder is dropped before the extension, so "models/a.b.dae" is written as "a.b.mdl" in the
  // current directory.
  if (output.empty()) output = WithoutExtension(BaseName(input)) + ".mdl";
  // Both targets are checked before either is written, so a bad --ani-out does not leave a
  // model file behind.
  for (const std::string* target : {&output, &aniOut}) {
    // An empty aniOut means no animation was asked for, so it has no folder to check.
    if (target->empty() || tess::IsDirectory(tess::FolderOf(*target))) continue;
    return Fail(diag, "no directory " + tess::FolderOf(*target) + " for " + *target);
  }
  tess::Diagnostics writeDiag;
  // Decided by the output's name, not the input's: a .glb converted to .mdl is verified by Verify,
  // not VerifyGltf.
  const bool gltf = tess::IsGltfPath(output);
  const tess::DocumentResult wroteModel = tess::SaveModel(&model, output, &writeDiag, input);
  // Messages use the path in the result rather than output, since an extension may have been
  // appended.
  if (!wroteModel.ok()) return Fail(writeDiag, "cannot write " + wroteModel.path);
  if (gltf) PrintDiagnostics(writeDiag, stderr);
  std::printf("wrote %s\n", wroteModel.path.c_str());

  std::u16string aniPath;
  if (!aniOut.empty()) {
    const std::u16string id = haveId ? tess::Utf8ToUtf16(animationId) : tess::AnimationIdOf(aniOut);
    const tess::DocumentResult wroteAni =
        tess::SaveAnimation(&model, animation, aniOut, id, &writeDiag);
    // The model is already in place by now and stays there when the animation cannot be written.
    if (!wroteAni.ok()) return Fail(writeDiag, "cannot write " + wroteAni.path);
    std::printf("wrote %s\n", wroteAni.path.c_str());
    aniPath = tess::Utf8ToUtf16(wroteAni.path);
  }
  std::fflush(stdout);
  // This checks the model in memory, after the files are written, so a failure changes the exit
  // code but removes nothing. It comes before the comparison, which is not run on a model that
  // fails.
  if (verify && !CheckRead(model)) {
    std::fprintf(stderr, "tessarine-tool convert: verify: the model read breaks a rule\n");
    return 1;
  }
  if (verify && gltf) {
    return VerifyGltf(model, wroteModel.path, model.metresPerUnit);
  }
  // The -1 tells Verify that no animation was written, even though the variable animation still
  // holds its default of 0.
  if (verify)
    return Verify(model, aniOut.empty() ? -1 : animation, tess::Utf8ToUtf16(wroteModel.path),
                  aniPath);
  return std::ferror(stdout) ? 1 : 0;
}

}  // namespace tool
