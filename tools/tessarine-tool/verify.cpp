#include "verify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "anim/skinning_reference.h"
#include "formats/ani.h"
#include "formats/mdl.h"
#include "gltf/gltf.h"
#include "platform/text.h"
#include "render/framing.h"
#include "render/gpu_model_data.h"

namespace tool {

namespace {

// Bounds the work: key times x geometries x palette entries. Beyond it the key times are
// thinned out evenly.
constexpr double kMaxWork = 5e7;

// The pose at `time` exactly, which the clock (whole ticks, 50 a unit) does not always reach:
// the steps of EvaluatePose with the time given. EvaluatePose runs first and decides whether
// there is anything to evaluate (no animation, or a node tree too large to walk: the pose
// stays at rest).
void EvaluateAt(tess::CGpuPose& pose, float time) {
  pose.frameCounter.store(0);
  if (!pose.EvaluatePose()) return;
  const tess::CGpuAnimation* animation = pose.Animation(pose.currentAnimation);
  for (int i = 0; i < pose.rootNodes.Count; ++i) pose.ResetNode(pose.RootNode(i));
  for (int t = 0; t < animation->tracks.Count; ++t) {
    const tess::CGpuTrack* track = animation->Track(t);
    if (track->targetNode) track->targetNode->localMatrix = pose.SampleTrack(time, *track);
  }
  for (int i = 0; i < pose.rootNodes.Count; ++i) pose.UpdateNode(pose.RootNode(i));
}

void AddKeyTimes(const tess::CModel& model, int index, std::vector<float>* times) {
  const tess::CAnimation* animation = index >= 0 ? model.Animation(index) : nullptr;
  if (!animation) return;
  for (int t = 0; t < animation->tracks.Count; ++t) {
    const tess::CAnimationTrack* track = animation->tracks.Ptr<tess::CAnimationTrack>(t);
    if (!track) continue;
    for (int k = 0; k < track->keyTimes.Count; ++k) {
      const float time = *track->keyTimes.At<const float>(k);
      if (std::isfinite(time)) times->push_back(time);
    }
  }
}

// The box of the positions each geometry's drawn vertices have before any matrix, and the
// diagonal of the box they fill at rest (through their bind-shape matrices).
void RestBoxes(const tess::CGpuModelData& data, std::vector<tess::CBox3>* raw, double* size) {
  tess::CBox3 rest;
  raw->assign(data.meshes.size(), tess::CBox3{});
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    const tess::CGpuMeshData& mesh = data.meshes[m];
    for (const std::vector<uint32_t>& list : mesh.indexLists) {
      for (uint32_t index : list) {
        if (index >= mesh.vertices.size()) continue;
        const float* p = mesh.vertices[index].position;
        (*raw)[m].Add(p);
        const float in[4] = {p[0], p[1], p[2], 1.0f};
        float out[4];
        tess::TransformRow(in, mesh.bindShapeMatrix, out);
        if (out[3] != 0.0f) {
          const float shaped[3] = {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
          rest.Add(shaped);
        }
      }
    }
  }
  *size = rest.Empty()
              ? 0.0
              : std::hypot(double{rest.max[0]} - rest.min[0], double{rest.max[1]} - rest.min[1],
                           double{rest.max[2]} - rest.min[2]);
}

// The largest distance between c . a and c . b over the box's corners c (row vectors, w 1).
// Elements that are not finite on both sides count as equal only when they are alike.
double Displacement(const tess::Matrix4& a, const tess::Matrix4& b, const tess::CBox3& box) {
  double d[16];
  for (int e = 0; e < 16; ++e) {
    const float x = a.m[e], y = b.m[e];
    if (std::isfinite(x) && std::isfinite(y)) {
      d[e] = double{x} - double{y};
    } else if (x == y || (std::isnan(x) && std::isnan(y))) {
      d[e] = 0.0;
    } else {
      return std::numeric_limits<double>::infinity();
    }
  }
  double largest = 0.0;
  for (int i = 0; i < 8; ++i) {
    float c[3];
    box.Corner(i, c);
    double squared = 0.0;
    for (int col = 0; col < 3; ++col) {
      const double v = c[0] * d[col] + c[1] * d[4 + col] + c[2] * d[8 + col] + d[12 + col];
      squared += v * v;
    }
    largest = std::max(largest, std::sqrt(squared));
  }
  return largest;
}

// Where a skinning node's joint is at the last evaluated pose: its place at rest (the
// inverse of its inverse bind) moved by its skinning matrix. A skeleton drawn without a mesh
// is held against its written copy by these.
std::array<double, 3> JointAt(const tess::CGpuNode& node) {
  const tess::Matrix4 rest = tess::MatrixInverse(node.invBindMatrix, nullptr);
  const tess::Matrix4 at = tess::MatrixMultiply(rest, node.skinMatrix);
  return {at.m[12], at.m[13], at.m[14]};
}

// The box of the skinning joints at rest: what a model without a mesh is measured on.
tess::CBox3 JointBox(const tess::CGpuPose& pose) {
  tess::CBox3 box;
  for (int k = 0; k < pose.skinNodes.Count; ++k) {
    const tess::Matrix4 rest = tess::MatrixInverse(pose.SkinNode(k)->invBindMatrix, nullptr);
    const float p[3] = {rest.m[12], rest.m[13], rest.m[14]};
    box.Add(p);
  }
  return box;
}

}  // namespace

VerifyReport VerifyWritten(const tess::CModel& source, int animation, const std::string& mdlPath,
                           const std::string& aniPath, tess::Diagnostics* diag) {
  VerifyReport report;
  tess::CModel back;
  if (!tess::LoadMdl(back, tess::Utf8ToUtf16(mdlPath), diag)) {
    report.problem = "cannot read " + mdlPath + " back";
    return report;
  }
  const bool animated = !aniPath.empty();
  if (animated && !tess::LoadAni(back, tess::Utf8ToUtf16(aniPath), diag)) {
    report.problem = "cannot read " + aniPath + " back";
    return report;
  }

  tess::CGpuModelData a, b;
  a.Build(&source);
  b.Build(&back);
  if (a.meshes.size() != b.meshes.size()) {
    report.problem = "the written model has " + std::to_string(b.meshes.size()) +
                     " geometries, the source " + std::to_string(a.meshes.size());
    return report;
  }
  const int entries = std::min(a.skinNodes.Count, tess::kPaletteEntries);
  if (std::min(b.skinNodes.Count, tess::kPaletteEntries) != entries) {
    report.problem = "the written model has " + std::to_string(b.skinNodes.Count) +
                     " skinning bones, the source " + std::to_string(a.skinNodes.Count);
    return report;
  }

  std::vector<tess::CBox3> boxes;
  RestBoxes(a, &boxes, &report.size);
  // A model that draws nothing is measured on the cube from -1 to 1, against a size of 1.
  bool anyBox = false;
  for (const tess::CBox3& box : boxes) anyBox = anyBox || !box.Empty();
  std::vector<int> measured;
  if (anyBox) {
    for (size_t m = 0; m < boxes.size(); ++m)
      if (!boxes[m].Empty()) measured.push_back(static_cast<int>(m));
  } else {
    // Without a mesh, the box of the joints at rest stands for the model (a skeleton with its
    // clips); without joints either, the cube from -1 to 1.
    tess::CBox3 cube = JointBox(a);
    report.size = cube.Empty() ? 0.0 : cube.Diagonal();
    if (!(report.size > 0.0)) {
      cube = tess::CBox3{};
      const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
      cube.Add(lo);
      cube.Add(hi);
      report.size = 1.0;
    }
    boxes.assign(1, cube);
    measured.push_back(-1);
  }
  if (!(report.size > 0.0)) report.size = 1.0;

  // Key times of both sides' animation, and the moment just before the clip's end, which the
  // clock shows as its start.
  std::vector<float> times;
  if (animated) {
    AddKeyTimes(source, animation, &times);
    AddKeyTimes(back, back.animations.Count - 1, &times);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    report.keyTimes = static_cast<int>(times.size());
    if (!times.empty() && times.back() > 0.0001f) times.push_back(times.back() - 0.0001f);
    a.currentAnimation = animation;
    b.currentAnimation = back.animations.Count - 1;
  } else {
    a.currentAnimation = b.currentAnimation = -1;
  }
  if (times.empty()) times.push_back(0.0f);
  const double work = double(times.size()) * double(measured.size()) * double(entries + 1);
  if (work > kMaxWork) {
    const size_t keep = std::max<size_t>(2, size_t(kMaxWork / (work / double(times.size()))));
    std::vector<float> thinned(keep);
    for (size_t i = 0; i < keep; ++i) thinned[i] = times[i * (times.size() - 1) / (keep - 1)];
    times.swap(thinned);
  }

  std::vector<tess::Matrix4> skinA(static_cast<size_t>(entries)), skinB(skinA.size());
  for (float time : times) {
    EvaluateAt(a, time);
    EvaluateAt(b, time);
    ++report.times;
    for (int k = 0; k < entries; ++k) {
      skinA[static_cast<size_t>(k)] = a.SkinNode(k)->skinMatrix;
      skinB[static_cast<size_t>(k)] = b.SkinNode(k)->skinMatrix;
    }
    for (int m : measured) {
      const tess::CBox3& box = boxes[m < 0 ? 0 : static_cast<size_t>(m)];
      const tess::Matrix4 shapeA =
          m < 0 ? tess::MatrixIdentity() : a.meshes[static_cast<size_t>(m)].bindShapeMatrix;
      const tess::Matrix4 shapeB =
          m < 0 ? tess::MatrixIdentity() : b.meshes[static_cast<size_t>(m)].bindShapeMatrix;
      // entry -1: the bind shape alone.
      auto note = [&](double d, int entry) {
        if (d <= report.largest) return;
        report.largest = d;
        report.worstTime = time;
        const tess::CGeometry* g = m < 0 ? nullptr : source.Geometry(m);
        report.worstEntry =
            "geometry " + (g ? tess::Utf16ToUtf8(g->geometryId.View()) : "-") +
            (entry < 0 ? ", bind shape"
                       : ", bone " + tess::Utf16ToUtf8(a.SkinNode(entry)->boneId.View()));
      };
      // A vertex no influence moves goes through the bind shape alone; one fully bound to
      // entry k through the bind shape and then entry k.
      note(Displacement(shapeA, shapeB, box), -1);
      for (int k = 0; k < entries; ++k) {
        note(Displacement(tess::MatrixMultiply(shapeA, skinA[static_cast<size_t>(k)]),
                          tess::MatrixMultiply(shapeB, skinB[static_cast<size_t>(k)]), box),
             k);
      }
    }
  }
  report.compared = true;
  return report;
}

namespace {

// Every drawn triangle corner in drawing order: (mesh, vertex). A triangle with a corner
// that has no finite position draws nothing (and glTF cannot hold it).
std::vector<std::pair<int, uint32_t>> Corners(const tess::CGpuModelData& data) {
  std::vector<std::pair<int, uint32_t>> out;
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    const std::vector<tess::SkinVertex>& vertices = data.meshes[m].vertices;
    auto finite = [&](uint32_t v) {
      const float* p = vertices[v].position;
      return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    };
    for (const std::vector<uint32_t>& list : data.meshes[m].indexLists) {
      for (size_t i = 0; i + 3 <= list.size(); i += 3) {
        if (!finite(list[i]) || !finite(list[i + 1]) || !finite(list[i + 2])) continue;
        for (size_t k = i; k < i + 3; ++k) out.push_back({static_cast<int>(m), list[k]});
      }
    }
  }
  return out;
}

// Posed positions of the vertices the corners use, at the last evaluated pose.
void Posed(const tess::CGpuModelData& data, const std::vector<std::vector<bool>>& used,
           double scale, std::vector<std::vector<std::array<double, 3>>>* out) {
  std::vector<unsigned char> block(tess::kPaletteImageSize);
  out->resize(data.meshes.size());
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    data.WritePaletteImage(static_cast<int>(m), block.data());
    const std::vector<tess::SkinVertex>& vertices = data.meshes[m].vertices;
    (*out)[m].assign(vertices.size(), {0, 0, 0});
    for (size_t v = 0; v < vertices.size(); ++v) {
      if (!used[m][v]) continue;
      // As drawn: the clip position's w is the sum of the weights, which the divide undoes.
      const tess::SkinnedVertex s = tess::SkinVertexReference(vertices[v], block.data());
      for (int c = 0; c < 3; ++c)
        (*out)[m][v][static_cast<size_t>(c)] = s.position[c] / s.position[3] / scale;
    }
  }
}

