/*
 * Tests a model's bones, geometries and animations for data that contradicts itself, such as
 * indices past their arrays, and returns what it finds as a list, leaving the model unchanged. The
 * entry points each build a fresh Checker, whose check methods pass every problem to Add, which
 * counts it by rule and keeps only the first few. Finish then appends a line for each rule that
 * went over and hands the list out. HasErrors and Report work on that finished list, the latter
 * passing it on to Diagnostics.
 */
#include "model/check.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_set>

#include "model/bone_walk.h"
#include "platform/text.h"

namespace tess {
namespace {

// Reads 16 consecutive floats, so the pointer must lead to a whole matrix. One NaN or infinity is
// enough to fail it.
bool Finite(const float* m16) {
  for (int k = 0; k < 16; ++k)
    if (!std::isfinite(m16[k])) return false;
  return true;
}

std::string Quoted(const TextBuffer& t) {
  return "\"" + Utf16ToUtf8(t.View()) + "\"";
}

// Good for one run: Finish moves the findings out while the counts stay. It holds a reference to
// the model and views into its texts, so the model must outlive it and stay unchanged meanwhile.
class Checker {
 public:
  explicit Checker(const CModel& model) : model_(model) {}

  std::vector<ModelFinding> Run() {
    CheckBones();
    for (int g = 0; g < model_.geometries.Count; ++g)
      if (const CGeometry* geometry = model_.Geometry(g)) CheckGeometry(*geometry);
    for (int a = 0; a < model_.animations.Count; ++a) CheckAnimation(a);
    return Finish();
  }

  std::vector<ModelFinding> RunAnimation(int a) {
    CheckAnimation(a);
    return Finish();
  }

 private:
  // The closing lines are pushed directly, since Add would drop them: their rules are already past
  // the cap. With a cap of 20, 25 hits of one rule give 20 findings and "5 more like the above".
  // These lines come after all other findings, in the order of the rule codes.
  std::vector<ModelFinding> Finish() {
    for (const auto& [rule, count] : counts_)
      if (count > kFindingsPerRule)
        findings_.push_back({rule, IsError(rule),
                             std::to_string(count - kFindingsPerRule) + " more like the above"});
    return std::move(findings_);
  }

  static bool IsError(DiagCode rule) { return rule == DiagCode::kTreeUnbounded; }

  // Counts every hit but stores only the first kFindingsPerRule of each rule, so a badly broken
  // model can't flood the list and Finish can still tell how many were left out.
  void Add(DiagCode rule, std::string message) {
    if (++counts_[rule] > kFindingsPerRule) return;
    findings_.push_back({rule, IsError(rule), std::move(message)});
  }

  // Every distinct bone the model reaches, the skinning bones first in their order.
  void CheckBones() {
    // Distinct promises no order, so the bone list is taken first to keep its own order, and
    // `seen` stops the second pass from adding those bones again. Distinct gets both lists because
    // a listed bone may have children that no root reaches.
    std::vector<const CBone*> bones;
    std::unordered_set<const CBone*> seen;
    for (int i = 0; i < model_.bones.Count; ++i)
      if (const CBone* bone = model_.Bone(i); bone && seen.insert(bone).second)
        bones.push_back(bone);
    for (const CBone* bone : ConstBoneWalker().Distinct(model_.rootBones, model_.bones))
      if (seen.insert(bone).second) bones.push_back(bone);

    // The clamp to 33554431 keeps the cast to int in range however many bones there are.
    const size_t limit =
        MaxTreeWalk(static_cast<int>(std::min<size_t>(bones.size(), 0x7fffffff / 64)));
    // A cycle doesn't stop the checks below: they run over the flat list gathered above, in which
    // each bone stands once.
    if (!TreeWithinBounds(model_.rootBones, limit))
      Add(DiagCode::kTreeUnbounded, "the bone tree is deeper than " +
                                        std::to_string(kMaxBoneDepth) +
                                        " levels, too large to walk, or closes a cycle");

    // Bones without an id are exempt. Each repeat after the first is a finding, so three bones
    // sharing an id give two.
    std::unordered_set<std::u16string_view> ids;
    for (const CBone* bone : bones) {
      if (!Finite(bone->jointMatrix) || !Finite(bone->invBindMatrix))
        Add(DiagCode::kNonFiniteMatrix,
            "bone " + Quoted(bone->boneId) + ": its joint or inverse bind matrix is not finite");
      if (!bone->boneId.Empty() && !ids.insert(bone->boneId.View()).second)
        Add(DiagCode::kDuplicateBoneId,
            "bone id " + Quoted(bone->boneId) +
                " is used more than once; tracks and files reach only the first");
    }
  }

