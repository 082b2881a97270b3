// The placing of what the scene draws: every <instance_geometry> at its node's world
// transform (following the node when it is animated), every <instance_controller> by its
// skin, each instance drawn once, with its material bindings; and the document's up axis and
// unit, which the build turns and keeps.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "collada/import_context.h"
#include "platform/numbers.h"
#include "scene/place.h"
#include "scene/rebind.h"

namespace tess::collada {
namespace {

struct Drawn {
  size_t node;
  int geometry;  // index in the scene's meshes as the geometry stage left them
  bool skinned;
  const SceneInstance* instance;
};

class Placer : Stage {
 public:
  Placer(Context& c, const std::vector<std::string>& animatedIds)
      : Stage(c), animated_(animatedIds.begin(), animatedIds.end()) {}

  void Run() {
    std::unordered_map<std::string, int> geometryById;
    for (size_t i = 0; i < scene_.meshes.size(); ++i)
      geometryById.emplace(Utf16ToUtf8(scene_.meshes[i].id), static_cast<int>(i));

    std::vector<Drawn> drawn;
    for (size_t n = 0; n < c_.nodes.size(); ++n) {
      for (const SceneInstance& instance : c_.nodes[n].instances) {
        bool skinned = instance.kind == SceneInstance::Kind::kController;
        std::string mesh = instance.url;
        if (skinned) {
          auto skin = c_.controllerMesh.find(instance.url);
          if (skin != c_.controllerMesh.end()) {
            mesh = skin->second;
          } else if (std::optional<std::string> base = MorphBase(instance.url)) {
            c_.WarnAtLine(instance.line,
                          "controller " + Quote(instance.url) +
                              " is a morph: its base mesh is drawn, its targets are not read",
                          DiagCode::kMorphTargetsNotRead);
            mesh = *base;
            skinned = false;
          }
        }
        auto it = geometryById.find(mesh);
        if (it == geometryById.end()) {
          c_.WarnAtLine(instance.line,
                        std::string(skinned ? "instance_controller " : "instance_geometry ") +
                            Quote(instance.url) + " names nothing that can be drawn: skipped",
                        DiagCode::kReferenceMatchesNothing);
          continue;
        }
        drawn.push_back({n, it->second, skinned, &instance});
      }
    }
    const scene::NodeWorlds sceneWorld = scene::RestWorld(scene_);
    RestAtBindPose(sceneWorld);
    // A scene that instantiates nothing draws every mesh where it stands.
    if (drawn.empty()) {
      if (scene_.meshes.empty() && !animated_.empty()) MakeSkeleton();
      WarnUnboundMaterials();
      return;
    }

    MoveAnimatedNodes(drawn);
    const scene::NodeWorlds world = scene::RestWorld(scene_);

    // The meshes stay where the geometry stage put them until every use is placed; copies
    // live beside them.
    const int count = static_cast<int>(scene_.meshes.size());
    std::vector<std::vector<scene::Mesh*>> uses(static_cast<size_t>(count));
    std::vector<std::unique_ptr<scene::Mesh>> copies;
    std::vector<bool> taken(static_cast<size_t>(count), false);
    for (const Drawn& d : drawn) {
      scene::Mesh* original = &scene_.meshes[static_cast<size_t>(d.geometry)];
      auto& list = uses[static_cast<size_t>(d.geometry)];
      scene::Mesh* g = nullptr;
      // The first skinned or static use takes the mesh itself; a static use of a skinned
      // mesh and any further use take a copy.
      const bool keepWeights = d.skinned;
      auto remap = d.skinned ? c_.instanceBones.find(d.instance->element) : c_.instanceBones.end();
      const bool ownBones = remap != c_.instanceBones.end();
      if (!taken[static_cast<size_t>(d.geometry)] &&
          (keepWeights || original->influences.empty()) && !ownBones) {
        g = original;
        taken[static_cast<size_t>(d.geometry)] = true;
      } else {
        copies.push_back(std::make_unique<scene::Mesh>(*original));
        g = copies.back().get();
        SetText(g->id, Utf16ToUtf8(original->id) + "-" + std::to_string(list.size() + 1));
      }
      if (!keepWeights) g->influences.clear();
      if (ownBones) RemapBones(*g, remap->second);
      list.push_back(g);
      BindMaterials(*g, *d.instance);
      if (d.skinned) continue;
      // A mesh that moves follows its node's bone from the rest the pose evaluation knows;
      // one that stays is drawn where the scene puts it.
      const SceneNode& node = c_.nodes[d.node];
      const auto& from = moved_[d.node] ? world : sceneWorld;
      auto w = from.find(node.bone);
      const scene::Mat4 at = w == from.end() ? scene::Mat4::Identity() : w->second;
      const int joint = moved_[d.node] ? MovingBone(d.node, world) : -1;
      scene::PlaceStaticMesh(*g, at, joint);
    }

    // The scene decides what is drawn: meshes it never instantiates are left out.
    std::vector<scene::Mesh> placed;
    for (const auto& list : uses)
      for (scene::Mesh* g : list) placed.push_back(std::move(*g));
    scene_.meshes = std::move(placed);
    WarnUnboundMaterials();
    const auto unused =
        std::count_if(uses.begin(), uses.end(), [](const auto& l) { return l.empty(); });
    if (unused > 0)
      c_.WarnAtLine(0, std::to_string(unused) +
                           " meshes are not instantiated by the scene and are not drawn");
  }

