/*
 * Opens, merges and saves models and animations, with one static table deciding by extension which
 * loader reads a file and which role it has. An open runs CheckReadable first and then the loader
 * through ReadWithLoader, which copies the loader's messages to the caller's sink. Clips from a
 * model file are read into a separate model and merged from there. A save first settles the path
 * it will really write, then has CheckWritable test it before a writer runs. Failures come back as
 * a DocumentResult, with the reason in the sink when there is one.
 */
#include "app/document.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "collada/collada.h"
#include "formats/ani.h"
#include "formats/mdl.h"
#include "gltf/gltf.h"
#include "gltf_write/writer.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scene/clips.h"

namespace tess {

namespace {

// The wrappers from here to LoadAniFile give the loaders the one signature FileFormat::load needs
// and convert the UTF-8 path to UTF-16. Only this one passes progress on.
LoadResult LoadDae(CModel& model, const std::string& path, Diagnostics* diag,
                   const LoadProgress& progress) {
  return LoadCollada(model, Utf8ToUtf16(path), diag, progress);
}

LoadResult LoadMdlFile(CModel& model, const std::string& path, Diagnostics* diag,
                       const LoadProgress&) {
  return LoadMdl(model, Utf8ToUtf16(path), diag);
}

LoadResult LoadGltfFile(CModel& model, const std::string& path, Diagnostics* diag,
                        const LoadProgress&) {
  return LoadGltf(model, Utf8ToUtf16(path), diag);
}

LoadResult LoadAniFile(CModel& model, const std::string& path, Diagnostics* diag,
                       const LoadProgress&) {
  return LoadAni(model, Utf8ToUtf16(path), diag);
}

// ---- The formats the program opens. A new format is one more row (and its loader). ----
// The file dialog's list, its titles, drag and drop, the command line and tessarine-tool all
// decide by this table; which extension is which kind is model/file_kinds.h's.
constexpr FileFormat kFormats[] = {
    {".mdl", FileKind::kMdl, FileRole::kModel, LoadMdlFile},
    {".dae", FileKind::kCollada, FileRole::kModel, LoadDae},
    {".gltf", FileKind::kGltf, FileRole::kModel, LoadGltfFile},
    {".glb", FileKind::kGlb, FileRole::kModel, LoadGltfFile},
    {".vrm", FileKind::kVrm, FileRole::kModel, LoadGltfFile},
    {".ani", FileKind::kAni, FileRole::kAnimation, LoadAniFile},
};

// Several errors share a code: a folder and a file without permission both become kUnreadable,
// while DocumentError::kUnreadable, where the content was refused, becomes kMalformed. The switch
// has no default, so a compiler that warns about unhandled enumerators points here when
// DocumentError grows.
DiagCode CodeOf(DocumentError error) {
  switch (error) {
    case DocumentError::kNotFound:
      return DiagCode::kNotFound;
    case DocumentError::kNotAFile:
    case DocumentError::kNoPermission:
      return DiagCode::kUnreadable;
    case DocumentError::kUnknownType:
    case DocumentError::kWrongRole:
      return DiagCode::kUnsupported;
    case DocumentError::kUnreadable:
      return DiagCode::kMalformed;
    case DocumentError::kOtherModel:
      return DiagCode::kOtherModel;
    case DocumentError::kWriteFailed:
      return DiagCode::kWriteFailed;
    case DocumentError::kNone:
    case DocumentError::kNoModel:
    case DocumentError::kNoAnimation:
      break;
  }
  return DiagCode::kNone;
}

DocumentResult Fail(Diagnostics* diag, DocumentError error, const std::string& path,
                    const std::string& reason) {
  if (diag && !reason.empty()) diag->Error(CodeOf(error), path, 0, reason);
  return DocumentResult{error, path};
}

// The checks every open makes before a loader sees the file, so the reason is the file's and
// not the parser's.
DocumentResult CheckReadable(const std::string& path, FileRole want, Diagnostics* diag,
                             const FileFormat** format) {
  if (path.empty()) return Fail(diag, DocumentError::kNotFound, path, "no file named");
  *format = FormatOf(path);
  if (!*format) {
    return Fail(diag, DocumentError::kUnknownType, path,
                std::string(want == FileRole::kModel ? "unknown model file type"
                                                     : "unknown animation file type") +
                    " (expected " + ExtensionsOf(want) + ")");
  }
  // The tests on the name come before stat, so a file of the wrong kind is reported as that even
  // when it does not exist.
  if ((*format)->role != want) {
    return Fail(diag, DocumentError::kWrongRole, path,
                want == FileRole::kModel ? "an animation file, not a model"
                                         : "a model file, not an animation");
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Kept at once, because building the string below may change errno.
    const int e = errno;
    const std::string why = std::string("cannot open the file: ") + std::strerror(e);
    if (e == EACCES) return Fail(diag, DocumentError::kNoPermission, path, why);
    return Fail(diag, DocumentError::kNotFound, path, why);
  }
  // stat follows symbolic links, so a link to a regular file passes. Pipes are refused along with
  // devices; opening one for reading can block until something writes to it.
  if (!S_ISREG(st.st_mode)) {
    return Fail(diag, DocumentError::kNotAFile, path,
                S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file");
  }
  if (::access(path.c_str(), R_OK) != 0) {
    return Fail(diag, DocumentError::kNoPermission, path,
                std::string("cannot open the file: ") + std::strerror(errno));
  }
  return DocumentResult{DocumentError::kNone, path};
}

// Gives the home folder of a user, or of the current one when user is empty; there a non-empty
// HOME wins over the password database. An empty result means none was found, which includes an
// entry too large for the buffer.
std::string HomeOf(std::string_view user) {
  if (user.empty()) {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
  }
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // The strings in pw point into buf, so buf must outlive their use; the return below copies the
  // folder name. getpwnam_r needs a terminated string, which a string_view does not promise, hence
  // the temporary std::string.
  int rc = user.empty()
               ? ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)
               : ::getpwnam_r(std::string(user).c_str(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

}  // namespace

// Runs the same checks as an open and drops the format. The open repeats them, since the file can
// change in between.
DocumentResult CheckFile(const std::string& path, FileRole role, Diagnostics* diag) {
  const FileFormat* format = nullptr;
  return CheckReadable(path, role, diag, &format);
}

std::span<const FileFormat> FileFormats() {
  return kFormats;
}

// The pointer leads into the static table, so it stays valid and must not be freed.
const FileFormat* FormatOf(std::string_view path) {
  const FileKind kind = FileKindOf(path);
  for (const FileFormat& f : kFormats)
    if (f.kind == kind) return &f;
  return nullptr;
}

FileRole RoleOf(std::string_view path) {
  const FileFormat* f = FormatOf(path);
  return f ? f->role : FileRole::kUnknown;
}

std::string ExtensionsOf(FileRole role) {
  std::string out;
  for (const FileFormat& f : kFormats) {
    if (f.role != role) continue;
    if (!out.empty()) out += ' ';
    out += f.extension;
  }
  return out;
}

std::string ResolveUserPath(std::string_view path, std::string_view base) {
  std::string full;
  if (!path.empty() && path[0] == '~') {
    const size_t slash = path.find('/');
    // The user name lies between "~" and the first slash. "~ann/x" has its slash at 4 and gives
    // substr(1, 3), "ann"; "~/x" and a bare "~" give a count of 0 and so the current user.
    const std::string_view user =
        path.substr(1, slash == std::string_view::npos ? path.size() - 1 : slash - 1);
    const std::string home = HomeOf(user);
    if (!home.empty()) {
      full = home;
      if (slash != std::string_view::npos) full += path.substr(slash);
    }
  }
  // Still empty when there was no "~" or its home was not found. In the second case "~nobody/x" is
  // an ordinary relative name below base.
  if (full.empty()) {
    if (!path.empty() && path[0] == '/') {
      full = path;
    } else {
      full = base;
      full += '/';
      full += path;
    }
  }
  // Fold "." and ".." and repeated separators; ".." at the root stays at the root.
  std::vector<std::string_view> parts;
  // The parts are views into full, so full must not change from here until out is built. As an
  // example, "/a/./b//../c" collects a and b, drops b at ".." and ends as "/a/c".
  std::string_view rest = full;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  // The loop leaves nothing when every part folded away, as for "/" or "/a/..".
  return out.empty() ? "/" : out;
}

namespace {

// Reads the file with its format's loader into `into`; the loader's diagnostics go to
// loaderDiag and are passed on to diag. On failure, the result that says so.
DocumentResult ReadWithLoader(const FileFormat& format, CModel& into, const std::string& path,
                              Diagnostics* diag, const LoadProgress& progress,
                              Diagnostics& loaderDiag) {
  // The loader reports to loaderDiag and not straight to diag, so HasErrors below asks about this
  // file alone, even when the caller's sink holds errors from earlier files.
  const LoadResult loaded = format.load(into, path, &loaderDiag, progress);
  if (diag)
    for (const Diagnostic& d : loaderDiag.Messages()) diag->Add(d);
  if (!loaded) {
    // A loader that failed without an error message still leaves one in the sink.
    if (diag && !loaderDiag.HasErrors())
      diag->Error(DiagCodeOf(loaded.code), path, 0, "the file could not be read");
    // An animation made for another model is about the pair of files, not the file.
    return DocumentResult{loaded.code == LoadCode::kOtherModel ? DocumentError::kOtherModel
                                                               : DocumentError::kUnreadable,
                          path, loaded.code};
  }
  return DocumentResult{DocumentError::kNone, path};
}

// Can return a failure with target already filled, for example when the second animation does not
// open. OpenModelInto, its caller, clears the model then.
DocumentResult LoadInto(CModel& target, const std::string& path,
                        const std::vector<std::string>& animations, Diagnostics* diag,
                        const LoadProgress& progress) {
  const FileFormat* format = nullptr;
  DocumentResult checked = CheckReadable(path, FileRole::kModel, diag, &format);
  if (!checked.ok()) return checked;
  CModel* model = &target;
  Diagnostics loaderDiag;
  if (DocumentResult read = ReadWithLoader(*format, *model, path, diag, progress, loaderDiag);
      !read.ok())
    return read;
  // Both counts must be zero: a file with bones but no geometry is accepted, and HoldsOnlyClips
  // recognizes it afterwards.
  if (model->geometries.Count == 0 && model->bones.Count == 0) {
    // A document that parsed but holds nothing to show (an XML file that is no COLLADA, say,
    // for which the importer still adds an empty clip) would only empty the view; the
    // loader's first warning says what was wrong with it.
    std::string reason = "the file holds no model";
    for (const Diagnostic& d : loaderDiag.Messages()) {
      reason = d.line > 0 ? "line " + std::to_string(d.line) + ": " + d.reason : d.reason;
      break;
    }
    return Fail(diag, DocumentError::kUnreadable, path, reason);
  }
  for (const std::string& ani : animations) {
    DocumentResult r = OpenAnimation(model, ani, diag);
    if (!r.ok()) return r;
  }
  return DocumentResult{DocumentError::kNone, path};
}

}  // namespace

DocumentResult OpenModel(const std::string& path, const std::vector<std::string>& animations,
                         OpenedModel* out, Diagnostics* diag, const LoadProgress& progress) {
  // Built apart from out, so a failure leaves the caller's OpenedModel as it was. A null out is
  // allowed; the model is then read and dropped.
  auto model = std::make_unique<CModel>();
  DocumentResult r = OpenModelInto(*model, path, animations, diag, progress);
  if (r.ok() && out) {
    out->model = std::move(model);
    out->path = path;
    out->folder = FolderOf(path);
  }
  return r;
}

DocumentResult OpenModelInto(CModel& model, const std::string& path,
                             const std::vector<std::string>& animations, Diagnostics* diag,
                             const LoadProgress& progress) {
  DocumentResult r = LoadInto(model, path, animations, diag, progress);
  // Covers failures at every stage, including an animation that fails after the model itself was
  // read. Since the whole model is reset, a caller must not pass one whose content it wants to
  // keep.
  if (!r.ok()) {
    model.Reset();
  }
  return r;
}

DocumentResult OpenAnimation(CModel* model, const std::string& path, Diagnostics* diag) {
  if (!model) return Fail(diag, DocumentError::kNoModel, path, "no model to add the animation to");
  // Model files branch off before the check below, which would refuse them with kWrongRole. An
  // unknown extension goes on to that check and is reported there.
  if (RoleOf(path) == FileRole::kModel) return OpenClips(model, path, diag);
  const FileFormat* format = nullptr;
  DocumentResult checked = CheckReadable(path, FileRole::kAnimation, diag, &format);
  if (!checked.ok()) return checked;
  Diagnostics loaderDiag;
  return ReadWithLoader(*format, *model, path, diag, {}, loaderDiag);
}

DocumentResult OpenClips(CModel* model, const std::string& path, Diagnostics* diag, int* added) {
  if (added) *added = 0;
  if (!model) return Fail(diag, DocumentError::kNoModel, path, "no model to add the clips to");
  const FileFormat* format = nullptr;
  DocumentResult checked = CheckReadable(path, FileRole::kModel, diag, &format);
  if (!checked.ok()) return checked;
  // The file is read into a model of its own, so a failed read cannot disturb the caller's. It
  // lives only until AddClips returns.
  CModel source;
  Diagnostics loaderDiag;
  if (DocumentResult read = ReadWithLoader(*format, source, path, diag, {}, loaderDiag); !read.ok())
    return read;
  return AddClips(model, source, path, diag, added);
}

DocumentResult AddClips(CModel* model, const CModel& source, const std::string& path,
                        Diagnostics* diag, int* added) {
  // Repeated from OpenClips because AddClips is also called directly; the count is then 0 on the
  // early return below.
  if (added) *added = 0;
  if (!model) return Fail(diag, DocumentError::kNoModel, path, "no model to add the clips to");
  const LoadResult merged =
      scene::MergeClips(*model, source, ModelIdOf(Utf8ToUtf16(path)), path, diag, added);
  if (!merged) {
    // Clips that do not fit the model are about the pair of files, as an .ani for another
    // model is.
    return DocumentResult{diag && diag->Has(DiagCode::kClipJointsUnplaced)
                              ? DocumentError::kOtherModel
                              : DocumentError::kUnreadable,
                          path, merged.code};
  }
  return DocumentResult{DocumentError::kNone, path};
}

bool HoldsOnlyClips(const CModel& model) {
  return model.geometries.Count == 0 && model.bones.Count > 0;
}

// ClipSourceExtensions applies the same test, a model format other than .mdl, so a change to one
// must be made in the other.
bool IsClipSource(std::string_view path) {
  const FileFormat* f = FormatOf(path);
  return f && f->role == FileRole::kModel && f->kind != FileKind::kMdl;
}

std::string ClipSourceExtensions() {
  std::string out;
  for (const FileFormat& f : kFormats) {
    if (f.role != FileRole::kModel || f.kind == FileKind::kMdl) continue;
    if (!out.empty()) out += ' ';
    out += f.extension;
  }
  return out;
}

std::string ModelSavePath(const std::string& path) {
  if (IsGltfPath(path)) return path;
  return Utf16ToUtf8(MdlPath(Utf8ToUtf16(path)));
}

// Written out by hand, since kFormats lists what can be opened and not what can be written. A new
// format to save needs a change here, in ModelSavePath and in SaveModel.
std::string ModelSaveExtensions() {
  return ".mdl .glb .gltf";
}

std::string AnimationSavePath(const std::string& path) {
  return Utf16ToUtf8(AniPath(Utf8ToUtf16(path)));
}

std::u16string AnimationIdOf(const std::string& path) {
  // The cut of 4 characters below relies on AnimationSavePath ending the name in ".ani"; a shorter
  // name would make the size wrap around. "/tmp/walk" becomes "/tmp/walk.ani", then "walk.ani",
  // then "walk". A path ending in a slash gives an empty id, which SaveAnimation refuses.
  std::string name = AnimationSavePath(path);
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  name.resize(name.size() - 4);
  return Utf8ToUtf16(name);
}

namespace {

// Why a file cannot be written, checked where the writer would only say that it failed.
DocumentResult CheckWritable(const std::string& target, Diagnostics* diag) {
  // A target that does not exist yet is no error, so a failed stat here is passed over.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return Fail(diag, DocumentError::kNotAFile, target, "a folder, not a file");
  const std::string folder = FolderOf(target);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail(diag, DocumentError::kNotFound, target, "no folder " + folder);
  // Permission is asked of the folder, not of an existing target: creating or renaming a file
  // needs write access to the folder that holds it.
  if (::access(folder.c_str(), W_OK) != 0)
    return Fail(diag, DocumentError::kNoPermission, target, std::strerror(errno));
  return DocumentResult{DocumentError::kNone, target};
}

}  // namespace

DocumentResult SaveModel(CModel* model, const std::string& path, Diagnostics* diag,
                         const std::string& sourcePath) {
  // Settled before any check, so failures too name the file that would have been written and not
  // the name as typed.
  const std::string target = ModelSavePath(path);
  if (!model) return Fail(diag, DocumentError::kNoModel, target, "no model to write");
  DocumentResult checked = CheckWritable(target, diag);
  if (!checked.ok()) return checked;
  if (IsGltfPath(target)) {
    GltfWriteOptions options;
    options.sourcePath = sourcePath;
    options.metresPerUnit = model->metresPerUnit;
    if (!SaveGltf(*model, target, options, diag))
      return DocumentResult{DocumentError::kWriteFailed, target};
    return DocumentResult{DocumentError::kNone, target};
  }
  // Images that came inside a glTF file become files beside the model that name them.
  if (!WriteEmbeddedImages(*model, Utf8ToUtf16(target), diag))
    return DocumentResult{DocumentError::kWriteFailed, target};
  // Comes after the images, so when one of those cannot be written no .mdl is written either.
  if (!SaveMdl(*model, model->modelId.View(), Utf8ToUtf16(target), diag))
    return DocumentResult{DocumentError::kWriteFailed, target};
  return DocumentResult{DocumentError::kNone, target};
}

DocumentResult SaveAnimation(const CModel* model, int index, const std::string& path,
                             std::u16string_view animationId, Diagnostics* diag) {
  const std::string target = AnimationSavePath(path);
  if (!model) return Fail(diag, DocumentError::kNoModel, target, "no model to write");
  // Tested before the writer sees the index; the message tells a model without animations from one
  // that lacks this index.
  if (!model->Animation(index)) {
    return Fail(diag, DocumentError::kNoAnimation, target,
                model->animations.Count == 0
                    ? "the model has no animation to write"
                    : "the model has no animation " + std::to_string(index));
  }
  // A given id wins over the file name, so an animation can keep its id when it is saved under
  // another name.
  const std::u16string id = animationId.empty() ? AnimationIdOf(path) : std::u16string(animationId);
  if (id.empty()) return Fail(diag, DocumentError::kNotFound, target, "no animation name");
  DocumentResult checked = CheckWritable(target, diag);
  if (!checked.ok()) return checked;
  if (!SaveAni(*model, model->modelId.View(), id, Utf8ToUtf16(target), diag, index))
    return DocumentResult{DocumentError::kWriteFailed, target};
  return DocumentResult{DocumentError::kNone, target};
}

}  // namespace tess