  void CheckGeometry(const CGeometry& g) {
    const std::string gw = "geometry " + Quoted(g.geometryId);
    if (!Finite(g.bindShapeMatrix))
      Add(DiagCode::kNonFiniteMatrix, gw + ": its bind shape matrix is not finite");
    // Only too few rows are reported; rows beyond the vertex count pass.
    if (g.weights && g.weightsSize < g.vertexCount)
      Add(DiagCode::kWeightRowsShort, gw + ": " + std::to_string(g.weightsSize) +
                                          " weight rows for " + std::to_string(g.vertexCount) +
                                          " vertices");
    CheckInfluences(g, gw);
    for (int p = 0; p < g.polygonData.Count; ++p)
      if (const CPolygonData* group = g.polygonData.Ptr<CPolygonData>(p))
        CheckGroup(g, *group, gw, gw + ", polygon group " + std::to_string(p));
  }

  // Every weighted slot names a bone, and one that the palette holds.
  void CheckInfluences(const CGeometry& g, const std::string& gw) {
    if (!g.weights) return;
    // The two totals count different things: `beyond` counts weight slots, `pastPalette` counts
    // rows, that is, vertices.
    long long beyond = 0, pastPalette = 0;
    std::unordered_set<int> used;
    for (int r = 0; r < g.weightsSize; ++r) {
      bool past = false;
      for (const CVertexWeight& w : g.weights[r].slot) {
        // Written as a negated comparison so that a NaN weight is skipped along with zero and
        // negative ones.
        if (!(w.weight > 0.0f)) continue;
        // The negated test also catches a NaN index. Comparing as double keeps a large bone count
        // exact, where float would round 16777217 to 16777216. This has to come before the cast
        // below, because converting a float outside the range of int is undefined.
        if (!(w.boneIndex >= 0.0f) ||
            static_cast<double>(w.boneIndex) >= static_cast<double>(model_.bones.Count)) {
          ++beyond;
          continue;
        }
        // The cast drops any fraction, so 3.7 names bone 3.
        const int index = static_cast<int>(w.boneIndex);
        used.insert(index);
        past = past || index >= kPaletteBones;
      }
      // Adds at most one per row: a vertex with three slots past the palette still counts once.
      pastPalette += past;
    }
    if (beyond > 0)
      Add(DiagCode::kBoneIndexOutOfRange,
          gw + ": " + std::to_string(beyond) + " weights name bones beyond the " +
              std::to_string(model_.bones.Count) + " of the bone list");
    if (pastPalette > 0)
      Add(DiagCode::kPaletteOverflow,
          gw + ": skinned by " + std::to_string(used.size()) + " of the model's " +
              std::to_string(model_.bones.Count) + " bones, past the " +
              std::to_string(kPaletteBones) + "-bone palette; " + std::to_string(pastPalette) +
              " vertices bound to later bones are drawn without those influences");
  }

  // Corners are described by parallel index lists, so the number of vertex indices is the length
  // the other lists are measured against.
  void CheckGroup(const CGeometry& g, const CPolygonData& group, const std::string& gw,
                  const std::string& where) {
    const int n = group.vertexIndices.Count;
    if (n % 3 != 0)
      Add(DiagCode::kCornerCount,
          where + ": " + std::to_string(n) + " vertex indices, not a multiple of 3");
    if (const CRecordArray* pos = Array(g, where, group.vertexId, "positions", 3)) {
      Indices(where, group.vertexIndices, "vertex", pos->Count, "positions");
      if (pos->Count != g.vertexCount)
        Add(DiagCode::kVertexCountMismatch, gw + ": vertex count " + std::to_string(g.vertexCount) +
                                                " but " + std::to_string(pos->Count) +
                                                " positions");
    }
    // Weight rows are looked up by the same indices as positions, so those indices must fit both
    // arrays.
    if (g.weights) Indices(where, group.vertexIndices, "vertex", g.weightsSize, "weight rows");
    // Holds references into the group, so the table is valid only during this call. It lets
    // normals and colours share one set of checks, differing in the floats per entry: 3 and 4.
    struct Optional {
      const TextBuffer& id;
      const CRecordArray& list;
      const char* use;
      const char* what;
      int stride;
    } optional[] = {{group.normalId, group.normalIndices, "normals", "normal", 3},
                    {group.colorId, group.colorIndices, "colours", "colour", 4}};
    for (const Optional& o : optional) {
      // An empty list is accepted as absent. The length is checked even when the id is empty; only
      // the array lookup depends on the id.
      if (o.list.Count > 0 && o.list.Count != n)
        Add(DiagCode::kIndexCountMismatch, where + ": " + std::to_string(o.list.Count) + " " +
                                               o.what + " indices for " + std::to_string(n) +
                                               " vertex indices");
      if (o.id.Empty()) continue;
      if (const CRecordArray* a = Array(g, where, o.id, o.use, o.stride))
        Indices(where, o.list, o.what, a->Count, o.use);
    }
    // All texture-coordinate sets share this one index list, so its length is checked once and its
    // range again for each set below.
    if (group.texIndices.Count > 0 && group.texIndices.Count != n)
      Add(DiagCode::kIndexCountMismatch, where + ": " + std::to_string(group.texIndices.Count) +
                                             " texture-coordinate indices for " +
                                             std::to_string(n) + " vertex indices");
    for (int t = 0; t < group.texIds.Count; ++t) {
      const TextBuffer& id = *group.texIds.At<TextBuffer>(t);
      if (const CRecordArray* a = Array(g, where, id, "texture coordinates", 2))
        Indices(where, group.texIndices, "texture-coordinate", a->Count, "texture coordinates");
    }
  }

