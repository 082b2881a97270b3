// Per-frame pose evaluation with palette building, and the drawable data build.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/matrix.h"
#include "anim/pose.h"
#include "render/gpu_model_data.h"

namespace {

// Column-vector rotation about Z with a translation, as the model records hold them.
void ColumnPose(float angle, float tx, float ty, float tz, float* m) {
  // The identity supplies the 1s and 0s that the lines below leave alone; they write just the
  // upper 2 x 2 block and the last column (3, 7, 11), so m needs room for 16 floats.
  tess::SetIdentity(m);
  m[0] = std::cos(angle);
  m[1] = -std::sin(angle);
  m[4] = std::sin(angle);
  m[5] = std::cos(angle);
  m[3] = tx;
  m[7] = ty;
  m[11] = tz;
}

// 255 bones, four children per bone, one clip with a 200-key track per bone.
std::unique_ptr<tess::CModel> SkeletonModel() {
  auto model = std::make_unique<tess::CModel>();
  constexpr int kBones = 255, kKeys = 200;
  std::vector<tess::CBone*> bones;
  for (int i = 0; i < kBones; ++i) {
    auto* bone = new tess::CBone;
    bone->boneId.Assign(tess::Ascii16("bone" + std::to_string(i)));
    ColumnPose(0.01f * i, 0, 1, 0, bone->jointMatrix);
    ColumnPose(-0.02f * i, 0, -0.5f * i, 0, bone->invBindMatrix);
    if (i == 0) {
      model->rootBones.AppendPtr(bone);
    } else {
      // Bones 1 to 4 hang from bone 0, 5 to 8 from bone 1, and bone 254 from 253 / 4 = 63. The
      // parent's index is below i, so it is already in the local list.
      tess::CBone* parent = bones[static_cast<size_t>((i - 1) / 4)];
      bone->parent = parent;
      parent->children.AppendPtr(bone);
    }
    model->bones.AppendPtr(bone);
    bones.push_back(bone);
  }
  auto* clip = new tess::CAnimation;
  for (int i = 0; i < kBones; ++i) {
    auto* track = new tess::CAnimationTrack;
    track->target = bones[static_cast<size_t>(i)]->boneId;
    for (int k = 0; k < kKeys; ++k) {
      const float time = 0.05f * k;
      float pose[16];
      // The swing is zero at k = 0, so the first key equals the bone's jointMatrix; later keys
      // turn up to 0.1 radian either way around it.
      ColumnPose(0.01f * i + 0.1f * std::sin(0.3f * k), 0, 1, 0, pose);
      // Time and pose are appended together, so entry k of both lists belongs to the same key.
      track->keyTimes.AppendValue(time);
      track->poseMatrices.Append(pose);
    }
    clip->tracks.AppendPtr(track);
  }
  model->animations.AppendPtr(clip);
  return model;
}

// Nodes and clip 0 are prepared once, outside the timed loop; each pass then times only the pose
// evaluation and the palette written from it, into a block that is reused.
void BM_EvaluatePoseAndPalette(benchmark::State& state) {
  const std::unique_ptr<tess::CModel> model = SkeletonModel();
  tess::CGpuPose pose;
  pose.BuildNodes(*model);
  pose.BuildAnimation(*model, 0);
  std::vector<unsigned char> block(tess::kPaletteBlockSize);
  const tess::Matrix4 bindShape = tess::MatrixIdentity();
  const uint32_t ticks = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    // The clock is set to the same tick in each pass, so the key search covers the same distance
    // and the passes stay comparable.
    pose.frameCounter.store(ticks);
    benchmark::DoNotOptimize(pose.EvaluatePose());
    pose.BuildPaletteBlock(bindShape, block.data());
    benchmark::DoNotOptimize(block.data());
    // Makes the compiler treat the block's bytes as read, so the palette writes cannot be dropped
    // as dead stores.
    benchmark::ClobberMemory();
  }
}
// Ticks 250 are time 5.0 of the 9.95 clip: every track scans half its keys. Ticks 0 show the
// cost without the key search.
BENCHMARK(BM_EvaluatePoseAndPalette)->Arg(250)->Arg(0)->Unit(benchmark::kMicrosecond);

