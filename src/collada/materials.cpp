// Images, effects and materials: texture files and the colours a material is drawn with.
//
// Read: library_images, library_effects and library_materials become plain records.
// Check: each effect's references are resolved once, into what it gives a material; what
// cannot be shown is reported with the line of the element concerned.
// Build: the scene's textures and materials.
//
// Phong, lambert, blinn and constant; 3-value colours with alpha 1, transparency into alpha,
// textures through COLLADA 1.4 or 1.5 samplers or naming an image directly, colours from
// newparams, newparams of the technique, of profile_COMMON and of the effect. Only the colour
// that is drawn is read: ambient, specular and emission (other than constant's, which is what
// it shows) stay 0.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collada/import_context.h"
#include "collada/numbers.h"
#include "model/texture_path.h"

namespace tess::collada {
namespace {

// ---------------------------------------------------------------------------------------
// Records

enum class Shading { kPhong, kLambert, kBlinn, kConstant };

// A colour-or-texture of a shading element (<diffuse>, <emission>, <transparent>, ...): the
// first child of each kind over every element of that name, as a path query finds it.
struct ChannelRecord {
  Element at;  // the first element of that name; empty when there is none
  Element color;
  Element texture;
  Element param;            // <param ref="..."> naming a newparam
  std::string_view opaque;  // <transparent opaque="...">
};

// A float-or-param of a shading element (<transparency>).
struct FloatRecord {
  Element at;
  Element value;  // <float>
  Element param;
};

struct ShadingRecord {
  Element at;
  Shading kind;
  int technique;  // index into EffectRecord::techniqueScopes
  ChannelRecord emission, diffuse, transparent;
  FloatRecord transparency;

  // The channel a viewer shows: the diffuse, or what a constant surface emits.
  const ChannelRecord& Shown() const { return kind == Shading::kConstant ? emission : diffuse; }
};

// A <newparam>, as far as materials use one.
struct ParamRecord {
  Element at;
  std::string_view sid;
  Element samplerSource;  // first sampler2D/source: a surface's sid (COLLADA 1.4)
  Element samplerImage;   // first sampler2D/instance_image: an image url (COLLADA 1.5)
  Element surfaceInit;    // first surface/init_from: an image id
  Element value;          // first float, float3 or float4
};

// The newparams visible at one level (technique, profile_COMMON or effect), by sid and by
// what they hold; the first in document order wins.
using ParamMap = std::unordered_map<std::string_view, const ParamRecord*>;
struct ParamScope {
  ParamMap sampler, image, surface, value;