  // The array an id names, checked for the width its use needs; null when unusable.
  const CRecordArray* Array(const CGeometry& g, const std::string& where, const TextBuffer& id,
                            const char* use, int stride) {
    // Each failure is reported here, so callers just skip their index checks on null.
    const CFloatArray* a = g.FindFloatArray(id.View());
    if (!a) {
      Add(DiagCode::kArrayUnusable,
          where + ": " + use + " " + Quoted(id) + " match no float array");
      return nullptr;
    }
    if (!a->elements || a->Stride() != stride) {
      Add(DiagCode::kArrayUnusable, where + ": " + use + " " + Quoted(id) + " have " +
                                        std::to_string(a->Stride()) + " floats an entry, not " +
                                        std::to_string(stride));
      return nullptr;
    }
    return a->elements;
  }

  // Gives one finding per list with the number of bad entries, not one per entry. With a limit of
  // 10, indices 0 to 9 pass while -1 and 10 are counted; with a limit of 0 every index is outside.
  void Indices(const std::string& where, const CRecordArray& list, const char* what,
               long long limit, const char* against) {
    long long outside = 0;
    for (int i = 0; i < list.Count; ++i) {
      const int32_t v = *list.At<int32_t>(i);
      outside += v < 0 || v >= limit;
    }
    if (outside > 0)
      Add(DiagCode::kIndexOutOfRange, where + ": " + std::to_string(outside) + " " + what +
                                          " indices lie outside the " + std::to_string(limit) +
                                          " " + against);
  }

  void CheckAnimation(int a) {
    {
      const CAnimation* animation = model_.Animation(a);
      if (!animation) return;
      const std::string aw = "animation " + Quoted(animation->animationId);
      for (int t = 0; t < animation->tracks.Count; ++t) {
        const CAnimationTrack* track = animation->tracks.Ptr<CAnimationTrack>(t);
        if (!track) continue;
        const std::string where = aw + ", track " + Quoted(track->target);
        // A track on a bone of the tree outside the list moves that bone and what lies below.
        if (!track->targetBone && !TreeIds().count(track->target.View()))
          Add(DiagCode::kTrackTargetMissing, where + ": the target matches no bone");
        // The loops below each use the count of their own list, so they stay in bounds even when
        // these two differ.
        if (track->keyTimes.Count != track->poseMatrices.Count)
          Add(DiagCode::kTrackKeysMismatch,
              where + ": " + std::to_string(track->keyTimes.Count) + " key times but " +
                  std::to_string(track->poseMatrices.Count) + " poses");
        // Compares neighbours, so a track with no key or one key passes, and equal times do too:
        // 0, 1, 1 is accepted, 0, 2, 1 is not.
        for (int k = 1; k < track->keyTimes.Count; ++k)
          if (*track->keyTimes.At<float>(k) < *track->keyTimes.At<float>(k - 1)) {
            // One finding per track is enough; later keys are not looked at.
            Add(DiagCode::kKeyTimesUnordered, where + ": key times do not ascend");
            break;
          }
        for (int k = 0; k < track->poseMatrices.Count; ++k)
          if (!Finite(track->poseMatrices.At<float>(k))) {
            Add(DiagCode::kNonFiniteMatrix, where + ": a pose is not finite");
            break;
          }
      }
    }
  }

  // Ids of the bones reachable from the roots, gathered on the first call and reused, so a model
  // whose tracks all have their target bone never pays for the walk.
  const std::unordered_set<std::u16string_view>& TreeIds() {
    if (!treeIds_) {
      treeIds_.emplace();
      for (const CBone* bone : ConstBoneWalker().Distinct(model_.rootBones))
        if (!bone->boneId.Empty()) treeIds_->insert(bone->boneId.View());
    }
    return *treeIds_;
  }

  const CModel& model_;
  std::vector<ModelFinding> findings_;
  // Unset means not gathered yet, which differs from a gathered set that is empty.
  std::optional<std::unordered_set<std::u16string_view>> treeIds_;
  std::map<DiagCode, int> counts_;
};

}  // namespace

std::vector<ModelFinding> CheckModel(const CModel& model) {
  return Checker(model).Run();
}

// The cap on findings per rule applies to this call alone, as the counts start from nothing.
std::vector<ModelFinding> CheckAnimation(const CModel& model, int animation) {
  return Checker(model).RunAnimation(animation);
}

bool HasErrors(const std::vector<ModelFinding>& findings) {
  for (const ModelFinding& f : findings)
    if (f.error) return true;
  return false;
}

// Keeps the order of the findings, so each "more like the above" line still follows those it
// refers to. Does nothing without a diag.
void Report(const std::vector<ModelFinding>& findings, Diagnostics* diag, const std::string& file) {
  if (!diag) return;
  for (const ModelFinding& f : findings)
    if (f.error)
      diag->Error(f.rule, file, 0, f.message);
    else
      diag->Warn(f.rule, file, 0, f.message);
}

}  // namespace tess