 private:
  std::optional<std::string> MorphBase(const std::string& controller) {
    Element morph =
        doc_.SelectSingle("COLLADA/library_controllers/controller[@id=$id]/morph", controller);
    std::optional<std::string_view> base = Reference(morph, "source");
    if (!base) return std::nullopt;
    return std::string(*base);
  }

  // The bone a moving mesh follows: that of the nearest node at or above it that moves by
  // itself. The nodes between them stay at rest, so the mesh's rest placement carries it; the
  // palette holds only 255 bones, so meshes do not get bones of their own.
  int MovingBone(size_t n, const scene::NodeWorlds& world) {
    for (int i = static_cast<int>(n); i >= 0; i = c_.nodes[static_cast<size_t>(i)].parent) {
      const SceneNode& node = c_.nodes[static_cast<size_t>(i)];
      if (!animated_.count(node.id) && !rested_.count(node.bone)) continue;
      auto w = world.find(node.bone);
      return scene::MakeJoint(scene_, node.bone,
                              w == world.end() ? scene::Mat4::Identity() : w->second);
    }
    return -1;
  }

  // A node that moves something drawn becomes a skinning bone: animation tracks reach
  // skinning bones only. That is a node above a mesh drawn without a skin, and a node above
  // a skin's joints whose transform is written otherwise than as one <matrix sid="transform">
  // (an armature placed by translate, rotate and scale). A plain node above joints stays a
  // bone of the tree outside the palette, as the plain kind always read it: its track is
  // kept and reaches no skinning bone.
  void MoveAnimatedNodes(const std::vector<Drawn>& drawn) {
    const size_t n = c_.nodes.size();
    moved_.assign(n, false);
    for (size_t i = 0; i < n; ++i) {
      const SceneNode& node = c_.nodes[i];
      moved_[i] = animated_.count(node.id) > 0 || rested_.count(node.bone) > 0 ||
                  (node.parent >= 0 && moved_[static_cast<size_t>(node.parent)]);
    }
    const std::unordered_set<int> skin(scene_.joints.begin(), scene_.joints.end());
    std::vector<bool> carriesMesh(n, false), carriesJoint(n, false);
    for (const Drawn& d : drawn)
      if (!d.skinned) carriesMesh[d.node] = true;
    for (size_t i = 0; i < n; ++i)
      if (skin.count(c_.nodes[i].bone)) carriesJoint[i] = true;
    // Children come after their parents, so one backward pass carries the flags up.
    for (size_t i = n; i-- > 0;) {
      const int parent = c_.nodes[i].parent;
      if (parent < 0) continue;
      if (carriesMesh[i]) carriesMesh[static_cast<size_t>(parent)] = true;
      if (carriesJoint[i]) carriesJoint[static_cast<size_t>(parent)] = true;
    }
    const scene::NodeWorlds world = scene::RestWorld(scene_);
    for (size_t i = 0; i < n; ++i) {
      const SceneNode& node = c_.nodes[i];
      const bool moves = carriesMesh[i] || (carriesJoint[i] && !node.plain);
      if (!animated_.count(node.id) || !moves) continue;
      auto w = world.find(node.bone);
      scene::MakeJoint(scene_, node.bone, w == world.end() ? scene::Mat4::Identity() : w->second);
    }
  }

  // A document that draws nothing but animates nodes is a skeleton with its clips (animation
  // packs ship every clip so): every node of the scene is a joint, so that every track finds
  // its bone and the skeleton can be shown, placed and carried onto another model.
  // The skeleton is every node at, above or below an animated node (a camera beside it is
  // not part of it).
  void MakeSkeleton() {
    const size_t n = c_.nodes.size();
    std::vector<char> above(n, 0), below(n, 0);
    // Children come after their parents: one pass down, one pass up.
    for (size_t i = 0; i < n; ++i) {
      const int p = c_.nodes[i].parent;
      above[i] = animated_.count(c_.nodes[i].id) > 0 || (p >= 0 && above[static_cast<size_t>(p)]);
    }
    for (size_t i = n; i-- > 0;) {
      if (animated_.count(c_.nodes[i].id)) below[i] = 1;
      const int p = c_.nodes[i].parent;
      if (p >= 0 && below[i]) below[static_cast<size_t>(p)] = 1;
    }
    const scene::NodeWorlds world = scene::RestWorld(scene_);
    for (size_t i = 0; i < n; ++i) {
      if (!above[i] && !below[i]) continue;
      auto w = world.find(c_.nodes[i].bone);
      if (w != world.end()) scene::MakeJoint(scene_, c_.nodes[i].bone, w->second);
    }
  }

