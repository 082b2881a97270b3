/*
 * Carries rest transforms from a node or bone tree into the matrices that drawing uses. The
 * RestWorld walks multiply local matrices down from the roots; MakeJoint inverts such a world
 * matrix into an inverse bind matrix, and PlaceStaticMesh stores one as a bind shape. TurnScene
 * changes roots, tracks, inverse binds and bind shapes together, because turning only some of them
 * would pull skin and skeleton apart. BakeFineBindShapes reads the bind shapes, so it has to run
 * after they are placed, and takes its tolerance from SceneSize.
 */
#include "scene/place.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "model/bone_walk.h"

namespace tess::scene {

// Matrices compose as parent times local: a root moved by 2 along x with a child moved by 3 puts
// the child at 5. When several paths reach a bone, the first in pre-order decides its matrix.
std::unordered_map<const CBone*, Mat4> RestWorld(const CModel& model) {
  std::unordered_map<const CBone*, Mat4> world;
  const auto distinct = ConstBoneWalker().Distinct(model.rootBones);
  const size_t limit = MaxTreeWalk(static_cast<int>(std::min<size_t>(distinct.size(), 1 << 24)));
  for (int i = 0; i < model.rootBones.Count; ++i) {
    const CBone* root = model.RootBone(i);
    if (!root) continue;
    // A walk's pending entries carry the parent's world matrix along the path.
    std::vector<std::pair<const CBone*, Mat4>> pending{{root, Mat4::Identity()}};
    size_t visits = 0;
    while (!pending.empty() && ++visits <= limit) {
      auto [bone, parentWorld] = pending.back();
      pending.pop_back();
      const Mat4 w = parentWorld * Mat4::FromFloats(bone->jointMatrix);
      // A bone already placed keeps its first matrix and its children are not pushed again, which
      // also ends a cycle.
      if (!world.emplace(bone, w).second) continue;
      for (int c = bone->children.Count - 1; c >= 0; --c)
        if (const CBone* child = bone->children.Ptr<CBone>(c)) pending.push_back({child, w});
    }
  }
  return world;
}

NodeWorlds RestWorld(const Scene& scene) {
  NodeWorlds world;
  const size_t limit = MaxTreeWalk(static_cast<int>(std::min<size_t>(scene.nodes.size(), 1 << 24)));
  for (int root : scene.roots) {
    if (root < 0 || static_cast<size_t>(root) >= scene.nodes.size()) continue;
    // A walk's pending entries carry the parent's world matrix along the path.
    std::vector<std::pair<int, Mat4>> pending{{root, Mat4::Identity()}};
    size_t visits = 0;
    while (!pending.empty() && ++visits <= limit) {
      auto [node, parentWorld] = pending.back();
      pending.pop_back();
      const Node& n = scene.nodes[static_cast<size_t>(node)];
      const Mat4 w = parentWorld * Mat4::FromFloats(n.local.data());
      if (!world.emplace(node, w).second) continue;
      // Pushed last to first, so that the stack pops the first child first.
      for (size_t c = n.children.size(); c-- > 0;) {
        const int child = n.children[c];
        if (child >= 0 && static_cast<size_t>(child) < scene.nodes.size())
          pending.push_back({child, w});
      }
    }
  }
  return world;
}

// node and the entries of scene.joints must be valid, as they index scene.nodes directly. A node
// that is already a joint keeps its name and inverse bind matrix, and restWorld is ignored.
int MakeJoint(Scene& scene, int node, const Mat4& restWorld) {
  const int existing = scene.JointIndex(node);
  if (existing >= 0) return existing;
  std::unordered_set<std::u16string> names;
  for (int j : scene.joints) names.insert(scene.nodes[static_cast<size_t>(j)].name);
  Node& n = scene.nodes[static_cast<size_t>(node)];
  // Names identify skinning bones in a written model, so they must be unique, non-empty and
  // free of spaces (a written name ends at its first space).
  std::u16string base(n.name.empty() ? n.id : n.name);
  // Spaces go before the uniqueness test, since "a b" becomes "a_b" and may then clash with a
  // joint of that name.
  std::replace(base.begin(), base.end(), u' ', u'_');
  if (base.empty()) base = u"node";
  std::u16string name = base;
  // With "arm" and "arm_2" taken, k = 2 fails and k = 3 gives "arm_3".
  for (int k = 2; names.count(name); ++k) name = base + u"_" + Utf8ToUtf16(std::to_string(k));
  n.name = name;
  bool invertible = false;
  const Mat4 inverse = Inverse(restWorld, &invertible);
  (invertible ? inverse : Mat4::Identity()).ToFloats(n.inverseBind.data());
  scene.joints.push_back(node);
  return static_cast<int>(scene.joints.size()) - 1;
}

// A negative joint leaves the mesh's influences as they were; otherwise the old rows are replaced,
// one per vertex, and a negative vertexCount counts as zero.
void PlaceStaticMesh(Mesh& mesh, const Mat4& world, int joint) {
  world.ToFloats(mesh.bindShape.data());
  if (joint < 0) return;
  mesh.influences.assign(static_cast<size_t>(std::max(0, mesh.vertexCount)), InfluenceRow{});
  for (InfluenceRow& row : mesh.influences) {
    row.slot[0].joint = static_cast<float>(joint);
    row.slot[0].weight = 1.0f;
  }
}

// With turn T, rest world W, inverse bind B and bind shape S, a skinned point goes through (T W)(B
// T^-1)(T S) = T (W B S), so the result is turned exactly once. This needs an invertible turn.
void TurnScene(Scene& scene, const Mat4& turn) {
  const Mat4 back = Inverse(turn);
  std::unordered_set<int> roots;
  for (int root : scene.roots) {
    if (root < 0 || static_cast<size_t>(root) >= scene.nodes.size() || !roots.insert(root).second)
      continue;
    Matrix& local = scene.nodes[static_cast<size_t>(root)].local;
    (turn * Mat4::FromFloats(local.data())).ToFloats(local.data());
  }
  std::unordered_set<int> turned;
  for (int j : scene.joints) {
    if (j < 0 || static_cast<size_t>(j) >= scene.nodes.size() || !turned.insert(j).second) continue;
    Matrix& inverseBind = scene.nodes[static_cast<size_t>(j)].inverseBind;
    (Mat4::FromFloats(inverseBind.data()) * back).ToFloats(inverseBind.data());
  }
  for (Mesh& mesh : scene.meshes)
    (turn * Mat4::FromFloats(mesh.bindShape.data())).ToFloats(mesh.bindShape.data());
  // A track moves its node in the node's parent space; for a top-level node that space is
  // the turned world. Tracks find their node among the joints (the first of an id), as the
  // built model does; a track of a node outside the palette, among the top-level nodes.
  std::unordered_map<std::u16string_view, int> jointById;
  for (int j : scene.joints)
    if (j >= 0 && static_cast<size_t>(j) < scene.nodes.size())
      jointById.emplace(scene.nodes[static_cast<size_t>(j)].id, j);
  // emplace keeps the first entry of an id, so a joint, added above, wins over a root with the
  // same id.
  for (int root : roots) jointById.emplace(scene.nodes[static_cast<size_t>(root)].id, root);
  for (Animation& animation : scene.animations) {
    for (Track& track : animation.tracks) {
      auto joint = jointById.find(track.target);
      // Nodes below the top inherit the turn through their parent, so their tracks stay as they
      // are.
      if (joint == jointById.end() || !roots.count(joint->second)) continue;
      for (Matrix& pose : track.poses) (turn * Mat4::FromFloats(pose.data())).ToFloats(pose.data());
    }
  }
}

// Y_UP takes the document's up (0, 1, 0) to (0, 0, 1), and X_UP does the same with (1, 0, 0). Both
// matrices have determinant 1, so they turn without mirroring.
Mat4 UpAxisTurn(std::string_view upAxis) {
  Mat4 r;
  if (upAxis == "Y_UP") {
    // (x, y, z) -> (x, -z, y)
    r.m = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  } else if (upAxis == "X_UP") {
    // (x, y, z) -> (-y, -z, x)
    r.m = {0, -1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  }
  return r;
}

// A box of 3 by 4 by 0 gives 5. The extremes start inside out, so an axis that met no finite value
// keeps hi below lo and adds nothing to the sum.
double SceneSize(const Scene& scene) {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const Mesh& mesh : scene.meshes) {
    const Mat4 bind = Mat4::FromFloats(mesh.bindShape.data());
    std::vector<const FloatArray*> seen;
    for (const TriangleGroup& group : mesh.groups) {
      const FloatArray* positions = mesh.FindArray(group.vertexId);
      if (!positions || positions->stride < 3) continue;
      // Groups of a mesh share their positions.
      if (std::find(seen.begin(), seen.end(), positions) != seen.end()) continue;
      seen.push_back(positions);
      const size_t stride = static_cast<size_t>(positions->stride);
      for (size_t v = 0; v + stride <= positions->values.size(); v += stride) {
        const float* q = &positions->values[v];
        const Vec3 w = TransformPoint(bind, {q[0], q[1], q[2]});
        const double c[3] = {w.x, w.y, w.z};
        for (int k = 0; k < 3; ++k) {
          if (!std::isfinite(c[k])) continue;
          lo[k] = std::min(lo[k], c[k]);
          hi[k] = std::max(hi[k], c[k]);
        }
      }
    }
  }
  double sum = 0;
  for (int k = 0; k < 3; ++k)
    if (hi[k] >= lo[k]) sum += (hi[k] - lo[k]) * (hi[k] - lo[k]);
  const double size = std::sqrt(sum);
  // A single point has a box of size 0; returning 1 keeps tolerances derived from the size above
  // zero.
  return size > 0 && std::isfinite(size) ? size : 1.0;
}

namespace {

// The float arrays a mesh's groups draw as positions or normals, each once.
std::vector<FloatArray*> PointArrays(Mesh& mesh, bool withNormals) {
  std::vector<FloatArray*> arrays;
  auto add = [&](std::u16string_view id) {
    FloatArray* a = mesh.FindArray(id);
    // The baking writes through these pointers, so an array listed twice would be transformed
    // twice.
    if (a && a->stride >= 3 && std::find(arrays.begin(), arrays.end(), a) == arrays.end())
      arrays.push_back(a);
  };
  for (const TriangleGroup& group : mesh.groups) {
    add(group.vertexId);
    if (withNormals) add(group.normalId);
  }
  return arrays;
}

// The value a six-decimal text of x reads back as.
double SixDecimals(float x) {
  // For x = 0.00001234 this rounds 12.34 to 12 and gives 0.000012.
  return std::round(double{x} * 1e6) / 1e6;
}

}  // namespace

// Turns the rounding error of each matrix into a distance at the mesh's vertices. In a scene of
// size 200 the limit is 0.002; an element off by 4e-7 moves a vertex at coordinate 10000 by 0.004,
// so that mesh is baked.
int BakeFineBindShapes(Scene& scene) {
  const double limit = kBindShapeTolerance * SceneSize(scene);
  int baked = 0;
  for (Mesh& mesh : scene.meshes) {
    float* bindShape = mesh.bindShape.data();
    // A projective bind shape (last row not 0 0 0 1) divides by w, which vertices cannot hold.
    if (IsIdentity(bindShape) || bindShape[12] != 0.0f || bindShape[13] != 0.0f ||
        bindShape[14] != 0.0f || bindShape[15] != 1.0f)
      continue;
    // The error of the written matrix, measured on the corners of the positions' box.
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const FloatArray* a : PointArrays(mesh, false)) {
      const size_t stride = static_cast<size_t>(a->stride);
      for (size_t v = 0; v + stride <= a->values.size(); v += stride) {
        const float* q = &a->values[v];
        for (int k = 0; k < 3; ++k) {
          if (!std::isfinite(q[k])) continue;
          lo[k] = std::min(lo[k], double{q[k]});
          hi[k] = std::max(hi[k], double{q[k]});
        }
      }
    }
    if (!(hi[0] >= lo[0] && hi[1] >= lo[1] && hi[2] >= lo[2])) continue;
    double error[16];
    bool finite = true;
    for (int e = 0; e < 16; ++e) {
      finite = finite && std::isfinite(bindShape[e]);
      error[e] = SixDecimals(bindShape[e]) - double{bindShape[e]};
    }
    if (!finite) continue;
    double largest = 0;
    // The displacement is an affine function of the position, so its length peaks at a corner of
    // the box. Bits 0, 1 and 2 of corner choose hi for x, y and z: corner 5 is hi x, lo y, hi z.
    for (int corner = 0; corner < 8; ++corner) {
      const double c[4] = {corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1],
                           corner & 4 ? hi[2] : lo[2], 1.0};
      double squared = 0;
      for (int row = 0; row < 3; ++row) {
        double d = 0;
        for (int k = 0; k < 4; ++k) d += error[4 * row + k] * c[k];
        squared += d * d;
      }
      largest = std::max(largest, std::sqrt(squared));
    }
    if (!(largest > limit)) continue;