  void Add(const ParamRecord& p) {
    if (p.samplerSource) sampler.emplace(p.sid, &p);
    if (p.samplerImage) image.emplace(p.sid, &p);
    if (p.surfaceInit) surface.emplace(p.sid, &p);
    if (p.value) value.emplace(p.sid, &p);
  }
};

const ParamRecord* Find(const ParamMap& map, std::string_view sid) {
  auto it = map.find(sid);
  return it == map.end() ? nullptr : it->second;
}

struct EffectRecord {
  Element at;
  std::vector<ParamRecord> params;  // owned here; the scopes point into it
  ParamScope effectScope, profileScope;
  std::vector<ParamScope> techniqueScopes;
  std::vector<ShadingRecord> shadings;  // every shading element of every technique, in order
};

struct MaterialRecord {
  Element at;
  std::string_view id;
  Element instance;  // instance_effect
  std::optional<std::string_view> url;
};

// What the effects of one id give the materials that instance them.
struct EffectLook {
  std::optional<std::string> image;      // the image id the diffuse texture samples
  std::vector<float> diffuse;            // components to set, from red on
  std::optional<float> alphaMadeOpaque;  // the alpha that came out below kOpaqueBelow
  Element alphaAt;
};

// Exporters commonly write transparency the other way round (0 for opaque); a colour whose
// alpha comes out this low was meant to be seen.
constexpr float kOpaqueBelow = 0.05f;

ChannelRecord ReadChannel(pugi::xml_node shading, const char* name, const xml::Document& doc) {
  ChannelRecord c;
  for (pugi::xml_node n : shading.children(name)) {
    if (!c.at) {
      c.at = Element(&doc, n);
      c.opaque = n.attribute("opaque").value();
    }
    if (!c.color) c.color = Element(&doc, n.child("color"));
    if (!c.texture) c.texture = Element(&doc, n.child("texture"));
    if (!c.param) c.param = Element(&doc, n.child("param"));
  }
  return c;
}

FloatRecord ReadFloat(pugi::xml_node shading, const char* name, const xml::Document& doc) {
  FloatRecord f;
  for (pugi::xml_node n : shading.children(name)) {
    if (!f.at) f.at = Element(&doc, n);
    if (!f.value) f.value = Element(&doc, n.child("float"));
    if (!f.param) f.param = Element(&doc, n.child("param"));
  }
  return f;
}

std::optional<Shading> ShadingOf(std::string_view name) {
  if (name == "phong") return Shading::kPhong;
  if (name == "lambert") return Shading::kLambert;
  if (name == "blinn") return Shading::kBlinn;
  if (name == "constant") return Shading::kConstant;
  return std::nullopt;
}

void ReadParams(pugi::xml_node parent, const xml::Document& doc, int scope,
                std::vector<ParamRecord>& params, std::vector<int>& scopes) {
  for (pugi::xml_node p : parent.children("newparam")) {
    pugi::xml_attribute sid = p.attribute("sid");
    if (!sid) continue;  // a newparam is found by its sid only
    ParamRecord r;
    r.at = Element(&doc, p);
    r.sid = sid.value();
    for (pugi::xml_node s : p.children("sampler2D")) {
      if (!r.samplerSource) r.samplerSource = Element(&doc, s.child("source"));
      if (!r.samplerImage) r.samplerImage = Element(&doc, s.child("instance_image"));
    }
    for (pugi::xml_node s : p.children("surface"))
      if (!r.surfaceInit) r.surfaceInit = Element(&doc, s.child("init_from"));
    for (const char* kind : {"float4", "float3", "float"})
      if (!r.value) r.value = Element(&doc, p.child(kind));
    params.push_back(r);
    scopes.push_back(scope);
  }
}

EffectRecord ReadEffect(pugi::xml_node effect, const xml::Document& doc) {
  EffectRecord e;
  e.at = Element(&doc, effect);
  std::vector<int> scopes;  // per param: -2 effect, -1 profile_COMMON, else technique index
  ReadParams(effect, doc, -2, e.params, scopes);
  int technique = 0;
  for (pugi::xml_node profile : effect.children("profile_COMMON")) {
    ReadParams(profile, doc, -1, e.params, scopes);
    for (pugi::xml_node t : profile.children("technique")) {
      ReadParams(t, doc, technique, e.params, scopes);
      for (pugi::xml_node s = t.first_child(); s; s = s.next_sibling()) {
        std::optional<Shading> kind = ShadingOf(s.name());
        if (!kind) continue;
        ShadingRecord r;
        r.at = Element(&doc, s);
        r.kind = *kind;
        r.technique = technique;
        if (*kind == Shading::kConstant) r.emission = ReadChannel(s, "emission", doc);
        r.diffuse = ReadChannel(s, "diffuse", doc);
        r.transparent = ReadChannel(s, "transparent", doc);
        r.transparency = ReadFloat(s, "transparency", doc);
        e.shadings.push_back(r);
      }
      ++technique;
    }
  }
  e.techniqueScopes.resize(static_cast<size_t>(technique));
  for (size_t i = 0; i < e.params.size(); ++i) {
    const int scope = scopes[i];
    ParamScope& s = scope == -2   ? e.effectScope
                    : scope == -1 ? e.profileScope
                                  : e.techniqueScopes[static_cast<size_t>(scope)];
    s.Add(e.params[i]);
  }
  return e;
}

float Luminance(const float* c) {
  return 0.212671f * c[0] + 0.715160f * c[1] + 0.072169f * c[2];
}

// ---------------------------------------------------------------------------------------
// Check: what each effect gives, with a warning for every reference that leads nowhere.

class EffectResolver {
 public:
  EffectResolver(Context& c, const std::unordered_set<std::string_view>& imageIds)
      : c_(c), imageIds_(imageIds) {}

