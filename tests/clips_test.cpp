// Files that hold only a skeleton and its clips, and clips carried from such files onto a
// model (scene/clips.h).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/document.h"
#include "platform/files.h"
#include "platform/text.h"
#include "render/framing.h"
#include "render/gpu_model_data.h"
#include "scene/clips.h"

namespace tess {
namespace {

const std::string kGltf = TESS_FIXTURES "/gltf/";
const std::string kCollada = TESS_FIXTURES "/collada/";

std::unique_ptr<CModel> Open(const std::string& path, Diagnostics* diag = nullptr) {
  OpenedModel opened;
  Diagnostics local;
  const DocumentResult r = OpenModel(path, {}, &opened, diag ? diag : &local);
  EXPECT_TRUE(r.ok()) << path;
  return std::move(opened.model);
}

// The pose at a track's last key (the clip's end, t = 1).
const float* LastPose(const CAnimationTrack* track) {
  return track->poseMatrices.At<const float>(track->poseMatrices.Count - 1);
}

const CAnimationTrack* TrackOf(const CAnimation& animation, std::u16string_view bone) {
  for (int t = 0; t < animation.tracks.Count; ++t) {
    const CAnimationTrack* track = animation.tracks.Ptr<CAnimationTrack>(t);
    if (track && track->target.View() == bone) return track;
  }
  return nullptr;
}

void ExpectMatrix(const float* got, std::initializer_list<float> want, const char* what) {
  int e = 0;
  for (float w : want) {
    EXPECT_NEAR(got[e], w, 1e-5) << what << " element " << e;
    ++e;
  }
}

TEST(SkeletonOnly, ASkeletonWithClipsOpensAsJointsAndClips) {
  for (const std::string& path : {kGltf + "clip_wave.gltf", kCollada + "skeleton_clips.dae"}) {
    SCOPED_TRACE(path);
    std::unique_ptr<CModel> model = Open(path);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->geometries.Count, 0);
    EXPECT_TRUE(HoldsOnlyClips(*model));
    ASSERT_EQ(model->animations.Count, 1);
    const CAnimation* clip = model->Animation(0);
    ASSERT_EQ(clip->tracks.Count, 2);
    for (int t = 0; t < clip->tracks.Count; ++t)
      EXPECT_NE(clip->tracks.Ptr<CAnimationTrack>(t)->targetBone, nullptr);
    // The camera beside the skeleton is no joint of it.
    for (int b = 0; b < model->bones.Count; ++b)
      EXPECT_NE(Utf16ToUtf8(model->Bone(b)->boneId.View()), "Camera");

    // Framed by its joints over the clip: the tip (1 m above the root) swings, the root
    // moves along; the box holds both and not the camera metres away.
    CGpuModelData data;
    data.Build(model.get());
    CJointBounds bounds;
    ASSERT_TRUE(ComputeJointBounds(*model, data, 0, &bounds));
    const float diagonal = bounds.box.Diagonal();
    const float unit = path.find(".dae") != std::string::npos ? 100.0f : 1.0f;
    EXPECT_GT(diagonal, 0.9f * unit);
    EXPECT_LT(diagonal, 2.0f * unit);
  }
}

TEST(SkeletonOnly, NodesWithoutGeometryOrAnimationAreStillRefused) {
  const std::string dir = ::testing::TempDir();
  const std::string path = dir + "/bare_nodes.gltf";
  ASSERT_TRUE(WriteFileAtomically(
      path, R"({"asset":{"version":"2.0"},"nodes":[{"name":"a","children":[1]},{"name":"b"}],)"
            R"("scenes":[{"nodes":[0]}],"scene":0})"));
  OpenedModel opened;
  Diagnostics diag;
  EXPECT_EQ(OpenModel(path, {}, &opened, &diag).error, DocumentError::kUnreadable);
  EXPECT_FALSE(opened.model);
}

// skin.gltf: "root" at the origin, "tip" 1 m above it, Y up and in metres. The clip files
// say the same skeleton otherwise: centimetres under a scaled armature with Mixamo names
// (glTF), or centimetres, Z up and armature-prefixed ids (COLLADA).
TEST(ClipMerge, ClipsFromSkeletonFilesLandOnTheModelsRest) {
  std::unique_ptr<CModel> model = Open(kGltf + "skin.gltf");
  ASSERT_TRUE(model);
  const int before = model->animations.Count;
  Diagnostics diag;
  int added = 0;
  ASSERT_TRUE(OpenClips(model.get(), kGltf + "clip_wave.gltf", &diag, &added).ok());
  ASSERT_TRUE(OpenClips(model.get(), kCollada + "skeleton_clips.dae", &diag).ok());
  EXPECT_EQ(added, 1);
  ASSERT_EQ(model->animations.Count, before + 2);
  EXPECT_EQ(diag.Count(DiagCode::kClipRenamed), 2);
  EXPECT_EQ(diag.Count(DiagCode::kClipCarried), 2);

  // glTF: the root moves 50 cm along the armature's +Z, which the model (turned Z up) holds
  // as 0.5 m along -Y; the tip turns 90 degrees about Z on its own rest 1 m above the root.
  const CAnimation* wave = model->Animation(before);
  EXPECT_EQ(Utf16ToUtf8(wave->animationId.View()), "clip_wave");
  const CAnimationTrack* root = TrackOf(*wave, u"root");
  const CAnimationTrack* tip = TrackOf(*wave, u"tip");
  ASSERT_TRUE(root && tip);
  ExpectMatrix(LastPose(root), {1, 0, 0, 0, 0, 0, -1, -0.5f, 0, 1, 0, 0, 0, 0, 0, 1}, "glTF root");
  ExpectMatrix(LastPose(tip), {0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1}, "glTF tip");

  // COLLADA: 10 cm along +X of a Z-up world is 0.1 m along +X of the model's; the tip turns
  // about X.
  const CAnimation* dae = model->Animation(before + 1);
  EXPECT_EQ(Utf16ToUtf8(dae->animationId.View()), "skeleton_clips");
  root = TrackOf(*dae, u"root");
  tip = TrackOf(*dae, u"tip");
  ASSERT_TRUE(root && tip);
  ExpectMatrix(LastPose(root), {1, 0, 0, 0.1f, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1},
               "COLLADA root");
  ExpectMatrix(LastPose(tip), {1, 0, 0, 0, 0, 0, -1, 1, 0, 1, 0, 0, 0, 0, 0, 1}, "COLLADA tip");

  // A clip with the same name takes its file's name, and then a number.
  ASSERT_TRUE(OpenClips(model.get(), kGltf + "clip_wave.gltf", &diag).ok());
  EXPECT_EQ(Utf16ToUtf8(model->Animation(model->animations.Count - 1)->animationId.View()),
            "clip_wave 2");
}

TEST(ClipMerge, ASkeletonThatDoesNotFitIsRefusedNamingTheJoints) {
  std::unique_ptr<CModel> model = Open(kGltf + "skin.gltf");
  ASSERT_TRUE(model);
  const int animations = model->animations.Count, bones = model->bones.Count;
  Diagnostics diag;
  const DocumentResult r = OpenClips(model.get(), kGltf + "clip_tail.gltf", &diag);
  EXPECT_EQ(r.error, DocumentError::kOtherModel);
  ASSERT_TRUE(diag.Has(DiagCode::kClipJointsUnplaced));
  bool named = false;
  for (const Diagnostic& d : diag.Messages())
    named = named || d.reason.find("mixamorig:tail") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ(model->animations.Count, animations);
  EXPECT_EQ(model->bones.Count, bones);

  // A model file without clips has none to give.
  Diagnostics none;
  EXPECT_FALSE(OpenClips(model.get(), kGltf + "textured.gltf", &none).ok());
  EXPECT_TRUE(none.Has(DiagCode::kClipNone));
  EXPECT_EQ(model->animations.Count, animations);
}

TEST(ClipMerge, ATracklessStandInGivesWayToTheClips) {
  // A model without clips holds an importer's empty one; merged clips replace it.
  std::unique_ptr<CModel> model = Open(kGltf + "textured.gltf");
  ASSERT_TRUE(model);
  ASSERT_EQ(model->animations.Count, 1);
  ASSERT_EQ(model->Animation(0)->tracks.Count, 0);
  // textured.gltf's skeleton is not the clip's: the clip cannot be placed.
  Diagnostics diag;
  EXPECT_FALSE(OpenClips(model.get(), kGltf + "clip_wave.gltf", &diag).ok());
  EXPECT_EQ(model->animations.Count, 1);

  std::unique_ptr<CModel> character = Open(kGltf + "skin.gltf");
  std::unique_ptr<CModel> clips = Open(kGltf + "clip_wave.gltf");
  ASSERT_TRUE(character && clips);
  character->Animation(0)->tracks.Clear();
  ASSERT_TRUE(AddClips(character.get(), *clips, "x/walk.gltf", &diag).ok());
  ASSERT_EQ(character->animations.Count, 1);
  EXPECT_EQ(Utf16ToUtf8(character->Animation(0)->animationId.View()), "walk");
}

TEST(ClipMerge, NamesMatchPastExportersPrefixes) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {{u"mixamorig:Hips", u"Hips"}, {u"mixamorig1:LeftArm", u"LeftArm"},
               {u"Armature|Hips", u"Hips"},  {u"a:b|Spine", u"Spine"},
               {u"Hips", u"Hips"},           {u"Hips:", u"Hips:"}};
  for (const Case& c : cases) EXPECT_EQ(scene::WithoutNamespace(c.in), c.out);

  struct Placeholder {
    const char16_t* name;
    bool placeholder;
  } names[] = {{u"", true},
               {u"mixamo.com", true},
               {u"Armature|mixamo.com|Layer0", true},
               {u"Take 001", true},
               {u"ColladaAnim_001", true},
               {u"GltfAnim_001", true},
               {u"animation3", true},
               {u"Walk", false},
               {u"Take Off", false},
               {u"Animation of a jump", false}};
  for (const Placeholder& p : names)
    EXPECT_EQ(scene::IsPlaceholderClipName(p.name), p.placeholder) << Utf16ToUtf8(p.name);
}

}  // namespace
}  // namespace tess
