// tessarine-tool convert IN... --out-dir DIR: a library converted in one command. The parent
// plans every output name before anything runs, converts each file in a child process of its
// own (a fork of the batch, under address-space and time limits), and
// moves what a child wrote from its private staging folder into place. Design and choices:
// docs/tool.md, "convert: a library at once".
#include "batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/document.h"
#include "gltf_write/writer.h"
#include "load.h"
#include "model/check.h"
#include "model/file_kinds.h"
#include "model/texture_path.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "verify.h"

namespace tool {
namespace {

using json = nlohmann::json;

// The hidden first argument of the child mode: convert --batch-one IN STAGE NAME TO VERIFY
// converts one file as a child of the batch does (the batch calls it after fork).
constexpr char kChildMode[] = "--batch-one";
// Under --out-dir: one JSON line per conversion, the last line of an input counting.
constexpr char kStateName[] = ".tessarine-convert.jsonl";
// Staging folders, one per running child, in the folder its outputs go to.
constexpr char kStagingPrefix[] = ".tess-convert-";
constexpr char kResultName[] = ".tess-result.json";
constexpr char kLogName[] = ".tess-log.txt";
// Part of the options fingerprint: raise it when the batch's outputs change for the same
// options, so that a re-run redoes them.
constexpr char kLayoutVersion[] = "1";

const char kBatchUsage[] =
    "\n"
    "usage: tessarine-tool convert IN... --out-dir DIR [--to glb|gltf|mdl] [--jobs N]\n"
    "                              [--verify] [--report FILE.json] [--force]\n"
    "                              [--timeout SECONDS] [--memory MB]\n"
    "\n"
    "Converts every model file named and every one found in the folders named (recursively,\n"
    "following links, each folder once) into DIR, mirroring each folder's tree under DIR.\n"
    "Each file is converted by a process of its own, so a file that crashes the converter,\n"
    "hangs or eats memory is reported and the others go on. Outputs appear only when\n"
    "complete, never over an input; names that would collide (a.dae and a.gltf, or the same\n"
    "path under two folders) get distinct ones (a_gltf.glb), said in the report.\n"
    "\n"
    "  --out-dir DIR       where the outputs go (created when missing)\n"
    "  --to FORMAT         glb (default), gltf (with .bin and images beside it) or mdl (with\n"
    "                      one .ani per animation and the textures beside it)\n"
    "  --jobs N            conversions at once (default: the processors this may use)\n"
    "  --verify            check every written file as convert --verify does\n"
    "  --report FILE       one JSON line per file: outcome, diagnostic codes, verify\n"
    "                      figures, sizes and times; then a summary line\n"
    "  --force             convert again what the last run converted and nothing changed\n"
    "  --timeout SECONDS   a file's conversion is stopped after this (default 600)\n"
    "  --memory MB         a conversion's address space (default: the memory divided by\n"
    "                      the jobs, at least 1024)\n"
    "\n"
    "A re-run skips a file whose outputs are newer than it and than every file it reads\n"
    "(.bin, images) and whose last outcome with the same --to and --verify was good; that\n"
    "is kept in DIR/.tessarine-convert.jsonl. Exit codes: 0 every file converted (warnings\n"
    "allowed) or up to date, 1 some did not, 2 the command line is wrong, 3 stopped because\n"
    "the disk is full (or the state could not be written), 130 interrupted (143 on SIGTERM).\n";

// ---------------------------------------------------------------------------------------
// Small helpers

// File names need not be UTF-8; JSON must be (a byte that is not becomes U+FFFD, so such a
// file is converted again on every run rather than stopping the batch).
std::string Dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string StemOf(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? std::string() : Lower(name.substr(dot + 1));
}

// "sub/dir/" of "sub/dir/a.dae", "" of "a.dae".
std::string RelFolder(const std::string& rel) {
  const size_t slash = rel.find_last_of('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool MakeFolders(const std::string& path, std::string* why) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec && !tess::IsDirectory(path)) {
    if (why) *why = ec.message();
    return false;
  }
  return true;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator<(const FileId& a, const FileId& b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
  }
};

bool IdOf(const std::string& path, FileId* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// Modification time in nanoseconds; -1 when the file is missing.
int64_t MTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t{st.st_size} : 0;
}

bool SameBytes(const std::string& a, const std::string& b) {
  if (SizeOf(a) != SizeOf(b)) return false;
  const auto x = tess::ReadWholeFile(a), y = tess::ReadWholeFile(b);
  return x && y && *x == *y;
}

bool IsDiskFull(const std::string& text) {
  return text.find(std::strerror(ENOSPC)) != std::string::npos ||
         text.find(std::strerror(EDQUOT)) != std::string::npos;
}

bool ParseWhole(const std::string& text, long long lo, long long hi, long long* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end && *value >= lo && *value <= hi;
}

std::string Seconds(double s) {
  char buf[32];
  if (s < 10) {
    std::snprintf(buf, sizeof buf, "%.2f s", s);
  } else if (s < 60) {
    std::snprintf(buf, sizeof buf, "%.1f s", s);
  } else if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%dm%02ds", int(s) / 60, int(s) % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%dh%02dm", int(s) / 3600, int(s) / 60 % 60);
  }
  return buf;
}