  // Skins whose scene pose differs from their bind pose rest at the bind pose
  // (scene/rebind.h); the build then adds the tracks that hold the scene pose.
  void RestAtBindPose(const scene::NodeWorlds& world) {
    // A joint written plainly under plain nodes only keeps its matrix, as the plain kind
    // always read it, and the model shows its bind pose until a clip moves it; a skeleton
    // placed by other transform elements rests at its bind pose. So does a skeleton whose
    // joints are animated: the player applies a key as a movement away from the joint's
    // rest, so a rest other than the bind pose would bend every key the document states.
    const std::unordered_set<int> skin(scene_.joints.begin(), scene_.joints.end());
    bool animatedSkin = false;
    for (const SceneNode& node : c_.nodes)
      if (skin.count(node.bone) && animated_.count(node.id)) animatedSkin = true;
    std::vector<char> plainPath(c_.nodes.size(), 0);
    std::vector<char> keep(scene_.nodes.size(), animatedSkin ? 0 : 1);
    for (size_t i = 0; i < c_.nodes.size() && !animatedSkin; ++i) {
      const SceneNode& node = c_.nodes[i];
      plainPath[i] = node.plain && (node.parent < 0 || plainPath[static_cast<size_t>(node.parent)]);
      if (!plainPath[i] && node.bone >= 0 && static_cast<size_t>(node.bone) < keep.size())
        keep[static_cast<size_t>(node.bone)] = 0;
    }
    scene::RestAtBindPose(scene_, world, c_.ModelSize(), &keep);
    for (const scene::ScenePose& pose : scene_.scenePoses) rested_.insert(pose.node);
    if (!rested_.empty())
      c_.WarnAtLine(0,
                    "the scene poses " + std::to_string(rested_.size()) +
                        " joints away from their bind pose: they rest at the bind pose and "
                        "tracks hold the scene pose",
                    DiagCode::kRestsAtBindPose);
  }

  void WarnUnboundMaterials() {
    if (!diag_) return;
    for (const scene::Mesh& g : scene_.meshes)
      for (const scene::TriangleGroup& group : g.groups)
        if (!group.material.empty() && !scene_.FindMaterial(group.material))
          c_.WarnAtLine(0,
                        "geometry " + Quote(Utf16ToUtf8(g.id)) + ": material " +
                            Quote(Utf16ToUtf8(group.material)) +
                            " matches no material, and no instance binds it to one",
                        DiagCode::kReferenceMatchesNothing);
  }

  // Moves a copied skin's influences onto the bones of its own instance's skeleton.
  static void RemapBones(scene::Mesh& g, const std::vector<std::pair<int, int>>& map) {
    std::unordered_map<int, int> to(map.begin(), map.end());
    for (scene::InfluenceRow& row : g.influences)
      for (scene::Influence& slot : row.slot) {
        auto it = to.find(static_cast<int>(slot.joint));
        if (it != to.end()) slot.joint = static_cast<float>(it->second);
      }
  }

  static void BindMaterials(scene::Mesh& g, const SceneInstance& instance) {
    if (instance.materials.empty()) return;
    for (scene::TriangleGroup& group : g.groups) {
      const std::string symbol = Utf16ToUtf8(group.material);
      for (const auto& [from, to] : instance.materials)
        if (from == symbol) {
          SetText(group.material, to);
          break;
        }
    }
  }

  std::unordered_set<std::string> animated_;
  std::unordered_set<int> rested_;  // joints that now rest at their bind pose
  std::vector<bool> moved_;
};

}  // namespace

void PlaceInstances(Context& c, const std::vector<std::string>& animatedNodeIds) {
  Placer(c, animatedNodeIds).Run();
}

std::string_view DocumentUpAxis(pugi::xml_node root) {
  const std::string_view up = xml::Trim(root.child("asset").child("up_axis").child_value());
  return up == "Z_UP" || up == "X_UP" ? up : "Y_UP";
}

void TurnUpright(Context& c) {
  const pugi::xml_node root = c.doc.Root().Node();
  const pugi::xml_node written = root.child("asset").child("up_axis");
  const std::string_view up = DocumentUpAxis(root);
  const std::string_view text = xml::Trim(written.child_value());
  if (written && text != up)
    c.Warn(Element(&c.doc, written),
           "up_axis " + Quote(text) + " names no axis: read as Y_UP, COLLADA's default");
  c.scene.upAxis = std::string(up);
  // <unit meter="..."> tells how long one unit is; without a usable one, a metre.
  c.scene.metresPerUnit = 1.0;
  if (const pugi::xml_attribute meter = root.child("asset").child("unit").attribute("meter")) {
    const double metres = ParseDouble(xml::Trim(meter.value()));
    if (std::isfinite(metres) && metres > 0) c.scene.metresPerUnit = metres;
  }
}

}  // namespace tess::collada
