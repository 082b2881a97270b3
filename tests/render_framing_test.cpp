// Framing: the animated bounds by bone boxes against every skinned vertex, and the camera that
// shows them from any angle.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "anim/skinning_reference.h"
#include "collada/collada.h"
#include "formats/ani.h"
#include "formats/mdl.h"
#include "render/framing.h"
#include "render_test_support.h"

namespace tess::testing {
namespace {

const std::string kFormats = std::string(TESS_FIXTURES) + "/formats/";

// The box of every drawn vertex as the vertex program places it at the data's current pose.
CBox3 DrawnBox(const CGpuModelData& data) {
  CBox3 box;
  std::vector<unsigned char> block(kPaletteImageSize);
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    data.WritePaletteImage(static_cast<int>(m), block.data());
    for (const auto& list : data.meshes[m].indexLists) {
      for (uint32_t index : list) {
        const SkinnedVertex s = SkinVertexReference(data.meshes[m].vertices[index], block.data());
        const float p[3] = {s.position[0] / s.position[3], s.position[1] / s.position[3],
                            s.position[2] / s.position[3]};
        box.Add(p);
      }
    }
  }
  return box;
}

// The last key time of the animation's tracks.
float ClipLength(const CModel& model, int animation) {
  float last = 0.0f;
  const CAnimation* clip = model.Animation(animation);
  for (int t = 0; clip && t < clip->tracks.Count; ++t) {
    const auto* track = clip->tracks.Ptr<CAnimationTrack>(t);
    for (int k = 0; k < track->keyTimes.Count; ++k)
      last = std::max(last, *track->keyTimes.At<const float>(k));
  }
  return last;
}

// At every clock value the clip shows, every drawn vertex lies in the bounds (within 1 % of
// their size between the sampled times), and the bounds are at most `slack` times the size of
// what the vertices fill.
void ExpectBoundsHoldTheClip(const CModel& model, const std::string& what, float slack) {
  SCOPED_TRACE(what);
  CGpuModelData data;
  ASSERT_TRUE(data.Build(&model));
  data.frameCounter.store(7);
  CJointBounds bounds;
  ASSERT_TRUE(ComputeJointBounds(model, data, 0, &bounds));
  EXPECT_EQ(data.frameCounter.load(), 7u);  // the data's own clock is not touched
  const float size = bounds.box.Diagonal();
  ASSERT_GT(size, 0.0f);

  CBox3 drawn;
  const uint32_t lastTick = static_cast<uint32_t>(ClipLength(model, 0) * 50.0f);
  const uint32_t step = std::max(1u, lastTick / 300);
  for (uint32_t tick = 0; tick <= lastTick; tick += step) {
    data.currentAnimation = 0;
    data.frameCounter.store(tick);
    data.EvaluatePose();
    const CBox3 now = DrawnBox(data);
    for (int c = 0; c < 3; ++c) {
      ASSERT_GE(now.min[c], bounds.box.min[c] - 0.01f * size) << "tick " << tick << " axis " << c;
      ASSERT_LE(now.max[c], bounds.box.max[c] + 0.01f * size) << "tick " << tick << " axis " << c;
    }
    drawn.Add(now);
  }
  EXPECT_LT(size, slack * drawn.Diagonal());
}

TEST(RenderFraming, BoneBoxesHoldEveryVertexOfTheClip) {
  CModel bar;
  AddTwoBoneBar(bar, u"");
  ExpectBoundsHoldTheClip(bar, "two-bone bar", 1.3f);

  CModel small;
  ASSERT_TRUE(LoadMdl(small, Utf8ToUtf16(kFormats + "small.mdl")));
  ASSERT_TRUE(LoadAni(small, Utf8ToUtf16(kFormats + "small.ani")));
  // Its one moving vertex is blended from two bones that move apart, so it stays well inside
  // the union of their boxes.
  ExpectBoundsHoldTheClip(small, "small.mdl with small.ani", 1.5f);

  int documents = 0;
  for (const char* name :
       {"thinmatrix-cowboy/model.dae", "stormtrooper-threejs/stormtrooper.dae",
        "sintel-multimesh/SintelLowResOwnRig.dae", "box-nested-b280/box_nested_animation.dae"}) {
    const std::string path = std::string(TESS_CORPUS) + "/" + name;
    if (!std::filesystem::exists(path)) continue;
    CModel model;
    ASSERT_TRUE(LoadCollada(model, Utf8ToUtf16(path))) << path;
    ExpectBoundsHoldTheClip(model, name, 1.3f);
    ++documents;
  }
  if (documents == 0) GTEST_SKIP() << "corpus not present: " << TESS_CORPUS;
}

TEST(RenderFraming, BoundsFollowThePaletteRules) {
  // small.mdl: vertex 0 at the origin on bone 0, vertex 1 at (1, 0, 0) on bones 1 (0.75) and
  // 0 (0.25), vertex 2 at (0, 1, -0.5) on nothing. small.ani moves bone 1 (jointed at x 2)
  // from x 0 to 1.5: its skinning matrix moves x by -2 at the first key, -0.5 at the last.
  CModel model;
  ASSERT_TRUE(LoadMdl(model, Utf8ToUtf16(kFormats + "small.mdl")));
  ASSERT_TRUE(LoadAni(model, Utf8ToUtf16(kFormats + "small.ani")));
  CGpuModelData data;
  ASSERT_TRUE(data.Build(&model));
  struct Case {
    int animation;
    float min[3], max[3];
  } cases[] = {
      {0, {-1, 0, -0.5f}, {1, 1, 0}},  // bone 1's box (vertex 1) reaches x -1
      {-1, {0, 0, -0.5f}, {1, 1, 0}},  // no animation chosen: at rest
      {5, {0, 0, -0.5f}, {1, 1, 0}},   // no such animation: at rest
  };
  for (const Case& c : cases) {
    CJointBounds bounds;
    ASSERT_TRUE(ComputeJointBounds(model, data, c.animation, &bounds)) << c.animation;
    EXPECT_EQ(bounds.boneBoxes, 2) << c.animation;
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(bounds.box.min[a], c.min[a], 1e-6) << c.animation << " axis " << a;
      EXPECT_NEAR(bounds.box.max[a], c.max[a], 1e-6) << c.animation << " axis " << a;
    }
  }

