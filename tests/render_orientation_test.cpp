// Where things land on screen, checked against values worked out by hand rather than against
// images we made ourselves: a mirrored, flipped or depth-shifted frame fails here.
#include <cmath>

#include "render_test_support.h"

namespace tess::testing {
namespace {

constexpr int kSize = 256;

// The square's diffuse colour as 8-bit values, and the outline's darkening of it.
constexpr float kSquare[4] = {0.4f, 0.6f, 0.8f, 1.0f};

bool IsOutline(const std::array<int, 4>& p) {
  return std::abs(p[0] - std::lround(255 * 0.4 * 0.6)) <= 2 &&
         std::abs(p[1] - std::lround(255 * 0.6 * 0.5)) <= 2 &&
         std::abs(p[2] - std::lround(255 * 0.8 * 0.5)) <= 2;
}
bool IsPlain(const std::array<int, 4>& p) {
  return std::abs(p[0] - 102) <= 2 && std::abs(p[1] - 153) <= 2 && std::abs(p[2] - 204) <= 2;
}

TEST(RenderOrientation, FacingSquareOutlinedOnTopLeftRightAndDepthAsComputed) {
  HeadlessRenderer h(kSize, kSize);
  ASSERT_TRUE(h.ok());
  FaceAlongY(*h.renderer);
  CModel model;
  AddMaterial(model, u"m", {kSquare[0], kSquare[1], kSquare[2], kSquare[3]});
  AddSquare(model, 0.0f, 0.2f, 1.0f, u"m");
  auto gpu = h.renderer->BuildModel(&model, "");
  const std::vector<uint8_t> frame = h.Frame(gpu.get());

  // The square spans |x| <= 1 at distance 6 with a 45 degree field of view: half of it is
  // 1 / (6 tan 22.5 deg) of the half image, about 51 pixels either side of the centre.
  int top = kSize, bottom = -1, left = kSize, right = -1;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const auto p = h.At(frame, x, y);
      if (IsPlain(p) || IsOutline(p)) {
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, x), right = std::max(right, x);
      }
    }
  }
  const double halfPixels = 128.0 / (6.0 * std::tan(3.14159 / 8));
  EXPECT_NEAR(left, 128 - halfPixels, 1.5);
  EXPECT_NEAR(right, 127 + halfPixels, 1.5);
  EXPECT_NEAR(top, 128 - halfPixels, 1.5);
  EXPECT_NEAR(bottom, 127 + halfPixels, 1.5);

  // The minus samples of the outline search look up, left-up, right-up and right.
  const int midX = (left + right) / 2, midY = (top + bottom) / 2;
  EXPECT_TRUE(IsOutline(h.At(frame, midX, top))) << "top edge";
  EXPECT_TRUE(IsOutline(h.At(frame, left, midY))) << "left edge";
  EXPECT_TRUE(IsOutline(h.At(frame, right, midY))) << "right edge";
  EXPECT_TRUE(IsPlain(h.At(frame, midX, bottom))) << "bottom edge";
  EXPECT_TRUE(IsPlain(h.At(frame, midX, midY))) << "inside";
  int bottomOutline = 0;
  for (int x = left + 3; x <= right - 3; ++x) bottomOutline += IsOutline(h.At(frame, x, bottom));
  EXPECT_EQ(bottomOutline, 0);
  const auto background = h.At(frame, 2, 2);
  EXPECT_EQ(background, (std::array<int, 4>{220, 220, 220, 255}));

  // Depth target: z / w of the clip position. The square lies at view depth 6, so with
  // fRange = 100 / 99, z = (6 - 1) fRange and w = 6.
  std::vector<float> depth;
  ASSERT_TRUE(h.renderer->ReadDepthTarget(&depth));
  const double expected = (6.0 - 1.0) * (100.0 / 99.0) / 6.0 / 6.0;
  EXPECT_NEAR(depth[static_cast<size_t>(midY) * kSize + midX], expected, 2e-6);
  EXPECT_EQ(depth[2 * kSize + 2], 0.0f) << "nothing drawn keeps the cleared 0";
}

// The default camera (polar angle 1.1, azimuth -2.5) looks from -X -Y towards the origin:
// world +X lies right of the picture's centre, +Y left of it, +Z above.
TEST(RenderOrientation, WorldAxesNotMirroredAndZUp) {
  HeadlessRenderer h(kSize, kSize);
  ASSERT_TRUE(h.ok());
  CModel model;
  AddMaterial(model, u"red", {1, 0, 0, 1});
  AddMaterial(model, u"green", {0, 1, 0, 1});
  AddMaterial(model, u"blue", {0, 0, 1, 1});
  AddBox(model, {1.2f, 0, 0.2f}, 0.15f, u"red");
  AddBox(model, {0, 1.2f, 0.2f}, 0.15f, u"green");
  AddBox(model, {0, 0, 1.4f}, 0.15f, u"blue");
  auto gpu = h.renderer->BuildModel(&model, "");
  const std::vector<uint8_t> frame = h.Frame(gpu.get());

  struct Centroid {
    double x = 0, y = 0;
    int n = 0;
  } c[3];
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const auto p = h.At(frame, x, y);
      for (int k = 0; k < 3; ++k) {
        // The dominant channel k, the other two near zero.
        if (p[k] > 120 && p[(k + 1) % 3] < 40 && p[(k + 2) % 3] < 40) {
          c[k].x += x, c[k].y += y, ++c[k].n;
        }
      }
    }
  }
  for (auto& k : c) {
    ASSERT_GT(k.n, 20);
    k.x /= k.n, k.y /= k.n;
  }
  EXPECT_GT(c[0].x, 128) << "+X box right of centre";
  EXPECT_LT(c[1].x, 128) << "+Y box left of centre";
  EXPECT_LT(c[2].y, 100) << "+Z box in the upper part";
  EXPECT_GT(c[0].y, c[2].y);
}

}  // namespace
}  // namespace tess::testing
