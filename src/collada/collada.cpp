#include "collada/collada.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collada/xml.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace tess {
namespace {

using xml::Element;

// A reference ("url" or "source") names its target without its first character, whatever
// that is. An absent reference names nothing.
std::optional<std::string_view> Reference(const Element& e, const char* name) {
  std::optional<std::string_view> v = e.Attribute(name);
  if (!v) return std::nullopt;
  return v->empty() ? *v : v->substr(1);
}

void SetText(TextBuffer& t, std::string_view utf8) {
  t.Assign(Utf8ToUtf16(utf8));
}

// Reads at most limit floats of a number list, each token as atof reads it (ParseDouble's
// rules, then rounded to float). Decimal tokens, nearly all of them, go straight to
// from_chars; anything unusual takes ParseDouble.
void ReadFloats(std::string_view text, size_t limit, std::vector<float>& out) {
  if (limit == 0) return;
  out.reserve(out.size() + std::min(limit, text.size() / 2 + 1));
  const char* p = text.data();
  const char* end = p + text.size();
  size_t taken = 0;
  while (taken < limit) {
    while (p < end && xml::IsXmlSpace(*p)) ++p;
    if (p >= end) return;
    const char* start = p;
    while (p < end && !xml::IsXmlSpace(*p)) ++p;
    const char* q = start;
    bool negative = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    double value = 0.0;
    bool fast = false;
    if (q < p && static_cast<unsigned>(*q - '0') < 10u &&
        !(q + 1 < p && q[0] == '0' && (q[1] == 'x' || q[1] == 'X'))) {
      auto r = std::from_chars(q, p, value, std::chars_format::general);
      fast = r.ec == std::errc();
    }
    if (!fast)
      value = ParseDouble(std::string_view(start, static_cast<size_t>(p - start)));
    else if (negative)
      value = -value;
    out.push_back(static_cast<float>(value));
    ++taken;
  }
}

// Reads every integer of a number list, each token as atoi reads it. This is the hot loop
// of large documents (index lists), so it parses in place instead of going through ParseInt.
void ReadInts(std::string_view text, std::vector<int>& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  // A value needs at least two bytes with its separator.
  out.reserve(out.size() + text.size() / 2 + 1);
  while (true) {
    while (p < end && xml::IsXmlSpace(*p)) ++p;
    if (p >= end) return;
    const char* start = p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
      negative = *p == '-';
      ++p;
    }
    long long v = 0;
    for (; p < end && static_cast<unsigned>(*p - '0') < 10u; ++p)
      if (v <= 0x7fffffffLL) v = v * 10 + (*p - '0');
    const char* digitsEnd = p;
    while (p < end && !xml::IsXmlSpace(*p)) ++p;
    if (digitsEnd == start + (negative || *start == '+') && (*start == '\v' || *start == '\f')) {
      // Vertical tab and form feed are white space to atoi but not to XML.
      out.push_back(ParseInt(std::string_view(start, static_cast<size_t>(p - start))));
      continue;
    }
    int value;
    if (v > 0x7fffffffLL)
      value = negative ? INT32_MIN : INT32_MAX;
    else
      value = negative ? static_cast<int>(-v) : static_cast<int>(v);
    out.push_back(value);
  }
}

bool HasToken(std::string_view text) {
  for (char c : text)
    if (!xml::IsXmlSpace(c)) return true;
  return false;
}

// A count from an attribute sizes work only as far as the text can back it: a value needs
// at least one byte, so a count beyond the text's length (with some slack for short lists
// that are meant to be padded) is cut to the values the text holds.
long long BoundedCount(long long count, std::string_view text, size_t valuesInText) {
  if (count <= static_cast<long long>(text.size()) + 64) return count;
  return static_cast<long long>(valuesInText);
}

std::string Quote(std::string_view s) {
  return "'" + std::string(s) + "'";
}

class Importer {
 public:
  Importer(CModel& model, xml::Document& doc, std::u16string_view path, Diagnostics* diag,
           const std::function<void(const char*)>* onStage)
      : model_(model), doc_(doc), diag_(diag), onStage_(onStage) {
    file_ = Utf16ToUtf8(path);
    size_t slash = file_.find_last_of('/');
    dir_ = slash == std::string::npos ? std::string(".") : file_.substr(0, slash);
    if (dir_.empty()) dir_ = "/";
  }

