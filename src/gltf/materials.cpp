// Materials and their base colour textures.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gltf/builder.h"
#include "gltf/document.h"
#include "gltf/gltf.h"
#include "model/texture_path.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tess::gltf {
namespace {

// The file name ending for an image's bytes, told by its first bytes.
std::string ImageExtension(const std::vector<unsigned char>& b) {
  auto starts = [&](const char* magic, size_t n) {
    // The length is tested first, so an image that is empty or shorter than the magic is not read
    // past its end.
    return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
  };
  if (starts("\x89PNG", 4)) return ".png";
  if (starts("\xFF\xD8\xFF", 3)) return ".jpg";
  if (starts("BM", 2)) return ".bmp";
  if (starts("GIF8", 4)) return ".gif";
  // Empty means an unknown kind; TextureOfImage then warns and uses another ending.
  return "";
}

}  // namespace

// Fills use.transform with two rows of three numbers. Members that are absent or not valid keep
// the defaults below. A valid texCoord replaces the one in use, so the caller must set that from
// the texture info before this call.
void Builder::TextureTransform(const std::string& material, const tinygltf::Value& ext,
                               MaterialUse& use) {
  // Numbers of the extension object; a member that is not what glTF says is left out.
  auto numbers = [&](const char* name, double* into, size_t count) {
    // A member that is absent is no fault: the default stays, without a warning.
    if (!ext.IsObject() || !ext.Has(name)) return;
    const tinygltf::Value& v = ext.Get(name);
    bool ok = count == 1 ? v.IsNumber() : v.IsArray() && v.ArrayLen() == count;
    // Collected here first, so that a pair whose second number is bad leaves the default wholly
    // untouched. Two places are enough, since no call below asks for more.
    double values[2] = {0, 0};
    for (size_t k = 0; ok && k < count; ++k) {
      const tinygltf::Value& x = count == 1 ? v : v.Get(static_cast<int>(k));
      ok = x.IsNumber() && std::isfinite(x.GetNumberAsDouble());
      if (ok) values[k] = x.GetNumberAsDouble();
    }
    if (ok)
      std::copy(values, values + count, into);
    else
      Warn(DiagCode::kTexture, "material " + material + ": the texture transform's " + name +
                                   " is not " + std::to_string(count) +
                                   " number(s); it is left out");
  };
  double offset[2] = {0, 0}, rotation = 0, scale[2] = {1, 1}, texCoord = -1;
  numbers("offset", offset, 2);
  numbers("rotation", &rotation, 1);
  numbers("scale", scale, 2);
  numbers("texCoord", &texCoord, 1);
  // glTF's order: translation x rotation x scale, the rotation turning u towards -v.
  const double c = std::cos(rotation), s = std::sin(rotation);
  // With a scale of 1, no offset and a rotation of a quarter turn, c is 0 and s is 1: the new u is
  // v and the new v is -u, so (1, 0) goes to (0, -1).
  const double m[6] = {c * scale[0],  s * scale[1], offset[0],
                       -s * scale[0], c * scale[1], offset[1]};
  std::copy(m, m + 6, use.transform);
  use.transformed = true;
  // Tested as a double before the cast: 1.5, or the -1 that stands for "not given", leaves the
  // texture info's set in place.
  if (texCoord >= 0 && texCoord < 100 && texCoord == std::floor(texCoord))
    use.texCoord = static_cast<int>(texCoord);
}