  // What an effect gives its materials: the first shading element, phong over lambert over
  // blinn over constant, that shows a colour gives the colour (and decides the transparency);
  // the first that shows a texture gives the texture.
  //
  // Ambient, specular and emission are not read: the viewer draws the diffuse alone (constant
  // shading shows its emission as that), and a written .mdl holds what is drawn, so they stay
  // 0 0 0 0 whatever the document gives.
  EffectLook Resolve(const EffectRecord& e) {
    EffectLook look;
    const std::initializer_list<Shading> kinds = {Shading::kPhong, Shading::kLambert,
                                                  Shading::kBlinn, Shading::kConstant};
    const ShadingRecord* textured =
        First(e, kinds, [](const ShadingRecord& s) { return bool(s.Shown().texture); });
    const ShadingRecord* coloured =
        First(e, kinds, [](const ShadingRecord& s) { return s.Shown().color || s.Shown().param; });
    const ShadingRecord* main = coloured ? coloured : textured;
    if (!main && !e.shadings.empty())
      main = First(e, kinds, [](const ShadingRecord&) { return true; });
    if (!main) {
      c_.Warn(e.at,
              Effect(e) +
                  " has no lambert, phong, blinn or constant technique in profile_COMMON: its "
                  "material is drawn grey",
              DiagCode::kEffectSkipped);
      return look;
    }
    if (textured) look.image = TextureImage(e, *textured, textured->Shown().texture);
    if (coloured) {
      std::optional<std::array<float, 4>> colour = Colour(e, *coloured, coloured->Shown());
      if (colour) {
        float alpha = (*colour)[3] * Opacity(e, *main);
        if (!(alpha >= kOpaqueBelow)) {
          look.alphaMadeOpaque = alpha;
          look.alphaAt = main->transparency.at  ? main->transparency.at
                         : main->transparent.at ? main->transparent.at
                                                : main->at;
          alpha = 1.0f;
        }
        (*colour)[3] = std::min(alpha, 1.0f);
        look.diffuse.assign(colour->begin(), colour->end());
      }
    }
    if (!textured && look.diffuse.empty()) NoDiffuse(e);
    return look;
  }

 private:
  std::string Effect(const EffectRecord& e) const { return c_.Describe(e.at, "effect"); }

  // The first shading element of the first kind in `kinds` that has what `has` asks for.
  template <class Has>
  static const ShadingRecord* First(const EffectRecord& e, std::initializer_list<Shading> kinds,
                                    Has has) {
    for (Shading kind : kinds)
      for (const ShadingRecord& s : e.shadings)
        if (s.kind == kind && has(s)) return &s;
    return nullptr;
  }

  void NoDiffuse(const EffectRecord& e) {
    c_.Warn(e.at, Effect(e) + " gives no diffuse colour or texture: its material is drawn grey",
            DiagCode::kEffectWithoutColour);
  }

  // The newparam a reference names: the technique's own first, then profile_COMMON's, then
  // the effect's.
  const ParamRecord* Lookup(const EffectRecord& e, const ShadingRecord& s, std::string_view sid,
                            ParamMap ParamScope::*map) const {
    const ParamScope* scopes[] = {&e.techniqueScopes[static_cast<size_t>(s.technique)],
                                  &e.profileScope, &e.effectScope};
    for (const ParamScope* scope : scopes)
      if (const ParamRecord* p = Find(scope->*map, sid)) return p;
    return nullptr;
  }

