// The child of a batch: one file converted into a staging folder, the result as JSON. The
// parent (batch_run.cpp) moves what it wrote into place.
#include "batch_child.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "app/document.h"
#include "batch_files.h"
#include "load.h"
#include "model/check.h"
#include "model/texture_path.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "verify.h"

namespace tool::batch {
namespace {

struct ChildResult {
  std::string outcome;
  tess::Diagnostics diag;
  std::vector<std::string> problems;  // what the outcome is about, beyond the diagnostics
  std::vector<std::string> lossyNames;
  std::vector<std::string> refs;
  json textures = json::array();  // {"name": as the .mdl names it, "file": copied to}
  json verify;
  bool diskFull = false;
};

// Test-only: TESS_BATCH_TEST_FAULT=KIND:NAME[,KIND:NAME...] makes the child converting a file
// named NAME crash (crash), never end (hang), allocate until the address space is exhausted
// (eat), or fail its writes as on a full disk (nospace). Only the batch's tests set it.
std::string InjectFault(const std::string& input) {
  const char* spec = std::getenv("TESS_BATCH_TEST_FAULT");
  if (!spec) return {};
  std::string rest = spec;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    const size_t colon = item.find(':');
    if (colon == std::string::npos || item.substr(colon + 1) != BaseName(input)) continue;
    const std::string kind = item.substr(0, colon);
    if (kind == "crash") {
      ::kill(::getpid(), SIGSEGV);
    } else if (kind == "hang") {
      for (;;) ::pause();
    } else if (kind == "eat") {
      // Address space, as a runaway loader takes it; the pages need not be touched. Without
      // a limit (sanitizer builds) the allocator's failure is played at 2 GiB.
      rlimit limit{};
      const bool limited = ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
      std::vector<std::unique_ptr<char[]>> blocks;  // freed when the allocation fails
      for (;;) {
        if (!limited && blocks.size() >= 32) throw std::bad_alloc();
        blocks.emplace_back(new char[size_t{64} << 20]);
        blocks.back()[0] = 1;
      }
    } else {
      return kind;
    }
  }
  return {};
}

void CheckName(const char* what, std::u16string_view name, std::set<std::u16string>* seen,
               std::vector<std::string>* lossy) {
  if (name.empty() || lossy->size() >= 50) return;
  if (tess::Cp932ToUtf16(tess::Utf16ToCp932(name)) == name) return;
  if (!seen->insert(std::u16string(name)).second) return;
  lossy->push_back(std::string(what) + " " + tess::Utf16ToUtf8(name));
}

// The names an .mdl/.ani holds that code page 932 cannot: written as '?' by the formats.
std::vector<std::string> LossyNames(const tess::CModel& model) {
  std::vector<std::string> lossy;
  std::set<std::u16string> seen;
  CheckName("model", model.modelId.View(), &seen, &lossy);
  for (int i = 0; i < model.materials.Count; ++i) {
    CheckName("material", model.Material(i)->materialName.View(), &seen, &lossy);
    CheckName("texture", model.Material(i)->textureName.View(), &seen, &lossy);
  }
  for (int i = 0; i < model.textures.Count; ++i) {
    CheckName("texture", model.Texture(i)->textureId.View(), &seen, &lossy);
    CheckName("image", model.Texture(i)->textureName.View(), &seen, &lossy);
  }
  for (int i = 0; i < model.geometries.Count; ++i)
    CheckName("geometry", model.Geometry(i)->geometryId.View(), &seen, &lossy);
  // The bone tree, bounded as the writer bounds it.
  std::vector<std::pair<const tess::CBone*, int>> stack;
  for (int i = 0; i < model.rootBones.Count; ++i) stack.push_back({model.RootBone(i), 0});
  for (int i = 0; i < model.bones.Count; ++i) stack.push_back({model.Bone(i), 0});
  size_t visited = 0;
  while (!stack.empty() && ++visited < 1000000) {
    auto [bone, depth] = stack.back();
    stack.pop_back();
    if (!bone) continue;
    CheckName("bone", bone->boneName.View(), &seen, &lossy);
    CheckName("bone", bone->boneId.View(), &seen, &lossy);
    if (depth < 256)
      for (int c = 0; c < bone->children.Count; ++c)
        stack.push_back({bone->children.Ptr<tess::CBone>(c), depth + 1});
  }
  for (int i = 0; i < model.animations.Count; ++i) {
    const tess::CAnimation* a = model.Animation(i);
    CheckName("animation", a->animationId.View(), &seen, &lossy);
    for (int t = 0; t < a->tracks.Count; ++t) {
      const tess::CAnimationTrack* track = a->tracks.Ptr<tess::CAnimationTrack>(t);
      if (track) CheckName("track", track->target.View(), &seen, &lossy);
    }
  }
  return lossy;
}

std::string Absolute(const std::string& path) {
  return tess::ResolveUserPath(path, tess::CurrentDirectory());
}

// The files besides the input that a conversion reads: images the textures name, and the
// buffers of a .gltf.
std::vector<std::string> ReferencedFiles(const tess::CModel& model, const std::string& input) {
  std::set<std::string> refs;
  const std::string folder = tess::FolderOf(input);
  for (int i = 0; i < model.textures.Count; ++i) {
    const tess::CTexture* t = model.Texture(i);
    if (!t || !t->embeddedImage.empty()) continue;
    const std::string file = tess::ResolveTexturePath(folder, t->textureName.View());
    if (!file.empty()) refs.insert(Absolute(file));
  }
  if (tess::FileKindOf(input) == tess::FileKind::kGltf) {
    const auto bytes = tess::ReadWholeFile(input);
    const json doc = bytes ? json::parse(*bytes, nullptr, false) : json();
    if (doc.is_object() && doc.contains("buffers") && doc["buffers"].is_array()) {
      for (const json& b : doc["buffers"]) {
        if (!b.is_object() || !b.contains("uri") || !b["uri"].is_string()) continue;
        const std::string uri = b["uri"].get<std::string>();
        if (StartsWith(uri, "data:")) continue;
        const std::string file = folder + "/" + tess::PercentDecode(uri);
        if (tess::IsRegularFile(file)) refs.insert(Absolute(file));
      }
    }
  }
  return {refs.begin(), refs.end()};
}

// A clip id as a part of a file name: separators, controls, spaces and the characters other
// systems forbid become '_', leading dots go, at most 64 bytes (whole UTF-8 characters).
std::string ClipFileName(const std::string& id) {
  std::string out;
  for (unsigned char c : id) {
    if (c < 0x20 || c == 0x7f || std::strchr("/\\:*?\"<>| ", c))
      out += '_';
    else
      out += static_cast<char>(c);
  }
  while (!out.empty() && out[0] == '.') out.erase(0, 1);
  if (out.size() > 64) {
    size_t cut = 64;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// NAME.ani for one clip; NAME.CLIP.ani for several, made distinct without regard to case.
std::vector<std::string> AniNames(const tess::CModel& model, const std::string& stem) {
  std::vector<std::string> names;
  if (model.animations.Count == 1) return {stem + ".ani"};
  std::set<std::string> taken;
  for (int i = 0; i < model.animations.Count; ++i) {
    std::string clip = ClipFileName(tess::Utf16ToUtf8(model.Animation(i)->animationId.View()));
    if (clip.empty()) clip = std::to_string(i + 1);
    std::string name = stem + "." + clip;
    for (int n = 2; !taken.insert(Lower(name)).second; ++n)
      name = stem + "." + clip + "_" + std::to_string(n);
    names.push_back(name + ".ani");
  }
  return names;
}

// The images an .mdl names, copied where the viewer looks for them from the .mdl's folder:
// at the name as written when that stays inside it, else by the bare file name, which the
// viewer's texture lookup finds too.
bool CopyTextures(const tess::CModel& model, const std::string& input, const std::string& stage,
                  ChildResult* r) {
  std::set<std::string> done;
  for (int i = 0; i < model.textures.Count; ++i) {
    const tess::CTexture* t = model.Texture(i);
    if (!t || !t->embeddedImage.empty()) continue;  // written by SaveModel already
    const std::string name = tess::Utf16ToUtf8(t->textureName.View());
    const std::string file = tess::ResolveTexturePath(tess::FolderOf(input), t->textureName.View());
    if (file.empty()) continue;  // the loader's warning says so
    const std::string rel = StaysBeside(name) ? name : BaseName(file);
    if (!done.insert(Lower(rel)).second) continue;
    const auto bytes = tess::ReadWholeFile(file);
    std::string why;
    if (!bytes) {
      r->diag.Warn(tess::DiagCode::kTextureImageFileMissing, file, 0, "cannot read the image");
      continue;
    }
    if (!MakeFolders(tess::FolderOf(stage + "/" + rel), &why) ||
        !tess::WriteFileAtomically(stage + "/" + rel, *bytes, &why)) {
      r->diag.Error(tess::DiagCode::kWriteFailed, stage + "/" + rel, 0,
                    "cannot write the texture image: " + why);
      return false;
    }
    r->textures.push_back({{"name", name}, {"file", rel}});
  }
  return true;
}

void NoteVerify(const VerifyReport& v, ChildResult* r, double* worst) {
  if (!v.compared) {
    r->problems.push_back("verify: " + v.problem);
    *worst = std::numeric_limits<double>::infinity();
    return;
  }
  const double relative = v.largest / v.size;
  if (!(relative <= *worst) || r->verify.is_null()) {
    *worst = std::max(*worst, relative);
    r->verify = {{"largest", v.largest},       {"size", v.size},          {"relative", relative},
                 {"poses", v.times},           {"key_times", v.keyTimes}, {"where", v.worstEntry},
                 {"time", double{v.worstTime}}};
  }
}

// Converts the file; the outcome and what the parent needs go into r.
void ConvertInto(const std::string& input, const std::string& stage, const std::string& name,
                 const std::string& to, bool verify, ChildResult* r) {
  const std::string fault = InjectFault(input);
  tess::CModel model;
  const tess::DocumentResult opened = tess::OpenModelInto(model, input, {}, &r->diag);
  if (!opened.ok()) {
    r->outcome = opened.load == tess::LoadCode::kOutOfMemory ? "out-of-memory" : "refused";
    return;
  }
  r->refs = ReferencedFiles(model, input);
  const std::string target = stage + "/" + name;
  tess::Diagnostics writeDiag;
  std::vector<std::string> aniNames;
  bool wrote = fault != "nospace";
  if (!wrote) {
    writeDiag.Error(tess::DiagCode::kWriteFailed, target, 0,
                    std::string("cannot write the file: ") + std::strerror(ENOSPC));
  } else {
    wrote = tess::SaveModel(&model, target, &writeDiag, input).ok();
  }
  if (wrote && to == "mdl") {
    r->lossyNames = LossyNames(model);
    wrote = CopyTextures(model, input, stage, r);
    aniNames = AniNames(model, StemOf(name));
    for (int i = 0; wrote && i < model.animations.Count; ++i) {
      std::u16string id(model.Animation(i)->animationId.View());
      if (id.empty()) id = tess::AnimationIdOf(aniNames[static_cast<size_t>(i)]);
      wrote = tess::SaveAnimation(&model, i, stage + "/" + aniNames[static_cast<size_t>(i)], id,
                                  &writeDiag)
                  .ok();
    }
  }
  for (const tess::Diagnostic& d : writeDiag.Messages()) r->diag.Add(d);
  if (!wrote) {
    r->outcome = writeDiag.Has(tess::DiagCode::kWriteFailed) ? "write-failed" : "refused";
    for (const tess::Diagnostic& d : writeDiag.Messages()) r->diskFull |= IsDiskFull(d.reason);
    return;
  }
  bool verified = true;
  if (verify) {
    if (tess::HasErrors(tess::CheckModel(model))) {
      r->problems.push_back("verify: the model read breaks a rule");
      verified = false;
    }
    double worst = 0.0;
    tess::Diagnostics verifyDiag;
    if (to != "mdl") {
      NoteVerify(VerifyWrittenGltf(model, target, model.metresPerUnit, &verifyDiag), r, &worst);
    } else if (model.animations.Count == 0) {
      NoteVerify(VerifyWritten(model, -1, target, "", &verifyDiag), r, &worst);
    } else {
      for (int i = 0; i < model.animations.Count; ++i)
        NoteVerify(VerifyWritten(model, i, target, stage + "/" + aniNames[static_cast<size_t>(i)],
                                 &verifyDiag),
                   r, &worst);
    }
    if (!(worst <= kVerifyLimit)) {
      verified = false;
      if (r->problems.empty())
        r->problems.push_back("verify: the written files differ from the source by more than " +
                              std::to_string(kVerifyLimit) + " of the model's size");
    }
  }
  bool warned = !r->lossyNames.empty();
  for (const tess::Diagnostic& d : r->diag.Messages())
    warned |= d.kind == tess::Diagnostic::Kind::kWarning;
  r->outcome = !verified ? "verify-failed" : warned ? "converted-with-warnings" : "converted";
}

}  // namespace

int RunChild(const Args& args) {
  // convert --batch-one IN STAGE NAME TO VERIFY
  if (args.size() != 6) return 2;
  tess::PrepareHeapForBatchWork();
  const std::string input = args[1], stage = args[2], name = args[3], to = args[4];
  ChildResult r;
  try {
    ConvertInto(input, stage, name, to, args[5] == "1", &r);
  } catch (const std::bad_alloc&) {
    r.outcome = "out-of-memory";
  }
  json out = {{"outcome", r.outcome}};
  json codes = json::object(), messages = json::array();
  for (const tess::Diagnostic& d : r.diag.Messages()) {
    std::string code(tess::DiagCodeName(d.code));
    if (code.empty()) code = "other";
    codes[code] = codes.value(code, 0) + 1;
    if (messages.size() < 20) {
      const char* kind = d.kind == tess::Diagnostic::Kind::kError ? "error" : "warning";
      std::string file = d.file;
      if (StartsWith(file, (stage + "/").c_str())) file = file.substr(stage.size() + 1);
      messages.push_back(file + (d.line > 0 ? ":" + std::to_string(d.line) : "") + ": " + kind +
                         ": " + d.reason);
    }
  }
  for (const std::string& p : r.problems) messages.push_back(p);
  if (!r.lossyNames.empty()) codes["name-not-in-code-page"] = r.lossyNames.size();
  out["codes"] = codes;
  out["messages"] = messages;
  out["refs"] = r.refs;
  out["textures"] = r.textures;
  if (!r.lossyNames.empty()) out["names_not_in_code_page"] = r.lossyNames;
  if (!r.verify.is_null()) out["verify"] = r.verify;
  if (r.diskFull) out["disk_full"] = true;
  // What is in the staging folder, for the parent to move into place.
  std::vector<std::string> written;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(stage, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(it->path(), stage).string();
    if (rel != kLogName) written.push_back(rel);
  }
  std::sort(written.begin(), written.end());
  out["written"] = written;
  // Read only after this process has ended with 0, so it need not be written atomically.
  const std::string text = Dump(out);
  FILE* f = std::fopen((stage + "/" + kResultName).c_str(), "wb");
  const bool wrote = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int error = errno;
  if (!f || std::fclose(f) != 0 || !wrote) {
    std::fprintf(stderr, "cannot write the result: %s\n", std::strerror(error));
    return error == ENOSPC || error == EDQUOT ? 3 : 1;
  }
  return 0;
}

}  // namespace tool::batch
