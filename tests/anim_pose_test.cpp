/*
 * Exercises CGpuPose from a model's bones and key tracks to the skinning matrices and the palette
 * block made from them. Helpers assemble a CModel by hand in column-vector form, while the pose's
 * matrices are in row-vector form, so expected values are often transposed. The calls go in one
 * order: BuildNodes creates the nodes, BuildAnimation ties tracks to them by bone id, and
 * EvaluatePose samples the clip chosen by currentAnimation. The time comes from frameCounter at 50
 * ticks per unit, and sampling can set that counter back to 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "anim/matrix.h"
#include "anim/pose.h"
#include "model/model.h"

namespace tess {
namespace {

// Model-record (column-vector) matrices.
Matrix4 ColumnTranslation(float x, float y, float z) {
  return MatrixTranspose(MatrixTranslation(x, y, z));
}
// The sines have the opposite signs to a row-vector rotation, and the offset sits in column 3, so
// a point is rotated first and then moved.
Matrix4 ColumnRotationZ(float angle, float tx = 0, float ty = 0, float tz = 0) {
  Matrix4 r = MatrixIdentity();
  r(0, 0) = std::cos(angle);
  r(0, 1) = -std::sin(angle);
  r(1, 0) = std::sin(angle);
  r(1, 1) = std::cos(angle);
  r(0, 3) = tx;
  r(1, 3) = ty;
  r(2, 3) = tz;
  return r;
}

// A pose whose 16 elements are distinct small integers, so lerps are exact.
Matrix4 Filled(int key) {
  Matrix4 m;
  for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(16 * key + i);
  return m;
}

void ExpectMatrixNear(const Matrix4& got, const Matrix4& want, float tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], tolerance) << "element " << i;
}

// A null parent makes the bone a root. Bones with skin set are appended to model.bones, so the
// order of those calls fixes the SkinNode index; with skin false the bone is in the tree only.
CBone* AddBone(CModel& model, const char* id, CBone* parent, const Matrix4& joint,
               const Matrix4& invBind = MatrixIdentity(), bool skin = true) {
  auto* bone = new CBone;
  bone->boneId.Assign(Ascii16(id));
  bone->boneName.Assign(Ascii16(std::string(id) + "_name"));
  std::memcpy(bone->jointMatrix, joint.m, 64);
  std::memcpy(bone->invBindMatrix, invBind.m, 64);
  bone->boneType = 2;
  if (parent) {
    bone->parent = parent;
    parent->children.AppendPtr(bone);
  } else {
    model.rootBones.AppendPtr(bone);
  }
  if (skin) model.bones.AppendPtr(bone);
  return bone;
}

CAnimationTrack* AddTrack(CAnimation& animation, const char* target,
                          const std::vector<float>& times, const std::vector<Matrix4>& poses) {
  auto* track = new CAnimationTrack;
  track->target.Assign(Ascii16(target));
  for (float t : times) track->keyTimes.AppendValue(t);
  for (const Matrix4& p : poses) track->poseMatrices.Append(p.m);
  animation.tracks.AppendPtr(track);
  return track;
}

CAnimation* AddAnimation(CModel& model, const char* id) {
  auto* animation = new CAnimation;
  animation->animationId.Assign(Ascii16(id));
  model.animations.AppendPtr(animation);
  return animation;
}

// Fills a runtime track directly, without BuildNodes or BuildAnimation. The two lists may differ
// in length, which the sampling cases use for keys that have no pose.
void FillTrack(CGpuTrack& track, const std::vector<float>& times,
               const std::vector<Matrix4>& poses) {
  for (float t : times) track.keyTimes.AppendValue(t);
  for (const Matrix4& p : poses) track.poseMatrices.AppendValue(p);
}

TEST(PoseSampling, KeySearchAndClockReset) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  enum { kIdentity = -1, kLerp = -2 };
  struct Case {
    const char* name;
    std::vector<float> times;
    int poses;
    float time;
    int want;          // key index, kIdentity, or kLerp between wantFrom and wantFrom + 1
    int wantFrom = 0;  // for kLerp
    float weight = 0;  // for kLerp
    // Set where the time lies past the last key, as 2.04 does for a last key of 2. A time equal to
    // the last key gives key 0 too but leaves the clock alone. Last keys that are infinite, NaN or
    // too large for the 32-bit product (300000 * 10000 exceeds 2147483647) give key 0 without a
    // reset, whereas 214748 * 10000 still fits.
    bool resets = false;
  } cases[] = {
      {"between keys 1 and 2", {0, 1, 2}, 3, 1.5f, kLerp, 1, 0.5f},
      {"between keys 0 and 1", {0, 1, 2}, 3, 0.25f, kLerp, 0, 0.25f},
      {"on a key", {0, 1, 2}, 3, 1.0f, 1},
      {"time equal to the last key wraps to key 0", {0, 1, 2}, 3, 2.0f, 0},
      {"past the last key resets the clock", {0, 1, 2}, 3, 2.04f, 0, 0, 0, true},
      {"before the first key", {0.5f, 1}, 2, 0.2f, 0},
      {"single key, start", {0.5f}, 1, 0.0f, 0},
      {"single key, middle", {0.5f}, 1, 0.3f, 0},
      {"single key, at it", {0.5f}, 1, 0.5f, 0},
      {"keys but no poses", {0, 1}, 0, 0.5f, kIdentity},
      {"poses but no keys", {}, 2, 0.5f, kIdentity},
      {"key without a pose", {0, 1, 2}, 2, 1.5f, kIdentity},
      // Float products: 0.06f * 10000 rounds to 600, so the key at 0.06 is hit exactly.
      {"three ticks land on a key at 0.06", {0, 0.06f, 1}, 3, 3.0f / 50.0f, 1},
      {"clip shorter than the quantum", {0}, 1, 0.0f, 0},
      {"clip shorter than the quantum, later", {0.00005f}, 1, 1.0f, 0, 0, 0, true},
      {"negative last key", {-1, -0.5f}, 2, 0.0f, 0, 0, 0, true},
      {"infinite last key", {0, inf}, 2, 5.0f, 0},
      {"NaN last key", {0, nan}, 2, 5.0f, 0},
      {"last key beyond the 32-bit product", {0, 300000}, 2, 100.0f, 0},
      {"largest usable last key", {0, 214748}, 2, 107374.0f, kLerp, 0, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Matrix4> poses;
    // Pose i is Filled(i + 1): at time 1.5 the blend of poses 1 and 2 makes element 0 (32 + 48) /
    // 2 = 40.
    for (int i = 0; i < c.poses; ++i) poses.push_back(Filled(i + 1));
    CGpuTrack track;
    FillTrack(track, c.times, poses);
    CGpuPose pose;
    // A non-zero start separates a counter left alone from one that was reset. The sampling time
    // is the argument below, not this counter.
    pose.frameCounter = 777;
    const Matrix4 got = pose.SampleTrack(c.time, track);
    EXPECT_EQ(pose.frameCounter.load(), c.resets ? 0u : 777u);
    if (c.want == kIdentity) {
      ExpectMatrixNear(got, MatrixIdentity(), 0);
    } else if (c.want == kLerp) {
      ExpectMatrixNear(got, MatrixLerp(poses[c.wantFrom], poses[c.wantFrom + 1], c.weight), 1e-3f);
    } else {
      ExpectMatrixNear(got, poses[c.want], 0);
    }
  }
}

TEST(PoseSampling, ResetKeepsTheEvaluationTimeForLaterTracks) {
  CModel model;
  AddBone(model, "a", nullptr, MatrixIdentity());
  AddBone(model, "b", nullptr, MatrixIdentity());
  CAnimation* clip = AddAnimation(model, "clip");
  AddTrack(*clip, "a", {0, 1, 2}, {Filled(1), Filled(2), Filled(3)});
  AddTrack(*clip, "b", {0, 1, 2, 3}, {Filled(1), Filled(2), Filled(3), Filled(4)});
  CGpuPose pose;
  pose.BuildNodes(model);
  ASSERT_TRUE(pose.BuildAnimation(model, 0));
  // Track a ends at 2 and resets the counter, yet track b must still be sampled at 2.04: its
  // weight is 0.04 between keys 2 and 3, so element 0 is 48.64. Reading the counter again for each
  // track would sample b at 0.
  pose.frameCounter = 102;  // 2.04
  ASSERT_TRUE(pose.EvaluatePose());
  EXPECT_EQ(pose.frameCounter.load(), 0u);
  ExpectMatrixNear(pose.SkinNode(0)->localMatrix, MatrixTranspose(Filled(1)), 0);
  ExpectMatrixNear(pose.SkinNode(1)->localMatrix,
                   MatrixTranspose(MatrixLerp(Filled(3), Filled(4), 0.04f)), 1e-3f);
}

TEST(PoseEvaluation, NoAnimationKeepsTheBindPose) {
  CModel model;
  CBone* root = AddBone(model, "root", nullptr, ColumnRotationZ(0.3f, 1, 2, 3));
  AddBone(model, "child", root, ColumnTranslation(0, 1, 0), ColumnTranslation(0, -2, 0));
  CGpuPose pose;
  pose.BuildNodes(model);
  EXPECT_FALSE(pose.BuildAnimation(model, 0));
  EXPECT_FALSE(pose.EvaluatePose());
  for (int i = 0; i < pose.skinNodes.Count; ++i)
    ExpectMatrixNear(pose.SkinNode(i)->skinMatrix, MatrixIdentity(), 0);
}

TEST(PoseEvaluation, RefusesWhatItCannotEvaluate) {
  CModel model;
  AddBone(model, "root", nullptr, MatrixIdentity());
  AddTrack(*AddAnimation(model, "clip"), "root", {0, 1}, {Filled(1), Filled(2)});
  CGpuPose pose;
  pose.BuildNodes(model);
  pose.BuildAnimation(model, 0);
  // Only index 0 exists. A refusal must leave the skinning matrices as they were, and the Filled
  // keys would show at once if one had been applied.
  for (int current : {1, 5, -1}) {
    pose.currentAnimation = current;
    EXPECT_FALSE(pose.EvaluatePose()) << current;
    ExpectMatrixNear(pose.SkinNode(0)->skinMatrix, MatrixIdentity(), 0);
  }
  CGpuPose noTree;
  CModel bonesOnly;
  AddAnimation(bonesOnly, "clip");
  noTree.BuildNodes(bonesOnly);
  noTree.BuildAnimation(bonesOnly, 0);
  EXPECT_FALSE(noTree.EvaluatePose());
}

TEST(PoseEvaluation, TreeAtRestGivesIdentityAndChildrenFollowTheirParent) {
  CModel model;
  // These inverse binds do not cancel the joint matrices: the root's angles 0.4 and -0.2 leave
  // 0.2. The rest pose has to give identity all the same.
  const Matrix4 rootJoint = ColumnRotationZ(0.4f, 1, -2, 0.5f);
  const Matrix4 rootInvBind = ColumnRotationZ(-0.2f, 3, 0, 1);
  CBone* root = AddBone(model, "root", nullptr, rootJoint, rootInvBind);
  CBone* mid =
      AddBone(model, "mid", root, ColumnRotationZ(1.1f, 0, 2, 0), ColumnRotationZ(0.5f, -1, -1, 0));
  AddBone(model, "tip", mid, ColumnTranslation(0, 0, 1.5f), ColumnRotationZ(2.0f, 0, 0, -3));
  // Part of the tree but not of model.bones, so the root has two children while there are only
  // three skin nodes.
  AddBone(model, "helper", root, ColumnTranslation(1, 1, 1), MatrixIdentity(), false);

  CAnimation* rest = AddAnimation(model, "rest");
  AddTrack(*rest, "root", {0, 1}, {rootJoint, rootJoint});
  CAnimation* bend = AddAnimation(model, "bend");
  AddTrack(*bend, "root", {0, 1},
           {ColumnRotationZ(1.0f, 1, -2, 0.5f), ColumnRotationZ(1.0f, 1, -2, 0.5f)});
  // No bone has this id. The track is kept with a null targetNode, and evaluation has to step over
  // it.
  AddTrack(*bend, "nobody", {0, 1}, {Filled(1), Filled(2)});

  CGpuPose pose;
  pose.BuildNodes(model);
  ASSERT_TRUE(pose.BuildAnimation(model, 0));
  ASSERT_TRUE(pose.BuildAnimation(model, 1));
  EXPECT_EQ(pose.Animation(1)->Track(1)->targetNode, nullptr);
  ASSERT_EQ(pose.skinNodes.Count, 3);
  EXPECT_EQ(pose.RootNode(0), pose.SkinNode(0));
  EXPECT_EQ(pose.SkinNode(2)->parent, pose.SkinNode(1));
  EXPECT_EQ(pose.RootNode(0)->children.Count, 2);
  EXPECT_EQ(pose.RootNode(0)->Child(1)->boneType, 0);  // a tree-only node keeps type 0
  EXPECT_EQ(pose.SkinNode(1)->boneType, 2);

  pose.currentAnimation = 0;
  pose.frameCounter = 20;
  ASSERT_TRUE(pose.EvaluatePose());
  for (int i = 0; i < 3; ++i)
    ExpectMatrixNear(pose.SkinNode(i)->skinMatrix, MatrixIdentity(), 1e-5f);

  pose.currentAnimation = 1;
  ASSERT_TRUE(pose.EvaluatePose());
  // The root turns from 0.4 to 1.0, so the sine element is about 0.56 in size. Nodes without a
  // track keep their rest matrix relative to the parent; it cancels against the same matrix in the
  // bind pose, which leaves each child with the root's movement.
  const Matrix4 rootSkin = pose.SkinNode(0)->skinMatrix;
  EXPECT_GT(std::fabs(rootSkin(0, 1)), 0.1f);
  ExpectMatrixNear(pose.SkinNode(1)->skinMatrix, rootSkin, 1e-5f);
  ExpectMatrixNear(pose.SkinNode(2)->skinMatrix, rootSkin, 1e-5f);

  // Back to a clip without a track for the root: the top-level node rests at its joint
  // matrix like every other node, so the whole tree is at rest again.
  CModel empty;
  AddAnimation(empty, "none");
  // BuildAnimation appends, so this clip gets index 2. It has no tracks, which shows whether a
  // node still holds the matrix that the previous clip gave it.
  ASSERT_TRUE(pose.BuildAnimation(empty, 0));
  pose.currentAnimation = 2;
  ASSERT_TRUE(pose.EvaluatePose());
  for (int i = 0; i < 3; ++i)
    ExpectMatrixNear(pose.SkinNode(i)->skinMatrix, MatrixIdentity(), 1e-5f);
}

TEST(PoseEvaluation, ATopLevelNodeRestsAtItsJointMatrix) {
  // An armature node that only places the skeleton: turned and moved, never animated. The
  // joint's inverse bind includes it, as exporters write it, so the skinning matrix is the
  // joint's world movement W(t) * IBM, not one displaced by the armature's inverse.
  CModel model;
  const Matrix4 armature = ColumnRotationZ(0.7f, 2, 0, 1);
  // Left out of the skin list, so SkinNode(0) is the hip although the armature is its parent.
  CBone* root = AddBone(model, "armature", nullptr, armature, MatrixIdentity(), false);
  const Matrix4 hipRest = ColumnRotationZ(0.3f, 0, 1, 0);
  const Matrix4 hipBind = MatrixMultiply(armature, hipRest);
  AddBone(model, "hip", root, hipRest, MatrixInverse(hipBind, nullptr));
  const Matrix4 hipTurned = ColumnRotationZ(0.9f, 0, 1, 0);
  AddTrack(*AddAnimation(model, "turn"), "hip", {0, 1}, {hipTurned, hipTurned});

  CGpuPose pose;
  pose.BuildNodes(model);
  pose.BuildAnimation(model, 0);
  ASSERT_TRUE(pose.EvaluatePose());
  const Matrix4 world = MatrixMultiply(armature, hipTurned);
  // Written out, the product is armature * hipTurned * inverse(hipRest) * inverse(armature), a
  // turn of 0.9 - 0.3 = 0.6 about the hip. The transpose brings it into the pose's row-vector
  // form.
  const Matrix4 want = MatrixTranspose(MatrixMultiply(world, MatrixInverse(hipBind, nullptr)));
  ExpectMatrixNear(pose.SkinNode(0)->skinMatrix, want, 1e-5f);
}

TEST(PoseEvaluation, SkinMatrixMovesPointsAsTheModelMatrixSays) {
  // One bone at the origin whose key translates by (1, 2, 3) in column-vector form: the row
  // vector of a point times the skinning matrix moves it by (1, 2, 3). A transposed
  // convention would put the translation in the fourth component instead.
  CModel model;
  // With an identity joint and inverse bind nothing else contributes, so the skinning matrix is
  // the transposed key.
  AddBone(model, "root", nullptr, MatrixIdentity());
  AddTrack(*AddAnimation(model, "move"), "root", {0, 1},
           {ColumnTranslation(1, 2, 3), ColumnTranslation(1, 2, 3)});
  CGpuPose pose;
  pose.BuildNodes(model);
  pose.BuildAnimation(model, 0);
  ASSERT_TRUE(pose.EvaluatePose());
  const float origin[4] = {0, 0, 0, 1};
  float moved[4];
  TransformRow(origin, pose.SkinNode(0)->skinMatrix, moved);
  EXPECT_NEAR(moved[0], 1.0f, 1e-6f);
  EXPECT_NEAR(moved[1], 2.0f, 1e-6f);
  EXPECT_NEAR(moved[2], 3.0f, 1e-6f);
  EXPECT_NEAR(moved[3], 1.0f, 1e-6f);
}

TEST(PoseNodes, SharedDuplicateAndCyclicBones) {
  CModel model;
  CBone* a = AddBone(model, "a", nullptr, MatrixIdentity());
  CBone* b = AddBone(model, "b", a, ColumnTranslation(0, 1, 0));
  AddBone(model, "a", nullptr, ColumnTranslation(9, 9, 9));  // duplicate id: resolves to first
  // A cycle through children: b -> a.
  b->children.AppendPtr(a);
  // A bone that is its own child.
  CBone* self = AddBone(model, "self", nullptr, MatrixIdentity());
  self->children.AppendPtr(self);
  // A tree-only cycle, which would create fresh nodes forever without a bound.
  auto* x = new CBone;
  auto* y = new CBone;
  x->children.AppendPtr(y);
  y->children.AppendPtr(x);
  model.rootBones.AppendPtr(x);

  CGpuPose pose;
  pose.BuildNodes(model);
  // Two skin bones share the id a; the lookup gives the one added first.
  EXPECT_EQ(pose.FindNode(u"a"), pose.SkinNode(0));
  EXPECT_EQ(pose.FindNode(nullptr), nullptr);
  EXPECT_EQ(pose.FindNode(u"zzz"), nullptr);
  AddTrack(*AddAnimation(model, "clip"), "b", {0, 1}, {Filled(1), Filled(2)});
  pose.BuildAnimation(model, 0);
  EXPECT_TRUE(pose.EvaluatePose());  // finishes: no node is its own descendant
}

TEST(PoseNodes, ExplodingWalkKeepsTheBindPose) {
  // Each bone lists its child twice: 2^40 paths through 41 bones. The build stays bounded and
  // the evaluation refuses a walk that would explode instead of running it every frame.
  CModel model;
  CBone* parent = AddBone(model, "b0", nullptr, MatrixIdentity());
  for (int i = 1; i <= 40; ++i) {
    CBone* child = AddBone(model, ("b" + std::to_string(i)).c_str(), parent, MatrixIdentity());
    // AddBone has already listed the child once. The second entry doubles the number of paths at
    // each level: 2, 4, 8 and so on.
    parent->children.AppendPtr(child);
    parent = child;
  }
  AddTrack(*AddAnimation(model, "clip"), "b0", {0, 1}, {Filled(1), Filled(2)});
  CGpuPose pose;
  pose.BuildNodes(model);
  pose.BuildAnimation(model, 0);
  EXPECT_FALSE(pose.EvaluatePose());
  ExpectMatrixNear(pose.SkinNode(40)->skinMatrix, MatrixIdentity(), 0);
}

TEST(PoseNodes, DeepChainDoesNotOverflowTheStack) {
  CModel model;
  CBone* parent = nullptr;
  // Each new bone becomes the next one's parent, giving a single chain of 3000 levels, so any
  // stack used per level counts 3000 times in both the build and the evaluation.
  for (int i = 0; i < 3000; ++i)
    parent = AddBone(model, ("b" + std::to_string(i)).c_str(), parent, ColumnTranslation(0, 0, 1));
  AddTrack(*AddAnimation(model, "clip"), "b0", {0, 1}, {MatrixIdentity(), MatrixIdentity()});
  CGpuPose pose;
  pose.BuildNodes(model);
  pose.BuildAnimation(model, 0);
  EXPECT_TRUE(pose.EvaluatePose());
}

TEST(PosePalette, BindShapeThenOneEntryPerSkinNode) {
  for (int bones : {3, 300}) {
    SCOPED_TRACE(bones);
    CModel model;
    for (int i = 0; i < bones; ++i)
      AddBone(model, ("b" + std::to_string(i)).c_str(), nullptr, MatrixIdentity());
    CGpuPose pose;
    pose.BuildNodes(model);
    // Set directly, without an evaluation. Each bone gets its own numbers, so an entry in the
    // wrong slot cannot pass.
    for (int i = 0; i < bones; ++i) pose.SkinNode(i)->skinMatrix = Filled(i);

    const Matrix4 modelBindShape = ColumnRotationZ(0.5f, 1, 2, 3);
    // The fill byte exposes entries that were never written, and the 64 extra bytes catch a write
    // past the end.
    std::vector<unsigned char> block(kPaletteBlockSize + 64, 0xAB);
    pose.BuildPaletteBlock(MatrixTranspose(modelBindShape), block.data());
    Matrix4 got;
    std::memcpy(got.m, block.data(), 64);
    ExpectMatrixNear(got, modelBindShape, 0);  // reads back in the model's order
    // The bind shape takes bytes 0 to 63 and entry k starts at 64 + 64k, so entry 2 is at 192.
    // Slots beyond the last bone must hold identity, not leftovers.
    for (int k = 0; k < kPaletteEntries; ++k) {
      std::memcpy(got.m, block.data() + 64 + 64 * k, 64);
      const Matrix4 want = k < bones ? MatrixTranspose(Filled(k)) : MatrixIdentity();
      for (int i = 0; i < 16; ++i) ASSERT_EQ(got.m[i], want.m[i]) << "entry " << k;
    }
    for (size_t i = kPaletteBlockSize; i < block.size(); ++i) ASSERT_EQ(block[i], 0xAB);
  }
}

}  // namespace
}  // namespace tess
