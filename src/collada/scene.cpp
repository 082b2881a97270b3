// The visual scene: nodes into the bone tree.
#include "collada/import_context.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "collada/numbers.h"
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
      ImportChildNodes(node, bone, 1);
    }
    size_t limit = MaxTreeWalk(model_.bones.Count + newBones_);
    if (!ConstBoneWalker().WalkAll(model_.rootBones, limit,
                                   [](const CBone*, const CBone*, int) { return true; }))
      Refuse(doc_.Root(),
             "the node tree shares bones so often that walking it would visit "
             "more than " +
                 std::to_string(limit) + " nodes");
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

  // The node steps: the bone of a node, found by sid among the skinning bones or new.
  CBone* NodeBone(const Element& node, CBone* parentBone) {
    CBone* bone = nullptr;
    std::optional<std::string_view> sid = node.Attribute("sid");
    if (sid) bone = BoneByName(Utf8ToUtf16(*sid));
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
  int newBones_ = 0;
  size_t checkBudget_ = 0;
  ConstBoneWalker walker_;
};

}  // namespace

void ImportVisualScene(Context& c) {
  SceneImporter(c).Run();
}

}  // namespace tess::collada
