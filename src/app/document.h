// The document controller: every way into and out of the program's files (the file dialog,
// drag and drop, the command line, tessarine-tool) opens and saves through here. It knows
// which loader serves which extension, checks the file before a loader sees it, never changes
// a model that fails to open, and says why in a Diagnostics sink. No windows, no devices.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/diagnostics.h"
#include "model/file_kinds.h"
#include "model/model.h"

namespace tess {

// What a file holds, as its extension says.
enum class FileRole { kUnknown, kModel, kAnimation };

// Called with a loader's stage names ("reading XML", "geometries", ...) for progress displays.
using LoadProgress = std::function<void(const char* stage)>;

// One format the program opens.
struct FileFormat {
  const char* extension;  // with the dot, lower case; matched without regard to ASCII case
  FileKind kind;          // its row in the table of extensions (model/file_kinds.h)
  FileRole role;
  // By the loaders' contract: models replace the model on success, animations are appended
  // to it; on failure the model is unchanged.
  LoadResult (*load)(CModel& model, const std::string& utf8Path, Diagnostics* diag,
                     const LoadProgress& progress);
};

// Every format the program opens, models first in the order the interface names them.
std::span<const FileFormat> FileFormats();
// The format a path's extension names, or null.
const FileFormat* FormatOf(std::string_view path);
FileRole RoleOf(std::string_view path);
// The extensions of one role joined by spaces (".mdl .dae"), for titles and usage texts.
std::string ExtensionsOf(FileRole role);

// Why an operation failed; the first error in the Diagnostics sink tells the details.
enum class DocumentError {
  kNone,
  kNotFound,      // no such file (or folder on the way)
  kNotAFile,      // a directory or a device
  kNoPermission,  // cannot be read (open) or written (save)
  kUnknownType,   // an extension no loader serves
  kWrongRole,     // an animation file where a model is wanted, or the other way round
  kUnreadable,    // the loader refused the content (DocumentResult::load says how)
  kOtherModel,    // an animation made for another model
  kNoModel,       // nothing to add to or to write
  kNoAnimation,   // the model has no such animation
  kWriteFailed,   // disk full, read-only file system, ...
};

struct DocumentResult {
  DocumentError error = DocumentError::kNone;
  std::string path;               // the file the operation used (absolute, or as given when it was)
  LoadCode load = LoadCode::kOk;  // the loader's code when a loader failed
  bool ok() const { return error == DocumentError::kNone; }
};

// A model opened from a file: the record and where its textures are looked up.
struct OpenedModel {
  std::unique_ptr<CModel> model;
  std::string path;    // absolute
  std::string folder;  // the file's folder: texture names resolve against it
};

// A typed or given path made absolute: "~" and "~/..." from the home folder, "~user/..."
// from that user's, anything relative joined to base. "." and ".." parts and doubled
// separators are folded away lexically.
std::string ResolveUserPath(std::string_view path, std::string_view base);

// The checks an open makes before a loader reads the file: it exists, is a readable regular
// file, and its extension names a format of the wanted role.
DocumentResult CheckFile(const std::string& path, FileRole role, Diagnostics* diag);

// Opens a model file (by its extension) into a new model, then each animation file into it,
// in order. Nothing is returned in `out` unless every file opened. Warnings of a successful
// open stay in diag.
DocumentResult OpenModel(const std::string& path, const std::vector<std::string>& animations,
                         OpenedModel* out, Diagnostics* diag, const LoadProgress& progress = {});
// The same into a caller's empty model, which is left empty when anything fails.
DocumentResult OpenModelInto(CModel& model, const std::string& path,
                             const std::vector<std::string>& animations, Diagnostics* diag,
                             const LoadProgress& progress = {});
// Appends the animation of an .ani file to the model, or the clips of a model file
// (OpenClips); the model is unchanged on failure.
DocumentResult OpenAnimation(CModel* model, const std::string& path, Diagnostics* diag);
// Appends the clips of a COLLADA or glTF file (a skeleton with its clips, or any model on the
// same skeleton) to the model, carried onto its skeleton by the rules of scene/clips.h. A
// file whose clips move joints the model does not have fails with kOtherModel (the error
// names them); *added (when given) is the number of clips appended. Track-less clips of the
// model (an importer's stand-in for none) give way to the new ones.
DocumentResult OpenClips(CModel* model, const std::string& path, Diagnostics* diag,
                         int* added = nullptr);
// The same from a model already read from path.
DocumentResult AddClips(CModel* model, const CModel& source, const std::string& path,
                        Diagnostics* diag, int* added = nullptr);
// Whether an opened model is a skeleton with its clips and nothing drawn.
bool HoldsOnlyClips(const CModel& model);
// The files clips are taken from (COLLADA and glTF documents): whether a path names one, and
// their extensions joined by spaces (".dae .gltf .glb .vrm").
bool IsClipSource(std::string_view path);
std::string ClipSourceExtensions();

// The path a save really writes: the extension appended unless the path ends with it exactly.
// A model path ending in .glb or .gltf (any case) is kept: the model is written as glTF.
std::string ModelSavePath(const std::string& path);
// The extensions a model can be written as, joined by spaces (".mdl .glb .gltf").
std::string ModelSaveExtensions();
std::string AnimationSavePath(const std::string& path);
// The animation id a save writes for a path: the file name without folder and ".ani".
std::u16string AnimationIdOf(const std::string& path);

// Writes the model with its own id to ModelSavePath(path), replacing a target only with a
// complete file: as glTF when the name ends in .glb or .gltf, else as .mdl. sourcePath is the
// file the model was opened from (its textures are found beside it, a COLLADA document's
// unit gives glTF its metres, and it is never written over); empty when unknown.
DocumentResult SaveModel(CModel* model, const std::string& path, Diagnostics* diag,
                         const std::string& sourcePath = {});
// Writes animation `index` of the model with animationId (AnimationIdOf(path) when empty).
DocumentResult SaveAnimation(const CModel* model, int index, const std::string& path,
                             std::u16string_view animationId, Diagnostics* diag);

}  // namespace tess
