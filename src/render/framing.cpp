#include "render/framing.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "anim/skinning_reference.h"

namespace tess {

namespace {

constexpr size_t kMaxPoses = 512;

// The times to evaluate: 0, each key time of the animation's tracks that move a node, and
// the midpoint between neighbours, thinned out evenly to kMaxPoses.
std::vector<float> SampleTimes(const CGpuAnimation& animation) {
  // Tracks mostly share their key times: merging each sorted track in costs far less than
  // sorting all of them together.
  std::vector<float> times{0.0f}, keys, merged;
  for (int t = 0; t < animation.tracks.Count; ++t) {
    const CGpuTrack* track = animation.Track(t);
    if (!track || !track->targetNode) continue;
    keys.clear();
    for (int k = 0; k < track->keyTimes.Count; ++k) {
      const float time = *track->keyTimes.At<const float>(k);
      if (time > 0.0f && std::isfinite(time)) keys.push_back(time);
    }
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
    merged.clear();
    std::merge(times.begin(), times.end(), keys.begin(), keys.end(), std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    times.swap(merged);
  }
  const size_t count = times.size();
  for (size_t i = 0; i + 1 < count; ++i) times.push_back(0.5f * (times[i] + times[i + 1]));
  std::inplace_merge(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(count),
                     times.end());
  if (times.size() <= kMaxPoses) return times;
  std::vector<float> picked(kMaxPoses);
  for (size_t i = 0; i < kMaxPoses; ++i)
    picked[i] = times[i * (times.size() - 1) / (kMaxPoses - 1)];
  return picked;
}

// One track's pose at ascending times: the two keys around the time blended element by
// element, as the clock's sampling does, but found by a cursor that only moves forward, so a
// long track costs its length once rather than at every time.
class TrackCursor {
 public:
  explicit TrackCursor(const CGpuTrack& track) : track_(track) {
    count_ = std::min(track.keyTimes.Count, track.poseMatrices.Count);
  }

  bool Empty() const { return count_ == 0; }

  Matrix4 At(float time) {
    while (next_ < count_ && KeyTime(next_) < time) ++next_;
    if (next_ == 0) return Pose(0);
    if (next_ >= count_) return Pose(count_ - 1);
    const float t0 = KeyTime(next_ - 1), t1 = KeyTime(next_);
    const float w = t1 > t0 ? (time - t0) / (t1 - t0) : 1.0f;
    return MatrixLerp(Pose(next_ - 1), Pose(next_), w);
  }

 private:
  float KeyTime(int k) const { return *track_.keyTimes.At<const float>(k); }
  const Matrix4& Pose(int k) const { return *track_.poseMatrices.At<const Matrix4>(k); }

  const CGpuTrack& track_;
  int count_ = 0;
  int next_ = 0;
};

// p (w = 1) through the host matrix m, divided by the resulting w. False when that gives no
// finite point.
bool TransformPoint(const float p[3], const Matrix4& m, float out[3]) {
  const float in[4] = {p[0], p[1], p[2], 1.0f};
  float r[4];
  TransformRow(in, m, r);
  if (!(r[3] != 0.0f)) return false;
  for (int c = 0; c < 3; ++c) out[c] = r[c] / r[3];
  return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

// Adds the box around box's corners moved by the host matrix m. For an affine m the centre
// moves and the half extents spread by |m|; otherwise each corner goes through on its own.
void AddMovedBox(const CBox3& box, const Matrix4& m, CBox3* into) {
  if (m(0, 3) == 0.0f && m(1, 3) == 0.0f && m(2, 3) == 0.0f && m(3, 3) == 1.0f) {
    float lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
      double centre = m(3, c), half = 0.0;
      for (int r = 0; r < 3; ++r) {
        centre += 0.5 * (double{box.min[r]} + box.max[r]) * m(r, c);
        half += 0.5 * (double{box.max[r]} - box.min[r]) * std::fabs(m(r, c));
      }
      lo[c] = static_cast<float>(centre - half);
      hi[c] = static_cast<float>(centre + half);
    }
    into->Add(lo);
    into->Add(hi);
    return;
  }
  for (int i = 0; i < 8; ++i) {
    float corner[3], moved[3];
    box.Corner(i, corner);
    if (TransformPoint(corner, m, moved)) into->Add(moved);
  }
}

}  // namespace

void CBox3::Add(const float p[3]) {
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return;
  for (int c = 0; c < 3; ++c) {
    min[c] = std::min(min[c], p[c]);
    max[c] = std::max(max[c], p[c]);
  }
}

void CBox3::Add(const CBox3& box) {
  if (box.Empty()) return;
  Add(box.min);
  Add(box.max);
}

float CBox3::Diagonal() const {
  if (Empty()) return 0.0f;
  return static_cast<float>(
      std::hypot(double{max[0]} - min[0], double{max[1]} - min[1], double{max[2]} - min[2]));
}

void CBox3::Corner(int i, float out[3]) const {
  for (int c = 0; c < 3; ++c) out[c] = (i >> c) & 1 ? max[c] : min[c];
}

bool ComputeJointBounds(const CModel& model, const CGpuModelData& data, int animation,
                        CJointBounds* bounds, const float* onlyTime) {
  // The boxes of the bind-shaped positions, by the palette entry that moves them.
  std::vector<CBox3> boneBoxes(kPaletteEntries);
  CBox3 still;
  for (const CGpuMeshData& mesh : data.meshes) {
    std::vector<bool> used(mesh.vertices.size(), false);
    for (const std::vector<uint32_t>& list : mesh.indexLists)
      for (uint32_t index : list)
        if (index < used.size()) used[index] = true;
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
      if (!used[v]) continue;
      const SkinVertex& vertex = mesh.vertices[v];
      float shaped[3];
      if (!TransformPoint(vertex.position, mesh.bindShapeMatrix, shaped)) continue;
      bool moved = false;
      for (const SkinInfluence& influence : vertex.influences) {
        float w;
        int entry;
        if (!InfluencePasses(influence, &w, &entry)) continue;
        boneBoxes[static_cast<size_t>(entry)].Add(shaped);
        moved = true;
      }
      if (!moved) still.Add(shaped);
    }
  }

