// The visual scene: nodes into the scene's node tree. Every transform element of a node is
// composed, <instance_node>s are instantiated, and the nodes are kept as records for placing what
// they draw and for their animations.
#include "collada/import_context.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collada/transforms.h"
#include "model/model.h"
#include "scene/place.h"

namespace tess::collada {
namespace {

// True when target can be reached from `from` through children (from == target included).
// Each node is looked at once, so this ends on any graph. With a budget, each node looked at
// spends one; when it runs out the answer is true and *exhausted says so.
class NodeReach {
 public:
  bool Reaches(const scene::Scene& scene, int from, int target, size_t* budget) {
    exhausted_ = false;
    if (from < 0 || target < 0) return false;
    seen_.clear();
    pending_.clear();
    pending_.push_back(from);
    while (!pending_.empty()) {
      const int n = pending_.back();
      pending_.pop_back();
      if (n == target) return true;
      if (!seen_.insert(n).second) continue;
      if (budget && (*budget)-- == 0) {
        *budget = 0;
        exhausted_ = true;
        return true;
      }
      for (int child : scene.nodes[static_cast<size_t>(n)].children) pending_.push_back(child);
    }
    return false;
  }
  bool Exhausted() const { return exhausted_; }

 private:
  std::unordered_set<int> seen_;
  std::vector<int> pending_;
  bool exhausted_ = false;
};

class SceneImporter : Stage {
 public:
  explicit SceneImporter(Context& c) : Stage(c) {}

  void Run() {
    newBones_ = 0;
    // The cycle checks below walk the subtrees of reused bones. Each such walk is no longer
    // than what linking the bone adds to a walk of the whole tree, so they share that
    // tree's bound, taken with every node as a possible new bone.
    size_t nodes = 0;
    for (const Element& scene : doc_.Select("COLLADA/library_visual_scenes/visual_scene"))
      nodes += scene.Select(".//node").size();
    checkBudget_ = MaxTreeWalk(
        static_cast<int>(std::min<size_t>(scene_.joints.size() + nodes, 0x7fffffff / 64)));
    CountInstances(nodes);
    for (const Element& node : doc_.Select("COLLADA/library_visual_scenes/visual_scene/node")) {
      const int bone = NodeBone(node, -1);
      scene_.roots.push_back(bone);
      const int record = Record(node, bone, -1, false);
      ImportChildNodes(node, bone, 1, record);
    }
    size_t limit = MaxTreeWalk(static_cast<int>(scene_.joints.size()) + newBones_);
    if (!scene::WalkNodes(scene_, limit, [](int, int, int) { return true; }))
      Refuse(doc_.Root(),
             "the node tree shares bones so often that walking it would visit "
             "more than " +
                 std::to_string(limit) + " nodes");
  }

  void ImportChildNodes(const Element& node, int parentBone, int depth, int record) {
    for (pugi::xml_node n = node.Node().first_child(); n; n = n.next_sibling()) {
      const std::string_view name = n.name();
      Element child(&doc_, n);
      if (name == "instance_node") {
        child = InstancedNode(child);
        if (!child) continue;
      } else if (name != "node") {
        continue;
      }
      if (depth >= kMaxBoneDepth)
        Refuse(child, "nodes nest deeper than " + std::to_string(kMaxBoneDepth) + " levels");
      const int bone = NodeBone(child, parentBone);
      scene::Node& linked = scene_.nodes[static_cast<size_t>(bone)];
      if (linked.parent < 0) linked.parent = parentBone;
      scene_.nodes[static_cast<size_t>(parentBone)].children.push_back(bone);
      const int childRecord = Record(child, bone, record, name == "instance_node");
      ImportChildNodes(child, bone, depth + 1, childRecord);
      if (name == "instance_node") instancing_.pop_back();
    }
  }

  // Nodes by id for <instance_node>: those of library_nodes first, then the scenes', the
  // first in document order of each.
  void IndexNodes() {
    auto index = [](pugi::xml_node library, auto& byId) {
      xml::ForEachElementBelow(library, [&byId](pugi::xml_node n) {
        if (std::string_view(n.name()) == "node")
          if (pugi::xml_attribute id = n.attribute("id")) byId.emplace(id.value(), n);
      });
    };
    pugi::xml_node root = doc_.Root().Node();
    for (pugi::xml_node library : root.children("library_nodes")) index(library, libraryNodes_);
    for (pugi::xml_node library : root.children("library_visual_scenes"))
      index(library, sceneNodes_);
    indexed_ = true;
  }

