// Frames compared with reviewed baselines (tests/golden), plus the explicit facts each one
// is meant to show.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "render_test_support.h"

namespace tess::testing {
namespace {

constexpr int kSize = 256;

int CountNear(const HeadlessRenderer& h, const std::vector<uint8_t>& frame,
              std::array<double, 3> rgb) {
  int n = 0;
  for (int y = 0; y < h.height; ++y) {
    for (int x = 0; x < h.width; ++x) {
      const auto p = h.At(frame, x, y);
      bool near = true;
      for (int c = 0; c < 3; ++c) near = near && std::abs(p[c] - 255.0 * rgb[c]) <= 1.5;
      n += near;
    }
  }
  return n;
}

TEST(RenderShading, ToonSphereHasThreeBandsAndAnOutline) {
  HeadlessRenderer h(kSize, kSize);
  ASSERT_TRUE(h.ok());
  CModel model;
  AddMaterial(model, u"m", {0.8f, 0.8f, 0.8f, 1.0f});
  AddSphere(model, 1.0f, 0.2f, 32, 48, u"m");
  auto gpu = h.renderer->BuildModel(&model, "");
  const std::vector<uint8_t> frame = h.Frame(gpu.get());
  EXPECT_TRUE(MatchesGolden("toon_sphere", frame, kSize, kSize));

  const double c = 0.8;
  const int lit = CountNear(h, frame, {c, c, c});
  const int middle = CountNear(h, frame, {c * 0.95, c * 0.9, c * 0.9});
  const int dark = CountNear(h, frame, {c * 0.8, c * 0.7, c * 0.7});
  const int outline = CountNear(h, frame, {c * 0.6, c * 0.5, c * 0.5}) +
                      CountNear(h, frame, {c * 0.95 * 0.6, c * 0.9 * 0.5, c * 0.9 * 0.5}) +
                      CountNear(h, frame, {c * 0.8 * 0.6, c * 0.7 * 0.5, c * 0.7 * 0.5});
  EXPECT_GT(lit, 3000) << middle << " " << dark << " " << outline;
  EXPECT_GT(middle, 1000);
  EXPECT_GT(dark, 100);
  EXPECT_GT(outline, 50);
  // The light sits 5 units towards -X, 3 towards +Y and 5 up from the camera at azimuth -2.5,
  // which is up and to the left in the picture: the lower right of the sphere is in shade.
  const auto upperLeft = h.At(frame, kSize / 2 - 30, kSize / 2 - 30);
  const auto lowerRight = h.At(frame, kSize / 2 + 30, kSize / 2 + 30);
  EXPECT_EQ(upperLeft[1], 204);
  EXPECT_LT(lowerRight[1], 190);
}

class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/tess_render_XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A 4 x 4 image whose quadrants are red (top left), green (top right), blue (bottom left)
// and yellow (bottom right).
std::vector<uint8_t> QuadrantImage() {
  std::vector<uint8_t> rgba(4 * 4 * 4, 255);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = &rgba[(y * 4 + x) * 4];
      const bool right = x >= 2, lower = y >= 2;
      p[0] = (!right && !lower) || (right && lower) ? 255 : 0;
      p[1] = right ? 255 : 0;
      p[2] = (!right && lower) ? 255 : 0;
    }
  }
  return rgba;
}

