// Placing what an importer reads into the scene, in the fields the model already has, so that
// a written and re-read model shows the same:
//
// - A mesh drawn without a skin is placed by its node: its bind-shape matrix is the node's
//   world transform at rest. When that node (or one above it) is animated, the node becomes a
//   skinning bone and every vertex of the mesh follows it with weight 1.
// - A node that moves something drawn becomes a skinning bone too, with the inverse of its
//   rest world transform as inverse bind matrix; with that, the pose walk's skinning matrices
//   are exactly the nodes' movement away from rest.
// - A document's up axis is a turn of the whole model: applied to the top-level nodes, their
//   tracks, every inverse bind matrix and every bind-shape matrix.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/model.h"
#include "scene/mat4.h"
#include "scene/scene.h"

namespace tess::scene {

// The world transform at rest of every node reached from the roots, by node index (a node
// shared by several paths takes the first). Bounded like every walk of a tree read from a file.
using NodeWorlds = std::unordered_map<int, Mat4>;
NodeWorlds RestWorld(const Scene& scene);
// The same for a built model's bones.
std::unordered_map<const CBone*, Mat4> RestWorld(const CModel& model);

// Makes a node a skinning joint when it is not one yet: appended to scene.joints, named after
// its id unless it has a name (made unique among the joints' names), with the inverse of
// restWorld as inverse bind matrix. Returns its place in scene.joints.
int MakeJoint(Scene& scene, int node, const Mat4& restWorld);

// Places a mesh by its node: bind shape = world; with joint >= 0 every vertex follows that
// joint with weight 1.
void PlaceStaticMesh(Mesh& mesh, const Mat4& world, int joint);

// Turns the whole scene by turn (a rotation), as if it were one more node above every
// top-level node.
void TurnScene(Scene& scene, const Mat4& turn);
// The turn that stands a document with this up axis ("X_UP", "Y_UP", "Z_UP") upright in the
// viewer's Z-up world; identity for Z_UP and anything unknown.
Mat4 UpAxisTurn(std::string_view upAxis);

// The diagonal of the box around every drawn position at rest (bind shape applied), or 1
// when there is none: the scale that tolerances are measured against.
double SceneSize(const Scene& scene);

// A written model keeps six decimals of every number. A bind-shape matrix whose elements are
// far below 1 (a quantized glTF mesh scaled back by its node, a document in small units) loses
// most of its digits that way. Where six decimals of a mesh's bind shape would move one of
// its vertices by more than kBindShapeTolerance of the scene's size, the matrix is applied to
// the positions and normals (exactly as the vertex program applies it, normals with w = 1) and
// becomes the identity, which the text holds exactly. Returns how many meshes changed.
constexpr double kBindShapeTolerance = 1e-5;
int BakeFineBindShapes(Scene& scene);

// Calls fn(node, parent, depth) for every path from each root in pre-order, children in
// order; depth is 1 for a root, parent -1. fn returns false to skip the node's children.
// Stops once the visits pass `limit` (one limit for all roots) and then returns false.
template <class Fn>
bool WalkNodes(const Scene& scene, size_t limit, Fn&& fn);
// True when every walk from the roots is at most kMaxBoneDepth levels deep and visits at
// most MaxTreeWalk(distinct nodes) nodes; a cycle fails.
bool TreeWithinBounds(const Scene& scene);

template <class Fn>
bool WalkNodes(const Scene& scene, size_t limit, Fn&& fn) {
  struct Entry {
    int node, parent, depth;
  };
  std::vector<Entry> stack;
  size_t visits = 0;
  for (int root : scene.roots) {
    if (root < 0 || static_cast<size_t>(root) >= scene.nodes.size()) continue;
    stack.push_back({root, -1, 1});
    while (!stack.empty()) {
      const Entry e = stack.back();
      stack.pop_back();
      if (++visits > limit) return false;
      if (!fn(e.node, e.parent, e.depth)) continue;
      const std::vector<int>& children = scene.nodes[static_cast<size_t>(e.node)].children;
      for (size_t i = children.size(); i-- > 0;) {
        const int child = children[i];
        if (child >= 0 && static_cast<size_t>(child) < scene.nodes.size())
          stack.push_back({child, e.node, e.depth + 1});
      }
    }
  }
  return true;
}

}  // namespace tess::scene
