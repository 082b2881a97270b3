// Which kind of file a path names, by its extension: the one table of extensions that the
// document controller, the loaders' model ids, the writers and the tool all decide by.
// Extensions match without regard to ASCII case ("A.DAE" is a COLLADA document), and only in
// the file name, never in a folder on the way.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tess {

enum class FileKind { kUnknown, kMdl, kCollada, kGltf, kGlb, kVrm, kAni, kObj, kPng, kJpeg };

struct FileKindInfo {
  const char* extension;  // with the dot, lower case
  FileKind kind;
  bool model;  // a file a model is opened from; its name without extension is the model id
};

// Every extension the program knows, models first in the order the interface names them.
std::span<const FileKindInfo> FileKinds();
// The kind a path's extension names; kUnknown for none (or for a bare ".dae" with no name).
FileKind FileKindOf(std::string_view utf8Path);
FileKind FileKindOf(std::u16string_view path);
const FileKindInfo* FileKindInfoOf(FileKind kind);
// glTF as text or binary (.gltf, .glb, .vrm).
bool IsGltfKind(FileKind kind);

// The model id of a model file's path: the file name without its folder, and without its
// extension when that is one of a model file (any case: "x/A.DAE" -> "A"). Other names are
// kept whole ("b.mdl.bak" -> "b.mdl.bak").
std::u16string ModelIdOf(std::u16string_view path);

}  // namespace tess