// ---------------------------------------------------------------------------------------
// The child: one file converted into a staging folder, the result as JSON.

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

// A texture name that, read relative to the .mdl's folder, stays inside it.
bool StaysBeside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find(':') != std::string::npos)
    return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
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

// ---------------------------------------------------------------------------------------
// The parent.

struct Options {
  std::vector<std::string> inputs;
  std::string outDir, to = "glb", report;
  int jobs = 0;
  bool verify = false, force = false;
  double timeout = 600.0;
  long long memoryMb = 0;
};

struct Job {
  std::string input;    // absolute
  std::string rel;      // the input's path below its root, as mirrored
  std::string output;   // the main output, relative to --out-dir
  std::string renamed;  // why output is not the plain name
  // after the run
  std::string outcome = "not-run";
  json result;
  std::vector<std::string> files;  // relative to --out-dir, main last
  double seconds = 0.0;
  long peakKb = 0;
  std::string note;  // one line about a failure
};

Job NewJob(const std::string& input, const std::string& rel) {
  Job job;
  job.input = input;
  job.rel = rel;
  return job;
}

std::string Fingerprint(const Options& o) {
  return "to=" + o.to + ";verify=" + (o.verify ? "1" : "0") + ";layout=" + kLayoutVersion;
}

bool Good(const std::string& outcome) {
  return outcome == "converted" || outcome == "converted-with-warnings" || outcome == "skipped";
}

bool IsModelName(const std::string& name) {
  return tess::RoleOf(name) == tess::FileRole::kModel;
}

class Walker {
 public:
  // outputs: the files earlier runs wrote under the output folder, which are never inputs
  // (an output folder inside or equal to an input folder would otherwise feed them back).
  Walker(FileId outDir, bool haveOutDir, std::set<FileId> outputs)
      : outDir_(outDir), haveOutDir_(haveOutDir), outputs_(std::move(outputs)) {}

  void AddRoot(const std::string& path, std::vector<Job>* jobs) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (dirs_.insert({st.st_dev, st.st_ino}).second) Walk(path, "", jobs);
      return;
    }
    // A file, or a name that does not open: the child says why.
    if (::stat(path.c_str(), &st) == 0 && !files_.insert({st.st_dev, st.st_ino}).second) return;
    jobs->push_back(NewJob(path, BaseName(path)));
  }

  std::vector<std::string> problems;

 private:
  void Walk(const std::string& dir, const std::string& rel, std::vector<Job>* jobs) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      problems.push_back(dir + ": " + std::strerror(errno));
      return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || StartsWith(name, kStagingPrefix) || name == kStateName)
        continue;
      names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string full = dir + "/" + name;
      struct stat st;
      if (::stat(full.c_str(), &st) != 0) {
        if (IsModelName(name)) jobs->push_back(NewJob(full, rel + name));  // a dangling link
        continue;
      }
      const FileId id{st.st_dev, st.st_ino};
      if (S_ISDIR(st.st_mode)) {
        // Each folder once, whatever links lead to it again; never into the outputs.
        if (haveOutDir_ && !(id < outDir_) && !(outDir_ < id)) continue;
        if (dirs_.insert(id).second) Walk(full, rel + name + "/", jobs);
      } else if (S_ISREG(st.st_mode) && IsModelName(name)) {
        if (!outputs_.count(id) && files_.insert(id).second)
          jobs->push_back(NewJob(full, rel + name));
      }
    }
  }

  FileId outDir_;
  bool haveOutDir_;
  std::set<FileId> outputs_, files_, dirs_;
};

// Every output gets a name no other output and no input has, compared without regard to
// ASCII case: the plain name, else the input's extension added (a_gltf.glb), else numbered.
void PlanNames(std::vector<Job>& jobs, const std::string& outDir, const std::string& to) {
  std::map<std::string, std::string> taken;  // lower-case absolute path -> whose
  for (const Job& job : jobs) taken[Lower(job.input)] = "the input " + job.input;
  for (Job& job : jobs) {
    const std::string folder = RelFolder(job.rel);
    std::string stem = StemOf(BaseName(job.rel));
    if (stem.empty()) stem = "model";
    const std::string ext = ExtensionOf(job.rel);
    auto companions = [&](const std::string& name) {
      std::vector<std::string> all = {name + "." + to};
      if (to == "gltf") all.push_back(name + ".bin");
      if (to == "mdl") all.push_back(name + ".ani");
      return all;
    };
    std::string chosen, clash;
    for (int n = 0; chosen.empty(); ++n) {
      const std::string name = n == 0   ? stem
                               : n == 1 ? stem + "_" + ext
                                        : stem + "_" + ext + "_" + std::to_string(n);
      bool free = true;
      for (const std::string& c : companions(folder + name)) {
        auto it = taken.find(Lower(outDir + "/" + c));
        if (it == taken.end()) continue;
        if (clash.empty()) clash = it->second;
        free = false;
      }
      if (free) chosen = name;
    }
    for (const std::string& c : companions(folder + chosen))
      taken[Lower(outDir + "/" + c)] = "the output of " + job.input;
    job.output = folder + chosen + "." + to;
    if (!clash.empty())
      job.renamed =
          folder + stem + "." + to + " is taken by " + clash + "; written as " + job.output;
  }
}