  // The image id a <texture> samples: through a 1.4 sampler and surface (or a sampler whose
  // source is an image id), a 1.5 sampler's instance_image, a surface named directly, or an
  // image id written in place of a sampler.
  // Each step is one fixed look-up, so references that name each other cannot loop.
  std::optional<std::string> TextureImage(const EffectRecord& e, const ShadingRecord& s,
                                          const Element& texture) {
    const std::string_view ref = texture.AttributeOr("texture");
    if (const ParamRecord* p = Lookup(e, s, ref, &ParamScope::sampler)) {
      const std::string surfaceSid = p->samplerSource.TrimmedText();
      if (const ParamRecord* q = Lookup(e, s, surfaceSid, &ParamScope::surface))
        return q->surfaceInit.TrimmedText();
      if (imageIds_.count(surfaceSid)) return surfaceSid;  // a sampler straight to an image
      c_.Warn(p->samplerSource,
              Effect(e) + ": sampler " + Quote(ref) + " names surface " + Quote(surfaceSid) +
                  ", which matches no surface newparam: no texture",
              DiagCode::kTextureChainBroken);
      return std::nullopt;
    }
    if (const ParamRecord* p = Lookup(e, s, ref, &ParamScope::image)) {
      std::optional<std::string_view> url = Reference(p->samplerImage, "url");
      if (url) return std::string(*url);
      c_.Warn(p->samplerImage, Effect(e) + ": sampler " + Quote(ref) + " has no image url",
              DiagCode::kTextureChainBroken);
      return std::nullopt;
    }
    if (const ParamRecord* p = Lookup(e, s, ref, &ParamScope::surface))
      return p->surfaceInit.TrimmedText();
    if (imageIds_.count(ref)) return std::string(ref);
    c_.Warn(
        texture,
        Effect(e) + ": texture " + Quote(ref) + " names no sampler, surface or image: no texture",
        DiagCode::kTextureChainBroken);
    return std::nullopt;
  }

  // A colour of a channel, written in place or through a newparam; fewer than four values
  // take alpha 1. nullopt when the channel has no colour.
  std::optional<std::array<float, 4>> Colour(const EffectRecord& e, const ShadingRecord& s,
                                             const ChannelRecord& channel) {
    Element values = channel.color;
    if (!values && channel.param) {
      const std::string_view ref = channel.param.AttributeOr("ref");
      const ParamRecord* p = Lookup(e, s, ref, &ParamScope::value);
      if (!p) {
        c_.Warn(channel.param, Effect(e) + ": param " + Quote(ref) + " matches no newparam value",
                DiagCode::kReferenceMatchesNothing);
        return std::nullopt;
      }
      values = p->value;
    }
    if (!values) return std::nullopt;
    std::vector<float> read;
    ReadFloats(c_.Text(values), 4, read, c_.decimalComma);
    if (read.empty()) return std::nullopt;
    std::array<float, 4> colour = {0, 0, 0, 1};
    for (size_t i = 0; i < read.size(); ++i) colour[i] = read[i];
    return colour;
  }

  float Scalar(const EffectRecord& e, const ShadingRecord& s, const FloatRecord& f) {
    Element value = f.value;
    if (!value && f.param) {
      const std::string_view ref = f.param.AttributeOr("ref");
      const ParamRecord* p = Lookup(e, s, ref, &ParamScope::value);
      if (p)
        value = p->value;
      else
        c_.Warn(f.param, Effect(e) + ": param " + Quote(ref) + " matches no newparam value",
                DiagCode::kReferenceMatchesNothing);
    }
    std::vector<float> read;
    if (value) ReadFloats(c_.Text(value), 1, read, c_.decimalComma);
    return read.empty() ? 1.0f : read[0];
  }

