// The driver and the node tree: every node of the scene shown becomes a scene node.
#include <algorithm>
#include <cmath>

#include "gltf/builder.h"
#include "gltf/compression.h"
#include "model/model.h"  // kMaxBoneDepth
#include "platform/text.h"

namespace tess::gltf {

using scene::Mat4;

Mat4 Trs::Matrix() const {
  // T * R * S written out: the rotation's columns scaled, the translation beside them. Curves
  // are sampled many times a key, so this skips two general products.
  Mat4 m = scene::FromQuaternion(r[0], r[1], r[2], r[3]);
  // Scaling column by column gives R * S, so the scale acts first, along the node's own axes.
  // Scaling rows would give S * R, which differs for uneven scales.
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) m(row, column) *= s[column];
    m(row, 3) = t[row];
  }
  return m;
}

namespace {

bool AllFinite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// glTF matrices are column after column; the model's are row after row.
Mat4 FromColumns(const double* m) {
  Mat4 r;
  // The translation, values 12 to 14 in the file, lands in column 3 of rows 0 to 2.
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) r(row, column) = m[4 * column + row];
  return r;
}

// A matrix as translation, rotation and scale, for animating one given as a matrix (which
// glTF forbids, but files do it): a shear is lost.
Trs Decompose(const Mat4& m) {
  // The scales are the lengths of the columns, and what is left after dividing them out is taken
  // as the rotation.
  Trs d;
  double c[3][3];
  for (int k = 0; k < 3; ++k) {
    d.t[k] = m(k, 3);
    d.s[k] = std::sqrt(m(0, k) * m(0, k) + m(1, k) * m(1, k) + m(2, k) * m(2, k));
  }
  const double det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                     m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                     m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
  // A mirroring matrix has no rotation of its own, so the mirror goes into the x scale, whichever
  // axis it was on. For the diagonal (1, -1, 1) this gives the scale (-1, 1, 1) and a half turn
  // about z, whose product is the same matrix.
  if (det < 0) d.s[0] = -d.s[0];
  // A column of length 0 gives no direction; the matching identity column takes its place and
  // avoids a division by 0.
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 3; ++r) c[r][k] = d.s[k] != 0 ? m(r, k) / d.s[k] : (r == k ? 1 : 0);
  // The rotation matrix to a quaternion, by its largest diagonal term.
  const double trace = c[0][0] + c[1][1] + c[2][2];
  double q[4];
  // Each branch divides by a term that is large in its case, which keeps precision. q is in the
  // order x, y, z, w. Identity has trace 3, so s = 0.25 and w = 1. A half turn about x, the
  // diagonal (1, -1, -1), has trace -1 and takes the next branch: s = 4, x = 1, w = 0. The max
  // with 0 there guards the root against rounding.
  if (trace > 0) {
    const double s = 0.5 / std::sqrt(trace + 1);
    q[3] = 0.25 / s;
    q[0] = (c[2][1] - c[1][2]) * s;
    q[1] = (c[0][2] - c[2][0]) * s;
    q[2] = (c[1][0] - c[0][1]) * s;
  } else if (c[0][0] > c[1][1] && c[0][0] > c[2][2]) {
    const double s = 2 * std::sqrt(std::max(0.0, 1 + c[0][0] - c[1][1] - c[2][2]));
    q[3] = s > 0 ? (c[2][1] - c[1][2]) / s : 1;
    q[0] = 0.25 * s;
    q[1] = s > 0 ? (c[0][1] + c[1][0]) / s : 0;
    q[2] = s > 0 ? (c[0][2] + c[2][0]) / s : 0;
  } else if (c[1][1] > c[2][2]) {
    const double s = 2 * std::sqrt(std::max(0.0, 1 + c[1][1] - c[0][0] - c[2][2]));
    q[3] = s > 0 ? (c[0][2] - c[2][0]) / s : 1;
    q[0] = s > 0 ? (c[0][1] + c[1][0]) / s : 0;
    q[1] = 0.25 * s;
    q[2] = s > 0 ? (c[1][2] + c[2][1]) / s : 0;
  } else {
    const double s = 2 * std::sqrt(std::max(0.0, 1 + c[2][2] - c[0][0] - c[1][1]));
    q[3] = s > 0 ? (c[1][0] - c[0][1]) / s : 1;
    q[0] = s > 0 ? (c[0][2] + c[2][0]) / s : 0;
    q[1] = s > 0 ? (c[1][2] + c[2][1]) / s : 0;
    q[2] = 0.25 * s;
  }
  std::copy(q, q + 4, d.r);
  return d;
}