std::map<std::string, json> ReadState(const std::string& path) {
  std::map<std::string, json> state;
  const auto text = tess::ReadWholeFile(path);
  if (!text) return state;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    json line = json::parse(text->substr(start, end - start), nullptr, false);
    if (line.is_object() && line.contains("input") && line["input"].is_string()) {
      const std::string input = line["input"].get<std::string>();
      state[input] = std::move(line);
    }
    start = end + 1;
  }
  return state;
}

std::vector<std::string> Strings(const json& j, const char* key) {
  std::vector<std::string> out;
  if (!j.is_object() || !j.contains(key) || !j[key].is_array()) return out;
  for (const json& s : j[key])
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

json Field(const json& j, const char* key, json otherwise) {
  return j.is_object() && j.contains(key) ? j[key] : otherwise;
}

std::string String(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                : std::string();
}

class Batch {
 public:
  Batch(Options o, std::vector<Job> jobs, std::string outDir)
      : o_(std::move(o)), jobs_(std::move(jobs)), outDir_(std::move(outDir)) {}

  int Run();

 private:
  struct Running {
    size_t job;
    pid_t pid;
    std::string stage;
    double start;
    bool timedOut = false;
  };

  bool UpToDate(const Job& job) const;
  void Launch(size_t index);
  void Reap(pid_t pid, int status, const rusage& usage);
  bool Commit(Job& job, const Running& run, std::string* why);
  void Finish(Job& job);
  void KillAll(const char* outcome);
  void Line(const Job& job);
  void Status();
  void ClearStatus();
  int Summarize(int interrupted);

  // Makes a staging folder empty for the next child in its folder: it holds the result and
  // the log once the files are moved out, anything else when the conversion failed.
  void EmptyStage(const std::string& stage);

  Options o_;
  std::vector<Job> jobs_;
  std::map<std::string, std::vector<std::string>> spareStages_;  // by output folder
  std::set<std::string> madeFolders_;                            // output folders this run made
  std::string outDir_;
  std::string fingerprint_;
  std::map<std::string, json> state_;
  std::map<std::string, std::string> owner_;  // lower-case output file (relative) -> input
  std::set<FileId> inputs_;
  std::set<std::string> planned_;  // lower-case relative main outputs
  std::vector<Running> running_;
  FILE* stateLog_ = nullptr;
  bool stateBroken_ = false;
  std::string stopped_;  // why launching stopped early
  size_t done_ = 0, failed_ = 0, ran_ = 0;
  double start_ = 0.0, runSeconds_ = 0.0;
  bool tty_ = false;
  size_t statusWidth_ = 0;
  bool statusShown_ = false;
};

bool Batch::UpToDate(const Job& job) const {
  auto it = state_.find(job.input);
  if (it == state_.end()) return false;
  const json& e = it->second;
  if (String(e, "options") != fingerprint_ || !Good(String(e, "outcome")) ||
      String(e, "output") != job.output)
    return false;
  const int64_t written = MTime(outDir_ + "/" + job.output);
  if (written < 0 || MTime(job.input) < 0 || !(MTime(job.input) < written)) return false;
  for (const std::string& f : Strings(e, "files"))
    if (MTime(outDir_ + "/" + f) < 0) return false;
  for (const std::string& ref : Strings(e, "refs")) {
    const int64_t t = MTime(ref);
    if (t < 0 || !(t < written)) return false;
  }
  return true;
}

void Batch::Launch(size_t index) {
  Job& job = jobs_[index];
  const std::string folder = tess::FolderOf(outDir_ + "/" + job.output);
  std::string why;
  // A staging folder that an earlier child in this folder left empty is used again: removing
  // a folder costs milliseconds on some file systems, more than a small conversion.
  std::string stage;
  std::vector<std::string>& spare = spareStages_[folder];
  if (!spare.empty()) {
    stage = spare.back();
    spare.pop_back();
  } else {
    stage = folder + "/" + kStagingPrefix + std::to_string(::getpid()) + "-XXXXXX";
  }
  if (!madeFolders_.count(folder) && !tess::IsDirectory(folder)) {
    // Made for this file: removed at the end if nothing was written into it.
    for (std::string f = folder; f.size() > outDir_.size() && !tess::IsDirectory(f);
         f = tess::FolderOf(f))
      madeFolders_.insert(f);
  }
  if (!MakeFolders(folder, &why) || (!tess::IsDirectory(stage) && !::mkdtemp(stage.data()))) {
    if (why.empty()) why = std::strerror(errno);
    job.outcome = "write-failed";
    job.note = "cannot make a folder in " + folder + ": " + why;
    if (IsDiskFull(why)) stopped_ = "the disk is full";
    Finish(job);
    return;
  }
  // What the child mode takes on the command line (convert --batch-one ...).
  const Args childArgs = {kChildMode,           job.input, stage,
                          BaseName(job.output), o_.to,     o_.verify ? "1" : "0"};
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string log = stage + "/" + kLogName;
  const rlim_t memory = static_cast<rlim_t>(o_.memoryMb) << 20;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);  // ignored in the parent, and an ignored signal survives exec
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers reserve terabytes of address space for their shadow memory.
    rlimit as{memory, memory};
    ::setrlimit(RLIMIT_AS, &as);
#else
    (void)memory;
#endif
    // The conversion runs in this copy of the batch without exec: starting the tool anew
    // (linking, static set-up) cost more than a small file's conversion. _exit: nothing of
    // the parent's (its state file, its buffers) is flushed or destroyed here.
    const int code = RunChild(childArgs);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  if (pid < 0) {
    job.outcome = "crashed";
    job.note = std::string("cannot start a process: ") + std::strerror(errno);
    std::filesystem::remove_all(stage);
    Finish(job);
    return;
  }
  ::setpgid(pid, pid);
  running_.push_back({index, pid, stage, Now()});
}

