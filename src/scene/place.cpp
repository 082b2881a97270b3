#include "scene/place.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "model/bone_walk.h"

namespace tess::scene {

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
      if (!world.emplace(bone, w).second) continue;
      for (int c = bone->children.Count - 1; c >= 0; --c)
        if (const CBone* child = bone->children.Ptr<CBone>(c)) pending.push_back({child, w});
    }
  }
  return world;
}

int SkinIndex(const CModel& model, const CBone* bone) {
  for (int i = 0; i < model.bones.Count; ++i)
    if (model.Bone(i) == bone) return i;
  return -1;
}

int MakeSkinBone(CModel& model, CBone* bone, const Mat4& restWorld) {
  const int existing = SkinIndex(model, bone);
  if (existing >= 0) return existing;
  std::unordered_set<std::u16string> names;
  for (int i = 0; i < model.bones.Count; ++i)
    if (const CBone* b = model.Bone(i)) names.insert(std::u16string(b->boneName.View()));
  // Names identify skinning bones in a written model, so they must be unique, non-empty and
  // free of spaces (a written name ends at its first space).
  std::u16string base(bone->boneName.Empty() ? bone->boneId.View() : bone->boneName.View());
  std::replace(base.begin(), base.end(), u' ', u'_');
  if (base.empty()) base = u"node";
  std::u16string name = base;
  for (int n = 2; names.count(name); ++n) name = base + u"_" + Utf8ToUtf16(std::to_string(n));
  bone->boneName.Assign(name);
  bool invertible = false;
  const Mat4 inverse = Inverse(restWorld, &invertible);
  (invertible ? inverse : Mat4::Identity()).ToFloats(bone->invBindMatrix);
  model.bones.AppendPtr(bone);
  return model.bones.Count - 1;
}

void PlaceStaticMesh(CGeometry& geometry, const Mat4& world, int boneIndex) {
  world.ToFloats(geometry.bindShapeMatrix);
  if (boneIndex < 0) return;
  geometry.CreateWeights(std::max(0, geometry.vertexCount));
  for (int r = 0; r < geometry.weightsSize; ++r) {
    geometry.weights[r].slot[0].boneIndex = static_cast<float>(boneIndex);
    geometry.weights[r].slot[0].weight = 1.0f;
  }
}

CGeometry* CopyGeometry(const CGeometry& from) {
  auto* g = new CGeometry();
  g->geometryId = from.geometryId;
  std::memcpy(g->bindShapeMatrix, from.bindShapeMatrix, sizeof g->bindShapeMatrix);
  g->vertexCount = from.vertexCount;
  auto copyArray = [](const CRecordArray& a, CRecordArray& b) {
    b.Reserve(a.Count);
    for (int i = 0; i < a.Count; ++i) b.Append(a.Get(i));
  };
  for (int i = 0; i < from.floatArrays.Count; ++i) {
    const CFloatArray* a = from.floatArrays.Ptr<CFloatArray>(i);
    auto* b = new CFloatArray();
    if (a) {
      b->floatArrayId = a->floatArrayId;
      if (a->elements) {
        b->elements = new CRecordArray(a->elements->RecordSize());
        copyArray(*a->elements, *b->elements);
      }
    }
    g->floatArrays.AppendPtr(b);
  }
  for (int i = 0; i < from.polygonData.Count; ++i) {
    const CPolygonData* p = from.polygonData.Ptr<CPolygonData>(i);
    auto* q = new CPolygonData();
    if (p) {
      q->materialId = p->materialId;
      q->vertexId = p->vertexId;
      q->normalId = p->normalId;
      q->colorId = p->colorId;
      copyArray(p->vertexIndices, q->vertexIndices);
      copyArray(p->normalIndices, q->normalIndices);
      copyArray(p->texIndices, q->texIndices);
      copyArray(p->colorIndices, q->colorIndices);
      copyArray(p->texIds, q->texIds);
    }
    g->polygonData.AppendPtr(q);
  }
  if (from.weights && from.weightsSize > 0) {
    g->CreateWeights(from.weightsSize);
    std::memcpy(g->weights, from.weights,
                sizeof(CWeightRow) * static_cast<size_t>(from.weightsSize));
  }
  return g;
}

