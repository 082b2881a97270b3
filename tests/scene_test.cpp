// The scene library: transforms, turning a model upright, and sampling curves into tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "scene/mat4.h"
#include "scene/place.h"
#include "scene/sampler.h"

namespace tess::scene {
namespace {

void ExpectNear(const Mat4& a, const Mat4& b, double tolerance) {
  for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

TEST(SceneMatrices, ElementsAndInverse) {
  // A right-handed quarter turn about Z takes +X to +Y.
  const Vec3 p = TransformPoint(Rotation(0, 0, 2, 90), {1, 0, 0});
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);
  // The same turn as a quaternion.
  ExpectNear(FromQuaternion(0, 0, std::sqrt(0.5), std::sqrt(0.5)), Rotation(0, 0, 1, 90), 1e-12);
  const Mat4 m = Translation(1, 2, 3) * Rotation(1, 1, 0, 33) * Scaling(2, 3, 4) *
                 Skew(20, {1, 0, 0}, {0, 1, 0});
  bool ok = false;
  ExpectNear(Inverse(m, &ok) * m, Mat4::Identity(), 1e-12);
  EXPECT_TRUE(ok);
  Inverse(Scaling(1, 0, 1), &ok);
  EXPECT_FALSE(ok);
  EXPECT_DOUBLE_EQ(LargestScale(Scaling(2, -3, 4) * Rotation(1, 2, 3, 40)), 4.0);
  // A camera at (0, 0, 5) looking at the origin looks down its own -Z.
  const Vec3 ahead = TransformPoint(LookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}), {0, 0, -5});
  EXPECT_NEAR(ahead.z, 0, 1e-12);
}

TEST(SceneSampling, BlendsStayWithinTheTolerance) {
  // A straight line is kept as its two keys; a half turn is cut until every blend of two
  // neighbouring samples stays within the tolerance of the curve.
  TrackSampling s;
  s.tolerance = 1e-4;
  s.reach = 1;
  std::vector<float> times, matrices;
  SampleTrack([](double t) { return Translation(10 * t, 0, 0); }, {0, 1}, s, &times, &matrices);
  EXPECT_EQ(times.size(), 2u);

  times.clear();
  matrices.clear();
  auto turn = [](double t) { return Rotation(0, 0, 1, 180 * t) * Translation(0, 0, t); };
  SampleTrack(turn, {0, 1}, s, &times, &matrices);
  ASSERT_GT(times.size(), 16u);
  for (size_t k = 0; k + 1 < times.size(); ++k) {
    const Mat4 a = Mat4::FromFloats(&matrices[16 * k]);
    const Mat4 b = Mat4::FromFloats(&matrices[16 * (k + 1)]);
    for (double f : {0.1, 0.3, 0.5, 0.7, 0.9}) {
      const double t = times[k] + (times[k + 1] - times[k]) * f;
      EXPECT_LE(BlendError(turn(t), Lerp(a, b, f), s), 2.5e-4) << t;
    }
  }
}

CBone* Bone(CModel& m, const char16_t* id, CBone* parent, const Mat4& joint) {
  auto* b = new CBone();
  b->boneId.Assign(id);
  joint.ToFloats(b->jointMatrix);
  if (parent) {
    b->parent = parent;
    parent->children.AppendPtr(b);
  } else {
    m.rootBones.AppendPtr(b);
  }
  return b;
}

TEST(ScenePlacing, SkinBonesAndTheUpAxisTurn) {
  CModel m;
  CBone* root = Bone(m, u"root", nullptr, Translation(0, 1, 0));
  CBone* arm = Bone(m, u"arm part", root, Rotation(0, 0, 1, 90));
  const auto world = RestWorld(m);
  ExpectNear(world.at(arm), Translation(0, 1, 0) * Rotation(0, 0, 1, 90), 1e-12);

  // Names are unique and free of spaces; the inverse bind is the inverse rest.
  auto* other = new CBone();
  other->boneName.Assign(u"arm_part");
  m.bones.AppendPtr(other);
  EXPECT_EQ(MakeSkinBone(m, arm, world.at(arm)), 1);
  EXPECT_EQ(MakeSkinBone(m, arm, world.at(arm)), 1);  // once
  EXPECT_EQ(std::u16string(arm->boneName.View()), u"arm_part_2");
  ExpectNear(Mat4::FromFloats(arm->invBindMatrix) * world.at(arm), Mat4::Identity(), 1e-6);

  // A mesh placed at the arm, then the whole model turned from Y up to Z up: its bind shape,
  // the top-level joint and the inverse binds all turn, so a point one unit up (Y) ends up
  // one unit up (Z).
  auto* g = new CGeometry();
  g->vertexCount = 2;
  PlaceStaticMesh(*g, world.at(arm), 1);
  ASSERT_EQ(g->weightsSize, 2);
  EXPECT_EQ(g->weights[1].slot[0].boneIndex, 1.0f);
  EXPECT_EQ(g->weights[1].slot[0].weight, 1.0f);
  m.geometries.AppendPtr(g);
  const Mat4 turn = UpAxisTurn("Y_UP");
  TurnModel(m, turn);
  const Vec3 up = TransformPoint(Mat4::FromFloats(g->bindShapeMatrix), {0, 0, 0});
  EXPECT_NEAR(up.z, 1, 1e-6);
  EXPECT_NEAR(up.y, 0, 1e-6);
  const auto turned = RestWorld(m);
  ExpectNear(Mat4::FromFloats(arm->invBindMatrix) * turned.at(arm), Mat4::Identity(), 1e-6);
  ExpectNear(UpAxisTurn("X_UP") * Inverse(UpAxisTurn("X_UP")), Mat4::Identity(), 1e-12);
  EXPECT_NEAR(TransformPoint(UpAxisTurn("X_UP"), {1, 0, 0}).z, 1, 1e-12);  // X up is up
  ExpectNear(UpAxisTurn("Z_UP"), Mat4::Identity(), 0);

  // A copy is deep.
  CGeometry* copy = CopyGeometry(*g);
  EXPECT_NE(copy->weights, g->weights);
  EXPECT_EQ(copy->weights[1].slot[0].weight, 1.0f);
  EXPECT_EQ(std::memcmp(copy->bindShapeMatrix, g->bindShapeMatrix, 64), 0);
  delete copy;
}

}  // namespace
}  // namespace tess::scene