  // A weight naming a palette entry beyond the skin nodes sees the identity there; one beyond
  // the palette does not count, so its vertex stays where the bind shape puts it.
  CGeometry& geometry = *model.Geometry(0);
  geometry.weights[0].slot[0] = {200.0f, 1.0f};
  geometry.weights[1].slot[0] = {300.0f, 1.0f};
  geometry.weights[1].slot[1] = {0.0f, 0.0f};
  float shift[16];
  SetIdentity(shift);
  shift[3] = 10.0f;  // the bind shape moves everything by x + 10
  std::memcpy(geometry.bindShapeMatrix, shift, sizeof shift);
  ASSERT_TRUE(data.Build(&model));
  CJointBounds bounds;
  ASSERT_TRUE(ComputeJointBounds(model, data, 0, &bounds));
  EXPECT_EQ(bounds.boneBoxes, 1);
  EXPECT_FLOAT_EQ(bounds.box.min[0], 10.0f);
  EXPECT_FLOAT_EQ(bounds.box.max[0], 11.0f);

  CModel empty;
  CGpuModelData nothing;
  nothing.Build(&empty);
  EXPECT_FALSE(ComputeJointBounds(empty, nothing, 0, &bounds));
}

// The box's corners in clip space seen from the framed camera.
void ExpectInView(const CBox3& box, const CCameraFrame& f, float polar, float azimuth,
                  float heightOverWidth, float* reach) {
  const CFrameCamera cam =
      ComputeFrameCamera(polar, azimuth, f.distance, f.target[2], 0.0f, 0.0f, heightOverWidth,
                         f.target[0], f.target[1], f.viewScale);
  for (int i = 0; i < 8; ++i) {
    float corner[4] = {0, 0, 0, 1}, view[4], clip[4];
    box.Corner(i, corner);
    TransformRow(corner, cam.view, view);
    TransformRow(view, cam.proj, clip);
    ASSERT_GT(clip[3], 0.0f);
    const float x = clip[0] / clip[3], y = clip[1] / clip[3], z = clip[2] / clip[3];
    EXPECT_LE(std::fabs(x), 1.0f + 1e-4f) << "polar " << polar << " azimuth " << azimuth;
    EXPECT_LE(std::fabs(y), 1.0f + 1e-4f) << "polar " << polar << " azimuth " << azimuth;
    EXPECT_GT(z, 0.0f);
    EXPECT_LT(z, 1.0f);
    *reach = std::max({*reach, std::fabs(x), std::fabs(y)});
  }
}