  // How opaque <transparent> and <transparency> make the surface, by the opaque mode:
  // A_ONE (the default) and RGB_ONE read 1 as opaque, A_ZERO and RGB_ZERO read 0 as opaque;
  // the RGB modes use the colour's luminance. A transparent texture leaves the decision to
  // the image's alpha: opaque here.
  float Opacity(const EffectRecord& e, const ShadingRecord& s) {
    const ChannelRecord& t = s.transparent;
    if (!t.at && !s.transparency.at) return 1.0f;
    if (t.texture && !t.color && !t.param) return 1.0f;
    const float factor = Scalar(e, s, s.transparency);
    const std::array<float, 4> colour = Colour(e, s, t).value_or(std::array<float, 4>{0, 0, 0, 1});
    std::string_view mode = t.opaque.empty() ? "A_ONE" : t.opaque;
    float opacity;
    if (mode == "RGB_ZERO") {
      opacity = 1.0f - Luminance(colour.data()) * factor;
    } else if (mode == "RGB_ONE") {
      opacity = Luminance(colour.data()) * factor;
    } else if (mode == "A_ZERO") {
      opacity = 1.0f - colour[3] * factor;
    } else {
      if (mode != "A_ONE")
        c_.Warn(t.at, Effect(e) + ": transparent opaque mode " + Quote(mode) +
                          " is not known: read as A_ONE");
      opacity = colour[3] * factor;
    }
    if (std::isnan(opacity)) return 1.0f;
    return std::clamp(opacity, 0.0f, 1.0f);
  }

  Context& c_;
  const std::unordered_set<std::string_view>& imageIds_;
};

// ---------------------------------------------------------------------------------------
// The stage

class MaterialImporter : Stage {
 public:
  explicit MaterialImporter(Context& c) : Stage(c) {}

  void ImportImages() {
    for (const Element& image : doc_.Select("COLLADA/library_images/image")) {
      scene::Texture texture;
      SetText(texture.id, image.AttributeOr("id"));
      Element init = image.SelectSingle("init_from");
      if (!init) {
        Warn(image, Describe(image, "image") + " has no init_from: its texture names no file");
      } else if (init.SelectSingle("hex")) {
        Warn(image,
             Describe(image, "image") +
                 " holds its pixels in the document (init_from/hex), which is not read",
             DiagCode::kImagePixelsInDocument);
        init = {};
      } else if (Element ref = init.SelectSingle("ref")) {
        SetText(texture.name, ref.TrimmedText());  // COLLADA 1.5
      } else {
        SetText(texture.name, init.TrimmedText());
      }
      scene_.textures.push_back(std::move(texture));
      if (diag_ && init) CheckTextureFile(image, scene_.textures.back());
    }
  }

  void ImportMaterials() {
    ReadRecords();
    EffectResolver resolver(c_, imageIds_);
    std::unordered_map<std::string_view, EffectLook> looks;  // by effect id, made when used
    for (const MaterialRecord& r : materials_) {
      scene::Material m;
      SetText(m.name, r.id);
      if (!r.instance || !r.url) {
        Warn(r.at, Describe(r.at, "material") +
                       " has no instance_effect url: no colour and no texture, drawn grey");
      } else {
        auto found = looks.find(*r.url);
        if (found == looks.end()) found = looks.emplace(*r.url, LookOf(*r.url, resolver)).first;
        Apply(r, found->second, m);
      }
      if (diag_ && !m.texture.empty() && !textureIds_.count(m.texture))
        Warn(r.at,
             Describe(r.at, "material") + ": image " + Quote(Utf16ToUtf8(m.texture)) +
                 " matches no image",
             DiagCode::kReferenceMatchesNothing);
      scene_.materials.push_back(std::move(m));
    }
  }