// What a file may make the import allocate: many times its size, since references repeat
// data (instances of a mesh, channels sharing a sampler), but not without bound.
size_t Budget(size_t fileSize) {
  // Files below 1 MiB count as 1 MiB, so a file of 10 KB may use 64 MiB and one of 2 MiB may use
  // 128 MiB.
  return 64 * std::max<size_t>(fileSize, size_t{1} << 20);
}

}  // namespace

// The accessors and the mesh instances each start with the full budget and do not draw on each
// other's. ImportMeshInstances counts geometryBudget_ down.
Builder::Builder(scene::Scene& scene, const tinygltf::Model& doc, std::string file, std::string dir,
                 Diagnostics* diag, size_t fileSize)
    : scene_(scene),
      doc_(doc),
      file_(std::move(file)),
      dir_(std::move(dir)),
      diag_(diag),
      accessors_(doc, std::max<size_t>(fileSize, 1 << 16), Budget(fileSize)),
      warnings_(diag, file_),
      geometryBudget_(Budget(fileSize)),
      fileSize_(fileSize) {}

// The order matters. CheckExtensions sets up accessors_ and unreadRequired_ before data is read;
// ImportNodes fills the parents, order and world matrices that FindAnimatedNodes and the meshes
// use; and the animated marks decide which static meshes get a bone. The warnings are finished
// last because each step may add some.
void Builder::Run() {
  CheckExtensions();
  ImportNodes();
  ImportMaterials();
  FindAnimatedNodes();
  ImportMeshInstances();
  ImportAnimations();
  // glTF is Y up and measures in metres; BuildModel turns the scene Z up.
  scene_.upAxis = "Y_UP";
  scene_.metresPerUnit = 1;
  warnings_.Finish();
}

namespace {

// Extensions that change only how surfaces look: a file that requires one is drawn without it.
bool LooksOnly(const std::string& e) {
  return e.find("_materials_") != std::string::npos || e.find("_texture_") != std::string::npos ||
         e == "KHR_lights_punctual";
}

}  // namespace

void Builder::CheckExtensions() {
  std::string unread;
  for (const std::string& e : doc_.extensionsRequired) {
    // The extensions that are read must be tested first: KHR_texture_transform also matches the
    // "_texture_" pattern of LooksOnly and would be reported as unread.
    if (e == "KHR_mesh_quantization" || e == kDraco || e == kMeshopt ||
        e == "KHR_texture_transform")
      continue;
    if (LooksOnly(e)) {
      Warn(DiagCode::kExtension, "the file requires the extension " + e +
                                     ", which is not read: surfaces are drawn without it");
      continue;
    }
    Warn(DiagCode::kExtension, "the file requires the extension " + e +
                                   ", which is not read: the model may show differently");
    // Not refused yet: BuildMesh stops only if a primitive itself carries the extension.
    unreadRequired_.insert(e);
    unread += (unread.empty() ? "" : ", ") + e;
  }
  accessors_.SetUnreadRequired(unread);
  accessors_.SetWarn([this](std::string reason) { Warn(DiagCode::kBuffer, std::move(reason)); });
  for (const std::string& e : doc_.extensionsUsed)
    if (e == "KHR_lights_punctual")
      Warn(DiagCode::kIgnored, "lights (KHR_lights_punctual) are ignored");
  if (!doc_.cameras.empty())
    Warn(DiagCode::kIgnored, std::to_string(doc_.cameras.size()) + " camera(s) ignored");
}