  // False when the node tree has to be refused.
  bool Run() {
    Element root = doc_.Root();
    if (root.Name() != "COLLADA")
      Warn(root, "the root element is " + Quote(root.Name()) + ", not 'COLLADA': nothing to read");
    Stage("images");
    ImportImages();
    Stage("materials");
    ImportMaterials();
    Stage("geometries");
    ImportGeometries();
    Stage("controllers");
    ImportControllers();
    Stage("visual scene");
    if (!ImportVisualScene()) return false;
    Stage("animations");
    ImportAnimations();
    FinishWarnings();
    return true;
  }

 private:
  void Stage(const char* name) {
    if (onStage_ && *onStage_) (*onStage_)(name);
  }

  // Warnings of one kind beyond this many are summed up in one line at the end.
  static constexpr int kWarningsPerKind = 20;

  void Warn(const Element& at, std::string reason, const char* kind = nullptr) {
    if (!diag_) return;
    if (kind) {
      int& n = warned_[kind];
      if (++n > kWarningsPerKind) return;
    }
    diag_->Warn(file_, doc_.LineOf(at.Offset()), std::move(reason));
  }

  void FinishWarnings() {
    if (!diag_) return;
    for (const auto& [kind, n] : warned_)
      if (n > kWarningsPerKind)
        diag_->Warn(file_, 0,
                    std::to_string(n - kWarningsPerKind) + " more warnings like: " + kind);
  }

  std::string Describe(const Element& e, const char* what) {
    std::optional<std::string_view> id = e.Attribute("id");
    return std::string(what) + (id ? " " + Quote(*id) : std::string());
  }

  // ---- images and materials ----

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

  std::string_view Text(const Element& e) { return e.Text(scratch_); }

  // ---- geometries ----

  void ImportGeometries() {
    for (const Element& geometry : doc_.Select("COLLADA/library_geometries/geometry")) {
      Element mesh = geometry.SelectSingle("mesh");
      if (!mesh) {
        Warn(geometry,
             Describe(geometry, "geometry") + " has no mesh (splines and other kinds " +
                 "are not read): skipped",
             "geometry skipped");
        continue;
      }
      auto* g = new CGeometry();
      SetText(g->geometryId, geometry.AttributeOr("id"));
      ImportMesh(geometry, mesh, *g);
      model_.geometries.AppendPtr(g);
    }
  }

  void ImportMesh(const Element& geometry, const Element& mesh, CGeometry& g) {
    Element vertices = mesh.SelectSingle("vertices");
    Element positionInput = vertices.SelectSingle("input");
    std::optional<std::string_view> positionId = Reference(positionInput, "source");
    if (!vertices || !positionInput)
      Warn(geometry,
           Describe(geometry, "geometry") + " has no vertices input: its positions are not known");
    std::string_view verticesId = vertices.AttributeOr("id");

    for (const Element& source : mesh.Select("source")) {
      auto* array = new CFloatArray();
      std::string_view id = source.AttributeOr("id");
      bool isPosition = positionId && id == *positionId;
      SetText(array->floatArrayId, isPosition ? verticesId : id);

      Element floats = source.SelectSingle("float_array");
      long long count = ParseInt(floats.AttributeOr("count"));
      Element accessor = source.SelectSingle("technique_common/accessor");
      int stride = ParseInt(accessor.AttributeOr("stride"));
      std::string_view text = Text(floats);
      std::vector<float>& values = floatValues_;
      values.clear();
      if (count > 0) ReadFloats(text, static_cast<size_t>(count), values);
      long long bounded = BoundedCount(count, text, values.size());
      if (bounded != count)
        Warn(floats, "float_array " + Quote(floats.AttributeOr("id")) + ": count " +
                         std::to_string(count) + " is more than its text holds; read as " +
                         std::to_string(bounded));
      count = bounded;
      if (isPosition)
        g.vertexCount = (count >= 0 && stride > 0) ? static_cast<int>(count / stride) : 0;
      if ((stride == 2 || stride == 3) && count > 0) {
        long long records = count / stride;
        array->elements = new CRecordArray(stride * 4);
        array->elements->Reserve(static_cast<int>(records));
        float tuple[3];
        for (long long r = 0; r < records; ++r) {
          for (int k = 0; k < stride; ++k) {
            size_t at = static_cast<size_t>(r * stride + k);
            tuple[k] = at < values.size() ? values[at] : 0.0f;
          }
          array->elements->Append(tuple);
        }
      } else if (stride == 2 || stride == 3) {
        array->elements = new CRecordArray(stride * 4);
      }
      g.floatArrays.AppendPtr(array);
    }

    std::vector<Element> primitives = mesh.Select("polylist");
    const char* kind = "polylist";
    if (primitives.empty()) {
      primitives = mesh.Select("triangles");
      kind = "triangles";
    } else if (diag_ && mesh.SelectSingle("triangles")) {
      Warn(mesh,
           Describe(geometry, "geometry") +
               " has both polylist and triangles: the triangles are not read",
           "primitives skipped");
    }
    if (diag_) {
      for (const char* other : {"polygons", "tristrips", "trifans", "lines", "linestrips"})
        if (Element e = mesh.SelectSingle(other))
          Warn(e, Describe(geometry, "geometry") + ": <" + other + "> primitives are not read",
               "primitives skipped");
    }
    for (const Element& primitive : primitives) {
      auto* p = new CPolygonData();
      ImportPrimitive(geometry, primitive, kind, g, *p);
      g.polygonData.AppendPtr(p);
    }
  }

