// Images, effects and materials: texture files and diffuse colours.
#include "collada/import_context.h"

#include <vector>

#include "collada/collada.h"
#include "collada/numbers.h"

namespace tess::collada {
namespace {

class MaterialImporter : Stage {
 public:
  explicit MaterialImporter(Context& c) : Stage(c) {}

  void ImportImages() {
    for (const Element& image : doc_.Select("COLLADA/library_images/image")) {
      auto* texture = new CTexture();
      SetText(texture->textureId, image.AttributeOr("id"));
      Element init = image.SelectSingle("init_from");
      if (init) {
        SetText(texture->textureName, init.TrimmedText());
      } else {
        Warn(image, Describe(image, "image") + " has no init_from: its texture names no file");
      }
      model_.textures.AppendPtr(texture);
      if (diag_ && init) CheckTextureFile(image, *texture);
    }
  }

  void CheckTextureFile(const Element& image, const CTexture& texture) {
    if (texture.textureName.Empty()) return;
    if (!ResolveTexturePath(dir_, texture.textureName.View()).empty()) return;
    Warn(image,
         "texture " + Quote(Utf16ToUtf8(texture.textureId.View())) + ": image file " +
             Quote(Utf16ToUtf8(texture.textureName.View())) + " is missing (looked in " +
             Quote(dir_) + ")",
         "texture image file missing");
  }

  void ImportMaterials() {
    for (const Element& material : doc_.Select("COLLADA/library_materials/material")) {
      auto* m = new CMaterial();
      SetText(m->materialName, material.AttributeOr("id"));
      Element instance = material.SelectSingle("instance_effect");
      std::optional<std::string_view> url = Reference(instance, "url");
      if (!instance || !url) {
        Warn(material, Describe(material, "material") +
                           " has no instance_effect url: no colour and no texture");
      } else {
        std::vector<Element> effects = doc_.Select("COLLADA/library_effects/effect[@id=$id]", *url);
        if (effects.empty())
          Warn(instance,
               Describe(material, "material") + ": effect " + Quote(*url) + " matches nothing",
               "reference matches nothing");
        for (const Element& effect : effects) ReadEffect(effect, *m);
      }
      if (diag_ && !m->textureName.Empty()) {
        bool found = false;
        for (int i = 0; i < model_.textures.Count && !found; ++i)
          found = model_.Texture(i)->textureId == m->textureName;
        if (!found)
          Warn(material,
               Describe(material, "material") + ": image " +
                   Quote(Utf16ToUtf8(m->textureName.View())) + " matches no image",
               "reference matches nothing");
      }
      model_.materials.AppendPtr(m);
    }
  }

  void ReadEffect(const Element& effect, CMaterial& m) {
    Element texture = effect.SelectSingle("profile_COMMON/technique/phong/diffuse/texture");
    if (!texture) texture = effect.SelectSingle("profile_COMMON/technique/lambert/diffuse/texture");
    if (texture) {
      std::string_view samplerSid = texture.AttributeOr("texture");
      Element source =
          effect.SelectSingle("profile_COMMON/newparam[@sid=$id]/sampler2D/source", samplerSid);
      Element init;
      if (source) {
        std::string surfaceSid = source.TrimmedText();
        init =
            effect.SelectSingle("profile_COMMON/newparam[@sid=$id]/surface/init_from", surfaceSid);
        if (init) SetText(m.textureName, init.TrimmedText());
      }
      if (!init)
        Warn(texture,
             Describe(effect, "effect") + ": texture " + Quote(samplerSid) +
                 " leads to no image through newparam (COLLADA 1.4 sampler2D/surface)",
             "texture chain broken");
    }
    Element color = effect.SelectSingle("profile_COMMON/technique/phong/diffuse/color");
    if (!color) color = effect.SelectSingle("profile_COMMON/technique/lambert/diffuse/color");
    if (color) {
      std::vector<float> values;
      ReadFloats(Text(color), 4, values);
      for (size_t i = 0; i < values.size(); ++i) m.diffuse[i] = values[i];
    }
    if (diag_ && !texture && !color && !effect.SelectSingle("profile_COMMON/technique/phong") &&
        !effect.SelectSingle("profile_COMMON/technique/lambert"))
      Warn(effect,
           Describe(effect, "effect") +
               " has no phong or lambert technique: its material stays black",
           "effect skipped");
  }
};

}  // namespace

void ImportImages(Context& c) {
  MaterialImporter(c).ImportImages();
}

void ImportMaterials(Context& c) {
  MaterialImporter(c).ImportMaterials();
}

}  // namespace tess::collada
