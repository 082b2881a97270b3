// Skin controllers: bind shapes, skinning bones and per-vertex influences.
#include "collada/import_context.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collada/numbers.h"
#include "platform/numbers.h"
#include "scene/influences.h"

namespace tess::collada {
namespace {

// Turns skin controllers into bones and per-vertex influences on meshes that are already in the
// scene. Run hands each skin to ImportSkin, which finds the mesh, gathers the number sources,
// resolves joint names to scene nodes through IndexScene and FindJointNodes, makes bones for those
// nodes and then reads the weight rows. The node indexes are built once and shared by the skins of
// a run, while the bone tables live in the context, so skins that reach the same node share a
// bone. Bones must exist before the rows are read, because an influence stores a bone index.
class SkinImporter : Stage {
 public:
  explicit SkinImporter(Context& c) : Stage(c) {}

  void Run() {
    std::vector<NumberSource> sources;
    std::vector<std::u16string> jointNames;
    for (const Element& controller : doc_.Select("COLLADA/library_controllers/controller")) {
      sources.clear();
      jointNames.clear();
      std::vector<Element> skins = controller.Select("skin");
      if (skins.empty())
        Warn(controller,
             Describe(controller, "controller") +
                 " has no skin (morph controllers are not read): skipped",
             DiagCode::kControllerSkipped);
      for (const Element& skin : skins) ImportSkin(controller, skin, sources, jointNames);
    }
  }

  // The joints the skin's JOINT input names: a Name_array of sids, or an IDREF_array of node
  // ids. True when they are ids.
  bool ReadJointNames(const Element& skin, std::vector<std::u16string>& jointNames) {
    Element input = skin.SelectSingle("joints/input[@semantic='JOINT']");
    std::optional<std::string_view> id = Reference(input, "source");
    // A return before the clear below leaves jointNames as it was, so the caller goes on with the
    // names it gathered from the skin's Name_arrays.
    if (!id) return false;
    Element source = skin.SelectSingle("source[@id=$id]", *id);
    Element names = source.SelectSingle("Name_array");
    const bool ids = !names;
    if (ids) names = source.SelectSingle("IDREF_array");
    if (!names) return false;
    jointNames.clear();
    xml::ForEachToken(Text(names), [&](std::string_view name) {
      jointNames.push_back(Utf8ToUtf16(name));
      return true;
    });
    return ids;
  }

  // Node elements of the scenes by id and by sid, first in document order, and each
  // controller's <instance_controller>s; built once. A <skeleton> that names a visual scene
  // (some exporters write that) means the whole scene.
  void IndexScene() {
    if (indexed_) return;
    indexed_ = true;
    pugi::xml_node root = doc_.Root().Node();
    auto walk = [&](pugi::xml_node library, bool scene) {
      xml::ForEachElementBelow(library, [&](pugi::xml_node n) {
        const std::string_view name = n.name();
        if (name == "node") {
          // emplace leaves an existing key alone, which makes the first node with an id or sid
          // win. Sids are recorded under visual scenes and not under library_nodes.
          if (pugi::xml_attribute a = n.attribute("id")) nodeById_.emplace(a.value(), n);
          if (pugi::xml_attribute a = n.attribute("sid"); a && scene)
            nodeBySid_.emplace(a.value(), n);
        } else if (name == "instance_controller") {
          std::string_view url = n.attribute("url").value();
          // Cuts the leading '#', so "#skin1" is filed under skin1, the form of the controller's
          // id. The check keeps substr(1) from throwing on an empty url.
          if (!url.empty()) instancesOf_[url.substr(1)].push_back(n);
        }
      });
    };
    // Visual scenes go first, so an id present in both libraries keeps its scene node, and
    // instances in scenes come ahead of those in library_nodes.
    for (pugi::xml_node library : root.children("library_visual_scenes")) walk(library, true);
    for (pugi::xml_node library : root.children("library_nodes")) walk(library, false);
  }