// Adds one MaterialUse for each glTF material, in the file's order, and the default one last.
// Material and MaterialName count on that order, so this must run before them.
void Builder::ImportMaterials() {
  std::vector<std::string> names;
  for (const auto& m : doc_.materials) names.push_back(m.name);
  // Kept in a member because MaterialName takes further names from it later.
  materialIds_ = std::make_unique<NameSet>(names);
  names.clear();
  for (const auto& image : doc_.images) names.push_back(image.name);
  textureIds_ = std::make_unique<NameSet>(names);
  // -2 marks an image that has not been turned into a texture yet; afterwards the entry is its
  // position in scene_.textures.
  imageTexture_.assign(doc_.images.size(), -2);

  for (size_t i = 0; i < doc_.materials.size(); ++i) {
    const tinygltf::Material& m = doc_.materials[i];
    MaterialUse use;
    const std::string name = materialIds_->Take(m.name, "material" + std::to_string(i));
    use.name = Utf8ToUtf16(name);
    scene::Material material;
    material.name = use.name;
    const auto& factor = m.pbrMetallicRoughness.baseColorFactor;
    // One NaN or infinite number rejects the whole colour, not just its channel.
    if (factor.size() == 4 &&
        std::all_of(factor.begin(), factor.end(), [](double v) { return std::isfinite(v); })) {
      for (int k = 0; k < 4; ++k)
        use.factor[k] = static_cast<float>(factor[static_cast<size_t>(k)]);
    } else {
      Warn(DiagCode::kMaterial,
           "material " + name + ": its base colour is not 4 numbers; white is used");
    }
    // diffuse is a copy whose alpha may be set to 1 below; use.factor keeps the file's alpha.
    std::copy(use.factor, use.factor + 4, material.diffuse);
    // An opaque material's alpha means nothing in glTF; the renderer would discard below 0.5.
    if (m.alphaMode != "BLEND" && m.alphaMode != "MASK") material.diffuse[3] = 1;
    const auto& emissive = m.emissiveFactor;
    // Each channel is judged by itself: one that is missing or not finite keeps the scene
    // material's default.
    for (size_t k = 0; k < 3 && k < emissive.size(); ++k)
      if (std::isfinite(emissive[k])) material.emission[k] = static_cast<float>(emissive[k]);
    material.emission[3] = 1;

    const tinygltf::TextureInfo& info = m.pbrMetallicRoughness.baseColorTexture;
    if (info.index >= 0) {
      // The way leads from the texture info to a texture and on to its image. Each index comes
      // from the file and is tested before use; -1 stands for a broken link.
      const int source = static_cast<size_t>(info.index) < doc_.textures.size()
                             ? doc_.textures[static_cast<size_t>(info.index)].source
                             : -1;
      const int texture = source >= 0 && static_cast<size_t>(source) < doc_.images.size()
                              ? TextureOfImage(source)
                              : -1;
      if (texture >= 0) {
        material.texture = scene_.textures[static_cast<size_t>(texture)].id;
        use.textured = true;
        use.texCoord = info.texCoord >= 0 && info.texCoord < 100 ? info.texCoord : 0;
        auto transform = info.extensions.find("KHR_texture_transform");
        if (transform != info.extensions.end()) TextureTransform(name, transform->second, use);
      } else if (source < 0) {
        Warn(DiagCode::kTexture, "material " + name + ": its base colour texture " +
                                     std::to_string(info.index) +
                                     " has no image that is read; it is drawn untextured");
      }
    }
    scene_.materials.push_back(std::move(material));
    materials_.push_back(std::move(use));
  }
  materials_.emplace_back();  // glTF's default material, named when a primitive needs it
}

// The + 1 keeps the default entry out of reach of a file's number. Three materials make four
// entries: 2 is the last real one, while -1 and 3 both give the default.
const Builder::MaterialUse& Builder::Material(int material) const {
  return material >= 0 && static_cast<size_t>(material) + 1 < materials_.size()
             ? materials_[static_cast<size_t>(material)]
             : materials_.back();
}

// Gives the scene material's name for a primitive. The default material and the variants for
// vertex colours are added to the scene when first asked for, and the name stored in the entry
// lets later primitives share them.
std::u16string Builder::MaterialName(int material, bool vertexColours) {
  const size_t index = material >= 0 && static_cast<size_t>(material) + 1 < materials_.size()
                           ? static_cast<size_t>(material)
                           : materials_.size() - 1;
  MaterialUse& use = materials_[index];
  // A negative number means that the primitive names no material, which glTF allows, so only a
  // number past the end is worth a warning.
  if (material >= 0 && index == materials_.size() - 1)
    Warn(DiagCode::kMaterial, "a primitive names material " + std::to_string(material) +
                                  ", which does not exist; it is drawn in glTF's default white");
  if (use.name.empty()) {
    use.name = Utf8ToUtf16(materialIds_->Take("", "default"));
    scene::Material m;
    m.name = use.name;
    std::fill(m.diffuse, m.diffuse + 4, 1.0f);
    m.emission[3] = 1;
    scene_.materials.push_back(std::move(m));
  }
  // A textured material has no variant: its primitives get the same name with or without vertex
  // colours.
  if (!vertexColours || use.textured) return use.name;
  if (use.colourName.empty()) {
    use.colourName = Utf8ToUtf16(materialIds_->Take("", Utf16ToUtf8(use.name) + "-vertex-colours"));
    scene::Material m;
    // Copied before the push_back below, which may move the vector's elements, so no pointer to
    // the base is held across it.
    if (const scene::Material* base = scene_.FindMaterial(use.name)) m = *base;
    m.name = use.colourName;
    // Only red, green and blue are cleared; the alpha, texture and emission stay those of the
    // base.
    std::fill(m.diffuse, m.diffuse + 3, 0.0f);
    scene_.materials.push_back(std::move(m));
  }
  return use.colourName;
}