TEST(RenderShading, TexturedSquareUprightAndUntexturedGroupsKeepTheirColour) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  ASSERT_TRUE(WriteRgbPng(folder.path() + "/quad image.png", QuadrantImage(), 4, 4));

  HeadlessRenderer h(kSize, kSize);
  ASSERT_TRUE(h.ok());
  FaceAlongY(*h.renderer);
  CModel model;
  // A URI as COLLADA documents write it; the image sits beside the model.
  AddTexture(model, u"img", "file://" + folder.path() + "/quad%20image.png");
  AddTexture(model, u"missing", "no such image.png");
  AddMaterial(model, u"textured", {0, 0, 0, 1}, u"img");
  AddMaterial(model, u"plain", {0.5f, 0.5f, 0.5f, 1.0f});
  AddMaterial(model, u"lost", {0.2f, 0.6f, 0.2f, 1.0f}, u"missing");
  AddMaterial(model, u"clear", {0.9f, 0.1f, 0.1f, 0.0f});
  AddSquare(model, -1.1f, 0.9f, 0.6f, u"textured");
  // Drawn after the textured group: must not show its image.
  AddSquare(model, 1.1f, 0.9f, 0.6f, u"plain");
  AddSquare(model, -1.1f, -0.6f, 0.6f, u"lost");
  // Alpha 0 and no texture: discarded, as alpha-to-coverage does on one sample.
  AddSquare(model, 1.1f, -0.6f, 0.6f, u"clear");
  auto gpu = h.renderer->BuildModel(&model, folder.path());
  ASSERT_EQ(gpu->textureResources.size(), 2u);
  EXPECT_NE(gpu->textureResources[0], 0u);
  EXPECT_EQ(gpu->textureResources[1], 0u);
  const std::vector<uint8_t> frame = h.Frame(gpu.get());
  EXPECT_TRUE(MatchesGolden("textured_squares", frame, kSize, kSize));

  // Pixel centre of world point (x, z) on the y = 0 plane for this camera.
  const double scale = 128.0 / (6.0 * std::tan(3.14159 / 8));
  const auto at = [&](double x, double z) {
    return h.At(frame, static_cast<int>(128 + x * scale),
                static_cast<int>(128 - (z - 0.2) * scale));
  };
  using Rgb = std::array<int, 3>;
  const auto rgb = [](std::array<int, 4> p) { return Rgb{p[0], p[1], p[2]}; };
  // The image's top-left quadrant lands at the square's top left.
  EXPECT_EQ(rgb(at(-1.4, 1.2)), (Rgb{255, 0, 0}));
  EXPECT_EQ(rgb(at(-0.8, 1.2)), (Rgb{0, 255, 0}));
  EXPECT_EQ(rgb(at(-1.4, 0.6)), (Rgb{0, 0, 255}));
  EXPECT_EQ(rgb(at(-0.8, 0.6)), (Rgb{255, 255, 0}));
  EXPECT_EQ(rgb(at(1.1, 0.9)), (Rgb{128, 128, 128}));
  EXPECT_EQ(rgb(at(-1.1, -0.6)), (Rgb{51, 153, 51}));
  EXPECT_EQ(rgb(at(1.1, -0.6)), (Rgb{220, 220, 220}));
}