  pugi::xml_node NodeById(std::string_view id) {
    if (!indexed_) IndexNodes();
    auto it = libraryNodes_.find(id);
    if (it != libraryNodes_.end()) return it->second;
    it = sceneNodes_.find(id);
    return it == sceneNodes_.end() ? pugi::xml_node() : it->second;
  }

  // Counts the nodes the scene holds with every <instance_node> walked, before anything is
  // built: chains of instances multiply (30 levels that each instantiate the next four times
  // would be 4^30 nodes), and each node is a bone of several kilobytes. A node's count is
  // taken once, however often it is instantiated. Instances of a node's own ancestors count
  // nothing here; the walk refuses them.
  void CountInstances(size_t writtenNodes) {
    struct Count {
      uint64_t nodes = 0, draws = 0;  // draws: what the drawn meshes cost, in bytes
    };
    constexpr uint64_t kCap = uint64_t{1} << 50;
    auto add = [&](uint64_t a, uint64_t b) { return std::min(kCap, a + b); };
    std::unordered_map<const void*, Count> counted;
    std::unordered_set<const void*> counting;
    auto count = [&](auto&& self, pugi::xml_node node, int depth) -> Count {
      if (depth > kMaxBoneDepth) return {1, 0};  // the walk refuses such nesting
      if (auto it = counted.find(node.internal_object()); it != counted.end()) return it->second;
      if (!counting.insert(node.internal_object()).second) return {};
      Count n{1, 0};
      for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        const std::string_view name = child.name();
        pugi::xml_node target;
        if (name == "node") {
          target = child;
        } else if (name == "instance_node") {
          std::string_view url = child.attribute("url").value();
          if (!child.attribute("url")) continue;
          if (!url.empty()) url.remove_prefix(1);
          target = NodeById(url);
        } else if (name == "instance_geometry" || name == "instance_controller") {
          n.draws = add(n.draws, DrawCost(child));
        }
        if (!target) continue;
        const Count c = self(self, target, depth + 1);
        n.nodes = add(n.nodes, c.nodes);
        n.draws = add(n.draws, c.draws);
      }
      counting.erase(node.internal_object());
      counted[node.internal_object()] = n;
      return n;
    };
    Count total;
    uint64_t written = 0;  // the draws as the scenes write them: each mesh drawn once is free
    pugi::xml_node scenes = doc_.Root().Node().child("library_visual_scenes");
    for (pugi::xml_node scene : scenes.children("visual_scene")) {
      for (pugi::xml_node node : scene.children("node")) {
        const Count c = count(count, node, 1);
        total.nodes = add(total.nodes, c.nodes);
        total.draws = add(total.draws, c.draws);
      }
      for (pugi::xpath_node x : scene.select_nodes(".//instance_geometry | .//instance_controller"))
        written = add(written, DrawCost(x.node()));
    }
    if (total.nodes > writtenNodes + kMaxInstancedNodes)
      Refuse(doc_.Root(), "instance_node elements would make the scene " +
                              (total.nodes >= kCap ? std::string("more than 2^50")
                                                   : std::to_string(total.nodes)) +
                              " nodes, more than the " + std::to_string(kMaxInstancedNodes) +
                              " that instances may add");
    if (total.draws > written + kMaxInstancedDraws)
      Refuse(doc_.Root(), "instance_node elements would draw copies of meshes taking about " +
                              std::to_string(total.draws >> 20) + " MB, more than the " +
                              std::to_string(kMaxInstancedDraws >> 20) + " MB allowed");
  }

  // About what drawing a mesh once more costs: a copy of its records and of its numbers.
  uint64_t DrawCost(pugi::xml_node instance) {
    std::string_view url = instance.attribute("url").value();
    if (!url.empty()) url.remove_prefix(1);
    auto [it, fresh] = drawCost_.try_emplace(url, 0);
    if (!fresh) return it->second;
    pugi::xml_node root = doc_.Root().Node();
    std::string_view mesh = url;
    if (std::string_view(instance.name()) == "instance_controller") {
      pugi::xml_node controller =
          root.child("library_controllers")
              .find_child_by_attribute("controller", "id", std::string(url).c_str());
      mesh = controller.child("skin").attribute("source").value();
      if (!mesh.empty()) mesh.remove_prefix(1);
    }
    uint64_t bytes = kCopyCost;
    pugi::xml_node geometry =
        root.child("library_geometries")
            .find_child_by_attribute("geometry", "id", std::string(mesh).c_str());
    // Each number of the mesh takes at least two characters of text; a copy holds it as 4 bytes
    // or more, with the weights of a skinned mesh besides.
    for (pugi::xml_node source : geometry.child("mesh").children("source"))
      bytes += 4 * std::strlen(source.child("float_array").child_value());
    it->second = bytes;
    return bytes;
  }

