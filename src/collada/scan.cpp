// Which parts of a document go beyond the base reading of COLLADA (node transforms as one
// <matrix sid="transform">, triangles, phong or lambert diffuse colours and textures through
// newparam, one whole-matrix channel per animation). A document within it converts exactly
// as it always has; anything beyond switches the stages to their wider reading.
#include <cctype>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collada/import_context.h"
#include "collada/numbers.h"

namespace tess::collada {
namespace {

using pugi::xml_attribute;
using pugi::xml_node;

bool Named(xml_node n, const char* name) {
  return std::string_view(n.name()) == name;
}

// Values come back in written order, and a short or empty text gives a short vector. Callers
// therefore test the size before they index.
std::vector<float> Numbers(xml_node n, size_t limit) {
  std::vector<float> v;
  ReadFloats(n.child_value(), limit, v);
  return v;
}

// The tolerance is absolute, which suits the 0, 1 and angle remainders compared here. A NaN is
// near nothing, so a transform holding one counts as a change.
bool Near(float a, float b) {
  return std::fabs(a - b) <= 1e-6f;
}

// True when a transform element of a node changes nothing.
bool IsIdentityTransform(xml_node t) {
  std::string_view name = t.name();
  if (name == "translate") {
    // Only the values present are judged, so an empty <translate> passes the loop untouched and
    // counts as identity.
    auto v = Numbers(t, 3);
    for (float x : v)
      if (!Near(x, 0)) return false;
    return true;
  }
  if (name == "rotate") {
    auto v = Numbers(t, 4);
    // Whole turns change nothing: 720 leaves a remainder of 0, while 450 leaves 90 and counts as a
    // rotation. The axis in the first three values does not matter when the angle is nil.
    return v.size() < 4 || Near(std::fmod(v[3], 360.0f), 0.0f);
  }
  if (name == "scale") {
    auto v = Numbers(t, 3);
    for (float x : v)
      if (!Near(x, 1)) return false;
    return true;
  }
  if (name == "skew") {
    // The angle comes first in a <skew>; with no angle, the two axes after it have no effect.
    auto v = Numbers(t, 7);
    return v.empty() || Near(v[0], 0);
  }
  if (name == "matrix") {
    auto v = Numbers(t, 16);
    // Indices 0, 5, 10 and 15 are the diagonal and must be 1, the rest 0. Unlike the other kinds,
    // a matrix with too few values is not taken as identity; the size test comes first so that
    // v[k] stays in range.
    for (size_t k = 0; k < 16; ++k) {
      float want = k % 5 == 0 ? 1.0f : 0.0f;
      if (k >= v.size() || !Near(v[k], want)) return false;
    }
    return true;
  }
  return false;  // lookat and anything unknown
}

// Sorts transforms from the other children of a node. Without it an <extra> or <instance_geometry>
// would reach the last return of IsIdentityTransform and mark its node as moved.
bool IsTransformElement(xml_node n) {
  return Named(n, "translate") || Named(n, "rotate") || Named(n, "scale") || Named(n, "lookat") ||
         Named(n, "skew") || Named(n, "matrix");
}

// Walks the document once per topic and notes each feature outside the base reading through
// Beyond. The passes share two results: animated_, filled from the channels and read by the node
// pass, and skeletons_, set by the node pass and read by the skin pass. The nodes held here are
// handles into the document, which must outlive the scanner.
class Scanner {
 public:
  explicit Scanner(const xml::Document& doc) : root_(doc.Root().Node()) {}

  // ScanSkins must also follow ScanNodes, since it gives up unless skeletons_ is set. The result
  // is moved out at the end, so a Scanner serves for one run.
  Reading Run() {
    ScanAsset();
    ScanNumbers();
    ScanAnimations();  // before the nodes: a moved node may be an animated one
    ScanNodes();
    ScanSkins();
    ScanGeometries();
    ScanEffects();
    return std::move(reading_);
  }

 private:
  // Features are listed in the order they are first found, each text once: the set refuses repeats
  // and the vector keeps the order. Callers can report inside loops without counting.
  void Beyond(const std::string& what) {
    if (seen_.insert(what).second) reading_.beyond.push_back(what);
  }