  void ImportPrimitive(const Element& geometry, const Element& primitive, const char* kind,
                       const CGeometry& g, CPolygonData& p) {
    enum { kVertex, kNormal, kTexcoord, kColor };
    long long offset[4] = {-1, -1, -1, -1};
    long long largest = 0;
    if (std::optional<std::string_view> material = primitive.Attribute("material"))
      SetText(p.materialId, *material);
    for (const Element& input : primitive.Select("input")) {
      std::string_view semantic = input.AttributeOr("semantic");
      std::optional<std::string_view> source = Reference(input, "source");
      std::string_view id = source.value_or("");
      long long at = ParseInt(input.AttributeOr("offset"));
      int which = -1;
      if (semantic == "VERTEX") {
        SetText(p.vertexId, id);
        which = kVertex;
      } else if (semantic == "NORMAL") {
        SetText(p.normalId, id);
        which = kNormal;
      } else if (semantic == "TEXCOORD") {
        TextBuffer t;
        SetText(t, id);
        p.texIds.Append(&t);
        which = kTexcoord;
      } else if (semantic == "COLOR") {
        SetText(p.colorId, id);
        which = kColor;
      }
      if (which >= 0) offset[which] = at;
      largest = std::max(largest, at);
      if (diag_ && which >= 0 && (!source || !g.FindFloatArray(Utf8ToUtf16(id))))
        Warn(input,
             Describe(geometry, "geometry") + ": " + std::string(semantic) + " input source " +
                 Quote(id) + " matches no source of the mesh",
             "reference matches nothing");
    }
    if (diag_ && !p.materialId.Empty() && !model_.FindMaterial(p.materialId.View()))
      Warn(primitive,
           Describe(geometry, "geometry") + ": material " +
               Quote(Utf16ToUtf8(p.materialId.View())) + " matches no material",
           "reference matches nothing");
    const long long stride = largest + 1;

    Element pElement = primitive.SelectSingle("p");
    if (!pElement) Warn(primitive, Describe(geometry, "geometry") + ": <" + kind + "> has no p");
    std::vector<int>& list = intValues_;
    list.clear();
    ReadInts(Text(pElement), list);
    const long long n = static_cast<long long>(list.size());
    CRecordArray* lists[4] = {&p.vertexIndices, &p.normalIndices, &p.texIndices, &p.colorIndices};
    for (int s = 0; s < 4; ++s)
      if (offset[s] != -1) lists[s]->Reserve(static_cast<int>(n / stride + 1));
    for (long long k = 0; k < n; k += stride) {
      for (int s = 0; s < 4; ++s) {
        if (offset[s] == -1) continue;
        long long at = k + offset[s];
        if (at >= 0 && at < n) lists[s]->AppendValue(list[static_cast<size_t>(at)]);
      }
    }

    if (diag_ && std::string_view(kind) == "polylist") {
      std::vector<int> vcount;
      ReadInts(Text(primitive.SelectSingle("vcount")), vcount);
      size_t other = 0;
      int largestCorners = 0;
      for (int c : vcount)
        if (c != 3) {
          ++other;
          largestCorners = std::max(largestCorners, c);
        }
      if (other)
        Warn(primitive,
             Describe(geometry, "geometry") + ": " + std::to_string(other) +
                 " polygons are not triangles (vcount other than 3, up to " +
                 std::to_string(largestCorners) +
                 " corners); their corners are drawn three at a time and look wrong",
             "polygons not triangles");
    }
  }

