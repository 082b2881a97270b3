// The visual scene: nodes into the bone tree. The wider reading also composes every
// transform element of a node, instantiates <instance_node>s, and keeps the nodes as
// records for placing what they draw and for their animations.
#include "collada/import_context.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "collada/numbers.h"
#include "collada/transforms.h"
#include "model/bone_walk.h"

namespace tess::collada {
namespace {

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
    checkBudget_ = MaxTreeWalk(static_cast<int>(
        std::min<size_t>(static_cast<size_t>(model_.bones.Count) + nodes, 0x7fffffff / 64)));
    for (const Element& node : doc_.Select("COLLADA/library_visual_scenes/visual_scene/node")) {
      CBone* bone = NodeBone(node, nullptr);
      model_.rootBones.AppendPtr(bone);
      const int record = Record(node, bone, -1);
      ImportChildNodes(node, bone, 1, record);
    }
    size_t limit = MaxTreeWalk(model_.bones.Count + newBones_);
    if (!ConstBoneWalker().WalkAll(model_.rootBones, limit,
                                   [](const CBone*, const CBone*, int) { return true; }))
      Refuse(doc_.Root(),
             "the node tree shares bones so often that walking it would visit "
             "more than " +
                 std::to_string(limit) + " nodes");
  }

  void ImportChildNodes(const Element& node, CBone* parentBone, int depth, int record) {
    for (pugi::xml_node n = node.Node().first_child(); n; n = n.next_sibling()) {
      const std::string_view name = n.name();
      Element child(&doc_, n);
      if (name == "instance_node" && c_.reading.Wide()) {
        child = InstancedNode(child);
        if (!child) continue;
      } else if (name != "node") {
        continue;
      }
      if (depth >= kMaxBoneDepth)
        Refuse(child, "nodes nest deeper than " + std::to_string(kMaxBoneDepth) + " levels");
      CBone* bone = NodeBone(child, parentBone);
      bone->parent = parentBone;
      parentBone->children.AppendPtr(bone);
      const int childRecord = Record(child, bone, record);
      ImportChildNodes(child, bone, depth + 1, childRecord);
      if (name == "instance_node") instancing_.pop_back();
    }
  }

  // The node an <instance_node> names, which the caller walks as if it stood there. Refuses a
  // node that would instantiate itself, directly or through its own descendants.
  Element InstancedNode(const Element& instance) {
    std::optional<std::string_view> url = Reference(instance, "url");
    Element target;
    if (url) target = doc_.SelectSingle("COLLADA/library_nodes//node[@id=$id]", *url);
    if (url && !target)
      target = doc_.SelectSingle("COLLADA/library_visual_scenes//node[@id=$id]", *url);
    if (!target) {
      Warn(instance, "instance_node " + Quote(url.value_or("")) + " names no node: skipped",
           "reference matches nothing");
      return {};
    }
    for (pugi::xml_node up = instance.Node().parent(); up; up = up.parent())
      if (up == target.Node())
        Refuse(instance, "instance_node " + Quote(*url) + " names its own ancestor");
    for (const pugi::xml_node& active : instancing_)
      if (active == target.Node())
        Refuse(instance, "instance_node " + Quote(*url) + " instantiates itself");
    // Each instance copies a whole subtree; a chain of them can multiply without end.
    if (++instanced_ > kMaxInstancedNodes)
      Refuse(instance, "instance_node elements instantiate more than " +
                           std::to_string(kMaxInstancedNodes) + " nodes");
    checkBudget_ += 64;
    instancing_.push_back(target.Node());
    return target;
  }

  // Keeps the node as a record of the wider reading; its index, or -1.
  int Record(const Element& node, CBone* bone, int parent) {
    if (!c_.reading.Wide()) return -1;
    SceneNode record;
    record.bone = bone;
    record.parent = parent;
    record.id = Utf16ToUtf8(bone->boneId.View());
    record.steps = ReadSteps(node.Node(), c_.reading.decimalComma);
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
      for (const Element& m : e.Select("bind_material/technique_common/instance_material"))
        instance.materials.push_back({std::string(m.AttributeOr("symbol")),
                                      std::string(Reference(m, "target").value_or(""))});
      record.instances.push_back(std::move(instance));
    }
    c_.nodes.push_back(std::move(record));
    return static_cast<int>(c_.nodes.size()) - 1;
  }

  // The node steps: the bone of a node, found by sid among the skinning bones or new.
  CBone* NodeBone(const Element& node, CBone* parentBone) {
    CBone* bone = nullptr;
    std::optional<std::string_view> sid = node.Attribute("sid");
    if (sid) bone = BoneByName(Utf8ToUtf16(*sid));
    if (!bone && !c_.jointIds.empty()) {
      std::optional<std::string_view> nodeId = node.Attribute("id");
      if (nodeId && c_.jointIds.count(std::string(*nodeId))) {
        bone = BoneByName(Utf8ToUtf16(*nodeId));
        sid = nodeId;
      }
    }
    if (bone && parentBone && walker_.Reaches(bone, parentBone, &checkBudget_)) {
      if (walker_.Exhausted())
        Refuse(node,
               "the node tree shares bones so often that walking it would visit more "
               "nodes than its bound");
      Refuse(node, Describe(node, "node") + " with sid " + Quote(*sid) +
                       " would make its bone its own ancestor");
    }
    if (!bone) {
      bone = new CBone();
      ++newBones_;
      // Owned by the tree from here on: link it before anything can refuse.
    }
    std::optional<std::string_view> id = node.Attribute("id");
    if (c_.reading.Wide() && (!id || id->empty())) {
      // Bones are matched by id when the model is drawn; nodes without one would all match
      // the first of them.
      SetText(bone->boneId, "node-" + std::to_string(++unnamed_));
    } else {
      if (!id) Warn(node, "a node without id: its bone gets an empty id", "node without id");
      SetText(bone->boneId, id.value_or(""));
    }
    if (std::optional<std::string_view> type = node.Attribute("type"))
      bone->boneType = *type == "NODE" ? 1 : *type == "JOINT" ? 2 : 0;
    if (c_.reading.Wide()) {
      const scene::Mat4 local = Compose(ReadSteps(node.Node(), c_.reading.decimalComma));
      if (scene::IsFinite(local))
        local.ToFloats(bone->jointMatrix);
      else
        Warn(node, Describe(node, "node") + ": its transform is not finite: kept at identity");
      return bone;
    }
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
  static constexpr int kMaxInstancedNodes = 1'000'000;

  int newBones_ = 0;
  size_t checkBudget_ = 0;
  int instanced_ = 0;
  int unnamed_ = 0;
  std::vector<pugi::xml_node> instancing_;  // the <instance_node> targets being walked
  ConstBoneWalker walker_;
};

}  // namespace

void ImportVisualScene(Context& c) {
  SceneImporter(c).Run();
}

}  // namespace tess::collada