  // Numbers written with a decimal comma ("0,5") show in the first values of a document's
  // float arrays.
  void ScanNumbers() {
    // Counts sources across all geometries together, not per geometry, so the cost stays small on
    // a large document.
    size_t looked = 0;
    for (xml_node geometry : root_.child("library_geometries").children("geometry")) {
      for (xml_node source : geometry.child("mesh").children("source")) {
        std::string_view text = source.child("float_array").child_value();
        text = text.substr(0, 256);
        // Starting at 1 and stopping before the last character keeps both neighbours in range.
        // Writing i + 1 < size, not i < size - 1, also holds for an empty text, where the
        // subtraction would wrap. In "0,5" the comma at 1 has digits on both sides; in "1, 2" a
        // blank follows it, so it does not match.
        for (size_t i = 1; i + 1 < text.size(); ++i)
          if (text[i] == ',' && std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
              std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            reading_.decimalComma = true;
            Beyond("numbers written with a decimal comma");
            return;
          }
        if (++looked > 64) return;
      }
    }
  }

  void ScanAsset() {
    std::string_view up = DocumentUpAxis(root_);
    // A document without an <up_axis> is read as Y_UP and so goes beyond the base reading too.
    if (up != "Z_UP") Beyond("up_axis " + std::string(up));
  }