  // The node an <instance_node> names, which the caller walks as if it stood there. Refuses a
  // node that would instantiate itself, directly or through its own descendants.
  Element InstancedNode(const Element& instance) {
    std::optional<std::string_view> url = Reference(instance, "url");
    Element target;
    if (url) target = Element(&doc_, NodeById(*url));
    if (!target) {
      Warn(instance, "instance_node " + Quote(url.value_or("")) + " names no node: skipped",
           DiagCode::kReferenceMatchesNothing);
      return {};
    }
    for (pugi::xml_node up = instance.Node().parent(); up; up = up.parent())
      if (up == target.Node())
        Refuse(instance, "instance_node " + Quote(*url) + " names its own ancestor");
    for (const pugi::xml_node& active : instancing_)
      if (active == target.Node())
        Refuse(instance, "instance_node " + Quote(*url) + " instantiates itself");
    // Each instance copies a whole subtree; CountInstances has bounded what they add.
    if (++instanced_ > kMaxInstancedNodes)
      Refuse(instance, "instance_node elements instantiate more than " +
                           std::to_string(kMaxInstancedNodes) + " nodes");
    checkBudget_ += 64;
    instancing_.push_back(target.Node());
    return target;
  }

  // Keeps the node as a record; its index.
  int Record(const Element& node, int bone, int parent, bool instanced) {
    SceneNode record;
    record.bone = bone;
    record.parent = parent;
    record.id = Utf16ToUtf8(scene_.nodes[static_cast<size_t>(bone)].id);
    record.steps = ReadSteps(node.Node(), c_.decimalComma);
    record.plain = !instanced &&
                   (record.steps.empty() || (record.steps.size() == 1 &&
                                             record.steps[0].kind == TransformStep::Kind::kMatrix &&
                                             record.steps[0].sid == "transform"));
    record.line = c_.LineOf(node);
    for (pugi::xml_node n = node.Node().first_child(); n; n = n.next_sibling()) {
      const std::string_view name = n.name();
      if (name != "instance_geometry" && name != "instance_controller") continue;
      Element e(&doc_, n);
      SceneInstance instance;
      instance.kind = name == "instance_geometry" ? SceneInstance::Kind::kGeometry
                                                  : SceneInstance::Kind::kController;
      instance.url = std::string(Reference(e, "url").value_or(""));
      instance.line = c_.LineOf(e);
      instance.element = n.internal_object();
      for (const Element& m : e.Select("bind_material/technique_common/instance_material"))
        instance.materials.push_back({std::string(m.AttributeOr("symbol")),
                                      std::string(Reference(m, "target").value_or(""))});
      record.instances.push_back(std::move(instance));
    }
    c_.nodes.push_back(std::move(record));
    return static_cast<int>(c_.nodes.size()) - 1;
  }

