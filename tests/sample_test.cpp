// The bundled start-up model: it must import cleanly, survive the .mdl round trip, carry
// its extra clips, and every clip must loop in the viewer's clock without a jump or a hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/skinning_reference.h"
#include "collada/collada.h"
#include "formats/ani.h"
#include "formats/mdl.h"
#include "render/gpu_model_data.h"

namespace tess {
namespace {

const std::string kFolder = TESS_SOURCE_DIR "/assets/model/";

std::unique_ptr<CModel> LoadSample(Diagnostics* diag = nullptr) {
  auto model = std::make_unique<CModel>();
  EXPECT_TRUE(LoadCollada(*model, Utf8ToUtf16(kFolder + "pavo1.43a.dae"), diag));
  return model;
}

std::string Narrow(const TextBuffer& text) {
  return Utf16ToUtf8(text.View());
}

// Joints of the skeleton: the bones up to the first repeated name. (Whether the import keeps
// one copy of the bones per skin or shares them, the copies repeat the first.)
int SkeletonSize(const CModel& model) {
  for (int b = 0; b < model.bones.Count; ++b)
    if (model.FindBoneByName(model.Bone(b)->boneName.c_str()) != model.Bone(b)) return b;
  return model.bones.Count;
}

TEST(SampleModel, ImportsCleanlyAsOneSkinnedSkeleton) {
  Diagnostics diag;
  auto model = LoadSample(&diag);
  for (const auto& m : diag.Messages()) ADD_FAILURE() << m.file << ":" << m.line << " " << m.reason;
  EXPECT_EQ(Narrow(model->modelId), "pavo1.43a");
  ASSERT_GE(model->geometries.Count, 4);

  // One skeleton: every skin lists the same joints with the same inverse binds, and the
  // joint nodes complete the bones.
  const int joints = SkeletonSize(*model);
  ASSERT_GE(joints, 24);
  ASSERT_EQ(model->bones.Count % joints, 0);
  ASSERT_LE(model->bones.Count, kPaletteEntries);
  for (int b = 0; b < model->bones.Count; ++b) {
    const CBone* first = model->Bone(b % joints);
    const CBone* bone = model->Bone(b);
    EXPECT_EQ(bone->boneName, first->boneName) << b;
    EXPECT_EQ(0, std::memcmp(bone->invBindMatrix, first->invBindMatrix, 64)) << b;
    if (b < joints) {
      EXPECT_FALSE(bone->boneId.Empty()) << "joint without a node: " << Narrow(bone->boneName);
      EXPECT_EQ(bone->boneType, 2) << b;
    }
  }

  // Smooth skins: every position weighted, weights summing to one, all eight slots in use
  // somewhere, every index naming a joint of the skeleton.
  int mostInfluences = 0;
  for (int g = 0; g < model->geometries.Count; ++g) {
    const CGeometry* geometry = model->Geometry(g);
    ASSERT_NE(geometry->weights, nullptr);
    ASSERT_EQ(geometry->weightsSize, geometry->vertexCount);
    for (int v = 0; v < geometry->weightsSize; ++v) {
      float sum = 0;
      int used = 0;
      for (const CVertexWeight& slot : geometry->weights[v].slot) {
        if (slot.weight == 0) continue;
        ++used;
        sum += slot.weight;
        EXPECT_LT(slot.boneIndex, joints);
      }
      EXPECT_NEAR(sum, 1.0f, 1e-4f) << Narrow(geometry->geometryId) << " vertex " << v;
      mostInfluences = std::max(mostInfluences, used);
    }
  }
  EXPECT_EQ(mostInfluences, kWeightSlots);

  // Colours the pixel program shows as they are: opaque, neither near-white nor near-black;
  // and at least one texture that is found beside the document.
  int textured = 0;
  for (int m = 0; m < model->materials.Count; ++m) {
    const CMaterial* material = model->Material(m);
    int texture = model->FindTextureIndexOfMaterial(m);
    if (texture >= 0) {
      ++textured;
      EXPECT_NE(ResolveTexturePath(kFolder, model->Texture(texture)->textureName.View()), "");
      continue;
    }
    const float* c = material->diffuse;
    EXPECT_GE(c[3], 0.5f) << Narrow(material->materialName);
    EXPECT_FALSE(c[0] >= 0.98f && c[1] >= 0.98f && c[2] >= 0.98f) << Narrow(material->materialName);
    EXPECT_FALSE(c[0] < 0.001f && c[1] < 0.001f && c[2] < 0.001f) << Narrow(material->materialName);
  }
  EXPECT_GE(textured, 1);
  EXPECT_GE(model->materials.Count, 2);

  // The idle clip: keys 1/30 apart, one pose per key, every track on a joint.
  ASSERT_EQ(model->animations.Count, 1);
  const CAnimation* clip = model->Animation(0);
  ASSERT_GT(clip->tracks.Count, 0);
  for (int t = 0; t < clip->tracks.Count; ++t) {
    const CAnimationTrack* track = clip->tracks.Ptr<CAnimationTrack>(t);
    EXPECT_NE(track->targetBone, nullptr) << Narrow(track->target);
    ASSERT_EQ(track->poseMatrices.Count, track->keyTimes.Count);
    for (int k = 1; k < track->keyTimes.Count; ++k)
      EXPECT_NEAR(*track->keyTimes.At<float>(k) - *track->keyTimes.At<float>(k - 1), 1 / 30.0,
                  1e-5);
  }
}

bool SameArray(const CRecordArray& a, const CRecordArray& b) {
  return a.Count == b.Count && a.RecordSize() == b.RecordSize() &&
         (a.Count == 0 || std::memcmp(a.Data(), b.Data(), size_t(a.Count) * a.RecordSize()) == 0);
}

TEST(SampleModel, MdlRoundTripOnlyGrowsBoneIndices) {
  auto model = LoadSample();
  CModel back;
  const std::u16string path = Utf8ToUtf16(testing::TempDir() + "pavo_round_trip.mdl");
  ASSERT_TRUE(SaveMdl(*model, model->modelId.View(), path));
  ASSERT_TRUE(LoadMdl(back, path));
  EXPECT_EQ(back.modelId, model->modelId);

  ASSERT_EQ(back.materials.Count, model->materials.Count);
  for (int m = 0; m < model->materials.Count; ++m) {
    const CMaterial *a = model->Material(m), *b = back.Material(m);
    EXPECT_EQ(a->materialName, b->materialName);
    EXPECT_EQ(a->textureName, b->textureName);
    EXPECT_EQ(0, std::memcmp(a->diffuse, b->diffuse, sizeof a->diffuse));
  }
  ASSERT_EQ(back.textures.Count, model->textures.Count);
  for (int t = 0; t < model->textures.Count; ++t) {
    EXPECT_EQ(back.Texture(t)->textureId, model->Texture(t)->textureId);
    EXPECT_EQ(back.Texture(t)->textureName, model->Texture(t)->textureName);
  }

  ASSERT_EQ(back.geometries.Count, model->geometries.Count);
  for (int g = 0; g < model->geometries.Count; ++g) {
    const CGeometry *a = model->Geometry(g), *b = back.Geometry(g);
    SCOPED_TRACE(Narrow(a->geometryId));
    EXPECT_EQ(a->geometryId, b->geometryId);
    EXPECT_EQ(0, std::memcmp(a->bindShapeMatrix, b->bindShapeMatrix, 64));
    EXPECT_EQ(a->vertexCount, b->vertexCount);
    ASSERT_EQ(a->floatArrays.Count, b->floatArrays.Count);
    for (int f = 0; f < a->floatArrays.Count; ++f) {
      const CFloatArray *fa = a->floatArrays.Ptr<CFloatArray>(f),
                        *fb = b->floatArrays.Ptr<CFloatArray>(f);
      EXPECT_EQ(fa->floatArrayId, fb->floatArrayId);
      ASSERT_TRUE(fa->elements && fb->elements);
      EXPECT_TRUE(SameArray(*fa->elements, *fb->elements)) << Narrow(fa->floatArrayId);
    }
    ASSERT_EQ(a->polygonData.Count, b->polygonData.Count);
    for (int p = 0; p < a->polygonData.Count; ++p) {
      const CPolygonData *pa = a->polygonData.Ptr<CPolygonData>(p),
                         *pb = b->polygonData.Ptr<CPolygonData>(p);
      EXPECT_EQ(pa->materialId, pb->materialId);
      EXPECT_EQ(pa->vertexId, pb->vertexId);
      EXPECT_EQ(pa->normalId, pb->normalId);
      EXPECT_TRUE(SameArray(pa->vertexIndices, pb->vertexIndices));
      EXPECT_TRUE(SameArray(pa->normalIndices, pb->normalIndices));
      EXPECT_TRUE(SameArray(pa->texIndices, pb->texIndices));
      EXPECT_TRUE(SameArray(pa->texIds, pb->texIds));
    }
    ASSERT_EQ(a->weightsSize, b->weightsSize);
    ASSERT_NE(b->weights, nullptr);
    for (int v = 0; v < a->weightsSize; ++v)
      for (int s = 0; s < kWeightSlots; ++s) {
        const CVertexWeight &wa = a->weights[v].slot[s], &wb = b->weights[v].slot[s];
        ASSERT_EQ(wb.weight, wa.weight) << v << "/" << s;
        ASSERT_EQ(wb.boneIndex, wa.boneIndex + 0.00001f) << v << "/" << s;
      }
  }

  ASSERT_EQ(back.bones.Count, model->bones.Count);
  for (int i = 0; i < model->bones.Count; ++i) {
    const CBone *a = model->Bone(i), *b = back.Bone(i);
    EXPECT_EQ(a->boneName, b->boneName);
    EXPECT_EQ(a->boneId, b->boneId);
    EXPECT_EQ(a->boneType, b->boneType);
    EXPECT_EQ(0, std::memcmp(a->jointMatrix, b->jointMatrix, 64)) << i;
    EXPECT_EQ(0, std::memcmp(a->invBindMatrix, b->invBindMatrix, 64)) << i;
    EXPECT_EQ(a->parent == nullptr, b->parent == nullptr) << i;
    if (a->parent && b->parent) {
      EXPECT_EQ(a->parent->boneId, b->parent->boneId) << i;
    }
  }
  ASSERT_EQ(back.rootBones.Count, model->rootBones.Count);
  for (int i = 0; i < model->rootBones.Count; ++i) {
    EXPECT_EQ(back.RootBone(i)->boneId, model->RootBone(i)->boneId);
    EXPECT_EQ(back.RootBone(i)->children.Count, model->RootBone(i)->children.Count);
  }
}

TEST(SampleModel, ExtraClipsBelongToTheModel) {
  auto model = LoadSample();
  for (const char* name : {"walk", "display"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(LoadAni(*model, Utf8ToUtf16(kFolder + name + ".ani")));
    const CAnimation* clip = model->Animation(model->animations.Count - 1);
    EXPECT_EQ(Narrow(clip->animationId), name);
    ASSERT_GT(clip->tracks.Count, 0);
    for (int t = 0; t < clip->tracks.Count; ++t) {
      const CAnimationTrack* track = clip->tracks.Ptr<CAnimationTrack>(t);
      EXPECT_NE(track->targetBone, nullptr) << Narrow(track->target);
      EXPECT_EQ(track->poseMatrices.Count, track->keyTimes.Count);
    }
  }
}

// Every vertex of the model skinned on the CPU as the vertex program does.
std::vector<float> SkinnedPositions(const CGpuModelData& data) {
  std::vector<float> out;
  std::vector<unsigned char> block(kPaletteBlockSize);
  for (int m = 0; m < static_cast<int>(data.meshes.size()); ++m) {
    data.WritePaletteImage(m, block.data());
    for (const SkinVertex& v : data.meshes[m].vertices) {
      SkinnedVertex s = SkinVertexReference(v, block.data());
      out.insert(out.end(), {s.position[0], s.position[1], s.position[2]});
    }
  }
  return out;
}

float LargestMove(const std::vector<float>& a, const std::vector<float>& b) {
  float largest = 0;
  for (size_t i = 0; i + 2 < a.size(); i += 3)
    largest = std::max(largest, std::hypot(a[i] - b[i], a[i + 1] - b[i + 1], a[i + 2] - b[i + 2]));
  return largest;
}

// The first frame the viewer shows: the default camera (distance 6 from (0, 0, 0.2), polar
// angle 1.1, azimuth -2.5, 45 degree field of view, 16:9) sees the whole bird, filling a good
// part of the height, with its head nearer than its tail.
TEST(SampleModel, FillsTheDefaultView) {
  auto model = LoadSample();
  CGpuModelData data;
  ASSERT_TRUE(data.Build(model.get()));
  ASSERT_TRUE(data.EvaluatePose());
  std::vector<float> p = SkinnedPositions(data);

  const float s = std::sin(1.1f), target = 0.2f;
  const Vector3 eye{std::cos(-2.5f) * s * 6, std::sin(-2.5f) * s * 6, std::cos(1.1f) * 6 + target};
  const Matrix4 view = MatrixLookToLH(eye, {-eye.x, -eye.y, target - eye.z}, {0, 0, 1});
  const Matrix4 proj = MatrixPerspectiveFovLH(3.14159f / 4, 16.0f / 9, 1, 100);
  const Matrix4 viewProj = MatrixMultiply(view, proj);
  float top = -1, bottom = 1;
  for (size_t i = 0; i + 2 < p.size(); i += 3) {
    float in[4] = {p[i], p[i + 1], p[i + 2], 1}, clip[4];
    TransformRow(in, viewProj, clip);
    ASSERT_GT(clip[3], 0);
    float x = clip[0] / clip[3], y = clip[1] / clip[3];
    ASSERT_LT(std::abs(x), 0.9f);
    ASSERT_LT(std::abs(y), 0.9f);
    top = std::max(top, y);
    bottom = std::min(bottom, y);
  }
  EXPECT_GT(top - bottom, 0.7f);  // of 2

  auto distance = [&](const char* name) {
    const CGpuNode* node = data.FindNode(Ascii16(std::string("Armature_") + name).c_str());
    // The translation of a node's world transform at rest: its skin matrix is identity, so
    // take it from the inverse of the inverse bind matrix.
    Matrix4 world = MatrixInverse(node->invBindMatrix, nullptr);
    return std::hypot(world(3, 0) - eye.x, world(3, 1) - eye.y, world(3, 2) - eye.z);
  };
  EXPECT_LT(distance("head"), distance("tail") - 0.3f);
}

// Plays each clip as the viewer does (3 ticks a frame, the clock reset past the last key)
// through two loops: no vertex leaves the frame, and the frames around the restart move the
// model as much as their neighbours do, so the loop neither jumps nor holds.
TEST(SampleModel, EveryClipLoopsWithoutAJumpOrAHold) {
  auto model = LoadSample();
  ASSERT_TRUE(LoadAni(*model, Utf8ToUtf16(kFolder + "walk.ani")));
  ASSERT_TRUE(LoadAni(*model, Utf8ToUtf16(kFolder + "display.ani")));
  CGpuModelData data;
  ASSERT_TRUE(data.Build(model.get()));
  ASSERT_EQ(data.TotalDroppedTriangles(), 0);

  for (int clip = 0; clip < model->animations.Count; ++clip) {
    SCOPED_TRACE(Narrow(model->Animation(clip)->animationId));
    data.currentAnimation = clip;
    data.frameCounter = 0;
    std::vector<std::vector<float>> frames;
    std::vector<bool> restarted;  // the clock went back to 0 while this frame was evaluated
    int restarts = 0;
    // Two restarts, and the frame after the second.
    while (restarts < 2 || restarted.back()) {
      uint32_t before = data.frameCounter;
      ASSERT_TRUE(data.EvaluatePose());
      restarted.push_back(data.frameCounter != before);
      restarts += restarted.back();
      frames.push_back(SkinnedPositions(data));
      for (size_t i = 0; i + 2 < frames.back().size(); i += 3) {
        ASSERT_LT(std::abs(frames.back()[i]), 2.5f);
        ASSERT_LT(std::abs(frames.back()[i + 1]), 2.5f);
        ASSERT_GT(frames.back()[i + 2], -1.3f);
        ASSERT_LT(frames.back()[i + 2], 1.8f);
      }
      data.frameCounter += 3;
      ASSERT_LT(frames.size(), 400u);
    }
    std::vector<float> move(frames.size(), 0);
    for (size_t f = 1; f < frames.size(); ++f) move[f] = LargestMove(frames[f - 1], frames[f]);
    for (size_t f = 2; f + 1 < frames.size(); ++f) {
      if (!restarted[f]) continue;
      float around = std::max(move[f - 1], move[f + 1]);
      EXPECT_LE(move[f], 1.3f * around) << "jump at frame " << f;
      EXPECT_GE(move[f], 0.5f * std::min(move[f - 1], move[f + 1])) << "hold at frame " << f;
    }
  }
}

}  // namespace
}  // namespace tess
