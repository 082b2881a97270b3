// The camera, light and settings of a frame, checked against values worked out by hand.
#include <cmath>
#include <cstring>

#include "render_test_support.h"

namespace tess::testing {
namespace {

void Transform(const Matrix4& m, const float in[3], float out[4]) {
  const float p[4] = {in[0], in[1], in[2], 1.0f};
  TransformRow(p, m, out);
}

TEST(RenderFrame, AspectFollowsTheWindowLayout) {
  struct Case {
    CViewLayout layout;
    bool fullView;
    float expected;
  } cases[] = {
      {{800, 600, false, 200}, false, 600.0f / 800.0f},    // restored: the display window
      {{800, 600, false, 200}, true, 600.0f / 800.0f},     // restored full view: still the window
      {{800, 600, true, 200}, false, 1080.0f / 1720.0f},   // maximized: screen less the menu
      {{800, 600, true, 200}, true, 1080.0f / 1920.0f},    // maximized full view: whole screen
      {{0, 0, false, 0}, false, 1080.0f / 1920.0f},        // no window yet: the targets' shape
      {{800, 600, true, 1920}, false, 1080.0f / 1920.0f},  // no room beside the menu
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(FrameHeightOverWidth(c.layout, c.fullView, 1920, 1080), c.expected)
        << c.layout.viewWidth << "x" << c.layout.viewHeight << " maximized " << c.layout.maximized
        << " full " << c.fullView;
  }
}

TEST(RenderFrame, CameraLooksAtTheTargetFromTheSettingsAngles) {
  struct Case {
    float polar, azimuth, distance, height, panX, panY;
  } cases[] = {
      {1.1f, -2.5f, 6.0f, 0.2f, 0.0f, 0.0f},   // the defaults
      {0.001f, 0.0f, 6.0f, 0.2f, 0.0f, 0.0f},  // from straight above
      {3.1415927f, 1.0f, 0.1f, -3.0f, 0.5f, -0.25f},
      {1.5707963f, 3.0f, 18.0f, 1.0f, -2.0f, 1.0f},
  };
  for (const Case& c : cases) {
    const CFrameCamera cam =
        ComputeFrameCamera(c.polar, c.azimuth, c.distance, c.height, c.panX, c.panY, 0.5f);
    const double s = std::sin(static_cast<double>(c.polar));
    EXPECT_NEAR(cam.eye.x, std::cos(static_cast<double>(c.azimuth)) * s * c.distance, 1e-5);
    EXPECT_NEAR(cam.eye.y, std::sin(static_cast<double>(c.azimuth)) * s * c.distance, 1e-5);
    EXPECT_NEAR(cam.eye.z, std::cos(static_cast<double>(c.polar)) * c.distance + c.height, 1e-5);
    // The target point sits straight ahead at the camera distance, moved by the pan with x
    // mirrored.
    const float target[3] = {0.0f, 0.0f, c.height};
    float v[4];
    Transform(cam.view, target, v);
    EXPECT_NEAR(v[0], -c.panX, 1e-4);
    EXPECT_NEAR(v[1], c.panY, 1e-4);
    EXPECT_NEAR(v[2], c.distance, 1e-4);
    // Projection: 45 degrees vertically, width / height = 2, depth 1 ... 100 to 0 ... 1.
    const double yScale = 1.0 / std::tan(0.3926988);
    EXPECT_NEAR(cam.proj(1, 1), yScale, 1e-5);
    EXPECT_NEAR(cam.proj(0, 0), yScale / 2.0, 1e-5);
    EXPECT_FLOAT_EQ(cam.proj(2, 2), 100.0f / 99.0f);
    EXPECT_FLOAT_EQ(cam.proj(3, 2), -100.0f / 99.0f);
    EXPECT_EQ(cam.proj(2, 3), 1.0f);
  }
}

TEST(RenderFrame, SettingsAndTheSceneImage) {
  HeadlessRenderer h(8, 8);
  ASSERT_TRUE(h.ok());
  CSettings settings;
  settings.RotationX = 0.7f;
  settings.RotationZ = 1.3f;
  settings.LightPosX = -1.0f, settings.LightPosY = 2.0f, settings.LightPosZ = 4.5f;
  settings.ViewerBKColorR = 255, settings.ViewerBKColorG = 0, settings.ViewerBKColorB = 51;
  settings.ViewerBKColorA = 128;
  settings.ModelPath.Assign(u"model/a.dae");
  CRenderer& r = *h.renderer;
  r.ApplySettings(settings);
  EXPECT_EQ(r.polarAngle, 0.7f);
  EXPECT_EQ(r.azimuth, 1.3f);
  EXPECT_EQ(r.lightOffset[2], 4.5f);
  EXPECT_FLOAT_EQ(r.backgroundColor[2], 0.2f);
  EXPECT_FLOAT_EQ(r.backgroundColor[3], 128.0f / 255.0f);
  EXPECT_EQ(r.modelPath.View(), u"model/a.dae");
  r.distance = 6.0f;

  r.Render(nullptr);
  // The light rides with the camera at the settings' offset in world axes.
  float light[4];
  std::memcpy(light, r.sceneImage + 192, sizeof light);
  EXPECT_FLOAT_EQ(light[0], r.eyePosition.x - 1.0f);
  EXPECT_FLOAT_EQ(light[1], r.eyePosition.y + 2.0f);
  EXPECT_FLOAT_EQ(light[2], r.eyePosition.z + 4.5f);
  EXPECT_EQ(light[3], 1.0f);
  // Matrices are uploaded transposed: register j holds column j of the host matrix.
  const Matrix4* uploaded[3] = {&r.worldMatrix, &r.viewMatrix, &r.projMatrix};
  for (int m = 0; m < 3; ++m) {
    float image[16];
    std::memcpy(image, r.sceneImage + 64 * m, sizeof image);
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 4; ++col) {
        EXPECT_EQ(image[4 * col + row], (*uploaded[m])(row, col)) << m;
      }
    }
  }
}

}  // namespace
}  // namespace tess::testing