void TurnModel(CModel& model, const Mat4& turn) {
  const Mat4 back = Inverse(turn);
  std::unordered_set<const CBone*> roots;
  for (int i = 0; i < model.rootBones.Count; ++i) {
    CBone* root = model.RootBone(i);
    if (!root || !roots.insert(root).second) continue;
    (turn * Mat4::FromFloats(root->jointMatrix)).ToFloats(root->jointMatrix);
  }
  std::unordered_set<const CBone*> turned;
  for (int i = 0; i < model.bones.Count; ++i) {
    CBone* bone = model.Bone(i);
    if (bone && turned.insert(bone).second)
      (Mat4::FromFloats(bone->invBindMatrix) * back).ToFloats(bone->invBindMatrix);
  }
  for (int i = 0; i < model.geometries.Count; ++i)
    if (CGeometry* g = model.Geometry(i))
      (turn * Mat4::FromFloats(g->bindShapeMatrix)).ToFloats(g->bindShapeMatrix);
  // A track moves its node in the node's parent space; for a top-level node that space is
  // the turned world.
  for (int a = 0; a < model.animations.Count; ++a) {
    const CAnimation* animation = model.Animation(a);
    if (!animation) continue;
    for (int t = 0; t < animation->tracks.Count; ++t) {
      CAnimationTrack* track = animation->tracks.Ptr<CAnimationTrack>(t);
      if (!track) continue;
      const CBone* target =
          track->targetBone ? track->targetBone : model.FindBoneById(track->target.c_str());
      if (!target || !roots.count(target)) continue;
      for (int k = 0; k < track->poseMatrices.Count; ++k) {
        float* pose = track->poseMatrices.At<float>(k);
        (turn * Mat4::FromFloats(pose)).ToFloats(pose);
      }
    }
  }
}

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

double ModelSize(const CModel& model) {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (int gi = 0; gi < model.geometries.Count; ++gi) {
    const CGeometry* g = model.Geometry(gi);
    if (!g) continue;
    const Mat4 bind = Mat4::FromFloats(g->bindShapeMatrix);
    std::unordered_set<const CFloatArray*> seen;
    for (int p = 0; p < g->polygonData.Count; ++p) {
      const CPolygonData* group = g->polygonData.Ptr<CPolygonData>(p);
      if (!group) continue;
      const CFloatArray* positions = g->FindFloatArray(group->vertexId.View());
      if (!positions || !positions->elements || positions->Stride() < 3) continue;
      if (!seen.insert(positions).second) continue;  // groups of a mesh share their positions
      const CRecordArray& e = *positions->elements;
      for (int v = 0; v < e.Count; ++v) {
        const float* q = e.At<float>(v);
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
  return size > 0 && std::isfinite(size) ? size : 1.0;
}

namespace {

// The float arrays a geometry's groups draw as positions or normals, each once.
std::vector<CFloatArray*> PointArrays(const CGeometry& g, bool withNormals) {
  std::vector<CFloatArray*> arrays;
  auto add = [&](std::u16string_view id) {
    CFloatArray* a = g.FindFloatArray(id);
    if (a && a->elements && a->Stride() >= 3 &&
        std::find(arrays.begin(), arrays.end(), a) == arrays.end())
      arrays.push_back(a);
  };
  for (int p = 0; p < g.polygonData.Count; ++p) {
    const CPolygonData* group = g.polygonData.Ptr<CPolygonData>(p);
    if (!group) continue;
    add(group->vertexId.View());
    if (withNormals) add(group->normalId.View());
  }
  return arrays;
}

// The value a six-decimal text of x reads back as.
double SixDecimals(float x) {
  return std::round(double{x} * 1e6) / 1e6;
}

}  // namespace

int BakeFineBindShapes(CModel& model) {
  const double limit = kBindShapeTolerance * ModelSize(model);
  int baked = 0;
  for (int gi = 0; gi < model.geometries.Count; ++gi) {
    CGeometry* g = model.Geometry(gi);
    // A projective bind shape (last row not 0 0 0 1) divides by w, which vertices cannot hold.
    if (!g || IsIdentity(g->bindShapeMatrix) || g->bindShapeMatrix[12] != 0.0f ||
        g->bindShapeMatrix[13] != 0.0f || g->bindShapeMatrix[14] != 0.0f ||
        g->bindShapeMatrix[15] != 1.0f)
      continue;
    // The error of the written matrix, measured on the corners of the positions' box.
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const CFloatArray* a : PointArrays(*g, false)) {
      for (int v = 0; v < a->elements->Count; ++v) {
        const float* q = a->elements->At<float>(v);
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
      finite = finite && std::isfinite(g->bindShapeMatrix[e]);
      error[e] = SixDecimals(g->bindShapeMatrix[e]) - double{g->bindShapeMatrix[e]};
    }
    if (!finite) continue;
    double largest = 0;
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

    const Mat4 bind = Mat4::FromFloats(g->bindShapeMatrix);
    for (CFloatArray* a : PointArrays(*g, true)) {
      for (int v = 0; v < a->elements->Count; ++v) {
        float* q = a->elements->At<float>(v);
        const Vec3 w = TransformPoint(bind, {q[0], q[1], q[2]});
        q[0] = static_cast<float>(w.x);
        q[1] = static_cast<float>(w.y);
        q[2] = static_cast<float>(w.z);
      }
    }
    SetIdentity(g->bindShapeMatrix);
    ++baked;
  }
  return baked;
}

}  // namespace tess::scene
