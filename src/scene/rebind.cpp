/*
 * Moves the skeleton's rest onto its bind pose and keeps the displaced scene pose in tracks.
 * RestAtBindPose tests whether rest world times inverse bind is close to identity, and only on a
 * mismatch rewrites local matrices and saves the old ones in scene.scenePoses. HoldScenePose turns
 * that list into tracks, so it has to run afterwards.
 */
#include "scene/rebind.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

namespace tess::scene {

int RestAtBindPose(Scene& scene, const NodeWorlds& world, double size,
                   const std::vector<char>* keep) {
  auto kept = [&](int node) {
    return keep && node >= 0 && static_cast<size_t>(node) < keep->size() &&
           (*keep)[static_cast<size_t>(node)] != 0;
  };
  bool agree = true;
  for (size_t i = 0; i < scene.joints.size() && agree; ++i) {
    const int joint = scene.joints[i];
    if (kept(joint)) continue;
    auto w = world.find(joint);
    if (w == world.end()) continue;
    const Node& n = scene.nodes[static_cast<size_t>(joint)];
    const Mat4 d = w->second * Mat4::FromFloats(n.inverseBind.data());
    for (int r = 0; r < 3; ++r) {
      for (int col = 0; col < 3; ++col)
        if (std::fabs(d(r, col) - (r == col ? 1.0 : 0.0)) > 1e-4) agree = false;
      // With size 50 a translation may be off by 0.005.
      if (std::fabs(d(r, 3)) > 1e-4 * size) agree = false;
    }
  }
  if (agree) return 0;
  const std::unordered_set<int> skin(scene.joints.begin(), scene.joints.end());
  std::unordered_map<int, Mat4> rest;
  int rested = 0;
  const size_t limit = MaxTreeWalk(static_cast<int>(std::min<size_t>(world.size(), 1 << 24)));
  WalkNodes(scene, limit, [&](int node, int parent, int) {
    if (rest.count(node)) return false;
    // WalkNodes visits a parent before its children, so the parent's new world is already in rest.
    auto p = parent >= 0 ? rest.find(parent) : rest.end();
    const Mat4 above = p == rest.end() ? Mat4::Identity() : p->second;
    Node& n = scene.nodes[static_cast<size_t>(node)];
    const Mat4 local = Mat4::FromFloats(n.local.data());
    Mat4 at = above * local;
    bool invertible = false;
    if (skin.count(node) && !kept(node)) {
      const Mat4 bind = Inverse(Mat4::FromFloats(n.inverseBind.data()), &invertible);
      if (invertible) at = bind;
    }
    rest.emplace(node, at);
    // Other bones, kept joints and joints with a singular inverse bind leave here with their local
    // matrix unchanged, but their world is recorded for the children.
    if (!invertible) return true;
    // Solves above * rebound = at: with above at x = 2 and the bind pose at x = 5, the local x
    // becomes 3.
    const Mat4 rebound = Inverse(above) * at;
    bool differs = false;
    for (size_t k = 0; k < 16; ++k)
      differs =
          differs || std::fabs(rebound.m[k] - local.m[k]) > 1e-6 * (1 + std::fabs(local.m[k]));
    if (differs) {
      // Saved before the next line overwrites it.
      scene.scenePoses.push_back({node, n.local});
      rebound.ToFloats(n.local.data());
      ++rested;
    }
    return true;
  });
  return rested;
}

void HoldScenePose(Scene& scene) {
  if (scene.scenePoses.empty()) return;
  for (Animation& animation : scene.animations) {
    float end = 0;
    std::unordered_set<std::u16string> moved;
    for (const Track& track : animation.tracks) {
      moved.insert(track.target);
      if (!track.times.empty()) end = std::max(end, track.times.back());
    }
    for (const ScenePose& pose : scene.scenePoses) {
      const Node& node = scene.nodes[static_cast<size_t>(pose.node)];
      if (moved.count(node.id)) continue;
      Track track;
      track.target = node.id;
      // A track whose last key lies before the clip's end would restart the clip early.
      track.times.push_back(0.0f);
      track.poses.push_back(pose.local);
      // With other tracks ending at 1.5 and 2 the keys are 0 and 2; an end of 0 would only repeat
      // the first key.
      if (end > 0.0f) {
        track.times.push_back(end);
        track.poses.push_back(pose.local);
      }
      animation.tracks.push_back(std::move(track));
    }
  }
}

}  // namespace tess::scene
