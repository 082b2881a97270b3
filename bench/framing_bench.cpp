// Framing: the animated bounds by bone boxes, against skinning every vertex at the same clock
// values, on a long synthetic clip and on the corpus documents.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "anim/skinning_reference.h"
#include "collada/collada.h"
#include "render/framing.h"

namespace {

// Column-vector rotation about Z with a translation, as the model records hold them.
void ColumnPose(float angle, float ty, float* m) {
  tess::SetIdentity(m);
  m[0] = std::cos(angle);
  m[1] = -std::sin(angle);
  m[4] = std::sin(angle);
  m[5] = std::cos(angle);
  m[7] = ty;
}

// 255 bones (four children a bone), one clip of kKeys keys a bone at 30 a second (a minute
// and more), and one geometry of kPositions positions, each bound to two bones.
constexpr int kBones = 255, kKeys = 2000, kPositions = 50'000;

std::unique_ptr<tess::CModel> LongClipModel() {
  auto model = std::make_unique<tess::CModel>();
  std::vector<tess::CBone*> bones;
  for (int i = 0; i < kBones; ++i) {
    auto* bone = new tess::CBone;
    bone->boneId.Assign(tess::Ascii16("bone" + std::to_string(i)));
    ColumnPose(0.01f * i, 1.0f, bone->jointMatrix);
    tess::SetIdentity(bone->invBindMatrix);
    if (i == 0) {
      model->rootBones.AppendPtr(bone);
    } else {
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
      float pose[16];
      ColumnPose(0.01f * i + 0.2f * std::sin(0.05f * k), 1.0f, pose);
      track->keyTimes.AppendValue(k / 30.0f);
      track->poseMatrices.Append(pose);
    }
    clip->tracks.AppendPtr(track);
  }
  model->animations.AppendPtr(clip);

  auto* geometry = new tess::CGeometry;
  geometry->vertexCount = kPositions;
  auto* positions = new tess::CFloatArray;
  positions->floatArrayId.Assign(u"pos");
  positions->elements = new tess::CRecordArray(12);
  for (int i = 0; i < kPositions; ++i) {
    const float p[3] = {std::sin(0.001f * i), std::cos(0.0013f * i), 0.0002f * i};
    positions->elements->Append(p);
  }
  geometry->floatArrays.AppendPtr(positions);
  geometry->CreateWeights(kPositions);
  for (int i = 0; i < kPositions; ++i) {
    tess::CGeometry::InsertWeight(geometry->weights[i], i % kBones, 0.7f);
    tess::CGeometry::InsertWeight(geometry->weights[i], (i * 7 + 1) % kBones, 0.3f);
  }
  auto* group = new tess::CPolygonData;
  group->vertexId.Assign(u"pos");
  for (int i = 0; i + 2 < kPositions; ++i) {
    for (int c = 0; c < 3; ++c) group->vertexIndices.AppendValue(i + c);
  }
  geometry->polygonData.AppendPtr(group);
  model->geometries.AppendPtr(geometry);
  return model;
}

void BM_JointBoundsLongClip(benchmark::State& state) {
  const std::unique_ptr<tess::CModel> model = LongClipModel();
  tess::CGpuModelData data;
  data.Build(model.get());
  tess::CJointBounds bounds;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tess::ComputeJointBounds(*model, data, 0, &bounds));
  }
  state.counters["poses"] = bounds.poses;
}
BENCHMARK(BM_JointBoundsLongClip)->Unit(benchmark::kMillisecond);

// What the bone boxes save: every drawn vertex skinned at every one of the same clock values.
void BM_EveryVertexLongClip(benchmark::State& state) {
  const std::unique_ptr<tess::CModel> model = LongClipModel();
  tess::CGpuModelData data;
  data.Build(model.get());
  tess::CJointBounds joints;
  tess::ComputeJointBounds(*model, data, 0, &joints);
  std::vector<unsigned char> block(tess::kPaletteImageSize);
  for (auto _ : state) {
    tess::CBox3 box;
    // The same number of clock values, spread over the clip.
    for (int p = 0; p < joints.poses; ++p) {
      data.frameCounter.store(static_cast<uint32_t>(p * (kKeys - 1) * 50 / 30 / joints.poses));
      data.EvaluatePose();
      data.WritePaletteImage(0, block.data());
      for (const tess::SkinVertex& v : data.meshes[0].vertices) {
        const tess::SkinnedVertex s = tess::SkinVertexReference(v, block.data());
        box.Add(s.position);
      }
    }
    benchmark::DoNotOptimize(box.min);
  }
}
BENCHMARK(BM_EveryVertexLongClip)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef TESS_CORPUS
const char* const kCorpus[] = {
    "thinmatrix-cowboy/model.dae",
    "box-nested-b280/box_nested_animation.dae",
    "stormtrooper-threejs/stormtrooper.dae",
    "sintel-multimesh/SintelLowResOwnRig.dae",
    "assimp-export-epileptic/BCN_Epileptic.dae",
};

// The time the viewer adds before the first frame of an opened document.
void BM_JointBoundsCorpus(benchmark::State& state) {
  const std::string path = std::string(TESS_CORPUS) + "/" + kCorpus[state.range(0)];
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("corpus document missing");
    return;
  }
  tess::CModel model;
  tess::LoadCollada(model, tess::Utf8ToUtf16(path));
  tess::CGpuModelData data;
  data.Build(&model);
  tess::CJointBounds bounds;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tess::ComputeJointBounds(model, data, 0, &bounds));
  }
  state.SetLabel(kCorpus[state.range(0)]);
  state.counters["poses"] = bounds.poses;
  state.counters["boneBoxes"] = bounds.boneBoxes;
}
BENCHMARK(BM_JointBoundsCorpus)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