  // The node steps: the scene node of a node, found by sid among the skinning joints or new.
  int NodeBone(const Element& node, int parentBone) {
    int bone = -1;
    std::optional<std::string_view> sid = node.Attribute("sid");
    // The skins found their joints' nodes; a joint found at none may still be reached by its
    // sid through an <instance_node>.
    auto it = c_.boneByNode.find(node.Node().internal_object());
    if (it != c_.boneByNode.end()) {
      bone = it->second;
    } else if (sid) {
      bone = BoneByName(Utf8ToUtf16(*sid));
      if (bone >= 0 && !c_.unplacedJoints.count(bone)) bone = -1;
    }
    if (bone >= 0 && parentBone >= 0 && walker_.Reaches(scene_, bone, parentBone, &checkBudget_)) {
      if (walker_.Exhausted())
        Refuse(node,
               "the node tree shares bones so often that walking it would visit more "
               "nodes than its bound");
      Refuse(node, Describe(node, "node") +
                       (sid ? " with sid " + Quote(*sid) : std::string(" (a skin's joint)")) +
                       " would make its bone its own ancestor");
    }
    if (bone < 0) {
      bone = scene_.AddNode({});
      ++newBones_;
    }
    scene::Node& n = scene_.nodes[static_cast<size_t>(bone)];
    std::optional<std::string_view> id = node.Attribute("id");
    if (!id || id->empty()) {
      // Bones are matched by id when the model is drawn; nodes without one would all match
      // the first of them.
      SetText(n.id, "node-" + std::to_string(++unnamed_));
    } else {
      SetText(n.id, *id);
    }
    if (std::optional<std::string_view> type = node.Attribute("type"))
      n.kind = *type == "NODE" ? 1 : *type == "JOINT" ? 2 : 0;
    const scene::Mat4 local = Compose(ReadSteps(node.Node(), c_.decimalComma));
    if (scene::IsFinite(local))
      local.ToFloats(n.local.data());
    else
      Warn(node, Describe(node, "node") + ": its transform is not finite: kept at identity");
    return bone;
  }
  // What instances may add to the scene's own nodes (a bone is about 4 KB), and to what the
  // drawn meshes take (a copy of a mesh costs about 230 KB besides its numbers).
  static constexpr int kMaxInstancedNodes = 100'000;
  static constexpr uint64_t kCopyCost = 240'000;
  static constexpr uint64_t kMaxInstancedDraws = uint64_t{512} << 20;
  std::unordered_map<std::string_view, uint64_t> drawCost_;

  int newBones_ = 0;
  size_t checkBudget_ = 0;
  int instanced_ = 0;
  int unnamed_ = 0;
  std::vector<pugi::xml_node> instancing_;  // the <instance_node> targets being walked
  bool indexed_ = false;
  std::unordered_map<std::string_view, pugi::xml_node> libraryNodes_, sceneNodes_;
  NodeReach walker_;
};

}  // namespace

// Bones are told apart by id when a model is drawn and when a written .mdl is read back, but
// documents repeat ids: Blender writes several armatures whose bones carry the same ids, and
// an <instance_node> repeats the ids of the nodes it copies. The first bone of an id, in the
// tree's document order and then the skinning bones outside the tree, keeps it; each later
// one gets the id followed by ".1", ".2", ..., the first such id that no bone has. Channels
// name nodes by id, so their tracks reach the first bone of an id, as before.
void MakeBoneIdsUnique(Context& c) {
  scene::Scene& scene = c.scene;
  std::vector<int> order;
  std::unordered_set<int> visited;
  // A node met again is not descended into, so the walk is bounded by the tree's links.
  scene::WalkNodes(scene, std::numeric_limits<size_t>::max(), [&](int node, int, int) {
    if (!visited.insert(node).second) return false;
    order.push_back(node);
    return true;
  });
  for (int joint : scene.joints)
    if (joint >= 0 && visited.insert(joint).second) order.push_back(joint);
  std::unordered_set<std::u16string> used;
  bool repeated = false;
  for (int node : order)
    if (!used.insert(scene.nodes[static_cast<size_t>(node)].id).second) repeated = true;
  if (!repeated) return;
  std::unordered_set<std::u16string> taken;
  std::unordered_map<std::u16string, int> next;  // the suffix to try next, per id
  int renamed = 0;
  std::string example;
  for (int node : order) {
    std::u16string& nodeId = scene.nodes[static_cast<size_t>(node)].id;
    std::u16string id(nodeId);
    if (taken.insert(id).second) continue;
    int& k = next[id];
    std::u16string unique;
    // The suffix must survive the id field's 1023 units.
    const std::u16string_view stem = std::u16string_view(id).substr(0, kTextUnits - 16);
    do unique = std::u16string(stem) + u"." + Utf8ToUtf16(std::to_string(++k));
    while (used.count(unique) || taken.count(unique));
    if (renamed++ == 0) example = Utf16ToUtf8(id) + " -> " + Utf16ToUtf8(unique);
    nodeId = FitText(unique);
    taken.insert(unique);
  }
  c.WarnAtLine(
      0,
      std::to_string(renamed) +
          " bones repeat the id of an earlier bone and were renamed (the first: " + example + ")",
      DiagCode::kBoneIdsRenamed);
}

void ImportVisualScene(Context& c) {
  SceneImporter(c).Run();
  MakeBoneIdsUnique(c);
}

}  // namespace tess::collada