    const Mat4 bind = Mat4::FromFloats(bindShape);
    for (FloatArray* a : PointArrays(mesh, true)) {
      const size_t stride = static_cast<size_t>(a->stride);
      for (size_t v = 0; v + stride <= a->values.size(); v += stride) {
        float* q = &a->values[v];
        const Vec3 w = TransformPoint(bind, {q[0], q[1], q[2]});
        q[0] = static_cast<float>(w.x);
        q[1] = static_cast<float>(w.y);
        q[2] = static_cast<float>(w.z);
      }
    }
    // The vertices now contain the matrix; keeping it would apply it a second time.
    mesh.bindShape = kIdentity;
    ++baked;
  }
  return baked;
}

// Counts the distinct reachable nodes first, then walks the paths, so a shared node is counted
// once but visited once per path. A cycle keeps deepening until the depth or the visit limit stops
// it.
bool TreeWithinBounds(const Scene& scene) {
  size_t distinct = 0;
  {
    std::vector<char> seen(scene.nodes.size(), 0);
    std::vector<int> pending(scene.roots.begin(), scene.roots.end());
    while (!pending.empty()) {
      const int n = pending.back();
      pending.pop_back();
      if (n < 0 || static_cast<size_t>(n) >= scene.nodes.size() || seen[static_cast<size_t>(n)])
        continue;
      seen[static_cast<size_t>(n)] = 1;
      ++distinct;
      for (int c : scene.nodes[static_cast<size_t>(n)].children) pending.push_back(c);
    }
  }
  bool deep = false;
  const bool ended =
      WalkNodes(scene, MaxTreeWalk(static_cast<int>(std::min<size_t>(distinct, 1 << 24))),
                [&](int, int, int depth) {
                  // Once set, deep makes the callback refuse further children, so the rest of the
                  // stack drains quickly.
                  if (depth > kMaxBoneDepth) deep = true;
                  return !deep;
                });
  return ended && !deep;
}

}  // namespace tess::scene