// Moves what the child wrote into place: the files beside the model first, the model last, so
// a model file that is there is whole. An image name taken by another output (or by a file
// that is no output) with other bytes gets a numbered name, and the model is pointed at it.
bool Batch::Commit(Job& job, const Running& run, std::string* why) {
  const std::string main = BaseName(job.output);
  const std::string folder = RelFolder(job.output);
  // The child listed what it wrote; a name that would leave the staging folder is ignored.
  std::vector<std::string> files;
  for (const std::string& f : Strings(job.result, "written"))
    if (f != main && StaysBeside(f) && tess::IsRegularFile(run.stage + "/" + f)) files.push_back(f);
  std::sort(files.begin(), files.end());
  auto isInput = [&](const std::string& path) {
    FileId id;
    return IdOf(path, &id) && inputs_.count(id);
  };
  std::vector<std::pair<std::string, std::string>> renamed;
  for (const std::string& f : files) {
    const std::string ext = ExtensionOf(f);
    const bool ownName = ext == "bin" || ext == "ani";  // named after the planned output
    std::string rel = f;
    for (int n = 2;; ++n) {
      const std::string dest = outDir_ + "/" + folder + rel;
      const std::string key = Lower(folder + rel);
      auto owner = owner_.find(key);
      // A file of another output, or (but for the names made from this output's own) a file
      // that is no output, is kept unless it holds the same bytes.
      const bool other = owner == owner_.end() ? !ownName : owner->second != job.input;
      const bool clash = isInput(dest) || planned_.count(key) ||
                         (other && tess::FileExists(dest) && !SameBytes(run.stage + "/" + f, dest));
      if (!clash) break;
      rel = RelFolder(f) + StemOf(BaseName(f)) + "_" + std::to_string(n) +
            (ExtensionOf(f).empty() ? "" : "." + ExtensionOf(f));
    }
    if (rel != f) renamed.push_back({f, rel});
    const std::string dest = outDir_ + "/" + folder + rel;
    if (!MakeFolders(tess::FolderOf(dest), why)) return false;
    if (::rename((run.stage + "/" + f).c_str(), dest.c_str()) != 0) {
      *why = "cannot move " + f + " into place: " + std::strerror(errno);
      return false;
    }
    owner_[Lower(folder + rel)] = job.input;
    job.files.push_back(folder + rel);
  }
  if (!renamed.empty()) {
    const std::string path = run.stage + "/" + main;
    auto text = tess::ReadWholeFile(path);
    if (!text) {
      *why = "cannot read " + main + " back";
      return false;
    }
    for (const auto& [from, into] : renamed) {
      std::vector<std::pair<std::string, std::string>> swaps;
      if (o_.to == "gltf") {
        swaps.push_back({"\"uri\": \"" + tess::PercentEncode(from) + "\"",
                         "\"uri\": \"" + tess::PercentEncode(into) + "\""});
      } else if (o_.to == "mdl") {
        // An image that came inside the source is named as written; a copied one as the
        // source named it.
        swaps.push_back({"<TEXTURE_NAME>" + tess::Utf16ToCp932(tess::Utf8ToUtf16(from)) + "\r\n",
                         "<TEXTURE_NAME>" + tess::Utf16ToCp932(tess::Utf8ToUtf16(into)) + "\r\n"});
        for (const json& t : Field(job.result, "textures", json::array())) {
          if (String(t, "file") != from) continue;
          const std::u16string name = tess::Utf8ToUtf16(String(t, "name"));
          swaps.push_back(
              {"<TEXTURE_NAME>" + tess::Utf16ToCp932(name) + "\r\n",
               "<TEXTURE_NAME>" + tess::Utf16ToCp932(tess::Utf8ToUtf16(into)) + "\r\n"});
        }
      }
      for (const auto& [a, b] : swaps)
        for (size_t at = text->find(a); at != std::string::npos; at = text->find(a, at + b.size()))
          text->replace(at, a.size(), b);
      if (!job.note.empty()) job.note += "; ";
      job.note += folder + from + " is taken; written as " + folder + into;
    }
    if (!tess::WriteFileAtomically(path, *text, why)) return false;
  }
  const std::string dest = outDir_ + "/" + job.output;
  if (isInput(dest)) {
    *why = job.output + " is an input";
    return false;
  }
  if (::rename((run.stage + "/" + main).c_str(), dest.c_str()) != 0) {
    *why = "cannot move " + main + " into place: " + std::strerror(errno);
    return false;
  }
  owner_[Lower(job.output)] = job.input;
  job.files.push_back(job.output);
  return true;
}