std::vector<std::vector<bool>> UsedVertices(const tess::CGpuModelData& data) {
  std::vector<std::vector<bool>> used(data.meshes.size());
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    used[m].assign(data.meshes[m].vertices.size(), false);
    for (const auto& list : data.meshes[m].indexLists)
      for (uint32_t index : list)
        if (index < used[m].size()) used[m][index] = true;
  }
  return used;
}

}  // namespace

VerifyReport VerifyWrittenGltf(const tess::CModel& source, const std::string& gltfPath,
                               double metresPerUnit, tess::Diagnostics* diag) {
  VerifyReport report;
  tess::CModel back;
  if (!tess::LoadGltf(back, tess::Utf8ToUtf16(gltfPath), diag)) {
    report.problem = "cannot read " + gltfPath + " back";
    return report;
  }
  tess::CGpuModelData a, b;
  a.Build(&source);
  b.Build(&back);
  const auto cornersA = Corners(a), cornersB = Corners(b);
  if (cornersA.size() != cornersB.size()) {
    report.problem = "the written model draws " + std::to_string(cornersB.size() / 3) +
                     " triangles, the source " + std::to_string(cornersA.size() / 3);
    return report;
  }
  std::vector<tess::CBox3> boxes;
  RestBoxes(a, &boxes, &report.size);
  // A model that draws nothing (a skeleton with its clips) is held by its joints: each
  // skinning node of the source against the written node of its id, measured on the box of
  // the joints at rest.
  std::vector<std::pair<const tess::CGpuNode*, const tess::CGpuNode*>> joints;
  if (cornersA.empty()) {
    for (int k = 0; k < a.skinNodes.Count; ++k) {
      const tess::CGpuNode* node = a.SkinNode(k);
      const tess::CGpuNode* written = b.FindNode(node->boneId.c_str());
      if (!written) {
        report.problem = "the written model has no joint " + tess::Utf16ToUtf8(node->boneId.View());
        return report;
      }
      joints.push_back({node, written});
    }
    const tess::CBox3 box = JointBox(a);
    report.size = box.Empty() ? 0.0 : box.Diagonal();
  }
  if (!(report.size > 0.0)) report.size = 1.0;
  const auto usedA = UsedVertices(a), usedB = UsedVertices(b);
  const double scale = metresPerUnit > 0 && std::isfinite(metresPerUnit) ? metresPerUnit : 1.0;

  std::vector<std::vector<std::array<double, 3>>> posedA, posedB;
  auto compare = [&](const std::string& where, float time, bool between) {
    Posed(a, usedA, 1.0, &posedA);
    Posed(b, usedB, scale, &posedB);
    ++report.times;
    for (const auto& [na, nb] : joints) {
      const auto pa = JointAt(*na), pb = JointAt(*nb);
      double d = std::hypot(pa[0] - pb[0] / scale, pa[1] - pb[1] / scale, pa[2] - pb[2] / scale);
      if (std::isnan(d)) d = std::numeric_limits<double>::infinity();
      double& part = between ? report.largestBetween : report.largestAtKeys;
      part = std::max(part, d);
      if (d > report.largest) {
        report.largest = d;
        report.worstTime = time;
        report.worstEntry =
            where + (between ? " midway" : "") + ", joint " + tess::Utf16ToUtf8(na->boneId.View());
      }
    }
    for (size_t i = 0; i < cornersA.size(); ++i) {
      const auto& pa = posedA[static_cast<size_t>(cornersA[i].first)][cornersA[i].second];
      const auto& pb = posedB[static_cast<size_t>(cornersB[i].first)][cornersB[i].second];
      double d = std::hypot(pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]);
      if (std::isnan(d)) d = std::numeric_limits<double>::infinity();
      double& part = between ? report.largestBetween : report.largestAtKeys;
      part = std::max(part, d);
      if (d > report.largest) {
        report.largest = d;
        report.worstTime = time;
        const tess::CGeometry* g = source.Geometry(cornersA[i].first);
        report.worstEntry = where + (between ? " midway" : "") + ", geometry " +
                            (g ? tess::Utf16ToUtf8(g->geometryId.View()) : "-") + ", corner " +
                            std::to_string(i);
      }
    }
  };
  // At rest: nothing evaluated yet, every skinning matrix identity.
  compare("rest", 0.0f, false);

  for (int i = 0; i < source.animations.Count; ++i) {
    const tess::CAnimation* animation = source.Animation(i);
    int j = -1;
    for (int k = 0; k < back.animations.Count && j < 0; ++k)
      if (back.Animation(k)->animationId == animation->animationId) j = k;
    if (j < 0) continue;  // not written: it moves nothing
    std::vector<float> times;
    AddKeyTimes(source, i, &times);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    report.keyTimes += static_cast<int>(times.size());
    const size_t keys = times.size();
    std::vector<float> keyTimes = times;
    for (size_t k = 1; k < keys; ++k) times.push_back(0.5f * (times[k - 1] + times[k]));
    std::sort(times.begin(), times.end());
    const double work = double(times.size()) * double(cornersA.size() + 1);
    if (work > kMaxWork && times.size() > 2) {
      const size_t keep = std::max<size_t>(2, size_t(kMaxWork / double(cornersA.size() + 1)));
      if (keep < times.size()) {
        std::vector<float> thinned(keep);
        for (size_t t = 0; t < keep; ++t) thinned[t] = times[t * (times.size() - 1) / (keep - 1)];
        times.swap(thinned);
      }
    }
    a.currentAnimation = i;
    b.currentAnimation = j;
    const std::string where = "animation " + tess::Utf16ToUtf8(animation->animationId.View());
    for (float time : times) {
      // The clock truncates to steps of 1e-4: half a step later is where it shows a key time
      // itself rather than a blend just before it.
      const float shown = time + 0.00005f;
      EvaluateAt(a, shown);
      EvaluateAt(b, shown);
      compare(where, time, !std::binary_search(keyTimes.begin(), keyTimes.end(), time));
    }
  }
  report.compared = true;
  return report;
}

}  // namespace tool
