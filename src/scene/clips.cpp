/*
 * Carries the animations of one model onto another by pairing bones by name and restating each key
 * relative to the rest pose. The names of both sides go through KeysOf, so a matching stage means
 * the same for a clip bone as for a model bone. MergeClips indexes the model's bones, finds a
 * target for each source track and gathers the new clips in local lists. Only after both refusal
 * checks does it touch the model: it clears out clips without tracks, settles names, appends the
 * clips and extends the skinning bones.
 */
#include "scene/clips.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/bone_walk.h"
#include "platform/text.h"
#include "scene/mat4.h"
#include "scene/place.h"

namespace tess::scene {
namespace {

// Only A to Z change; other letters pass through as they are, and the length stays the same.
std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// Empty text needs its own test, since all_of is true for an empty range.
bool AllDigits(std::u16string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// "mixamorig_", "mixamorig1_" ...: Mixamo's namespace where ':' may not stand (COLLADA ids).
bool MixamoPrefix(std::u16string_view prefix) {
  // "mixamorig" is 9 characters long, and what follows may only be digits: "Mixamorig12" passes,
  // "mixamorigs" does not.
  return prefix.size() >= 9 && Lower(prefix.substr(0, 9)) == u"mixamorig" &&
         (prefix.size() == 9 || AllDigits(prefix.substr(9)));
}

// The names a bone answers to at each stage of matching.
struct Keys {
  // Stage 0 holds the full name and id, stage 1 adds them without namespace, stage 2 adds them
  // without armature prefix. Each stage contains the one before it, so later stages match more
  // loosely.
  std::vector<std::u16string> stage[3];
};

// Keeps the order of insertion, which matters because Match takes the first key that hits. Empty
// text is never a key, so two nameless bones do not match each other.
void AddUnique(std::vector<std::u16string>& list, std::u16string key) {
  if (!key.empty() && std::find(list.begin(), list.end(), key) == list.end())
    list.push_back(std::move(key));
}

// For a bone named "Rig|Armature_Hips" with a node "Armature" above it, stage 0 gets the whole
// name, stage 1 "Armature_Hips" and stage 2 "Hips". The earlier forms are then appended behind
// these. The bone's name comes before its id in each stage.
Keys KeysOf(const CBone& bone) {
  Keys keys;
  // An armature stands a few levels above the joints; the walk up stays short (and ends on
  // a parent chain that closes a cycle).
  constexpr int kArmatureLevels = 64;
  std::vector<std::u16string> ancestors;
  int level = 0;
  for (const CBone* a = bone.parent; a && level < kArmatureLevels; a = a->parent, ++level) {
    // Ancestors are stored without namespace because the prefix they are compared with is cut from
    // a name that has already lost its own.
    AddUnique(ancestors, WithoutNamespace(a->boneName.View()));
    AddUnique(ancestors, WithoutNamespace(a->boneId.View()));
  }
  for (std::u16string_view name : {bone.boneName.View(), bone.boneId.View()}) {
    AddUnique(keys.stage[0], std::u16string(name));
    const std::u16string bare = WithoutNamespace(name);
    AddUnique(keys.stage[1], bare);
    const size_t underscore = bare.find(u'_');
    // A name without an underscore, or with nothing after the first one, has no prefix to take
    // off.
    if (underscore == std::u16string::npos || underscore + 1 >= bare.size()) continue;
    const std::u16string prefix = bare.substr(0, underscore);
    // A prefix is dropped only on evidence: "Left_Arm" stays whole unless some node above is
    // called "Left".
    if (MixamoPrefix(prefix) ||
        std::find(ancestors.begin(), ancestors.end(), prefix) != ancestors.end())
      AddUnique(keys.stage[2], bare.substr(underscore + 1));
  }
  // Each stage also answers to the names of the stages before it, so that a stripped name
  // on one side meets a plain one on the other.
  for (int s = 1; s < 3; ++s)
    for (const std::u16string& key : keys.stage[s - 1]) AddUnique(keys.stage[s], key);
  return keys;
}

// Model bones by key, per stage; a key two bones share is ambiguous (null). Skinning bones
// are looked up before the other nodes of the tree.
class BoneIndex {
 public:
  explicit BoneIndex(const CModel& model) {
    const auto all = ConstBoneWalker().Distinct(model.rootBones, model.bones);
    // Lets the second tier leave out the bones already indexed in the first.
    std::unordered_set<const CBone*> skin;
    for (int i = 0; i < model.bones.Count; ++i)
      if (const CBone* b = model.Bone(i)) skin.insert(b);
    for (int tier = 0; tier < 2; ++tier) {
      auto add = [&](const CBone* bone) {
        const Keys keys = KeysOf(*bone);
        for (int s = 0; s < 3; ++s)
          for (const std::u16string& key : keys.stage[s]) {
            auto [it, fresh] = map_[tier][s].emplace(key, bone);
            // The null entry must stay in the map: if it were erased, a third bone with the same
            // key would claim it as its own. A bone listed twice in model.bones meets itself here
            // and is not ambiguous.
            if (!fresh && it->second != bone) it->second = nullptr;
          }
      };
      if (tier == 0) {
        for (int i = 0; i < model.bones.Count; ++i)
          if (const CBone* b = model.Bone(i)) add(b);
      } else {
        for (const CBone* b : all)
          if (!skin.count(b)) add(b);
      }
    }
  }

  // The model bone a clip bone stands for, or null.
  const CBone* Match(const CBone& clipBone) const {
    const Keys keys = KeysOf(clipBone);
    // Stage comes before tier, so a full name found on a node that does not skin beats a stripped
    // name found on a skinning bone.
    for (int s = 0; s < 3; ++s)
      for (int tier = 0; tier < 2; ++tier)
        for (const std::u16string& key : keys.stage[s]) {
          auto it = map_[tier][s].find(key);
          // An ambiguous entry counts as no hit, and the search goes on with the next key, tier or
          // stage.
          if (it != map_[tier][s].end() && it->second) return it->second;
        }
    return nullptr;
  }

 private:
  // Indexed by tier (0 for skinning bones, 1 for other nodes), then by stage. The bones belong to
  // the model and must outlive the index.
  std::unordered_map<std::u16string, const CBone*> map_[2][3];
};

// The allowance is absolute near zero and relative for large values: with a tolerance of 1e-5, an
// element of 0 may be off by 0.00001 and one of 99 by 0.001. The test is written as a negated <=
// so that NaN counts as different.
bool Near(const float* a, const float* b, double tolerance) {
  for (int e = 0; e < 16; ++e)
    if (!(std::abs(double{a[e]} - double{b[e]}) <= tolerance * (1 + std::abs(double{b[e]}))))
      return false;
  return true;
}

// Whether every key of the track holds its bone at rest.
bool HoldsRest(const CAnimationTrack& track, const CBone& bone) {
  // A track without poses passes as being at rest, so it cannot cause a refusal.
  for (int k = 0; k < track.poseMatrices.Count; ++k)
    if (!Near(track.poseMatrices.At<const float>(k), bone.jointMatrix, 1e-5)) return false;
  return true;
}

// How long one unit of the bone's parent space is, in metres.
double ParentUnit(const CBone& bone, const std::unordered_map<const CBone*, Mat4>& world,
                  double metresPerUnit) {
  // A bone without a parent is measured in the document's unit alone. Under a parent of scale 100
  // in a document of 0.01 metres per unit, one unit is 1 metre.
  if (!bone.parent) return metresPerUnit;
  auto w = world.find(bone.parent);
  const double scale = w == world.end() ? 1.0 : LargestScale(w->second);
  // A zero or non-finite scale counts as 1, because MergeClips divides by one of these results.
  return metresPerUnit * (std::isfinite(scale) && scale > 0 ? scale : 1.0);
}

// Twelve names give the first ten and then " and 2 more", which keeps the message short.
std::string JoinNames(const std::vector<std::string>& names) {
  constexpr size_t kNamed = 10;
  std::string out;
  for (size_t i = 0; i < names.size() && i < kNamed; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kNamed) out += " and " + std::to_string(names.size() - kNamed) + " more";
  return out;
}

}  // namespace

// Cuts at the last separator, so "a:b|Hips" gives "Hips". A name that ends in a separator is
// returned whole, so only an empty name gives an empty result.
std::u16string WithoutNamespace(std::u16string_view name) {
  const size_t cut = name.find_last_of(u":|");
  if (cut == std::u16string_view::npos || cut + 1 >= name.size()) return std::u16string(name);
  return std::u16string(name.substr(cut + 1));
}

bool IsPlaceholderClipName(std::u16string_view name) {
  const std::u16string n = Lower(name);
  if (n.empty() || n.find(u"mixamo.com") != std::u16string::npos) return true;
  // Accepts the prefix alone or followed by spaces or underscores and then digits only: "Take 001"
  // and "anim_3" pass, while "Take off" is a real name.
  auto numbered = [&](std::u16string_view prefix) {
    if (n.size() < prefix.size() || n.compare(0, prefix.size(), prefix) != 0) return false;
    // The view is made before the cut, since substr on the string itself returns a temporary that
    // rest would outlive.
    std::u16string_view rest = std::u16string_view(n).substr(prefix.size());
    while (!rest.empty() && (rest.front() == u' ' || rest.front() == u'_')) rest.remove_prefix(1);
    return rest.empty() || AllDigits(rest);
  };
  return numbered(u"take") || numbered(u"default take") || numbered(u"colladaanim") ||
         numbered(u"gltfanim") || numbered(u"animation") || numbered(u"anim") ||
         numbered(u"unreal take") || n == u"armature|layer0";
}

LoadResult MergeClips(CModel& model, const CModel& source, std::u16string_view stem,
                      const std::string& file, Diagnostics* diag, int* added) {
  // Set before anything can return, so a refusal reports 0.
  if (added) *added = 0;
  const BoneIndex index(model);
  // The rest transforms serve twice: for the parent scales in ParentUnit, and at the end for the
  // inverse bind of new skinning bones.
  const auto modelWorld = RestWorld(model);
  const auto sourceWorld = RestWorld(source);

  std::vector<std::unique_ptr<CAnimation>> clips;
  std::vector<std::string> unplaced;
  std::unordered_set<std::u16string> unplacedSeen;
  std::vector<CBone*> newSkinBones;
  std::unordered_set<const CBone*> skin;
  for (int i = 0; i < model.bones.Count; ++i)
    if (const CBone* b = model.Bone(i)) skin.insert(b);
  int carried = 0;
  std::unordered_set<const CBone*> carriedSeen;
  int sourceClips = 0;

  for (int a = 0; a < source.animations.Count; ++a) {
    const CAnimation* from = source.Animation(a);
    if (!from || from->tracks.Count == 0) continue;
    // Clips without tracks are not counted, which decides between the two messages given when
    // nothing is left to add.
    ++sourceClips;
    auto clip = std::make_unique<CAnimation>();
    clip->animationId = from->animationId;
    // Made anew for each clip: a joint may have a track in several clips, but only one within a
    // clip.
    std::unordered_set<const CBone*> placed;
    for (int t = 0; t < from->tracks.Count; ++t) {
      const CAnimationTrack* track = from->tracks.Ptr<CAnimationTrack>(t);
      if (!track || !track->targetBone) continue;
      const CBone& clipBone = *track->targetBone;
      const CBone* target = index.Match(clipBone);
      if (!target) {
        if (HoldsRest(*track, clipBone)) continue;
        const std::u16string name(clipBone.boneName.Empty() ? clipBone.boneId.View()
                                                            : clipBone.boneName.View());
        // A joint missing from several clips is named once, in the order first met.
        if (unplacedSeen.insert(name).second) unplaced.push_back(Utf16ToUtf8(name));
        continue;
      }
      if (!placed.insert(target).second) continue;  // two clip bones on one joint: the first
      auto out = std::make_unique<CAnimationTrack>();
      out->target = target->boneId;
      // The index only hands out const pointers, but they lead into model, which this function may
      // change.
      out->targetBone = const_cast<CBone*>(target);
      out->keyTimes.AppendRecords(track->keyTimes.Data(), track->keyTimes.Count);
      // With a source in centimetres (0.01), a model in metres (1) and unscaled parents the ratio
      // is 0.01, so a shift of 90 becomes 0.9.
      const double ratio = ParentUnit(clipBone, sourceWorld, source.metresPerUnit) /
                           ParentUnit(*target, modelWorld, model.metresPerUnit);
      const bool same =
          std::abs(ratio - 1) <= 1e-9 && Near(clipBone.jointMatrix, target->jointMatrix, 1e-6);
      // Where rest and unit agree the keys are copied as they are, which spares them the rounding
      // of an inverse and two products.
      if (same) {
        out->poseMatrices.AppendRecords(track->poseMatrices.Data(), track->poseMatrices.Count);
      } else {
        // Counts joints, not tracks: one that is carried in five clips adds one.
        if (carriedSeen.insert(target).second) ++carried;
        // A rest that cannot be inverted comes back as the identity, and D is then the key itself.
        const Mat4 toClipRest = Inverse(Mat4::FromFloats(clipBone.jointMatrix));
        const Mat4 modelRest = Mat4::FromFloats(target->jointMatrix);
        for (int k = 0; k < track->poseMatrices.Count; ++k) {
          // A key equal to the clip's rest gives the identity here, and so the model's own rest
          // below. Only the translation column is scaled, because rotation and scale have no unit.
          Mat4 d = toClipRest * Mat4::FromFloats(track->poseMatrices.At<const float>(k));
          for (int row = 0; row < 3; ++row) d(row, 3) *= ratio;
          float m[16];
          (modelRest * d).ToFloats(m);
          out->poseMatrices.Append(m);
        }
      }
      // The bone is only noted here, in the order first moved, because the merge may still be
      // refused.
      if (!skin.count(target) &&
          std::find(newSkinBones.begin(), newSkinBones.end(), target) == newSkinBones.end())
        newSkinBones.push_back(const_cast<CBone*>(target));
      clip->tracks.Add(std::move(out));
    }
    // A clip whose tracks were all left out is dropped without a message.
    if (clip->tracks.Count > 0) clips.push_back(std::move(clip));
  }

  if (!unplaced.empty()) {
    if (diag)
      diag->Error(DiagCode::kClipJointsUnplaced, file, 0,
                  "the clips move " + std::to_string(unplaced.size()) +
                      " joint(s) the model does not have: " + JoinNames(unplaced));
    return LoadCode::kRefused;
  }
  if (clips.empty()) {
    if (diag)
      diag->Error(DiagCode::kClipNone, file, 0,
                  sourceClips == 0 ? "the file holds no animation"
                                   : "its animations move no joint of the model");
    return LoadCode::kRefused;
  }

  // Nothing below fails: the model changes only now.
  // Track-less clips are importers' stand-ins for "no animation"; clips take their place.
  {
    // Clips that have tracks go back in their old order; the others are destroyed with kept at the
    // end of the block.
    std::vector<std::unique_ptr<CAnimation>> kept = model.animations.TakeAll();
    for (auto& existing : kept)
      if (existing && existing->tracks.Count > 0) model.animations.Add(std::move(existing));
  }
  // Filled after the track-less clips are gone, so their names are free again. Each added clip
  // joins the set, which keeps two new clips from sharing a name.
  std::unordered_set<std::u16string> taken;
  for (int a = 0; a < model.animations.Count; ++a)
    if (const CAnimation* existing = model.Animation(a))
      taken.insert(existing->animationId.c_str());
  const std::u16string base = stem.empty() ? u"clip" : std::u16string(stem);
  for (auto& clip : clips) {
    const std::u16string name(clip->animationId.View());
    if (IsPlaceholderClipName(name) || taken.count(name)) {
      std::u16string renamed = base;
      // With the stem "run" and two placeholder clips, the first becomes "run" and the second "run
      // 2".
      for (int k = 2; taken.count(renamed); ++k)
        renamed = base + u" " + Utf8ToUtf16(std::to_string(k));
      if (diag)
        diag->Warn(DiagCode::kClipRenamed, file, 0,
                   "clip '" + Utf16ToUtf8(name) + "' is named '" + Utf16ToUtf8(renamed) + "'" +
                       (IsPlaceholderClipName(name) ? " after its file"
                                                    : ": the model has a clip of that name"));
      clip->animationId.Assign(renamed);
    }
    taken.insert(std::u16string(clip->animationId.View()));
    model.animations.Add(std::move(clip));
    if (added) ++*added;
  }
  for (CBone* bone : newSkinBones) {
    auto w = modelWorld.find(bone);
    bool invertible = false;
    // With the inverse of its rest as bind, the bone's skinning matrix at rest is the identity, so
    // becoming a skinning bone moves nothing by itself. A rest that cannot be inverted gets the
    // identity as its bind.
    const Mat4 inverse = Inverse(w == modelWorld.end() ? Mat4::Identity() : w->second, &invertible);
    (invertible ? inverse : Mat4::Identity()).ToFloats(bone->invBindMatrix);
    model.bones.AppendPtr(bone);
  }
  if (carried > 0 && diag)
    diag->Warn(DiagCode::kClipCarried, file, 0,
               std::to_string(carried) +
                   " joint(s) of the clips rest otherwise than the model's (another rest pose, "
                   "unit or up axis): their movement is carried onto the model's rest");
  return LoadCode::kOk;
}

}  // namespace tess::scene