void Batch::EmptyStage(const std::string& stage) {
  // The log stays: the next child truncates it.
  ::unlink((stage + "/" + kResultName).c_str());
  bool onlyLog = true;
  if (DIR* d = ::opendir(stage.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      onlyLog = onlyLog && (name == "." || name == ".." || name == kLogName);
    }
    ::closedir(d);
  }
  std::error_code ec;
  if (onlyLog) {
    spareStages_[tess::FolderOf(stage)].push_back(stage);
    return;
  }
  std::filesystem::remove_all(stage, ec);
}

void Batch::Reap(pid_t pid, int status, const rusage& usage) {
  auto it = std::find_if(running_.begin(), running_.end(),
                         [&](const Running& r) { return r.pid == pid; });
  if (it == running_.end()) return;
  const Running run = *it;
  running_.erase(it);
  Job& job = jobs_[run.job];
  job.seconds = Now() - run.start;
  job.peakKb = usage.ru_maxrss;
  runSeconds_ += job.seconds;
  ++ran_;
  const auto result = tess::ReadWholeFile(run.stage + "/" + kResultName);
  if (result && WIFEXITED(status) && WEXITSTATUS(status) == 0)
    job.result = json::parse(*result, nullptr, false);
  if (run.timedOut) {
    job.outcome = "timed-out";
    job.note = "stopped after " + Seconds(o_.timeout);
  } else if (WIFSIGNALED(status) || !job.result.is_object()) {
    const std::string log = tess::ReadWholeFile(run.stage + "/" + kLogName).value_or("");
    const bool memory = log.find("bad_alloc") != std::string::npos ||
                        log.find("Cannot allocate memory") != std::string::npos;
    job.outcome = memory ? "out-of-memory" : "crashed";
    job.note =
        WIFSIGNALED(status)
            ? std::string("killed by signal ") + ::strsignal(WTERMSIG(status))
            : "ended with exit code " + std::to_string(WEXITSTATUS(status)) + " and no result";
    if (!log.empty()) {
      std::string tail = log.substr(log.size() > 300 ? log.size() - 300 : 0);
      while (!tail.empty() && tail.back() == '\n') tail.pop_back();
      job.note += ": " + tail.substr(tail.find_last_of('\n') == std::string::npos
                                         ? 0
                                         : tail.find_last_of('\n') + 1);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) stopped_ = "the disk is full";
  } else {
    job.outcome = String(job.result, "outcome");
    const std::vector<std::string> messages = Strings(job.result, "messages");
    for (const std::string& m : messages)
      if (m.find(": error: ") != std::string::npos || StartsWith(m, "verify")) {
        // The line names the input already.
        job.note = StartsWith(m, (job.input + ":").c_str()) && m.find(": error: ") < m.size()
                       ? m.substr(job.input.size() + 1)
                       : m;
        if (StartsWith(job.note, " error: ")) job.note = job.note.substr(8);
        break;
      }
    if (Field(job.result, "disk_full", false) == true) stopped_ = "the disk is full";
  }
  if (job.outcome == "converted" || job.outcome == "converted-with-warnings" ||
      job.outcome == "verify-failed") {
    std::string why;
    if (!Commit(job, run, &why)) {
      job.outcome = "write-failed";
      job.note = why;
      if (IsDiskFull(why)) stopped_ = "the disk is full";
    }
  }
  EmptyStage(run.stage);
  Finish(job);
}

// Records a finished job: the state line (so a batch that is killed keeps what it did), the
// line on the terminal.
void Batch::Finish(Job& job) {
  ++done_;
  if (!Good(job.outcome)) ++failed_;
  if (job.outcome != "skipped" && stateLog_ && !stateBroken_) {
    json line = {{"input", job.input},     {"options", fingerprint_},
                 {"outcome", job.outcome}, {"output", job.output},
                 {"files", job.files},     {"refs", Field(job.result, "refs", json::array())}};
    state_[job.input] = line;
    if (std::fputs((Dump(line) + "\n").c_str(), stateLog_) < 0 || std::fflush(stateLog_) != 0) {
      stateBroken_ = true;
      stopped_ = std::string("the state file cannot be written: ") + std::strerror(errno);
    }
  }
  Line(job);
}