  // ---- controllers ----

  struct SkinSource {
    std::string id;
    std::vector<float> values;
  };

  CBone* BoneByName(std::u16string_view name) {
    auto it = boneByName_.find(std::u16string(name));
    return it == boneByName_.end() ? nullptr : it->second;
  }

  void AddBone(CBone* bone) {
    model_.bones.AppendPtr(bone);
    boneByName_.emplace(std::u16string(bone->boneName.View()), bone);
  }

  int BoneIndex(const CBone* bone) {
    auto it = boneIndex_.find(bone);
    return it == boneIndex_.end() ? -1 : it->second;
  }

  void ImportControllers() {
    std::vector<SkinSource> sources;
    std::vector<std::u16string> jointNames;
    for (const Element& controller : doc_.Select("COLLADA/library_controllers/controller")) {
      sources.clear();
      jointNames.clear();
      std::vector<Element> skins = controller.Select("skin");
      if (skins.empty())
        Warn(controller,
             Describe(controller, "controller") +
                 " has no skin (morph controllers are not read): skipped",
             "controller skipped");
      for (const Element& skin : skins) ImportSkin(controller, skin, sources, jointNames);
    }
    if (model_.bones.Count > 255 && diag_)
      diag_->Warn(file_, 0,
                  std::to_string(model_.bones.Count) +
                      " skinning bones: the bone palette holds 255, so vertices bound to later "
                      "bones will not deform correctly");
  }