  CJointBounds result;
  result.box = still;
  std::vector<int> moving;
  for (int k = 0; k < kPaletteEntries; ++k)
    if (!boneBoxes[static_cast<size_t>(k)].Empty()) moving.push_back(k);
  result.boneBoxes = static_cast<int>(moving.size());
  // A model that draws nothing but its skeleton (a file of clips) is framed by its joints,
  // as the overlay draws them: each skinning node's place at rest moved by its matrix.
  const bool skeleton = moving.empty() && still.Empty() && model.bones.Count > 0;
  std::vector<Vector3> jointRest;

  if (!moving.empty() || skeleton) {
    // A pose of its own, played from data's copy of the animation (copying it again would
    // cost more than the whole evaluation on a long clip).
    CGpuPose pose;
    pose.BuildNodes(model);
    const CGpuAnimation* clip =
        animation >= 0 && animation < data.animations.Count ? data.Animation(animation) : nullptr;
    // Evaluating an empty clip tells whether the tree may be walked at all (one built from a
    // hostile bone list is left at rest, as the clock leaves it).
    pose.animations.AppendPtr(new CGpuAnimation);
    pose.currentAnimation = 0;
    const bool walkable = pose.EvaluatePose();
    const int skinNodes = std::min(pose.skinNodes.Count, kPaletteEntries);
    if (skeleton) {
      for (int k = 0; k < pose.skinNodes.Count; ++k) {
        const Matrix4 rest = MatrixInverse(pose.SkinNode(k)->invBindMatrix, nullptr);
        jointRest.push_back({rest.m[12], rest.m[13], rest.m[14]});
      }
    }
    // At rest (no clip to play, or a tree not walked) every entry holds the identity.
    auto addBoxes = [&](bool rest) {
      ++result.poses;
      for (size_t k = 0; k < jointRest.size(); ++k) {
        const float in[4] = {jointRest[k].x, jointRest[k].y, jointRest[k].z, 1.0f};
        float out[4];
        TransformRow(in, rest ? MatrixIdentity() : pose.SkinNode(static_cast<int>(k))->skinMatrix,
                     out);
        if (out[3] != 0.0f) {
          const float p[3] = {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
          result.box.Add(p);
        }
      }
      for (int k : moving) {
        // Entries beyond the skin nodes hold the identity.
        const Matrix4 skin =
            !rest && k < skinNodes ? pose.SkinNode(k)->skinMatrix : MatrixIdentity();
        AddMovedBox(boneBoxes[static_cast<size_t>(k)], skin, &result.box);
      }
    };
    if (walkable && clip) {
      std::vector<std::pair<TrackCursor, CGpuNode*>> cursors;
      for (int t = 0; t < clip->tracks.Count; ++t) {
        const CGpuTrack* track = clip->Track(t);
        if (!track) continue;
        if (CGpuNode* node = pose.FindTrackTarget(track->target.c_str()))
          cursors.emplace_back(TrackCursor(*track), node);
      }
      const std::vector<float> times =
          onlyTime ? std::vector<float>{*onlyTime} : SampleTimes(*clip);
      for (float time : times) {
        for (int i = 0; i < pose.rootNodes.Count; ++i) pose.ResetNode(pose.RootNode(i));
        for (auto& [cursor, node] : cursors)
          node->localMatrix = cursor.Empty() ? MatrixIdentity() : cursor.At(time);
        for (int i = 0; i < pose.rootNodes.Count; ++i) pose.UpdateNode(pose.RootNode(i));
        addBoxes(false);
      }
    } else {
      addBoxes(true);
    }
  }
  const bool any = !result.box.Empty();
  if (bounds) *bounds = result;
  return any;
}

bool FrameBox(const CBox3& box, float heightOverWidth, CCameraFrame* frame) {
  if (box.Empty() || !(heightOverWidth > 0.0f) || !std::isfinite(heightOverWidth)) return false;
  double centre[3], reach = 0.0;
  for (int c = 0; c < 3; ++c) {
    centre[c] = 0.5 * (double{box.min[c]} + box.max[c]);
    reach = std::max(reach, std::fabs(centre[c]));
  }
  // Below a ten-thousandth of its distance from the origin a box is as small as float
  // positions there can resolve; frame that much.
  const double radius = std::max(0.5 * box.Diagonal(), 1e-4 * reach);
  if (!(radius > 1e-20)) return false;
  // The projection's vertical field of view is 3.14159 / 4; the horizontal one follows the
  // aspect ratio. The sphere around the box fits the narrower one.
  const double halfY = 3.14159 / 8.0;
  const double halfX = std::atan(std::tan(halfY) / double{heightOverWidth});
  const double distance = radius / std::sin(std::min(halfY, halfX));
  const double viewScale = distance / 6.0;
  // The far plane (100 x the scale) must stay a finite float.
  if (!std::isfinite(distance) || !(viewScale * 100.0 < 3.0e38)) return false;
  if (frame) {
    frame->distance = static_cast<float>(distance);
    for (int c = 0; c < 3; ++c) frame->target[c] = static_cast<float>(centre[c]);
    frame->viewScale = static_cast<float>(viewScale);
  }
  return true;
}

}  // namespace tess
