/*
 * Decides a file's kind by comparing the end of its name with a table of extensions. Find does the
 * matching for both UTF-8 and UTF-16 paths; FileKindOf takes the kind from the entry it returns,
 * and ModelIdOf uses the entry to cut the extension off.
 */
#include "model/file_kinds.h"

namespace tess {
namespace {

// FileKindInfoOf returns the first entry of a kind, so kJpeg yields ".jpg" as long as that stands
// before ".jpeg".
constexpr FileKindInfo kKinds[] = {
    {".mdl", FileKind::kMdl, true},    {".dae", FileKind::kCollada, true},
    {".gltf", FileKind::kGltf, true},  {".glb", FileKind::kGlb, true},
    {".vrm", FileKind::kVrm, true},  // VRM avatars are glTF binary
    {".ani", FileKind::kAni, false},   {".obj", FileKind::kObj, false},
    {".png", FileKind::kPng, false},   {".jpg", FileKind::kJpeg, false},
    {".jpeg", FileKind::kJpeg, false},
};

template <class Char>
const FileKindInfo* Find(std::basic_string_view<Char> path) {
  const size_t slash = path.find_last_of(static_cast<Char>('/'));
  const auto name = slash == path.npos ? path : path.substr(slash + 1);
  for (const FileKindInfo& k : kKinds) {
    const std::string_view ext = k.extension;
    // An equal length is rejected too: a match needs at least one character before the extension.
    if (name.size() <= ext.size()) continue;
    bool same = true;
    for (size_t i = 0; i < ext.size() && same; ++i) {
      Char c = name[name.size() - ext.size() + i];
      // Folds ASCII capitals only; the bytes of a multi-byte UTF-8 character lie outside that
      // range and stay as they are.
      if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
      same = c == static_cast<Char>(ext[i]);
    }
    if (same) return &k;
  }
  return nullptr;
}

}  // namespace

std::span<const FileKindInfo> FileKinds() {
  return kKinds;
}

FileKind FileKindOf(std::string_view utf8Path) {
  const FileKindInfo* k = Find(utf8Path);
  return k ? k->kind : FileKind::kUnknown;
}

FileKind FileKindOf(std::u16string_view path) {
  const FileKindInfo* k = Find(path);
  return k ? k->kind : FileKind::kUnknown;
}

const FileKindInfo* FileKindInfoOf(FileKind kind) {
  for (const FileKindInfo& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

bool IsGltfKind(FileKind kind) {
  return kind == FileKind::kGltf || kind == FileKind::kGlb || kind == FileKind::kVrm;
}

std::u16string ModelIdOf(std::u16string_view path) {
  std::u16string_view name = path;
  const size_t cut = name.find_last_of(u"\\/");
  if (cut != std::u16string_view::npos) name = name.substr(cut + 1);
  const FileKindInfo* k = Find(name);
  // "A.DAE" loses four characters and gives "A", while "walk.ani" stays whole because its entry is
  // not a model. Find's length rule keeps the remaining name from being empty.
  if (k && k->model) name.remove_suffix(std::string_view(k->extension).size());
  return std::u16string(name);
}

}  // namespace tess
