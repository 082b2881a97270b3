/*
 * Loads glTF into a model and, as a separate step, writes the images the model carries to files.
 * LoadGltf reads the file and hands its bytes to ReadGltf, which parses them into a tinygltf
 * model, has the builder turn that into a scene and builds the model from the scene. Exceptions on
 * the way become result codes with a line in the diagnostics. WriteEmbeddedImages also renames the
 * textures it has written.
 */
#include "gltf/gltf.h"

#include <cerrno>
#include <new>
#include <optional>

#include "gltf/builder.h"
#include "gltf/document.h"
#include "model/file_kinds.h"
#include "model/guarded_load.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scene/build.h"

namespace tess {

LoadResult ReadGltf(CModel& target, std::string_view bytes, std::u16string_view path,
                    Diagnostics* diag) {
  const std::string file = Utf16ToUtf8(path);
  // The lambda works on the model it is given and not on target, which must not be seen half
  // built.
  return LoadFresh(target, diag, file, [&](CModel& model) -> LoadResult {
    tinygltf::Model doc;
    const LoadCode read = gltf::ReadDocument(bytes, file, FolderOf(file), doc, diag);
    if (read != LoadCode::kOk) return read;
    try {
      scene::Scene scene;
      scene.id = ModelIdOf(path);
      gltf::Builder(scene, doc, file, FolderOf(file), diag, bytes.size()).Run();
      scene::BuildModel(std::move(scene), model);
    } catch (const gltf::Refusal& refusal) {
      if (diag) diag->Error(DiagCode::kRefused, file, 0, refusal.reason);
      return LoadCode::kRefused;
    } catch (const std::bad_alloc&) {
      // std::bad_alloc is a std::exception too, so its handler has to stand before the general
      // one, or a lack of memory would be reported as kFailed.
      if (diag)
        diag->Error(DiagCode::kOutOfMemory, file, 0, "not enough memory to build the model");
      return LoadCode::kOutOfMemory;
    } catch (const std::exception& e) {
      if (diag)
        diag->Error(DiagCode::kFailed, file, 0,
                    std::string("the model cannot be built: ") + e.what());
      return LoadCode::kFailed;
    }
    return LoadCode::kOk;
  });
}

LoadResult LoadGltf(CModel& model, std::u16string_view path, Diagnostics* diag) {
  const std::string file = Utf16ToUtf8(path);
  return GuardLoad(diag, file, [&]() -> LoadResult {
    // Cleared so that an error left by an earlier call cannot decide between kNotFound and
    // kUnreadable.
    errno = 0;
    std::optional<std::string> bytes = ReadWholeFile(file);
    if (!bytes) {
      const LoadCode code =
          errno == ENOENT || errno == ENOTDIR ? LoadCode::kNotFound : LoadCode::kUnreadable;
      if (diag) diag->Error(DiagCodeOf(code), file, 0, "cannot read the file");
      return code;
    }
    return ReadGltf(model, *bytes, path, diag);
  });
}

bool WriteEmbeddedImages(CModel& model, std::u16string_view mdlPath, Diagnostics* diag) {
  std::string path = Utf16ToUtf8(mdlPath);
  const std::string folder = FolderOf(path);
  std::string base =
      path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  // The comparison heeds case: "out.mdl" gives "out", "out.MDL" stays whole.
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".mdl") == 0)
    base.resize(base.size() - 4);
  for (int t = 0; t < model.textures.Count; ++t) {
    CTexture* texture = model.Texture(t);
    if (!texture || texture->embeddedImage.empty()) continue;
    // Keep the ending the import chose from the image's bytes.
    const std::string old = Utf16ToUtf8(texture->textureName.View());
    const size_t dot = old.find_last_of('.');
    const std::string extension = dot == std::string::npos ? ".png" : old.substr(dot);
    // Numbered by position in the model, so textures without an embedded image leave gaps:
    // out_0.png, then out_2.png.
    const std::string name = base + "_" + std::to_string(t) + extension;
    const std::string target = folder + "/" + name;
    const auto& bytes = texture->embeddedImage;
    if (!WriteFileAtomically(
            target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
      if (diag) diag->Error(DiagCode::kWriteFailed, target, 0, "cannot write the texture image");
      return false;
    }
    // Renamed only once its file is written. When a later one fails, the earlier textures keep
    // their new names and files.
    texture->textureName.Assign(Utf8ToUtf16(name));
  }
  return true;
}

}  // namespace tess