// What the pixel program would draw black is drawn in the neutral grey: a group whose
// material matches nothing, a material without colour or texture, and an image that did not
// load under a material without colour. A material given black stays black.
TEST(RenderShading, GroupsWithoutColourAreGreyNeverBlack) {
  HeadlessRenderer h(kSize, kSize);
  ASSERT_TRUE(h.ok());
  FaceAlongY(*h.renderer);
  CModel model;
  AddTexture(model, u"missing", "no such image.png");
  AddMaterial(model, u"nothing", {0, 0, 0, 0});
  AddMaterial(model, u"lostImage", {0, 0, 0, 0}, u"missing");
  AddMaterial(model, u"black", {0, 0, 0, 1});
  AddSquare(model, -1.1f, 0.9f, 0.6f, u"no such material");
  AddSquare(model, 1.1f, 0.9f, 0.6f, u"nothing");
  AddSquare(model, -1.1f, -0.6f, 0.6f, u"lostImage");
  AddSquare(model, 1.1f, -0.6f, 0.6f, u"black");
  auto gpu = h.renderer->BuildModel(&model, "/nonexistent");
  const std::vector<uint8_t> frame = h.Frame(gpu.get());
  const double scale = 128.0 / (6.0 * std::tan(3.14159 / 8));
  const auto at = [&](double x, double z) {
    const auto p =
        h.At(frame, static_cast<int>(128 + x * scale), static_cast<int>(128 - (z - 0.2) * scale));
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const int grey = static_cast<int>(std::lround(kNeutralGrey[0] * 255));
  const std::array<int, 3> greyLit = {grey, grey, grey};
  EXPECT_EQ(at(-1.1, 0.9), greyLit);
  EXPECT_EQ(at(1.1, 0.9), greyLit);
  EXPECT_EQ(at(-1.1, -0.6), greyLit);
  EXPECT_EQ(at(1.1, -0.6), (std::array<int, 3>{0, 0, 0}));
  // The drawing rule never reaches the model.
  EXPECT_EQ(model.Material(0)->diffuse[0], 0.0f);
}

TEST(RenderShading, SkinnedTwoBoneBarAtTwoClockValues) {
  HeadlessRenderer h(kSize, kSize);
  ASSERT_TRUE(h.ok());
  // From -X: world -Y is on the right.
  h.renderer->polarAngle = 1.5707963f;
  h.renderer->azimuth = 3.1415927f;
  h.renderer->targetHeight = 1.0f;
  CModel model;
  AddMaterial(model, u"m", {0.9f, 0.6f, 0.3f, 1.0f});
  AddTwoBoneBar(model, u"m");
  auto gpu = h.renderer->BuildModel(&model, "");

  struct Case {
    uint32_t ticks;
    const char* golden;
  };
  std::map<uint32_t, std::vector<uint8_t>> frames;
  for (const Case& c : {Case{0, "skinned_bar_t0"}, Case{50, "skinned_bar_t50"}}) {
    gpu->frameCounter = c.ticks;
    frames[c.ticks] = h.Frame(gpu.get());
    EXPECT_TRUE(MatchesGolden(c.golden, frames[c.ticks], kSize, kSize)) << c.ticks;
  }
  // At rest the bar stands straight over the target; at tick 50 (key time 1, halfway) its top
  // leans towards -Y, which is the right-hand side of this view.
  const auto drawnAt = [&](const std::vector<uint8_t>& f, int x, int y) {
    return h.At(f, x, y)[0] != 220 || h.At(f, x, y)[2] != 220;
  };
  const double scale = 128.0 / (6.0 * std::tan(3.14159 / 8));
  const int topRow = static_cast<int>(128 - 0.9 * scale);
  EXPECT_TRUE(drawnAt(frames[0], 128, topRow));
  EXPECT_FALSE(drawnAt(frames[50], 128 - static_cast<int>(0.4 * scale), topRow));
  int rightmost0 = 0, rightmost50 = 0;
  for (int x = 0; x < kSize; ++x) {
    for (int y = 0; y < kSize; ++y) {
      if (drawnAt(frames[0], x, y)) rightmost0 = x;
      if (drawnAt(frames[50], x, y)) rightmost50 = x;
    }
  }
  EXPECT_GT(rightmost50, rightmost0 + 0.3 * scale);
}

TEST(RenderShading, ClearColourOfNormalAndFullView) {
  HeadlessRenderer h(64, 48);
  ASSERT_TRUE(h.ok());
  CSettings settings;
  settings.ViewerBKColorR = 10, settings.ViewerBKColorG = 20, settings.ViewerBKColorB = 30;
  settings.ViewerBKColorA = 7;  // ignored: the view is opaque
  h.renderer->ApplySettings(settings);
  struct Case {
    bool fullView;
    std::array<int, 4> expected;
  } cases[] = {
      {false, {10, 20, 30, 255}}, {true, {255, 255, 255, 255}}, {false, {10, 20, 30, 255}}};
  for (const Case& c : cases) {
    h.renderer->fullView = c.fullView;
    const std::vector<uint8_t> frame = h.Frame(nullptr);
    for (const auto& [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {32, 24}}) {
      EXPECT_EQ(h.At(frame, x, y), c.expected)
          << "full view " << c.fullView << " at " << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tess::testing