void Batch::ClearStatus() {
  if (!statusShown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  statusShown_ = false;
}

void Batch::Line(const Job& job) {
  // On a terminal only what needs attention gets a line; in a log every file does.
  const bool quiet = tty_ && Good(job.outcome);
  if (quiet) return;
  ClearStatus();
  const int width = static_cast<int>(std::to_string(jobs_.size()).size());
  std::printf("[%*zu/%zu] %-23s %s", width, done_, jobs_.size(), job.outcome.c_str(),
              job.input.c_str());
  if (!job.output.empty() && job.outcome != "refused") std::printf(" -> %s", job.output.c_str());
  if (job.outcome != "skipped") std::printf(" (%s)", Seconds(job.seconds).c_str());
  if (!job.note.empty()) std::printf(": %s", job.note.c_str());
  if (!job.renamed.empty()) std::printf(" [%s]", job.renamed.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

void Batch::Status() {
  if (!tty_) return;
  std::string text = "[" + std::to_string(done_) + "/" + std::to_string(jobs_.size()) + "] " +
                     std::to_string(failed_) + " failed";
  const size_t left = jobs_.size() - done_;
  if (ran_ > 0 && left > 0) {
    const double rate = double(ran_) / std::max(1e-3, Now() - start_);
    text += ", " + Seconds(double(left) / rate) + " left";
  }
  for (const Running& r : running_) text += "  " + BaseName(jobs_[r.job].input);
  winsize ws{};
  size_t width = 80;
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10) width = ws.ws_col;
  if (text.size() >= width) {
    size_t cut = width - 4;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  statusShown_ = true;
}

void Batch::KillAll(const char* outcome) {
  for (const Running& r : running_) ::kill(-r.pid, SIGKILL);
  for (const Running& r : running_) {
    int status = 0;
    while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::filesystem::remove_all(r.stage);
    Job& job = jobs_[r.job];
    job.outcome = outcome;
    job.seconds = Now() - r.start;
    Finish(job);
  }
  running_.clear();
}

int Batch::Run() {
  fingerprint_ = Fingerprint(o_);
  tty_ = ::isatty(STDERR_FILENO);
  const std::string statePath = outDir_ + "/" + kStateName;
  state_ = ReadState(statePath);
  for (const auto& [input, e] : state_)
    for (const std::string& f : Strings(e, "files")) owner_[Lower(f)] = input;
  for (const Job& job : jobs_) {
    FileId id;
    if (IdOf(job.input, &id)) inputs_.insert(id);
    planned_.insert(Lower(job.output));
  }
  // The state is an append log, made compact again at the end.
  stateLog_ = std::fopen(statePath.c_str(), "ae");  // not inherited by the children
  if (!stateLog_) {
    std::fprintf(stderr, "tessarine-tool convert: cannot write %s: %s\n", statePath.c_str(),
                 std::strerror(errno));
    return 3;
  }

  // A closed standard output (convert ... | head) must not end the batch with children
  // running and nothing recorded.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t wanted, old;
  sigemptyset(&wanted);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&wanted, s);
  ::sigprocmask(SIG_BLOCK, &wanted, &old);
  start_ = Now();
  int interrupted = 0;
  // Up-to-date files first, then the largest inputs first, so that the batch does not end
  // with one long conversion running alone while the other processors wait.
  std::vector<size_t> order;
  for (size_t i = 0; i < jobs_.size(); ++i) {
    Job& job = jobs_[i];
    if (!o_.force && UpToDate(job)) {
      job.outcome = "skipped";
      job.files = Strings(state_[job.input], "files");
      Finish(job);
    } else {
      order.push_back(i);
    }
  }
  std::vector<int64_t> bytes(jobs_.size());
  for (size_t i : order) bytes[i] = SizeOf(jobs_[i].input);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return bytes[a] > bytes[b]; });
  size_t next = 0;
  while (true) {
    while (interrupted == 0 && stopped_.empty() && next < order.size() &&
           running_.size() < static_cast<size_t>(o_.jobs))
      Launch(order[next++]);
    if (running_.empty()) break;
    Status();
    timespec wait{0, 200 * 1000 * 1000};
    const int sig = ::sigtimedwait(&wanted, nullptr, &wait);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
      interrupted = sig;
      KillAll("interrupted");
      break;
    }
    int status = 0;
    rusage usage{};
    pid_t pid;
    while ((pid = ::wait4(-1, &status, WNOHANG, &usage)) > 0) Reap(pid, status, usage);
    const double now = Now();
    for (Running& r : running_) {
      if (!r.timedOut && now - r.start > o_.timeout) {
        r.timedOut = true;
        ::kill(-r.pid, SIGKILL);
      }
    }
    if (!stopped_.empty() && !running_.empty()) KillAll("interrupted");
  }
  ClearStatus();
  for (const auto& [folder, stages] : spareStages_)
    for (const std::string& stage : stages) {
      ::unlink((stage + "/" + kLogName).c_str());
      ::rmdir(stage.c_str());
    }
  spareStages_.clear();
  // Folders made for files that failed stay only when something went into them; the deepest
  // first, so that a parent empty after its child has gone goes too.
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) ::rmdir(it->c_str());
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  std::fclose(stateLog_);
  // Compact: the last line of every input, those of earlier runs included.
  std::string compact;
  for (const auto& [input, e] : state_) compact += Dump(e) + "\n";
  std::string why;
  if (!tess::WriteFileAtomically(statePath, compact, &why) && stopped_.empty())
    stopped_ = "the state file cannot be written: " + why;
  return Summarize(interrupted);
}