// One geometry of 1,000,000 corners over 200,000 positions with normals, one texture set
// and weights.
std::unique_ptr<tess::CModel> CornerModel() {
  // The corner count is a multiple of three, giving 333,334 whole triangles.
  constexpr int kPositions = 200'000, kCorners = 1'000'002;
  auto model = std::make_unique<tess::CModel>();
  auto* geometry = new tess::CGeometry;
  geometry->vertexCount = kPositions;
  auto addArray = [&](const char* id, int stride, int count) {
    auto* array = new tess::CFloatArray;
    array->floatArrayId.Assign(tess::Ascii16(id));
    // Records are sized in bytes: 12 for a stride of 3, 8 for a stride of 2.
    array->elements = new tess::CRecordArray(stride * 4);
    array->elements->Reserve(count);
    std::vector<float> tuple(static_cast<size_t>(stride));
    for (int i = 0; i < count; ++i) {
      for (int c = 0; c < stride; ++c) tuple[static_cast<size_t>(c)] = 0.001f * i + c;
      array->elements->Append(tuple.data());
    }
    geometry->floatArrays.AppendPtr(array);
  };
  addArray("pos", 3, kPositions);
  addArray("nor", 3, kPositions);
  addArray("uv", 2, kPositions);
  geometry->CreateWeights(kPositions);
  for (int i = 0; i < kPositions; ++i) {
    // The two weights add up to 1, and the modulo wraps the second bone: position 49 gets bone 49
    // at 0.6 and bone 0 at 0.4.
    tess::CGeometry::InsertWeight(geometry->weights[i], i % 50, 0.6f);
    tess::CGeometry::InsertWeight(geometry->weights[i], (i + 1) % 50, 0.4f);
  }
  auto* group = new tess::CPolygonData;
  // These ids must match the ones given to addArray above, since the group refers to its arrays by
  // name.
  group->vertexId.Assign(u"pos");
  group->normalId.Assign(u"nor");
  group->texIds.AppendValue(tess::TextBuffer(u"uv"));
  for (auto* list : {&group->vertexIndices, &group->normalIndices, &group->texIndices})
    list->Reserve(kCorners);
  uint32_t x = 12345;
  for (int i = 0; i < kCorners; ++i) {
    // A linear congruential step with a fixed seed, relying on unsigned wraparound, so each run
    // draws the same indices. The shift below drops the low bits, which repeat with short periods,
    // and keeps the value under 2^24, so the cast cannot turn negative.
    x = x * 1664525u + 1013904223u;
    const int index = static_cast<int>((x >> 8) % kPositions);
    // All three lists take the same index, so the 1,000,002 corners hold at most 200,000 distinct
    // combinations, about five corners for each.
    group->vertexIndices.AppendValue(index);
    group->normalIndices.AppendValue(index);
    group->texIndices.AppendValue(index);
  }
  geometry->polygonData.AppendPtr(group);
  model->geometries.AppendPtr(geometry);
  return model;
}

void BM_BuildMeshData(benchmark::State& state) {
  const std::unique_ptr<tess::CModel> model = CornerModel();
  const tess::CGeometry& geometry = *model->Geometry(0);
  const int corners = geometry.polygonData.Ptr<tess::CPolygonData>(0)->vertexIndices.Count;
  for (auto _ : state) {
    // A new mesh in each pass keeps results from piling up; its allocation and release are part of
    // the measured time.
    tess::CGpuMeshData mesh;
    tess::BuildMeshData(*model, geometry, mesh);
    benchmark::DoNotOptimize(mesh.vertices.data());
  }
  state.SetItemsProcessed(state.iterations() * corners);
}
BENCHMARK(BM_BuildMeshData)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
