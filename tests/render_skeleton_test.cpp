// The skeleton overlay's joints: where the skin draws a point at each joint, at rest and posed,
// for joints with an inverse bind matrix and for a node the skin does not bind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render/skeleton.h"

namespace tess {
namespace {

// Model-record (column-vector) matrices.
Matrix4 ColumnTranslation(float x, float y, float z) {
  return MatrixTranspose(MatrixTranslation(x, y, z));
}

CBone* AddBone(CModel& model, const char* id, CBone* parent, const Matrix4& joint,
               const Matrix4& invBind) {
  auto* bone = new CBone;
  bone->boneId.Assign(Ascii16(id));
  std::memcpy(bone->jointMatrix, joint.m, 64);
  std::memcpy(bone->invBindMatrix, invBind.m, 64);
  bone->boneType = 2;
  if (parent) {
    bone->parent = parent;
    parent->children.AppendPtr(bone);
  } else {
    model.rootBones.AppendPtr(bone);
  }
  model.bones.AppendPtr(bone);
  return bone;
}

void ExpectAt(const Vector3& got, float x, float y, float z) {
  EXPECT_NEAR(got.x, x, 1e-5f);
  EXPECT_NEAR(got.y, y, 1e-5f);
  EXPECT_NEAR(got.z, z, 1e-5f);
}

TEST(Skeleton, JointsAtRestAndPosedWithAndWithoutInverseBindMatrices) {
  // root at (0, 0, 1); arm 1 along y from it; tip 1 further, bound by no skin (identity).
  CModel model;
  CBone* root =
      AddBone(model, "root", nullptr, ColumnTranslation(0, 0, 1), ColumnTranslation(0, 0, -1));
  CBone* arm =
      AddBone(model, "arm", root, ColumnTranslation(0, 1, 0), ColumnTranslation(0, -1, -1));
  AddBone(model, "tip", arm, ColumnTranslation(0, 1, 0), MatrixIdentity());
  // The root turns a quarter about z on the spot.
  Matrix4 turn = ColumnTranslation(0, 0, 1);
  turn(0, 0) = 0, turn(0, 1) = -1, turn(1, 0) = 1, turn(1, 1) = 0;
  auto* clip = new CAnimation;
  auto* track = new CAnimationTrack;
  track->target.Assign(Ascii16("root"));
  for (float t : {0.0f, 1.0f}) {
    track->keyTimes.AppendValue(t);
    track->poseMatrices.Append(turn.m);
  }
  clip->tracks.AppendPtr(track);
  model.animations.AppendPtr(clip);

  CGpuPose pose;
  pose.BuildNodes(model);
  CSkeleton skeleton;
  ComputeSkeleton(pose, &skeleton);
  ASSERT_EQ(skeleton.joints.size(), 3u);
  ExpectAt(skeleton.joints[0], 0, 0, 1);
  ExpectAt(skeleton.joints[1], 0, 1, 1);
  ExpectAt(skeleton.joints[2], 0, 2, 1);
  ASSERT_EQ(skeleton.bones.size(), 2u);
  EXPECT_EQ(skeleton.bones[0], std::make_pair(0, 1));
  EXPECT_EQ(skeleton.bones[1], std::make_pair(1, 2));

  ASSERT_TRUE(pose.BuildAnimation(model, 0));
  pose.currentAnimation = 0;
  ASSERT_TRUE(pose.EvaluatePose());
  ComputeSkeleton(pose, &skeleton);
  ExpectAt(skeleton.joints[0], 0, 0, 1);
  ExpectAt(skeleton.joints[1], -1, 0, 1);
  ExpectAt(skeleton.joints[2], -2, 0, 1);

  // A cap on the joints bounds the work on a hostile tree.
  ComputeSkeleton(pose, &skeleton, 2);
  EXPECT_EQ(skeleton.joints.size(), 2u);
  EXPECT_EQ(skeleton.bones.size(), 1u);
}

// A model that is only a skeleton (a file of clips) shows its joints: a camera or an empty
// beside them, no skinning bone, is left out with what lies below it.
TEST(Skeleton, JointsOnlyLeavesOutNodesBesideTheSkeleton) {
  CModel model;
  CBone* root = AddBone(model, "root", nullptr, ColumnTranslation(0, 0, 1), MatrixIdentity());
  AddBone(model, "arm", root, ColumnTranslation(0, 1, 0), MatrixIdentity());
  auto* camera = new CBone;
  camera->boneId.Assign(Ascii16("Camera"));
  std::memcpy(camera->jointMatrix, ColumnTranslation(10, -20, 12).m, 64);
  camera->parent = root;
  root->children.AppendPtr(camera);
  CGpuPose pose;
  pose.BuildNodes(model);
  CSkeleton skeleton;
  ComputeSkeleton(pose, &skeleton);
  EXPECT_EQ(skeleton.joints.size(), 3u);
  ComputeSkeleton(pose, &skeleton, 65536, true);
  ASSERT_EQ(skeleton.joints.size(), 2u);
  ExpectAt(skeleton.joints[1], 0, 1, 1);
  ASSERT_EQ(skeleton.bones.size(), 1u);
  EXPECT_EQ(skeleton.bones[0], std::make_pair(0, 1));
}

TEST(Skeleton, TrianglesLeaveOutWhatIsBehindTheEye) {
  CSkeleton skeleton;
  skeleton.joints = {{0, 0, 5}, {1, 0, 5}, {0, 0, -5}};
  skeleton.bones = {{0, 1}, {1, 2}};
  // Looking down +z from the origin: the third joint is behind the eye.
  const Matrix4 viewProj = MatrixPerspectiveFovLH(3.14159f / 4, 1.0f, 1.0f, 100.0f);
  std::vector<float> vertices;
  BuildSkeletonTriangles(skeleton, viewProj, 100, 100, 3, &vertices);
  // Two passes (outline, colour) of one band and two joint squares: 6 quads of 6 vertices.
  EXPECT_EQ(vertices.size(), 6u * 6u * 6u);
  for (size_t i = 0; i < vertices.size(); i += 6) {
    EXPECT_TRUE(std::isfinite(vertices[i]) && std::isfinite(vertices[i + 1]));
    EXPECT_LE(std::fabs(vertices[i + 1]), 0.1f);  // all near the middle row
  }
}

}  // namespace
}  // namespace tess