int Batch::Summarize(int interrupted) {
  std::map<std::string, int> counts;
  for (const Job& job : jobs_) ++counts[job.outcome];
  const double seconds = Now() - start_;
  std::string report;
  for (const Job& job : jobs_) {
    // In this order, for people reading the lines.
    nlohmann::ordered_json line = {
        {"input", job.input}, {"output", job.output}, {"outcome", job.outcome}};
    if (!job.renamed.empty()) line["renamed"] = job.renamed;
    if (job.outcome == "skipped") {
      auto it = state_.find(job.input);
      if (it != state_.end()) line["last_outcome"] = String(it->second, "outcome");
    }
    line["codes"] = Field(job.result, "codes", json::object());
    json messages = Field(job.result, "messages", json::array());
    if (!job.note.empty() && job.result.is_null()) messages.push_back(job.note);
    line["messages"] = messages;
    if (Field(job.result, "verify", nullptr).is_object()) line["verify"] = job.result["verify"];
    if (Field(job.result, "names_not_in_code_page", nullptr).is_array())
      line["names_not_in_code_page"] = job.result["names_not_in_code_page"];
    if (!job.note.empty()) line["note"] = job.note;
    int64_t bytes = 0;
    for (const std::string& f : job.files) bytes += SizeOf(outDir_ + "/" + f);
    line["files"] = job.files;
    line["input_bytes"] = SizeOf(job.input);
    line["output_bytes"] = bytes;
    line["seconds"] = std::round(job.seconds * 1000.0) / 1000.0;
    if (job.peakKb > 0) line["peak_memory_kb"] = job.peakKb;
    report += line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }
  nlohmann::ordered_json summary = {{"files", jobs_.size()},
                                    {"seconds", std::round(seconds * 1000.0) / 1000.0},
                                    {"jobs", o_.jobs},
                                    {"state", outDir_ + "/" + kStateName}};
  for (const auto& [outcome, count] : counts) summary["outcomes"][outcome] = count;
  if (interrupted) summary["stopped"] = "interrupted";
  if (!stopped_.empty()) summary["stopped"] = stopped_;
  report += nlohmann::ordered_json{{"summary", summary}}.dump(-1, ' ', false,
                                                              json::error_handler_t::replace) +
            "\n";

  std::string text;
  for (const auto& [outcome, count] : counts)
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + outcome;
  std::printf("%zu file(s) in %s: %s\n", jobs_.size(), Seconds(seconds).c_str(), text.c_str());
  if (!stopped_.empty()) std::printf("stopped: %s\n", stopped_.c_str());
  if (interrupted) std::printf("interrupted: the next run converts the rest\n");
  std::printf("state: %s/%s\n", outDir_.c_str(), kStateName);
  int code = 0;
  if (!o_.report.empty()) {
    std::string why;
    if (tess::WriteFileAtomically(o_.report, report, &why)) {
      std::printf("report: %s\n", o_.report.c_str());
    } else {
      std::fprintf(stderr, "tessarine-tool convert: cannot write the report %s: %s\n",
                   o_.report.c_str(), why.c_str());
      code = 3;
    }
  }
  std::fflush(stdout);
  if (interrupted) return interrupted == SIGTERM ? 143 : 130;
  if (!stopped_.empty() || code) return 3;
  for (const Job& job : jobs_)
    if (!Good(job.outcome)) return 1;
  return 0;
}

int Processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "tessarine-tool convert: %s\n%s", message.c_str(), kBatchUsage);
  return 2;
}

// Removes the staging folders a batch that was killed left in the folders this one writes to.
void RemoveStaleStaging(const std::vector<Job>& jobs, const std::string& outDir) {
  std::set<std::string> folders;
  for (const Job& job : jobs) folders.insert(tess::FolderOf(outDir + "/" + job.output));
  for (const std::string& folder : folders) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) continue;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (!StartsWith(name, kStagingPrefix)) continue;
      const long pid = std::strtol(name.c_str() + std::strlen(kStagingPrefix), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        stale.push_back(folder + "/" + name);
    }
    ::closedir(d);
    for (const std::string& s : stale) std::filesystem::remove_all(s);
  }
}

}  // namespace

