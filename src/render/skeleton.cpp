/*
 * Turns an evaluated pose into joint positions and parent-child bones, then into coloured
 * triangles for the overlay. ComputeSkeleton walks the node tree and fills a CSkeleton;
 * BuildSkeletonTriangles projects those joints to view pixels, where widths are measured, and
 * converts the finished corners back to clip space. Bones refer to joints by index, so the joint
 * order must stay unchanged between the two steps.
 */
#include "render/skeleton.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace tess {

namespace {

// The comparison is exact: a matrix that differs from identity only by rounding counts as a real
// bind matrix.
bool IsIdentity(const Matrix4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m(r, c) != (r == c ? 1.0f : 0.0f)) return false;
  return true;
}

// Divides by w only when it is neither 1 nor 0; a zero w leaves the coordinates undivided instead
// of making them infinite.
Vector3 MovePoint(const Vector3& p, const Matrix4& m) {
  const float in[4] = {p.x, p.y, p.z, 1.0f};
  float out[4];
  TransformRow(in, m, out);
  if (out[3] != 0.0f && out[3] != 1.0f) {
    for (int c = 0; c < 3; ++c) out[c] /= out[3];
  }
  return Vector3{out[0], out[1], out[2]};
}

// With row vectors the translation sits in row 3, which is where the point (0, 0, 0) lands.
Vector3 Origin(const Matrix4& m) {
  return Vector3{m(3, 0), m(3, 1), m(3, 2)};
}

// A node waiting on the stack; parentJoint is -1 for a root, which gets no bone.
struct Visit {
  const CGpuNode* node;
  int parentJoint;
  Matrix4 parentRest;  // world rest transform of the parent
};

}  // namespace

void ComputeSkeleton(const CGpuPose& pose, CSkeleton* skeleton, size_t maxJoints, bool jointsOnly) {
  skeleton->joints.clear();
  skeleton->bones.clear();
  std::unordered_set<const CGpuNode*> joints;
  // Without jointsOnly the set stays empty and is not consulted.
  if (jointsOnly)
    for (int i = 0; i < pose.skinNodes.Count; ++i) joints.insert(pose.SkinNode(i));
  std::unordered_map<const CGpuNode*, int> seen;
  std::vector<Visit> stack;
  // Pushed last to first so that the first root is popped first; children are pushed the same way,
  // giving parents before children in sibling order.
  for (int i = pose.rootNodes.Count - 1; i >= 0; --i)
    if (const CGpuNode* root = pose.RootNode(i)) stack.push_back({root, -1, MatrixIdentity()});
  while (!stack.empty() && skeleton->joints.size() < maxJoints) {
    const Visit v = stack.back();
    stack.pop_back();
    // Skipping here, before the children are pushed, drops the whole subtree.
    if (jointsOnly && !joints.count(v.node)) continue;
    // A node reached again is ignored, so it keeps its first parent, and a cycle in the links
    // cannot loop forever.
    if (!seen.emplace(v.node, static_cast<int>(skeleton->joints.size())).second) continue;
    const Matrix4 rest = MatrixMultiply(v.node->jointMatrix, v.parentRest);
    // An inverse bind matrix that translates by (0, -2, 0) puts the bind joint at (0, 2, 0). An
    // identity one says nothing about the place, so the rest chain supplies it.
    const Vector3 bind = IsIdentity(v.node->invBindMatrix)
                             ? Origin(rest)
                             : Origin(MatrixInverse(v.node->invBindMatrix, nullptr));
    // Taken before the push, so it is the slot this joint is about to fill and the parent index
    // its children carry.
    const int index = static_cast<int>(skeleton->joints.size());
    skeleton->joints.push_back(MovePoint(bind, v.node->skinMatrix));
    if (v.parentJoint >= 0) skeleton->bones.emplace_back(v.parentJoint, index);
    for (int c = v.node->children.Count - 1; c >= 0; --c)
      if (const CGpuNode* child = v.node->Child(c)) stack.push_back({child, index, rest});
  }
}

