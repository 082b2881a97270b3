#include "gltf/gltf.h"

#include <new>
#include <optional>

#include "gltf/builder.h"
#include "gltf/document.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scene/place.h"

namespace tess {
namespace {

bool EndsWithNoCase(std::u16string_view s, std::u16string_view end) {
  if (s.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char16_t a = s[s.size() - end.size() + i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (a != end[i]) return false;
  }
  return true;
}

}  // namespace

std::u16string GltfModelId(std::u16string_view path) {
  std::u16string_view name = path;
  const size_t cut = name.find_last_of(u"\\/");
  if (cut != std::u16string_view::npos) name = name.substr(cut + 1);
  if (EndsWithNoCase(name, u".gltf"))
    name.remove_suffix(5);
  else if (EndsWithNoCase(name, u".glb") || EndsWithNoCase(name, u".vrm"))
    name.remove_suffix(4);
  return std::u16string(name);
}

bool ReadGltf(CModel& model, std::string_view bytes, std::u16string_view path, Diagnostics* diag) {
  const std::string file = Utf16ToUtf8(path);
  tinygltf::Model doc;
  if (!gltf::ReadDocument(bytes, file, FolderOf(file), doc, diag)) return false;
  model.modelId.Assign(GltfModelId(path));
  bool built = false;
  try {
    gltf::Builder(model, doc, file, FolderOf(file), diag, bytes.size()).Run();
    scene::BakeFineBindShapes(model);
    built = true;
  } catch (const gltf::Refusal& refusal) {
    if (diag) diag->Error(file, 0, refusal.reason);
  } catch (const std::bad_alloc&) {
    if (diag) diag->Error(file, 0, "not enough memory to build the model");
  } catch (const std::exception& e) {
    if (diag) diag->Error(file, 0, std::string("the model cannot be built: ") + e.what());
  } catch (...) {
    if (diag) diag->Error(file, 0, "the model cannot be built");
    throw;
  }
  if (!built) {
    model.Reset();
    return false;
  }
  return true;
}

bool LoadGltf(CModel& model, std::u16string_view path, Diagnostics* diag) {
  const std::string file = Utf16ToUtf8(path);
  std::optional<std::string> bytes = ReadWholeFile(file);
  if (!bytes) {
    if (diag) diag->Error(file, 0, "cannot read the file");
    return false;
  }
  return ReadGltf(model, *bytes, path, diag);
}

bool WriteEmbeddedImages(CModel& model, std::u16string_view mdlPath, Diagnostics* diag) {
  std::string path = Utf16ToUtf8(mdlPath);
  const std::string folder = FolderOf(path);
  std::string base =
      path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".mdl") == 0)
    base.resize(base.size() - 4);
  for (int t = 0; t < model.textures.Count; ++t) {
    CTexture* texture = model.Texture(t);
    if (!texture || texture->embeddedImage.empty()) continue;
    // Keep the ending the import chose from the image's bytes.
    const std::string old = Utf16ToUtf8(texture->textureName.View());
    const size_t dot = old.find_last_of('.');
    const std::string extension = dot == std::string::npos ? ".png" : old.substr(dot);
    const std::string name = base + "_" + std::to_string(t) + extension;
    const std::string target = folder + "/" + name;
    const auto& bytes = texture->embeddedImage;
    if (!WriteFileAtomically(
            target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
      if (diag) diag->Error(target, 0, "cannot write the texture image");
      return false;
    }
    texture->textureName.Assign(Utf8ToUtf16(name));
  }
  return true;
}

}  // namespace tess