  // The sids of a skeleton root's subtree (the root included), first in document order.
  const std::unordered_map<std::string_view, pugi::xml_node>& SidsUnder(pugi::xml_node root) {
    // The root element's address is the cache key, so skins with the same root walk its subtree
    // once. The returned reference survives later insertions, since unordered_map does not move
    // its elements on a rehash.
    auto [it, fresh] = sidsUnder_.try_emplace(root.internal_object());
    if (!fresh) return it->second;
    std::vector<pugi::xml_node> pending{root};
    while (!pending.empty()) {
      pugi::xml_node n = pending.back();
      pending.pop_back();
      if (std::string_view(n.name()) != "node") continue;
      if (pugi::xml_attribute a = n.attribute("sid")) it->second.emplace(a.value(), n);
      // Children are pushed last to first because the stack pops the newest: for children A and B,
      // A and its subtree come out before B, and emplace keeps the earlier sid.
      for (pugi::xml_node child = n.last_child(); child; child = child.previous_sibling())
        if (child.type() == pugi::node_element) pending.push_back(child);
    }
    return it->second;
  }

  // The node each joint stands for. The skin's <instance_controller> names the roots of its
  // skeleton: a sid is looked for in their subtrees, in the order the roots are given, so
  // that two skeletons with the same sids each drive their own skin. Without a <skeleton>,
  // or for a sid not under its roots, the whole scene is searched in document order. An
  // IDREF_array names nodes by id. A joint found nowhere gets an empty handle.
  std::vector<pugi::xml_node> FindJointNodes(const Element& controller, pugi::xml_node instance,
                                             const std::vector<std::u16string>& jointNames,
                                             bool ids) {
    std::vector<pugi::xml_node> found(jointNames.size());
    auto byId = [&](std::string_view id) {
      auto it = nodeById_.find(id);
      return it == nodeById_.end() ? pugi::xml_node() : it->second;
    };
    // Ids go straight to the document-wide index: skeleton roots play no part, and an id that
    // matches nothing gives no warning here.
    if (ids) {
      for (size_t j = 0; j < jointNames.size(); ++j) found[j] = byId(Utf16ToUtf8(jointNames[j]));
      return found;
    }
    std::vector<pugi::xml_node> roots;
    if (instance) {
      for (pugi::xml_node skeleton : instance.children("skeleton")) {
        std::string_view ref = xml::Trim(skeleton.child_value());
        if (!ref.empty()) ref.remove_prefix(1);
        // A reference to a visual scene adds no root and draws no warning. If no other skeleton
        // gives a root, roots stays empty and the joints go straight to the scene-wide search.
        if (pugi::xml_node root = byId(ref))
          roots.push_back(root);
        else if (!doc_.Root()
                      .Node()
                      .child("library_visual_scenes")
                      .find_child_by_attribute("visual_scene", "id", std::string(ref).c_str()))
          Warn(Element(&doc_, skeleton),
               "skeleton " + Quote(ref) +
                   " names no node: its joints are looked for in the "
                   "whole scene",
               DiagCode::kReferenceMatchesNothing);
      }
      if (!instance.child("skeleton"))
        Warn(Element(&doc_, instance),
             Describe(controller, "controller") +
                 ": its instance names no <skeleton>: joints are looked for in the whole scene",
             DiagCode::kJointsSearchedInScene);
    }
    size_t outside = 0;
    std::string firstOutside;
    for (size_t j = 0; j < jointNames.size(); ++j) {
      const std::string sid = Utf16ToUtf8(jointNames[j]);
      for (pugi::xml_node root : roots) {
        const auto& sids = SidsUnder(root);
        auto it = sids.find(sid);
        if (it != sids.end()) {
          found[j] = it->second;
          break;
        }
      }
      if (found[j]) continue;
      auto it = nodeBySid_.find(sid);
      if (it == nodeBySid_.end()) continue;
      found[j] = it->second;
      // With no roots the scene-wide search is the expected path and is not counted. The
      // post-increment lets the first joint counted set firstOutside.
      if (!roots.empty() && outside++ == 0) firstOutside = sid;
    }
    if (outside > 0)
      Warn(Element(&doc_, instance),
           Describe(controller, "controller") + ": " + std::to_string(outside) +
               " joints (the first " + Quote(firstOutside) +
               ") are not under its skeleton roots: found in the whole scene",
           DiagCode::kJointsSearchedInScene);
    return found;
  }

