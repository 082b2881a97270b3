// The skeleton overlay: where the joints of the current pose are, and the bones between them
// as the view draws them (lines from each joint to its children, over the shaded model).
#pragma once

#include <cstdint>
#include <vector>

#include "anim/matrix.h"
#include "anim/pose.h"

namespace tess {

struct CSkeleton {
  std::vector<Vector3> joints;             // world positions, one per node reached from the roots
  std::vector<std::pair<int, int>> bones;  // indices into joints: parent, child
};

// The joints where the skin draws them: a point at a node's joint in the bind pose (the
// inverse of its inverse bind matrix, or the chain of rest transforms for a node the skin
// does not bind) moved by the node's skinning matrix of the last evaluated pose. Nodes are
// reached from pose.rootNodes, each once; at most maxJoints of them. With jointsOnly, a node
// that is no skinning bone is left out with everything below it: a model that is only a
// skeleton shows its joints, not the cameras and empties beside them.
void ComputeSkeleton(const CGpuPose& pose, CSkeleton* skeleton, size_t maxJoints = 65536,
                     bool jointsOnly = false);

// Screen-space quads for the overlay: each bone a band of `width` pixels (an outline band of
// width + 2 under it) and each joint a square, as triangles of (x, y, r, g, b, a) in clip
// space with w = 1, for a picture of viewWidth x viewHeight pixels. viewProj is the host
// view-projection matrix; parts behind the near plane are left out.
void BuildSkeletonTriangles(const CSkeleton& skeleton, const Matrix4& viewProj, double viewWidth,
                            double viewHeight, double width, std::vector<float>* vertices);

// Colours of the overlay (r, g, b, a in 0 ... 1).
inline constexpr float kSkeletonColor[4] = {1.0f, 0.62f, 0.1f, 1.0f};
inline constexpr float kSkeletonOutlineColor[4] = {0.2f, 0.1f, 0.05f, 1.0f};

}  // namespace tess