  void ImportSkin(const Element& controller, const Element& skin, std::vector<SkinSource>& sources,
                  std::vector<std::u16string>& jointNames) {
    std::optional<std::string_view> meshRef = Reference(skin, "source");
    if (!meshRef) {
      Warn(skin, Describe(controller, "controller") + ": skin has no source: skipped",
           "skin skipped");
      return;
    }
    std::u16string meshId = Utf8ToUtf16(*meshRef);
    CGeometry* g = model_.FindGeometry(meshId.c_str());
    if (!g) {
      Warn(skin,
           Describe(controller, "controller") + ": skin source " + Quote(*meshRef) +
               " matches no geometry: skipped",
           "reference matches nothing");
      return;
    }

    if (Element bind = skin.SelectSingle("bind_shape_matrix")) {
      std::string_view text = Text(bind);
      if (!HasToken(text)) return;
      std::vector<float> values;
      ReadFloats(text, 16, values);
      for (size_t k = 0; k < 16; ++k) g->bindShapeMatrix[k] = k < values.size() ? values[k] : 0.0f;
    }

    for (const Element& source : skin.Select("source")) {
      SkinSource entry;
      entry.id = source.AttributeOr("id");
      Element floats = source.SelectSingle("float_array");
      bool readNames = true;
      if (floats) {
        std::string_view text = Text(floats);
        long long count = ParseInt(floats.AttributeOr("count"));
        if (count > 0) ReadFloats(text, static_cast<size_t>(count), entry.values);
        if (!HasToken(text)) readNames = false;
      }
      sources.push_back(std::move(entry));
      if (!readNames) continue;
      if (Element names = source.SelectSingle("Name_array")) {
        xml::ForEachToken(Text(names), [&](std::string_view name) {
          jointNames.push_back(Utf8ToUtf16(name));
          return true;
        });
      } else if (diag_ && source.SelectSingle("IDREF_array")) {
        Warn(source,
             Describe(controller, "controller") +
                 ": joints given as IDREF_array are not read (only Name_array)",
             "joints skipped");
      }
    }

    Element invBindInput = skin.SelectSingle("joints/input[@semantic='INV_BIND_MATRIX']");
    Element vertexWeights = skin.SelectSingle("vertex_weights");
    Element weightInput = skin.SelectSingle("vertex_weights/input[@semantic='WEIGHT']");
    Element vcountElement = skin.SelectSingle("vertex_weights/vcount");
    std::optional<std::string_view> invBindId = Reference(invBindInput, "source");
    std::optional<std::string_view> weightId = Reference(weightInput, "source");
    long long n = ParseInt(vertexWeights.AttributeOr("count"));
    if (diag_ && vertexWeights) {
      Element jointInput = skin.SelectSingle("vertex_weights/input[@semantic='JOINT']");
      if (ParseInt(jointInput.AttributeOr("offset")) != 0 ||
          ParseInt(weightInput.AttributeOr("offset")) != 1)
        Warn(vertexWeights,
             Describe(controller, "controller") +
                 ": v is read as (joint, weight) pairs whatever the input offsets say");
    }
    if (!vertexWeights)
      Warn(skin, Describe(controller, "controller") + ": skin has no vertex_weights");

    std::vector<int> vcount;
    ReadInts(Text(vcountElement), vcount);
    // Rows are positions of the mesh: a count beyond both the rows given and the mesh's
    // positions would only allocate empty rows.
    long long rowsBacked =
        std::max<long long>(static_cast<long long>(vcount.size()), g->vertexCount);
    if (n > rowsBacked) {
      Warn(vertexWeights,
           Describe(controller, "controller") + ": vertex_weights count " + std::to_string(n) +
               " is more than the mesh and vcount hold; read as " + std::to_string(rowsBacked));
      n = rowsBacked;
    }
    if (n < 0) n = 0;
    g->CreateWeights(static_cast<int>(n));
    if (vcount.empty()) {
      Warn(skin,
           Describe(controller, "controller") +
               ": vcount is empty: no bones and no weights from this skin",
           "skin skipped");
      return;
    }

    const SkinSource* weightSource = nullptr;
    const SkinSource* invBindSource = nullptr;
    for (const SkinSource& s : sources) {
      if (!weightSource && weightId && s.id == *weightId) weightSource = &s;
      if (!invBindSource && invBindId && s.id == *invBindId) invBindSource = &s;
    }
    if (!weightSource)
      Warn(skin,
           Describe(controller, "controller") +
               ": the WEIGHT source matches nothing: no "
               "weights from this skin",
           "reference matches nothing");

    // Skins share bones by joint name: a name that already has a bone reuses it.
    std::vector<int> jointBone(jointNames.size());
    for (size_t j = 0; j < jointNames.size(); ++j) {
      CBone* bone = BoneByName(jointNames[j]);
      if (!bone) {
        bone = new CBone();
        bone->boneName.Assign(jointNames[j]);
        if (invBindSource) {
          for (size_t k = 0; k < 16; ++k) {
            size_t at = 16 * j + k;
            bone->invBindMatrix[k] =
                at < invBindSource->values.size() ? invBindSource->values[at] : 0.0f;
          }
        }
        boneIndex_.emplace(bone, model_.bones.Count);
        AddBone(bone);
      }
      jointBone[j] = BoneIndex(bone);
    }

    std::vector<int> v;
    ReadInts(Text(skin.SelectSingle("vertex_weights/v")), v);
    size_t next = 0;
    size_t rows = std::min(vcount.size(), static_cast<size_t>(n));
    size_t overfull = 0, dropped = 0;
    float largestDropped = 0.0f;
    for (size_t r = 0; r < rows; ++r) {
      long long pairs = vcount[r];
      if (pairs <= 0) continue;
      if (pairs > 8) ++overfull;
      CWeightRow& row = g->weights[r];
      for (long long i = 0; i < pairs && next + 1 < v.size(); ++i, next += 2) {
        int joint = v[next];
        int windex = v[next + 1];
        if (!weightSource || joint < 0 || static_cast<size_t>(joint) >= jointNames.size() ||
            windex < 0 || static_cast<size_t>(windex) >= weightSource->values.size())
          continue;
        float weight = weightSource->values[static_cast<size_t>(windex)];
        float lost = 0.0f;
        if (row.slot[kWeightSlots - 1].weight > 0.000001f) {
          bool enters = false;
          for (int s = 0; s < kWeightSlots && !enters; ++s)
            enters = weight > row.slot[s].weight + 0.000001f;
          lost = enters ? row.slot[kWeightSlots - 1].weight : weight;
        }
        CGeometry::InsertWeight(row, jointBone[static_cast<size_t>(joint)], weight);
        if (lost > 0.000001f) {
          ++dropped;
          largestDropped = std::max(largestDropped, lost);
        }
      }
      if (next + 1 >= v.size()) break;
    }
    if (overfull)
      Warn(vertexWeights,
           Describe(controller, "controller") + ": " + std::to_string(overfull) +
               " vertices have more than 8 influences; " + std::to_string(dropped) +
               " influences dropped, the largest weight dropped " + FormatFixed6(largestDropped) +
               " (weights are not renormalised)",
           "more than 8 influences");
  }