  void ImportSkin(const Element& controller, const Element& skin,
                  std::vector<NumberSource>& sources, std::vector<std::u16string>& jointNames) {
    std::optional<std::string_view> meshRef = Reference(skin, "source");
    if (!meshRef) {
      Warn(skin, Describe(controller, "controller") + ": skin has no source: skipped",
           DiagCode::kSkinSkipped);
      return;
    }
    std::u16string meshId = Utf8ToUtf16(*meshRef);
    scene::Mesh* g = scene_.FindMesh(meshId);
    // The source may name another controller instead of a mesh. meshId changes together with g, so
    // the link stored below names the base mesh and not the morph.
    if (!g) {
      // A skin over a morph deforms the morph's base mesh (its targets are not read).
      Element morph =
          doc_.SelectSingle("COLLADA/library_controllers/controller[@id=$id]/morph", *meshRef);
      if (std::optional<std::string_view> base = Reference(morph, "source")) {
        meshId = Utf8ToUtf16(*base);
        g = scene_.FindMesh(meshId);
        if (g)
          Warn(morph,
               Describe(controller, "controller") +
                   ": skins a morph; its base mesh is drawn, its targets are not read",
               DiagCode::kMorphTargetsNotRead);
      }
    }
    if (!g) {
      Warn(skin,
           Describe(controller, "controller") + ": skin source " + Quote(*meshRef) +
               " matches no geometry: skipped",
           DiagCode::kReferenceMatchesNothing);
      return;
    }
    // Stored ahead of the later returns, so a skin that yields no weights is still tied to its
    // mesh.
    c_.controllerMesh[std::string(controller.AttributeOr("id"))] = Utf16ToUtf8(meshId);

    if (Element bind = skin.SelectSingle("bind_shape_matrix")) {
      std::string_view text = Text(bind);
      if (!HasToken(text)) return;
      std::vector<float> values;
      ReadFloats(text, 16, values, c_.decimalComma);
      for (size_t k = 0; k < 16; ++k) g->bindShape[k] = k < values.size() ? values[k] : 0.0f;
    }

    for (const Element& source : skin.Select("source")) {
      NumberSource entry;
      entry.id = source.AttributeOr("id");
      Element floats = source.SelectSingle("float_array");
      bool readNames = true;
      if (floats) {
        std::string_view text = Text(floats);
        long long count = ParseInt(floats.AttributeOr("count"));
        // The count bounds how many numbers are read. At zero or less the entry is still pushed,
        // without values: its id can match, but a weight index into it is out of range.
        if (count > 0) ReadFloats(text, static_cast<size_t>(count), entry.values, c_.decimalComma);
        if (!HasToken(text)) readNames = false;
      }
      sources.push_back(std::move(entry));
      if (!readNames) continue;
      if (Element names = source.SelectSingle("Name_array")) {
        xml::ForEachToken(Text(names), [&](std::string_view name) {
          jointNames.push_back(Utf8ToUtf16(name));
          return true;
        });
      }
    }

    const bool ids = ReadJointNames(skin, jointNames);
    // Must run before the lookups below, which read the indexes it fills.
    IndexScene();
    std::vector<pugi::xml_node> instances;
    auto found = instancesOf_.find(controller.AttributeOr("id"));
    if (found != instancesOf_.end()) instances = found->second;
    // The first instance settles the bones that the mesh's own influences refer to. Without an
    // instance there are no roots to look under.
    const std::vector<pugi::xml_node> jointNodes = FindJointNodes(
        controller, instances.empty() ? pugi::xml_node() : instances[0], jointNames, ids);

    Element invBindInput = skin.SelectSingle("joints/input[@semantic='INV_BIND_MATRIX']");
    Element vertexWeights = skin.SelectSingle("vertex_weights");
    Element weightInput = skin.SelectSingle("vertex_weights/input[@semantic='WEIGHT']");
    Element vcountElement = skin.SelectSingle("vertex_weights/vcount");
    std::optional<std::string_view> invBindId = Reference(invBindInput, "source");
    std::optional<std::string_view> weightId = Reference(weightInput, "source");
    long long n = ParseInt(vertexWeights.AttributeOr("count"));
    // v holds a (joint, weight) pair and any other inputs per influence, by the inputs'
    // offsets.
    Element jointInput = skin.SelectSingle("vertex_weights/input[@semantic='JOINT']");
    // The clamp keeps a negative offset from wrapping to a huge size_t, and holds the stride to 65
    // at most.
    const size_t jointOffset =
        static_cast<size_t>(std::clamp(ParseInt(jointInput.AttributeOr("offset")), 0, 64));
    const size_t weightOffset =
        static_cast<size_t>(std::clamp(ParseInt(weightInput.AttributeOr("offset")), 0, 64));
    // The stride is the largest offset plus one, since inputs may share an offset: JOINT at 0 and
    // WEIGHT at 1 give 2, and a further input at 2 makes it 3. Both offsets stay below it, so one
    // check for a whole step covers both reads.
    size_t stride = std::max(jointOffset, weightOffset) + 1;
    for (const Element& input : vertexWeights.Select("input"))
      stride = std::max(
          stride,
          static_cast<size_t>(std::clamp(ParseInt(input.AttributeOr("offset")), 0, 64)) + 1);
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
    // A fresh table of zero rows, replacing any earlier skin's.
    g->influences.assign(static_cast<size_t>(n), scene::InfluenceRow{});
    // Comes after the table is reset and before bones are made, so the mesh is left with empty
    // rows and no node is added.
    if (vcount.empty()) {
      Warn(skin,
           Describe(controller, "controller") +
               ": vcount is empty: no bones and no weights from this skin",
           DiagCode::kSkinSkipped);
      return;
    }

    // Both point into sources, so nothing may be appended to it from here on. The first source
    // with a matching id wins.
    const NumberSource* weightSource = nullptr;
    const NumberSource* invBindSource = nullptr;
    for (const NumberSource& s : sources) {
      if (!weightSource && weightId && s.id == *weightId) weightSource = &s;
      if (!invBindSource && invBindId && s.id == *invBindId) invBindSource = &s;
    }
    if (!weightSource)
      Warn(skin,
           Describe(controller, "controller") +
               ": the WEIGHT source matches nothing: no "
               "weights from this skin",
           DiagCode::kReferenceMatchesNothing);

    // Skins share bones by the node their joint was found at; a joint found at no node shares
    // the bone of its name with other such joints.
    auto jointBones = [&](const std::vector<pugi::xml_node>& jointNodes) {
      std::vector<int> jointBone(jointNames.size());
      for (size_t j = 0; j < jointNames.size(); ++j) {
        const pugi::xml_node at = j < jointNodes.size() ? jointNodes[j] : pugi::xml_node();
        int bone = -1;
        if (at) {
          auto it = c_.boneByNode.find(at.internal_object());
          if (it != c_.boneByNode.end()) bone = it->second;
        } else {
          bone = BoneByName(jointNames[j]);
          // A bone of this name that belongs to a scene node is refused, or the joint would be
          // tied to a node it was not found at. A new bone is made instead.
          if (bone >= 0 && !c_.unplacedJoints.count(bone)) bone = -1;
        }
        if (bone < 0) {
          scene::Node node;
          node.name = FitText(jointNames[j]);
          // Filled as the bone is made; a skin that finds the bone already there leaves its matrix
          // alone. Joint 2 takes values 32 to 47, and places past the end of the source become 0.
          if (invBindSource) {
            for (size_t k = 0; k < 16; ++k) {
              size_t at = 16 * j + k;
              node.inverseBind[k] =
                  at < invBindSource->values.size() ? invBindSource->values[at] : 0.0f;
            }
          }
          bone = scene_.AddNode(std::move(node));
          AddBone(bone);
          if (at)
            c_.boneByNode.emplace(at.internal_object(), bone);
          else
            c_.unplacedJoints.insert(bone);
        }
        jointBone[j] = BoneIndex(bone);
      }
      return jointBone;
    };
    const std::vector<int> jointBone = jointBones(jointNodes);
    // Further instances of the controller whose skeletons are other nodes draw the mesh again
    // over their own bones: the placing copies the mesh and maps its bone indices.
    for (size_t i = 1; i < instances.size(); ++i) {
      const std::vector<int> own =
          jointBones(FindJointNodes(controller, instances[i], jointNames, ids));
      if (own == jointBone) continue;
      std::vector<std::pair<int, int>>& map = c_.instanceBones[instances[i].internal_object()];
      // Pairs run from the mesh's bone to this instance's bone, just where they differ: {4, 5, 6}
      // against {4, 8, 9} gives (5, 8) and (6, 9).
      for (size_t j = 0; j < own.size(); ++j)
        if (own[j] != jointBone[j]) map.push_back({jointBone[j], own[j]});
    }

    std::vector<int> v;
    ReadInts(Text(skin.SelectSingle("vertex_weights/v")), v);
    // Read position in v, carried from row to row because vcount gives lengths and not starts.
    // With stride 2 and vcount 2 3, row 0 reads v[0] to v[3] and row 1 reads v[4] to v[9].
    size_t next = 0;
    size_t rows = std::min(vcount.size(), static_cast<size_t>(n));
    long long overfull = 0, dropped = 0;
    std::vector<Influence> influences;
    for (size_t r = 0; r < rows; ++r) {
      long long pairs = vcount[r];
      if (pairs <= 0) continue;
      influences.clear();
      // The step also runs on continue, so a skipped pair still uses up its place in v and later
      // pairs stay aligned.
      for (long long i = 0; i < pairs && next + stride <= v.size(); ++i, next += stride) {
        int joint = v[next + jointOffset];
        int windex = v[next + weightOffset];
        if (!weightSource || joint < 0 || static_cast<size_t>(joint) >= jointNames.size() ||
            windex < 0 || static_cast<size_t>(windex) >= weightSource->values.size())
          continue;
        influences.push_back({jointBone[static_cast<size_t>(joint)],
                              weightSource->values[static_cast<size_t>(windex)]});
      }
      // The result is how many influences the row did not take: overfull counts such rows, dropped
      // the influences.
      if (const int lost = InsertInfluences(g->influences[r], influences)) {
        ++overfull;
        dropped += lost;
      }
      // v has no full step left: a row cut short keeps what it got, and the rows after it stay
      // empty.
      if (next + stride > v.size()) break;
    }
    if (overfull)
      Warn(vertexWeights,
           DroppedInfluencesWarning(Describe(controller, "controller"), overfull, dropped, false),
           DiagCode::kInfluencesDropped);
  }

  bool indexed_ = false;
  // Keys are views of attribute text owned by the parsed document, so it must stay loaded, with
  // those attributes unedited, while the importer lives.
  std::unordered_map<std::string_view, pugi::xml_node> nodeById_, nodeBySid_;
  // Each controller's <instance_controller>s in document order, by controller id.
  std::unordered_map<std::string_view, std::vector<pugi::xml_node>> instancesOf_;
  std::unordered_map<const void*, std::unordered_map<std::string_view, pugi::xml_node>> sidsUnder_;
};

}  // namespace

// Meshes must be in the scene before this call, or the skins find no geometry and are skipped. The
// indexes go away with the temporary importer; bones, mesh links and instance maps stay behind.
void ImportControllers(Context& c) {
  SkinImporter(c).Run();
}

}  // namespace tess::collada