namespace {

struct ScreenPoint {
  double x, y;  // view pixels, y down
  bool ok;
};

// Written as a negated comparison, the w test also rejects NaN. On an 800 x 600 view, clip (0, 0)
// with w = 1 lands on pixel (400, 300).
ScreenPoint Project(const Vector3& p, const Matrix4& viewProj, double w, double h) {
  const float in[4] = {p.x, p.y, p.z, 1.0f};
  float clip[4];
  TransformRow(in, viewProj, clip);
  // Behind or on the eye's plane: nothing sensible to draw.
  if (!(clip[3] > 1e-6f) || !std::isfinite(clip[0]) || !std::isfinite(clip[1])) {
    return {0, 0, false};
  }
  const double nx = clip[0] / clip[3], ny = clip[1] / clip[3];
  return {(nx + 1.0) * 0.5 * w, (1.0 - ny) * 0.5 * h, std::fabs(nx) < 1e6 && std::fabs(ny) < 1e6};
}

// Undoes Project's pixel mapping: x = 400 in a width of 800 becomes 0. Emits six floats, the
// stride of the overlay's vertices.
void PutVertex(std::vector<float>* out, double x, double y, double w, double h, const float* rgba) {
  out->push_back(static_cast<float>(x / w * 2.0 - 1.0));
  out->push_back(static_cast<float>(1.0 - y / h * 2.0));
  out->insert(out->end(), rgba, rgba + 4);
}

// Two triangles share the diagonal from corner 0 to corner 2, so corners must run around the
// outline.
void PutQuad(std::vector<float>* out, const double corners[4][2], double w, double h,
             const float* rgba) {
  const int order[6] = {0, 1, 2, 0, 2, 3};
  for (int i : order) PutVertex(out, corners[i][0], corners[i][1], w, h, rgba);
}

void PutBand(std::vector<float>* out, const ScreenPoint& a, const ScreenPoint& b, double width,
             double w, double h, const float* rgba) {
  double dx = b.x - a.x, dy = b.y - a.y;
  const double length = std::hypot(dx, dy);
  // Coincident ends have no direction to widen across, and dividing by the length would fail.
  if (!(length > 1e-9)) return;
  dx /= length;
  dy /= length;
  // Half the width to either side: a level band from (100, 100) to (200, 100) with width 4 covers
  // y from 98 to 102.
  const double nx = -dy * width * 0.5, ny = dx * width * 0.5;
  const double corners[4][2] = {
      {a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}};
  PutQuad(out, corners, w, h, rgba);
}

void PutSquare(std::vector<float>* out, const ScreenPoint& p, double size, double w, double h,
               const float* rgba) {
  const double s = size * 0.5;
  const double corners[4][2] = {
      {p.x - s, p.y - s}, {p.x + s, p.y - s}, {p.x + s, p.y + s}, {p.x - s, p.y + s}};
  PutQuad(out, corners, w, h, rgba);
}

}  // namespace

void BuildSkeletonTriangles(const CSkeleton& skeleton, const Matrix4& viewProj, double viewWidth,
                            double viewHeight, double width, std::vector<float>* vertices) {
  vertices->clear();
  if (!(viewWidth > 0) || !(viewHeight > 0)) return;
  std::vector<ScreenPoint> points;
  points.reserve(skeleton.joints.size());
  // Points that fail to project are kept with ok false, so bone indices still match.
  for (const Vector3& j : skeleton.joints)
    points.push_back(Project(j, viewProj, viewWidth, viewHeight));
  // Outlines first, so every bright band lies over every dark one.
  for (int pass = 0; pass < 2; ++pass) {
    const float* colour = pass == 0 ? kSkeletonOutlineColor : kSkeletonColor;
    // Adds one pixel per side: width 3 gives bands of 5 under 3 and joint squares of 8 under 6.
    const double grow = pass == 0 ? 2.0 : 0.0;
    for (const auto& [from, to] : skeleton.bones) {
      const ScreenPoint& a = points[static_cast<size_t>(from)];
      const ScreenPoint& b = points[static_cast<size_t>(to)];
      // A bone with one bad end is dropped whole, not clipped.
      if (a.ok && b.ok) PutBand(vertices, a, b, width + grow, viewWidth, viewHeight, colour);
    }
    for (const ScreenPoint& p : points)
      if (p.ok) PutSquare(vertices, p, width * 2.0 + grow, viewWidth, viewHeight, colour);
  }
}

}  // namespace tess