  // ---- visual scene ----

  struct Refusal {};

  bool ImportVisualScene() {
    newBones_ = 0;
    // The cycle checks below walk the subtrees of reused bones. Each such walk is no longer
    // than what linking the bone adds to a walk of the whole tree, so they share that
    // tree's bound, taken with every node as a possible new bone.
    size_t nodes = 0;
    for (const Element& scene : doc_.Select("COLLADA/library_visual_scenes/visual_scene"))
      nodes += scene.Select(".//node").size();
    checkBudget_ = MaxTreeWalk(static_cast<int>(
        std::min<size_t>(static_cast<size_t>(model_.bones.Count) + nodes, 0x7fffffff / 64)));
    try {
      for (const Element& node : doc_.Select("COLLADA/library_visual_scenes/visual_scene/node")) {
        CBone* bone = NodeBone(node, nullptr);
        model_.rootBones.AppendPtr(bone);
        ImportChildNodes(node, bone, 1);
      }
      size_t limit = MaxTreeWalk(model_.bones.Count + newBones_);
      if (CountTreeWalk(model_.rootBones, limit) > limit)
        Refuse(doc_.Root(),
               "the node tree shares bones so often that walking it would visit "
               "more than " +
                   std::to_string(limit) + " nodes");
    } catch (const Refusal&) {
      return false;
    }
    return true;
  }

  [[noreturn]] void Refuse(const Element& at, std::string reason) {
    if (diag_) diag_->Error(file_, doc_.LineOf(at.Offset()), std::move(reason));
    throw Refusal{};
  }

  void ImportChildNodes(const Element& node, CBone* parentBone, int depth) {
    for (const Element& child : node.Select("node")) {
      if (depth >= kMaxBoneDepth)
        Refuse(child, "nodes nest deeper than " + std::to_string(kMaxBoneDepth) + " levels");
      CBone* bone = NodeBone(child, parentBone);
      bone->parent = parentBone;
      parentBone->children.AppendPtr(bone);
      ImportChildNodes(child, bone, depth + 1);
    }
  }

  // True when target is reachable from `from` through children.
  bool Reaches(const CBone* from, const CBone* target, const Element& at) {
    std::unordered_set<const CBone*> seen;
    std::vector<const CBone*> pending{from};
    while (!pending.empty()) {
      const CBone* b = pending.back();
      pending.pop_back();
      if (b == target) return true;
      if (!seen.insert(b).second) continue;
      if (checkBudget_-- == 0)
        Refuse(at,
               "the node tree shares bones so often that walking it would visit more "
               "nodes than its bound");
      for (int i = 0; i < b->children.Count; ++i) pending.push_back(b->children.Ptr<CBone>(i));
    }
    return false;
  }

  // The node steps: the bone of a node, found by sid among the skinning bones or new.
  CBone* NodeBone(const Element& node, CBone* parentBone) {
    CBone* bone = nullptr;
    std::optional<std::string_view> sid = node.Attribute("sid");
    if (sid) bone = BoneByName(Utf8ToUtf16(*sid));
    if (bone && parentBone && (bone == parentBone || Reaches(bone, parentBone, node)))
      Refuse(node, Describe(node, "node") + " with sid " + Quote(*sid) +
                       " would make its bone its own ancestor");
    if (!bone) {
      bone = new CBone();
      ++newBones_;
      // Owned by the tree from here on: link it before anything can refuse.
    }
    std::optional<std::string_view> id = node.Attribute("id");
    if (!id) Warn(node, "a node without id: its bone gets an empty id", "node without id");
    SetText(bone->boneId, id.value_or(""));
    if (std::optional<std::string_view> type = node.Attribute("type"))
      bone->boneType = *type == "NODE" ? 1 : *type == "JOINT" ? 2 : 0;
    Element matrix = node.SelectSingle("matrix[@sid='transform']");
    std::string_view text = Text(matrix);
    if (matrix && HasToken(text)) {
      std::vector<float> values;
      ReadFloats(text, 16, values);
      for (size_t k = 0; k < 16; ++k) bone->jointMatrix[k] = k < values.size() ? values[k] : 0.0f;
    } else if (diag_ && !matrix) {
      for (const char* t : {"translate", "rotate", "scale", "matrix", "lookat", "skew"}) {
        if (node.Node().child(t)) {
          Warn(node,
               Describe(node, "node") + ": its transform is given by <" + t +
                   "> elements, which are not read (only <matrix sid=\"transform\">); "
                   "it keeps the identity and may be placed wrongly",
               "node transform not read");
          break;
        }
      }
    }
    return bone;
  }

