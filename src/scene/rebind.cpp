#include "scene/rebind.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "model/bone_walk.h"

namespace tess::scene {

std::vector<ScenePose> RestAtBindPose(CModel& model,
                                      const std::unordered_map<const CBone*, Mat4>& world,
                                      double size) {
  std::vector<ScenePose> rested;
  bool agree = true;
  for (int i = 0; i < model.bones.Count && agree; ++i) {
    const CBone* bone = model.Bone(i);
    auto w = world.find(bone);
    if (!bone || w == world.end()) continue;
    const Mat4 d = w->second * Mat4::FromFloats(bone->invBindMatrix);
    for (int r = 0; r < 3; ++r) {
      for (int col = 0; col < 3; ++col)
        if (std::fabs(d(r, col) - (r == col ? 1.0 : 0.0)) > 1e-4) agree = false;
      if (std::fabs(d(r, 3)) > 1e-4 * size) agree = false;
    }
  }
  if (agree) return rested;
  std::unordered_set<const CBone*> skin;
  for (int i = 0; i < model.bones.Count; ++i) skin.insert(model.Bone(i));
  std::unordered_map<const CBone*, Mat4> rest;
  const size_t limit = MaxTreeWalk(static_cast<int>(std::min<size_t>(world.size(), 1 << 24)));
  BoneWalker walker;
  walker.WalkAll(model.rootBones, limit, [&](CBone* bone, CBone* parent, int) {
    if (rest.count(bone)) return false;
    auto p = parent ? rest.find(parent) : rest.end();
    const Mat4 above = p == rest.end() ? Mat4::Identity() : p->second;
    const Mat4 joint = Mat4::FromFloats(bone->jointMatrix);
    Mat4 at = above * joint;
    bool invertible = false;
    if (skin.count(bone)) {
      const Mat4 bind = Inverse(Mat4::FromFloats(bone->invBindMatrix), &invertible);
      if (invertible) at = bind;
    }
    rest.emplace(bone, at);
    if (!invertible) return true;
    const Mat4 local = Inverse(above) * at;
    bool differs = false;
    for (size_t k = 0; k < 16; ++k)
      differs = differs || std::fabs(local.m[k] - joint.m[k]) > 1e-6 * (1 + std::fabs(joint.m[k]));
    if (differs) {
      std::array<float, 16> scenePose;
      std::copy_n(bone->jointMatrix, 16, scenePose.begin());
      rested.push_back({bone, scenePose});
      local.ToFloats(bone->jointMatrix);
    }
    return true;
  });
  return rested;
}

void HoldScenePose(CModel& model, const std::vector<ScenePose>& poses) {
  if (poses.empty()) return;
  for (int a = 0; a < model.animations.Count; ++a) {
    CAnimation* animation = model.Animation(a);
    if (!animation) continue;
    float end = 0;
    std::unordered_set<std::u16string> moved;
    for (int t = 0; t < animation->tracks.Count; ++t) {
      const CAnimationTrack* track = animation->tracks.Ptr<CAnimationTrack>(t);
      if (!track) continue;
      moved.insert(std::u16string(track->target.View()));
      if (track->keyTimes.Count > 0)
        end = std::max(end, *track->keyTimes.At<float>(track->keyTimes.Count - 1));
    }
    for (const auto& [bone, pose] : poses) {
      if (moved.count(std::u16string(bone->boneId.View()))) continue;
      auto* track = new CAnimationTrack();
      track->target = bone->boneId;
      track->targetBone = model.FindBoneById(track->target.c_str());
      // A track whose last key lies before the clip's end would restart the clip early.
      track->keyTimes.AppendValue(0.0f);
      track->poseMatrices.Append(pose.data());
      if (end > 0.0f) {
        track->keyTimes.AppendValue(end);
        track->poseMatrices.Append(pose.data());
      }
      animation->tracks.AppendPtr(track);
    }
  }
}

}  // namespace tess::scene