 private:
  void CheckTextureFile(const Element& image, const scene::Texture& texture) {
    if (texture.name.empty()) return;
    if (!ResolveTexturePath(dir_, texture.name).empty()) return;
    Warn(image,
         "texture " + Quote(Utf16ToUtf8(texture.id)) + ": image file " +
             Quote(Utf16ToUtf8(texture.name)) + " is missing (looked in " + Quote(dir_) + ")",
         DiagCode::kTextureImageFileMissing);
  }

  void ReadRecords() {
    pugi::xml_node root = doc_.Root().Node();
    if (std::string_view(root.name()) != "COLLADA") return;
    for (pugi::xml_node library : root.children("library_images"))
      for (pugi::xml_node image : library.children("image"))
        if (pugi::xml_attribute id = image.attribute("id")) imageIds_.insert(id.value());
    for (const scene::Texture& texture : scene_.textures) textureIds_.insert(texture.id);
    for (pugi::xml_node library : root.children("library_effects")) {
      for (pugi::xml_node effect : library.children("effect")) {
        pugi::xml_attribute id = effect.attribute("id");
        if (!id) continue;  // no material can name it
        effectsById_[id.value()].push_back(effects_.size());
        effects_.push_back(ReadEffect(effect, doc_));
      }
    }
    for (pugi::xml_node library : root.children("library_materials")) {
      for (pugi::xml_node material : library.children("material")) {
        MaterialRecord r;
        r.at = Element(&doc_, material);
        r.id = material.attribute("id").value();
        r.instance = Element(&doc_, material.child("instance_effect"));
        r.url = Reference(r.instance, "url");
        materials_.push_back(r);
      }
    }
  }

  // Every effect of that id in document order; a later one overwrites what an earlier one set.
  EffectLook LookOf(std::string_view id, EffectResolver& resolver) {
    EffectLook merged;
    auto it = effectsById_.find(id);
    if (it == effectsById_.end()) return merged;
    for (size_t index : it->second) {
      EffectLook look = resolver.Resolve(effects_[index]);
      if (look.image) merged.image = look.image;
      if (merged.diffuse.size() < look.diffuse.size()) merged.diffuse.resize(look.diffuse.size());
      for (size_t k = 0; k < look.diffuse.size(); ++k) merged.diffuse[k] = look.diffuse[k];
      if (!look.diffuse.empty()) {
        merged.alphaMadeOpaque = look.alphaMadeOpaque;
        merged.alphaAt = look.alphaAt;
      }
    }
    return merged;
  }

  void Apply(const MaterialRecord& r, const EffectLook& look, scene::Material& m) {
    if (!effectsById_.count(*r.url)) {
      Warn(r.instance,
           Describe(r.at, "material") + ": effect " + Quote(*r.url) + " matches nothing",
           DiagCode::kReferenceMatchesNothing);
      return;
    }
    if (look.image) SetText(m.texture, *look.image);
    for (size_t k = 0; k < look.diffuse.size(); ++k) m.diffuse[k] = look.diffuse[k];
    if (look.alphaMadeOpaque) {
      char alpha[32];
      std::snprintf(alpha, sizeof alpha, "%.3f", static_cast<double>(*look.alphaMadeOpaque));
      Warn(look.alphaAt,
           Describe(r.at, "material") + ": its alpha comes out at " + alpha +
               " (colour alpha times transparency), below 0.05, so it is drawn opaque "
               "(exporters often write the transparency inverted)",
           DiagCode::kMaterialDrawnOpaque);
    }
  }

  std::unordered_set<std::string_view> imageIds_;
  std::unordered_set<std::u16string> textureIds_;
  std::vector<EffectRecord> effects_;
  std::unordered_map<std::string_view, std::vector<size_t>> effectsById_;
  std::vector<MaterialRecord> materials_;
};

}  // namespace

void ImportImages(Context& c) {
  MaterialImporter(c).ImportImages();
}

void ImportMaterials(Context& c) {
  MaterialImporter(c).ImportMaterials();
}

}  // namespace tess::collada
