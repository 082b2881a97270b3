#include "model/check.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "model/bone_walk.h"
#include "platform/text.h"

namespace tess {
namespace {

bool Finite(const float* m16) {
  for (int k = 0; k < 16; ++k)
    if (!std::isfinite(m16[k])) return false;
  return true;
}

std::string Quoted(const TextBuffer& t) {
  return "\"" + Utf16ToUtf8(t.View()) + "\"";
}

class Checker {
 public:
  explicit Checker(const CModel& model) : model_(model) {}

  std::vector<ModelFinding> Run() {
    CheckBones();
    for (int g = 0; g < model_.geometries.Count; ++g)
      if (const CGeometry* geometry = model_.Geometry(g)) CheckGeometry(*geometry);
    CheckAnimations();
    for (const auto& [rule, count] : counts_)
      if (count > kFindingsPerRule)
        findings_.push_back({rule, IsError(rule),
                             std::to_string(count - kFindingsPerRule) + " more like the above"});
    return std::move(findings_);
  }

 private:
  static bool IsError(ModelRule rule) { return rule == ModelRule::kTreeUnbounded; }

  void Add(ModelRule rule, std::string message) {
    if (++counts_[rule] > kFindingsPerRule) return;
    findings_.push_back({rule, IsError(rule), std::move(message)});
  }

  // Every distinct bone the model reaches, the skinning bones first in their order.
  void CheckBones() {
    std::vector<const CBone*> bones;
    std::unordered_set<const CBone*> seen;
    for (int i = 0; i < model_.bones.Count; ++i)
      if (const CBone* bone = model_.Bone(i); bone && seen.insert(bone).second)
        bones.push_back(bone);
    for (const CBone* bone : ConstBoneWalker().Distinct(model_.rootBones, model_.bones))
      if (seen.insert(bone).second) bones.push_back(bone);

    const size_t limit =
        MaxTreeWalk(static_cast<int>(std::min<size_t>(bones.size(), 0x7fffffff / 64)));
    if (!TreeWithinBounds(model_.rootBones, limit))
      Add(ModelRule::kTreeUnbounded, "the bone tree is deeper than " +
                                         std::to_string(kMaxBoneDepth) +
                                         " levels, too large to walk, or closes a cycle");

    std::unordered_set<std::u16string_view> ids;
    for (const CBone* bone : bones) {
      if (!Finite(bone->jointMatrix) || !Finite(bone->invBindMatrix))
        Add(ModelRule::kNonFiniteMatrix,
            "bone " + Quoted(bone->boneId) + ": its joint or inverse bind matrix is not finite");
      if (!bone->boneId.Empty() && !ids.insert(bone->boneId.View()).second)
        Add(ModelRule::kDuplicateBoneId,
            "bone id " + Quoted(bone->boneId) +
                " is used more than once; tracks and files reach only the first");
    }
  }

  void CheckGeometry(const CGeometry& g) {
    const std::string name = "mesh " + Quoted(g.geometryId);
    if (!Finite(g.bindShapeMatrix))
      Add(ModelRule::kNonFiniteMatrix, name + ": its bind shape matrix is not finite");

    // Influences: every weighted slot names a bone, and one the palette holds.
    int pastPalette = 0, noBone = 0;
    for (int r = 0; g.weights && r < g.weightsSize; ++r) {
      bool past = false, none = false;
      for (const CVertexWeight& slot : g.weights[r].slot) {
        if (!(slot.weight > 0.0f)) continue;
        const float index = slot.boneIndex;
        if (!std::isfinite(index) || index < 0.0f || index >= model_.bones.Count)
          none = true;
        else if (index >= kPaletteBones)
          past = true;
      }
      pastPalette += past;
      noBone += none;
    }
    if (pastPalette > 0)
      Add(ModelRule::kPaletteOverflow,
          name + ": " + std::to_string(pastPalette) + " vertices are bound to bones past the " +
              std::to_string(kPaletteBones) + "-bone palette (the model has " +
              std::to_string(model_.bones.Count) +
              " skinning bones); those influences are left out when it is drawn");
    if (noBone > 0)
      Add(ModelRule::kBoneIndexOutOfRange,
          name + ": " + std::to_string(noBone) +
              " vertices have influences that name no bone; those influences are left out");

    // Corners: each index inside the array its group names.
    int outside = 0;
    for (int p = 0; p < g.polygonData.Count; ++p) {
      const CPolygonData* group = g.polygonData.Ptr<CPolygonData>(p);
      if (!group) continue;
      outside += Outside(g, group->vertexId, group->vertexIndices);
      outside += Outside(g, group->normalId, group->normalIndices);
      outside += Outside(g, group->colorId, group->colorIndices);
      for (int s = 0; s < group->texIds.Count; ++s)
        outside += Outside(g, *group->texIds.At<TextBuffer>(s), group->texIndices);
    }
    if (outside > 0)
      Add(ModelRule::kCornerOutOfRange,
          name + ": " + std::to_string(outside) +
              " corner indices lie outside their arrays; their triangles are not drawn");
  }

  // The indices of a list that lie outside the float array `id` names; none when the group
  // names no array (the list is then unused).
  static int Outside(const CGeometry& g, const TextBuffer& id, const CRecordArray& indices) {
    if (id.Empty() || indices.Count == 0) return 0;
    const CFloatArray* array = g.FindFloatArray(id.View());
    const int count = array && array->elements ? array->elements->Count : 0;
    int n = 0;
    const auto* index = reinterpret_cast<const int32_t*>(indices.Data());
    for (int i = 0; i < indices.Count; ++i) n += index[i] < 0 || index[i] >= count;
    return n;
  }

  void CheckAnimations() {
    for (int a = 0; a < model_.animations.Count; ++a) {
      const CAnimation* animation = model_.Animation(a);
      if (!animation) continue;
      for (int t = 0; t < animation->tracks.Count; ++t) {
        const CAnimationTrack* track = animation->tracks.Ptr<CAnimationTrack>(t);
        if (!track) continue;
        for (int k = 0; k < track->poseMatrices.Count; ++k)
          if (!Finite(track->poseMatrices.At<float>(k))) {
            Add(ModelRule::kNonFiniteMatrix, "animation " + Quoted(animation->animationId) +
                                                 ": a pose of " + Quoted(track->target) +
                                                 " is not finite");
            break;
          }
      }
    }
  }

  const CModel& model_;
  std::vector<ModelFinding> findings_;
  std::map<ModelRule, int> counts_;
};

}  // namespace

std::vector<ModelFinding> CheckModel(const CModel& model) {
  return Checker(model).Run();
}

bool HasErrors(const std::vector<ModelFinding>& findings) {
  for (const ModelFinding& f : findings)
    if (f.error) return true;
  return false;
}

const char* RuleName(ModelRule rule) {
  switch (rule) {
    case ModelRule::kPaletteOverflow:
      return "palette-overflow";
    case ModelRule::kBoneIndexOutOfRange:
      return "bone-index-out-of-range";
    case ModelRule::kCornerOutOfRange:
      return "corner-out-of-range";
    case ModelRule::kNonFiniteMatrix:
      return "non-finite-matrix";
    case ModelRule::kDuplicateBoneId:
      return "duplicate-bone-id";
    case ModelRule::kTreeUnbounded:
      return "tree-unbounded";
  }
  return "unknown";
}

}  // namespace tess