// Turns an image into a scene texture once and returns its position from then on. The caller must
// have checked index against doc_.images.
int Builder::TextureOfImage(int index) {
  int& slot = imageTexture_[static_cast<size_t>(index)];
  if (slot != -2) return slot;
  const tinygltf::Image& image = doc_.images[static_cast<size_t>(index)];
  const std::string id = textureIds_->Take(image.name, "image" + std::to_string(index));
  scene::Texture texture;
  texture.id = Utf8ToUtf16(id);
  // KeepImage sets as_is for images stored in the file. An external image has only its uri, and
  // one with neither ends in the last branch.
  if (image.as_is) {
    std::string extension = ImageExtension(image.image);
    if (extension.empty()) {
      Warn(DiagCode::kTexture,
           "image " + id + " (" + (image.mimeType.empty() ? "no type" : image.mimeType) +
               ") is of a kind the renderer does not decode; it is drawn untextured");
      // The texture's name needs some ending, because WriteEmbeddedImages takes the ending of the
      // written file from it.
      extension = ".bin";
    }
    texture.embeddedImage = image.image;
    // The name it gets when the model is written beside the file it came from.
    texture.name = scene_.id.substr(0, 1000) + u"_" +
                   Utf8ToUtf16(std::to_string(scene_.textures.size()) + extension);
  } else if (!image.uri.empty()) {
    // Decoded before the check, since "%2e%2e/a.png" shows its ".." only then.
    const std::string path = PercentDecode(image.uri);
    const std::string problem = UriProblem(path);
    const std::string folder = dir_.empty() ? std::string(".") : dir_;
    auto present = [&](const std::string& name) {
      return FileExists(folder + "/" + name) && !IsDirectory(folder + "/" + name);
    };
    if (problem.empty()) {
      texture.name = Utf8ToUtf16(image.uri);
      if (ResolveTexturePath(folder, Utf8ToUtf16(image.uri)).empty())
        Warn(DiagCode::kTexture,
             "image " + id + ": the file " + path + " is missing (looked in " + folder + ")");
    } else {
      // Exporters often write their own absolute paths, and the image usually sits beside the
      // file; only its bare name is looked for there, never outside the file's folder.
      const bool local = problem.find("scheme") == std::string::npos || path.rfind("file:", 0) == 0;
      const std::string bare = path.substr(path.find_last_of("/\\") + 1);
      // An http address is not looked for by its bare name. The bare name is checked again because
      // it can be empty, as after a closing slash, or "..".
      if (local && UriProblem(bare).empty() && present(bare)) {
        texture.name = Utf8ToUtf16(bare);
        Warn(DiagCode::kTexture,
             "image " + id + ": its URI is " + problem + "; " + bare + " beside the file is used");
      } else {
        Warn(DiagCode::kTexture,
             "image " + id + ": its URI is " + problem + "; it is drawn untextured");
      }
    }
  } else {
    Warn(DiagCode::kTexture, "image " + id + " has no data; it is drawn untextured");
  }
  // A texture is added even when no image could be used; its name is then empty. Filling the slot
  // keeps the warnings above to one round for each image, however many materials share it.
  scene_.textures.push_back(std::move(texture));
  slot = static_cast<int>(scene_.textures.size()) - 1;
  return slot;
}

}  // namespace tess::gltf