bool IsBatchConvert(const Args& args) {
  if (!args.empty() && args[0] == kChildMode) return true;
  int inputs = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out-dir" || a == "--to" || a == "--jobs" || a == "--report" || a == "--force" ||
        a == "--timeout" || a == "--memory")
      return true;
    if (a == "-o" || a == "--ani" || a == "--ani-out" || a == "--animation-id" ||
        a == "--animation") {
      ++i;
    } else if (a == "--clips") {
      // The clip files of one model, up to the next option.
      while (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) ++i;
    } else if (a.empty() || a[0] != '-') {
      ++inputs;
      if (tess::IsDirectory(a)) return true;
    }
  }
  return inputs > 1;
}

const char* BatchUsage() {
  return kBatchUsage;
}

int RunBatchConvert(const Args& args) {
  if (!args.empty() && args[0] == kChildMode) return RunChild(args);
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= args.size()) return false;
      *into = args[++i];
      return true;
    };
    std::string v;
    long long number = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kBatchUsage + 1, stdout);
      return 0;
    } else if (a == "--out-dir") {
      if (!value(&o.outDir) || o.outDir.empty()) return Usage("--out-dir needs a folder");
    } else if (a == "--to") {
      if (!value(&o.to) || (o.to != "glb" && o.to != "gltf" && o.to != "mdl"))
        return Usage("--to wants glb, gltf or mdl");
    } else if (a == "--jobs") {
      if (!value(&v) || !ParseWhole(v, 1, 256, &number))
        return Usage("--jobs wants a number from 1 to 256");
      o.jobs = static_cast<int>(number);
    } else if (a == "--timeout") {
      if (!value(&v) || !ParseWhole(v, 1, 7 * 24 * 3600, &number))
        return Usage("--timeout wants whole seconds, at least 1");
      o.timeout = static_cast<double>(number);
    } else if (a == "--memory") {
      if (!value(&v) || !ParseWhole(v, 64, int64_t{1} << 40, &number))
        return Usage("--memory wants megabytes, at least 64");
      o.memoryMb = number;
    } else if (a == "--report") {
      if (!value(&o.report) || o.report.empty()) return Usage("--report needs a file");
    } else if (a == "--verify") {
      o.verify = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "-o" || a == "--ani" || a == "--ani-out" || a == "--animation" ||
               a == "--animation-id") {
      return Usage(a +
                   " is for one file; a batch writes every animation (--to mdl: one .ani "
                   "per animation) under --out-dir");
    } else if (a == "--") {
      for (++i; i < args.size(); ++i) o.inputs.push_back(args[i]);
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else {
      o.inputs.push_back(a);
    }
  }
  if (o.inputs.empty()) return Usage("no input");
  if (o.outDir.empty()) return Usage("several inputs or a folder need --out-dir DIR");
  if (!o.report.empty() && !tess::IsDirectory(tess::FolderOf(o.report)))
    return Usage("no folder " + tess::FolderOf(o.report) + " for the report");
  if (o.jobs == 0) o.jobs = Processors();
  if (o.memoryMb == 0) {
    const long long total =
        static_cast<long long>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE) >> 20;
    o.memoryMb = std::max<long long>(1024, total / o.jobs);
  }

  const std::string cwd = tess::CurrentDirectory();
  const std::string outDir = tess::ResolveUserPath(o.outDir, cwd);
  std::string why;
  if (!MakeFolders(outDir, &why)) {
    std::fprintf(stderr, "tessarine-tool convert: cannot make %s: %s\n", outDir.c_str(),
                 why.c_str());
    return 3;
  }
  FileId outId;
  const bool haveOut = IdOf(outDir, &outId);
  std::set<FileId> outputs;
  for (const auto& [input, e] : ReadState(outDir + "/" + kStateName)) {
    FileId id;
    for (const std::string& f : Strings(e, "files"))
      if (IdOf(outDir + "/" + f, &id)) outputs.insert(id);
  }
  Walker walker(outId, haveOut, std::move(outputs));
  std::vector<Job> jobs;
  for (const std::string& input : o.inputs)
    walker.AddRoot(tess::ResolveUserPath(input, cwd), &jobs);
  for (const std::string& p : walker.problems)
    std::fprintf(stderr, "tessarine-tool convert: cannot read the folder %s\n", p.c_str());
  PlanNames(jobs, outDir, o.to);
  RemoveStaleStaging(jobs, outDir);
  if (jobs.empty()) {
    std::printf("no model files found\n");
    return walker.problems.empty() ? 0 : 1;
  }
  Batch batch(o, std::move(jobs), outDir);
  const int code = batch.Run();
  return code == 0 && !walker.problems.empty() ? 1 : code;
}

}  // namespace tool