  void ScanAnimations() {
    xml_node library = root_.child("library_animations");
    // One nested animation anywhere in the library sets this, and then a top-level animation with
    // channels of its own goes beyond, even when it has no children itself.
    bool nested = false;
    for (xml_node a : library.children("animation"))
      if (a.child("animation")) nested = true;
    // Counts animation elements, not channels: the set built for each element lets several
    // channels on one node count once.
    std::unordered_map<std::string, int> elementsPerNode;
    // Every animation element at every depth.
    std::vector<std::pair<xml_node, int>> pending;
    for (xml_node a : library.children("animation")) pending.push_back({a, 1});
    while (!pending.empty()) {
      // Taken by value, because the entry is popped at once and the pushes below may move the
      // vector's storage.
      auto [a, depth] = pending.back();
      pending.pop_back();
      int channels = 0;
      std::set<std::string> nodes;
      for (xml_node ch : a.children("channel")) {
        ++channels;
        std::string target = ch.attribute("target").value();
        // The node id is what stands before the first slash; a target without a slash is taken
        // whole.
        size_t slash = target.find('/');
        std::string node = target.substr(0, slash);
        animated_.insert(node);
        nodes.insert(node);
        const std::string_view suffix = "/transform";
        // The target must be a node id followed directly by "/transform". For "arm/transform" the
        // slash at 3 equals 13 - 10, so it fits; "a/b/transform" ends rightly but its first slash
        // is at 1, not 3. The length test comes first because the subtraction would wrap on a
        // shorter target.
        if (target.size() < suffix.size() ||
            target.compare(target.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            slash != target.size() - suffix.size())
          Beyond("animation channels of node elements other than whole 'transform' matrices");
      }
      if (channels > 1) Beyond("several channels in one animation");
      bool hasChildren = static_cast<bool>(a.child("animation"));
      if (channels > 0 && hasChildren) Beyond("channels beside nested animations");
      if (channels > 0 && nested && depth == 1) Beyond("channels beside nested animations");
      if (channels > 0 && depth > 2) Beyond("animations nested more than two deep");
      // Comparing with 2 reports at the second element that drives a node and not again at the
      // third.
      for (const std::string& n : nodes)
        if (++elementsPerNode[n] == 2) Beyond("several animations for one node");
      for (xml_node child : a.children("animation")) pending.push_back({child, depth + 1});
    }
    if (root_.child("library_animation_clips").child("animation_clip")) Beyond("animation clips");
  }

  void ScanNodes() {
    std::vector<std::pair<xml_node, bool>> pending;  // node, an ancestor is moved
    for (xml_node scene : root_.child("library_visual_scenes").children("visual_scene"))
      for (xml_node n : scene.children("node")) pending.push_back({n, false});
    // Library nodes are judged where they are written, with nothing moved above them; an
    // <instance_node> that places them is reported by itself.
    for (xml_node n : root_.child("library_nodes").children("node")) pending.push_back({n, false});
    size_t budget = 10'000'000;
    while (!pending.empty() && budget-- > 0) {
      auto [node, movedAbove] = pending.back();
      pending.pop_back();
      // Passed down to the children, so a mesh under three identity nodes still counts as moved
      // when a fourth above them has a translation or a channel.
      bool moved = movedAbove || animated_.count(node.attribute("id").value()) > 0;
      // Only the first matrix with the sid "transform" fits the base reading. A second one, or one
      // with another sid, goes beyond even if it is the identity, whereas other elements count
      // only when they change something.
      bool transformMatrixSeen = false;
      for (xml_node t = node.first_child(); t; t = t.next_sibling()) {
        if (!IsTransformElement(t)) continue;
        bool identity = IsIdentityTransform(t);
        if (!identity) moved = true;
        if (Named(t, "matrix")) {
          bool isTransform = std::string_view(t.attribute("sid").value()) == "transform" &&
                             t.attribute("sid") && !transformMatrixSeen;
          if (isTransform)
            transformMatrixSeen = true;
          else
            Beyond("node transforms other than one <matrix sid=\"transform\">");
        } else if (!identity) {
          Beyond("node <" + std::string(t.name()) + "> transforms");
        }
      }
      if (node.child("instance_node")) Beyond("instance_node");
      for (xml_node instance : node.children("instance_controller"))
        if (instance.child("skeleton")) skeletons_ = true;
      for (xml_node instance = node.first_child(); instance; instance = instance.next_sibling())
        for (xml_node m : instance.child("bind_material")
                              .child("technique_common")
                              .children("instance_material")) {
          std::string_view target = m.attribute("target").value();
          // Drops the leading '#' so that the target "#Red" compares equal to the symbol "Red".
          if (!target.empty()) target.remove_prefix(1);
          if (target != m.attribute("symbol").value())
            Beyond("material bindings whose symbol is not the material's id");
        }
      // A mesh whose whole chain of nodes is at identity stands where its own coordinates put it,
      // so only moved ones need placing. Skinned instances are not asked about here.
      if (moved && node.child("instance_geometry")) Beyond("static meshes placed by their nodes");
      for (xml_node child : node.children("node")) pending.push_back({child, moved});
    }
  }

  // Joints given by node id, or by a sid that several nodes carry where instances name their
  // skeletons (two skeletons with the same sids): the wider reading finds them through the
  // skin's instance.
  void ScanSkins() {
    // The names are views into the document's text, not copies. Skins that share joint names add
    // each name once.
    std::unordered_set<std::string_view> joints;
    for (xml_node controller : root_.child("library_controllers").children("controller"))
      for (xml_node skin : controller.children("skin"))
        for (xml_node source : skin.children("source")) {
          if (source.child("IDREF_array")) Beyond("joints given as IDREF_array");
          xml::ForEachToken(source.child("Name_array").child_value(), [&](std::string_view t) {
            joints.insert(t);
            return true;
          });
        }
    // Without <skeleton> roots the base reading's search of the whole scene is the rule.
    if (joints.empty() || !skeletons_) return;
    // Shared by all visual scenes: if two armatures each have a node with sid "Hip" and a skin
    // names "Hip", the second insert fails and the sid is ambiguous. Sids that no skin names may
    // repeat freely.
    std::unordered_set<std::string_view> seen;
    std::vector<xml_node> pending;
    for (xml_node scene : root_.child("library_visual_scenes").children("visual_scene"))
      for (xml_node n : scene.children("node")) pending.push_back(n);
    while (!pending.empty()) {
      xml_node node = pending.back();
      pending.pop_back();
      if (xml_attribute sid = node.attribute("sid"))
        if (joints.count(sid.value()) && !seen.insert(sid.value()).second) {
          Beyond("joints whose sid several nodes carry");
          return;
        }
      for (xml_node child : node.children("node")) pending.push_back(child);
    }
  }

  void ScanGeometries() {
    for (xml_node geometry : root_.child("library_geometries").children("geometry")) {
      xml_node mesh = geometry.child("mesh");
      if (!mesh) continue;
      // Stride by source id, for this mesh alone. A source without an accessor or stride is
      // entered as 0.
      std::unordered_map<std::string, int> strideOf;
      for (xml_node s : mesh.children("source"))
        strideOf[s.attribute("id").value()] =
            s.child("technique_common").child("accessor").attribute("stride").as_int();
      for (xml_node input : mesh.child("vertices").children("input"))
        if (std::string_view(input.attribute("semantic").value()) != "POSITION")
          Beyond("vertices with more inputs than their positions");
      bool polylists = false, triangles = false;
      for (xml_node p = mesh.first_child(); p; p = p.next_sibling()) {
        std::string_view kind = p.name();
        if (kind == "polygons" || kind == "tristrips" || kind == "trifans")
          Beyond("<" + std::string(kind) + "> primitives");
        if (kind == "polylist") {
          polylists = true;
          // Counts such as "3 3 4" go beyond at the 4; a polylist of threes alone is as good as
          // triangles.
          std::vector<int> vcount;
          ReadInts(p.child("vcount").child_value(), vcount);
          for (int c : vcount)
            if (c != 3) {
              Beyond("polygons that are not triangles");
              break;
            }
        }
        if (kind == "triangles") triangles = true;
        if (kind != "polylist" && kind != "triangles") continue;
        // Counted per primitive, so two primitives with one set each stay within the base reading.
        int texcoords = 0;
        for (xml_node input : p.children("input")) {
          std::string_view semantic = input.attribute("semantic").value();
          std::string_view source = input.attribute("source").value();
          if (!source.empty()) source.remove_prefix(1);
          auto it = strideOf.find(std::string(source));
          // An input whose source is not in this mesh also gets 0, so the tests below ask about
          // the lookup as well as the stride, and such an input is not reported for its size.
          int stride = it == strideOf.end() ? 0 : it->second;
          if (semantic == "TEXCOORD") {
            ++texcoords;
            if (it != strideOf.end() && stride != 2)
              Beyond("texture coordinates of other than 2 values");
          }
          if (semantic == "COLOR" && it != strideOf.end() && stride != 4)
            Beyond("colours of other than 4 values");
        }
        if (texcoords > 1) Beyond("several texture-coordinate sets");
      }
      // Can only be known after the last primitive, as the two kinds may come in either order.
      if (polylists && triangles) Beyond("triangles beside polylists");
    }
  }

  void ScanEffects() {
    std::unordered_set<std::string> images;
    for (xml_node image : root_.child("library_images").children("image"))
      images.insert(image.attribute("id").value());
    for (xml_node effect : root_.child("library_effects").children("effect")) {
      xml_node common = effect.child("profile_COMMON");
      std::unordered_set<std::string> params;
      // Sids declared at the profile's own level; the texture test below looks a sampler name up
      // here first.
      for (xml_node p : common.children("newparam")) params.insert(p.attribute("sid").value());
      xml_node technique = common.child("technique");
      // A missing profile or technique gives null nodes whose lookups are null as well, so such an
      // effect ends in the branch for effects without phong or lambert.
      xml_node shading = technique.child("phong");
      if (!shading) shading = technique.child("lambert");
      if (!shading) {
        if (technique.child("blinn") || technique.child("constant"))
          Beyond("blinn and constant effects");
        else
          Beyond("effects without phong or lambert");
        // Transparency and diffuse are not looked at for these, since the effect is already beyond
        // the base reading.
        continue;
      }
      for (xml_node s = technique.first_child(); s; s = s.next_sibling()) {
        if (s.child("transparent") || s.child("transparency")) Beyond("transparency");
        xml_node color = s.child("diffuse").child("color");
        // At most four values are read, enough to tell a colour without alpha from one with it.
        if (color && Numbers(color, 4).size() == 3) Beyond("diffuse colours of 3 values");
        xml_node texture = s.child("diffuse").child("texture");
        std::string sampler = texture.attribute("texture").value();
        // A name that is both a parameter and an image counts as the parameter, and one that is
        // neither is not reported here.
        if (texture && !params.count(sampler) && images.count(sampler))
          Beyond("textures that name an image directly");
      }
    }
  }

  xml_node root_;
  Reading reading_;
  std::set<std::string> seen_;
  // Node ids taken from channel targets, including those of channels that go beyond the base
  // reading.
  std::unordered_set<std::string> animated_;
  bool skeletons_ = false;  // an <instance_controller> names its <skeleton>
};

}  // namespace

// A recognised axis is returned as a view into the document's text, valid only while the document
// lives. A missing, empty or unknown value gives the literal "Y_UP".
std::string_view DocumentUpAxis(pugi::xml_node root) {
  const std::string_view up = xml::Trim(root.child("asset").child("up_axis").child_value());
  return up == "Z_UP" || up == "X_UP" ? up : "Y_UP";
}

Reading ScanReading(const xml::Document& doc) {
  return Scanner(doc).Run();
}

}  // namespace tess::collada