TEST(RenderFraming, TheFramedBoxStaysInViewFromEveryAngle) {
  struct Case {
    float min[3], max[3];
    bool fills;  // false: below what float positions there resolve, framed larger
  } boxes[] = {
      {{-1, -1, -1}, {1, 1, 1}, true},
      {{99, -50.5f, 3}, {101, -49.5f, 4}, true},             // off-centre and flat
      {{-0.3f, -0.2f, 0}, {0.3f, 0.2f, 1.8f}, true},         // a person, in metres
      {{-40, -25, 0}, {40, 25, 180}, true},                  // a person, in centimetres
      {{-2e-3f, -1e-3f, 0}, {2e-3f, 1e-3f, 1e-3f}, true},    // tiny, at the origin
      {{1000, 1000, 1000}, {1000.001f, 1000, 1000}, false},  // tiny, far from the origin
  };
  for (const Case& b : boxes) {
    CBox3 box;
    box.Add(b.min);
    box.Add(b.max);
    for (float heightOverWidth : {0.5f, 0.5625f, 1.0f, 2.0f}) {
      CCameraFrame frame;
      ASSERT_TRUE(FrameBox(box, heightOverWidth, &frame)) << b.min[0];
      for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(frame.target[c], 0.5f * (b.min[c] + b.max[c])) << b.min[0];
      EXPECT_FLOAT_EQ(frame.viewScale, frame.distance / 6.0f);
      float reach = 0.0f;
      for (float polar : {0.001f, 0.5f, 1.1f, 1.5707963f, 2.5f, 3.1415927f})
        for (float azimuth : {-2.5f, 0.0f, 0.8f, 2.0f, 4.0f})
          ExpectInView(box, frame, polar, azimuth, heightOverWidth, &reach);
      // Not framed from needlessly far away either (the sphere around a long box leaves room
      // across it).
      if (b.fills) {
        EXPECT_GT(reach, 0.45f) << b.min[0] << " aspect " << heightOverWidth;
      }
    }
  }

  // Nothing to frame: the camera stays as it is.
  const float origin[3] = {0, 0, 0}, huge[3] = {1e37f, 1e37f, 1e37f}, nan[3] = {NAN, 0, 0};
  CBox3 empty, point, vast, notANumber;
  point.Add(origin);
  vast.Add(origin);
  vast.Add(huge);
  notANumber.Add(nan);
  CCameraFrame frame;
  EXPECT_FALSE(FrameBox(empty, 1.0f, &frame));
  EXPECT_FALSE(FrameBox(point, 1.0f, &frame));
  EXPECT_FALSE(FrameBox(vast, 1.0f, &frame));
  EXPECT_FALSE(FrameBox(notANumber, 1.0f, &frame));
  CBox3 unit;
  unit.Add(origin);
  const float one[3] = {1, 1, 1};
  unit.Add(one);
  EXPECT_FALSE(FrameBox(unit, 0.0f, &frame));
  EXPECT_FALSE(FrameBox(unit, NAN, &frame));
  EXPECT_EQ(frame.distance, 6.0f);
  EXPECT_EQ(frame.viewScale, 1.0f);
}

TEST(RenderFraming, TheRendererOrbitsTheTargetAndScalesDepthAndLight) {
  HeadlessRenderer h(64, 48);
  ASSERT_TRUE(h.ok());
  CRenderer& r = *h.renderer;
  r.panX = 3.0f;
  r.panY = -1.0f;
  CBox3 box;
  const float lo[3] = {38, -31, 24}, hi[3] = {42, -29, 26};
  box.Add(lo);
  box.Add(hi);
  const float polar = r.polarAngle, azimuth = r.azimuth;
  ASSERT_TRUE(r.Frame(box));
  EXPECT_EQ(r.polarAngle, polar);
  EXPECT_EQ(r.azimuth, azimuth);
  EXPECT_EQ(r.panX, 0.0f);
  EXPECT_EQ(r.panY, 0.0f);
  EXPECT_FLOAT_EQ(r.targetX, 40.0f);
  EXPECT_FLOAT_EQ(r.targetY, -30.0f);
  EXPECT_FLOAT_EQ(r.targetHeight, 25.0f);
  EXPECT_GT(r.viewScale, 0.0f);

  r.Render(nullptr);
  // The eye sits where the default camera's would, moved with the target.
  const CFrameCamera unmoved =
      ComputeFrameCamera(polar, azimuth, r.distance, 0.0f, 0.0f, 0.0f, 48.0f / 64.0f);
  EXPECT_NEAR(r.eyePosition.x, unmoved.eye.x + 40.0f, 1e-4);
  EXPECT_NEAR(r.eyePosition.y, unmoved.eye.y - 30.0f, 1e-4);
  EXPECT_NEAR(r.eyePosition.z, unmoved.eye.z + 25.0f, 1e-4);
  // The target is straight ahead at the distance; depth runs from 1 to 100 view scales.
  float target[4] = {40.0f, -30.0f, 25.0f, 1.0f}, view[4], clip[4];
  TransformRow(target, r.viewMatrix, view);
  EXPECT_NEAR(view[0], 0.0f, 1e-4);
  EXPECT_NEAR(view[1], 0.0f, 1e-4);
  EXPECT_NEAR(view[2], r.distance, 1e-4);
  const float nearPoint[4] = {0, 0, r.viewScale, 1}, farPoint[4] = {0, 0, 100 * r.viewScale, 1};
  TransformRow(nearPoint, r.projMatrix, clip);
  EXPECT_NEAR(clip[2], 0.0f, 1e-5);
  TransformRow(farPoint, r.projMatrix, clip);
  EXPECT_NEAR(clip[2] / clip[3], 1.0f, 1e-5);
  // The light keeps its direction from the eye at the scaled offset.
  float light[4];
  std::memcpy(light, r.sceneImage + 192, sizeof light);
  for (int c = 0; c < 3; ++c) {
    const float eye[3] = {r.eyePosition.x, r.eyePosition.y, r.eyePosition.z};
    EXPECT_NEAR(light[c], eye[c] + r.lightOffset[c] * r.viewScale, 1e-4);
  }

  // A box with nothing to frame leaves the camera alone.
  const float distance = r.distance;
  EXPECT_FALSE(r.Frame(CBox3{}));
  EXPECT_EQ(r.distance, distance);
}

}  // namespace
}  // namespace tess::testing