  // ---- animations ----

  void ImportAnimations() {
    std::vector<Element> list = doc_.Select("COLLADA/library_animations/animation/animation");
    if (list.empty()) list = doc_.Select("COLLADA/library_animations/animation");
    auto* animation = new CAnimation();
    animation->animationId.Assign(u"ColladaAnim_001");
    // Owned by the model at once, so nothing leaks if a later step throws.
    model_.animations.AppendPtr(animation);
    std::vector<SkinSource> table;
    for (const Element& element : list) {
      table.clear();
      for (const Element& source : element.Select("source")) {
        SkinSource entry;
        entry.id = source.AttributeOr("id");
        if (Element floats = source.SelectSingle("float_array")) {
          long long n = ParseInt(floats.AttributeOr("count"));
          // The first value and then at most n more.
          ReadFloats(Text(floats), static_cast<size_t>(std::max<long long>(n, 0)) + 1,
                     entry.values);
        }
        table.push_back(std::move(entry));
      }
      std::vector<Element> channels = element.Select("channel");
      if (channels.empty()) {
        Warn(element, Describe(element, "animation") + " has no channel: skipped",
             "animation skipped");
        continue;
      }
      if (channels.size() > 1)
        Warn(channels[1],
             Describe(element, "animation") + ": only the first of its " +
                 std::to_string(channels.size()) + " channels is read",
             "animation channels skipped");
      const Element& channel = channels[0];
      std::string_view target = channel.AttributeOr("target");
      std::optional<std::string_view> samplerId = Reference(channel, "source");
      Element input, output;
      if (samplerId) {
        input = element.SelectSingle("sampler[@id=$id]/input[@semantic='INPUT']", *samplerId);
        output = element.SelectSingle("sampler[@id=$id]/input[@semantic='OUTPUT']", *samplerId);
      }
      const SkinSource* times = FindSource(table, Reference(input, "source"));
      const SkinSource* poses = FindSource(table, Reference(output, "source"));
      if (!times || !poses) {
        Warn(channel,
             Describe(element, "animation") + ": channel " + Quote(target) +
                 " has no INPUT or OUTPUT source in its element: skipped",
             "reference matches nothing");
        continue;
      }
      auto* track = new CAnimationTrack();
      track->keyTimes.Reserve(static_cast<int>(times->values.size()));
      for (float t : times->values) track->keyTimes.AppendValue(t);
      size_t groups = poses->values.size() / 16;
      track->poseMatrices.Reserve(static_cast<int>(groups));
      for (size_t i = 0; i < groups; ++i) track->poseMatrices.Append(&poses->values[16 * i]);
      SetText(track->target, target.substr(0, target.find('/')));
      track->targetBone = model_.FindBoneById(track->target.c_str());
      animation->tracks.AppendPtr(track);
      if (diag_) {
        if (poses->values.size() % 16 != 0 || groups != times->values.size())
          Warn(channel,
               Describe(element, "animation") + ": channel " + Quote(target) + " has " +
                   std::to_string(times->values.size()) + " keys and " +
                   std::to_string(poses->values.size()) +
                   " output values; only 4x4 matrix channels are read, so this track "
                   "poses its bone wrongly",
               "animation channel not a matrix");
        if (!track->targetBone)
          Warn(channel,
               Describe(element, "animation") + ": target " + Quote(target) +
                   " matches no skinning bone",
               "animation target matches no bone");
      }
    }
  }

  static const SkinSource* FindSource(const std::vector<SkinSource>& table,
                                      std::optional<std::string_view> id) {
    if (!id) return nullptr;
    for (const SkinSource& s : table)
      if (s.id == *id) return &s;
    return nullptr;
  }