// Checks the whole hierarchy first, then picks the top nodes of one scene and walks down from
// them. Nodes outside that scene keep -1 in sceneNode_ and are missing from sceneOrder_, which
// later steps use to tell them apart.
void Builder::ImportNodes() {
  const auto& nodes = doc_.nodes;
  const int n = static_cast<int>(nodes.size());
  parent_.assign(static_cast<size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    for (int c : nodes[static_cast<size_t>(i)].children) {
      if (c < 0 || c >= n)
        Refuse("node " + std::to_string(i) + " names child " + std::to_string(c) +
               ", which does not exist");
      if (c == i) Refuse("node " + std::to_string(i) + " is its own child");
      // Also catches a child that one node lists twice, since its parent is already set the second
      // time.
      if (parent_[static_cast<size_t>(c)] >= 0)
        Refuse("node " + std::to_string(c) + " is a child of both node " +
               std::to_string(parent_[static_cast<size_t>(c)]) + " and node " + std::to_string(i));
      parent_[static_cast<size_t>(c)] = i;
    }
  }
  // With one parent each, the nodes form trees unless parents close a loop. Depths are
  // found walking up, each node's once.
  std::vector<int> depth(static_cast<size_t>(n), 0), path;
  for (int i = 0; i < n; ++i) {
    path.clear();
    int k = i;
    // Depth 0 means not yet known. The walk stops at a node with a known depth or above a root,
    // then numbers the path from the top down: starting at the lowest of a chain of three gives 1,
    // 2, 3. A path of more than n nodes must have met one twice, which is a loop.
    while (k >= 0 && depth[static_cast<size_t>(k)] == 0) {
      path.push_back(k);
      if (static_cast<int>(path.size()) > n)
        Refuse("node " + std::to_string(i) + " is its own ancestor");
      k = parent_[static_cast<size_t>(k)];
    }
    int d = k >= 0 ? depth[static_cast<size_t>(k)] : 0;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      depth[static_cast<size_t>(*it)] = ++d;
      if (d > kMaxBoneDepth)
        Refuse("nodes nest deeper than " + std::to_string(kMaxBoneDepth) + " levels");
    }
  }

  std::vector<int> roots;
  std::vector<char> isRoot(static_cast<size_t>(n), 0);
  // Wrong entries in the scene's list cost a warning, not the import. A node named twice is added
  // once, without a warning.
  auto addRoot = [&](int r) {
    if (r < 0 || r >= n) {
      Warn(DiagCode::kScene,
           "the scene names node " + std::to_string(r) + ", which does not exist");
    } else if (parent_[static_cast<size_t>(r)] >= 0) {
      Warn(DiagCode::kScene, "the scene names node " + std::to_string(r) +
                                 " as a top node, but it is a child of node " +
                                 std::to_string(parent_[static_cast<size_t>(r)]));
    } else if (!isRoot[static_cast<size_t>(r)]) {
      isRoot[static_cast<size_t>(r)] = 1;
      roots.push_back(r);
    }
  };
  if (!doc_.scenes.empty()) {
    const size_t shown =
        doc_.defaultScene >= 0 && static_cast<size_t>(doc_.defaultScene) < doc_.scenes.size()
            ? static_cast<size_t>(doc_.defaultScene)
            : 0;
    if (doc_.scenes.size() > 1)
      Warn(DiagCode::kScene, "the file has " + std::to_string(doc_.scenes.size()) +
                                 " scenes; scene " + std::to_string(shown) + " is shown");
    for (int r : doc_.scenes[shown].nodes) addRoot(r);
  } else {
    // Without any scene, each node that has no parent is a top node.
    for (int i = 0; i < n; ++i)
      if (parent_[static_cast<size_t>(i)] < 0) addRoot(i);
  }

  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(n));
  for (const auto& node : nodes) names.push_back(node.name);
  NameSet ids(names);
  std::vector<std::string> id(static_cast<size_t>(n));
  // Ids are given out by node index for all nodes, shown or not, so a node's id does not depend on
  // which scene is shown.
  for (int i = 0; i < n; ++i)
    id[static_cast<size_t>(i)] =
        ids.Take(nodes[static_cast<size_t>(i)].name, "node" + std::to_string(i));

  sceneNode_.assign(static_cast<size_t>(n), -1);
  rest_.assign(static_cast<size_t>(n), Trs());
  world_.assign(static_cast<size_t>(n), Mat4::Identity());
  // A stack, filled in reverse so that nodes come off in the file's order. Top nodes 0 and 4, with
  // children 1 and 2 under 0, are visited as 0, 1, 2, 4. A parent comes before its children, which
  // the lookups of sceneNode_ and world_ below need and the later passes over sceneOrder_ rely on.
  std::vector<int> pending(roots.rbegin(), roots.rend());
  while (!pending.empty()) {
    const int i = pending.back();
    pending.pop_back();
    const tinygltf::Node& node = nodes[static_cast<size_t>(i)];
    const int p = parent_[static_cast<size_t>(i)];
    scene::Node made;
    made.id = Utf8ToUtf16(id[static_cast<size_t>(i)]);
    made.name = made.id;
    made.kind = scene::Node::kNode;
    made.parent = p < 0 ? -1 : sceneNode_[static_cast<size_t>(p)];
    const int at = scene_.AddNode(std::move(made));
    if (p < 0)
      scene_.roots.push_back(at);
    else
      scene_.nodes[static_cast<size_t>(sceneNode_[static_cast<size_t>(p)])].children.push_back(at);
    sceneNode_[static_cast<size_t>(i)] = at;
    sceneOrder_.push_back(i);

    Trs& trs = rest_[static_cast<size_t>(i)];
    Mat4 local;
    if (!node.matrix.empty()) {
      if (node.matrix.size() == 16 && AllFinite(node.matrix)) {
        local = FromColumns(node.matrix.data());
        // The scene node gets the matrix as given, shear included; the parts are kept beside it in
        // rest_. A bad matrix leaves both at their defaults.
        trs = Decompose(local);
      } else {
        Warn(DiagCode::kNodeTransform,
             "node " + id[static_cast<size_t>(i)] +
                 ": its matrix is not 16 finite numbers; identity is used");
      }
    } else {
      // A part that is absent or malformed keeps its default in trs, so a rotation with three
      // numbers is ignored while the node's translation and scale still count.
      auto take = [&](const std::vector<double>& v, size_t size, double* into, const char* what) {
        if (v.empty()) return;
        if (v.size() == size && AllFinite(v))
          std::copy(v.begin(), v.end(), into);
        else
          Warn(DiagCode::kNodeTransform, "node " + id[static_cast<size_t>(i)] + ": its " + what +
                                             " is not " + std::to_string(size) +
                                             " finite numbers; it is left out");
      };
      take(node.translation, 3, trs.t, "translation");
      take(node.rotation, 4, trs.r, "rotation");
      take(node.scale, 3, trs.s, "scale");
      local = trs.Matrix();
    }
    local.ToFloats(scene_.nodes[static_cast<size_t>(at)].local.data());
    // The parent's world matrix is on the left and already final. RestSkinsAtBindPose may replace
    // these values later.
    world_[static_cast<size_t>(i)] = p < 0 ? local : world_[static_cast<size_t>(p)] * local;
    if (node.camera >= 0)
      Warn(DiagCode::kIgnored, "node " + id[static_cast<size_t>(i)] + ": its camera is ignored");
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) pending.push_back(*it);
  }
}

}  // namespace tess::gltf