  CModel& model_;
  xml::Document& doc_;
  Diagnostics* diag_;
  const std::function<void(const char*)>* onStage_;
  std::string file_;
  std::string dir_;
  std::string scratch_;
  std::vector<float> floatValues_;
  std::vector<int> intValues_;
  std::unordered_map<std::u16string, CBone*> boneByName_;
  std::unordered_map<const CBone*, int> boneIndex_;
  std::map<std::string, int> warned_;
  int newBones_ = 0;
  size_t checkBudget_ = 0;
};

void EmptyModel(CModel& model) {
  model.~CModel();
  new (&model) CModel();
}

bool Import(CModel& model, xml::Document& doc, std::u16string_view path,
            std::u16string_view extension, Diagnostics* diag,
            const std::function<void(const char*)>* onStage) {
  model.modelId.Assign(ColladaModelId(path, extension));
  Importer importer(model, doc, path, diag, onStage);
  if (!importer.Run()) {
    EmptyModel(model);
    return false;
  }
  return true;
}

bool Finish(CModel& model, xml::Document& doc, bool loaded, std::u16string_view path,
            std::u16string_view extension, Diagnostics* diag,
            const std::function<void(const char*)>* onStage) {
  if (!loaded) {
    if (diag) diag->Error(Utf16ToUtf8(path), 0, doc.Error());
    return false;
  }
  return Import(model, doc, path, extension, diag, onStage);
}

}  // namespace

std::u16string ColladaModelId(std::u16string_view path, std::u16string_view extension) {
  std::u16string_view name = path;
  if (path.size() >= 4 && path.substr(path.size() - 4) == extension)
    name = path.substr(0, path.size() - 4);
  size_t cut = name.find_last_of(u"\\/");
  if (cut != std::u16string_view::npos) name = name.substr(cut + 1);
  return std::u16string(name);
}

namespace {

std::string PercentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string ResolveTexturePath(std::string_view documentDir, std::u16string_view textureName) {
  std::string name = Utf16ToUtf8(textureName);
  if (name.empty()) return {};
  std::vector<std::string> candidates;
  auto add = [&](std::string c) {
    if (c.empty()) return;
    if (std::find(candidates.begin(), candidates.end(), c) == candidates.end())
      candidates.push_back(std::move(c));
    std::string slashed = candidates.back();
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (std::find(candidates.begin(), candidates.end(), slashed) == candidates.end())
      candidates.push_back(std::move(slashed));
  };
  std::string plain = name;
  if (plain.rfind("file://", 0) == 0) {
    plain = plain.substr(7);
    if (plain.rfind("localhost/", 0) == 0) plain = plain.substr(9);
  }
  add(name);
  add(plain);
  add(PercentDecode(plain));
  // Documents often carry the exporter's absolute paths; the image usually sits beside them.
  for (size_t i = 0, n = candidates.size(); i < n; ++i) {
    size_t slash = candidates[i].find_last_of('/');
    if (slash != std::string::npos) add(candidates[i].substr(slash + 1));
  }
  for (const std::string& c : candidates) {
    std::string full = c[0] == '/' || documentDir.empty() ? c : std::string(documentDir) + "/" + c;
    if (FileExists(full) && !IsDirectory(full)) return full;
  }
  return {};
}

bool LoadCollada(CModel& model, std::u16string_view path, std::u16string_view extension,
                 Diagnostics* diag, const std::function<void(const char*)>& onStage) {
  if (onStage) onStage("reading XML");
  xml::Document doc;
  doc.TrackLines(diag != nullptr);
  bool loaded = doc.LoadFile(Utf16ToUtf8(path));
  return Finish(model, doc, loaded, path, extension, diag, &onStage);
}

bool LoadCollada(CModel& model, std::u16string_view path, std::u16string_view extension,
                 Diagnostics* diag) {
  return LoadCollada(model, path, extension, diag, {});
}

bool ReadCollada(CModel& model, std::string_view document, std::u16string_view path,
                 std::u16string_view extension, Diagnostics* diag) {
  xml::Document doc;
  doc.TrackLines(diag != nullptr);
  bool loaded = doc.Load(document);
  return Finish(model, doc, loaded, path, extension, diag, nullptr);
}

}  // namespace tess
