// The view as an animation inspector, on the headless backend: the playback keys and their
// readout, the skeleton overlay and screenshots, driven by scripted keys.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/document.h"
#include "platform/files.h"
#include "render/skeleton.h"
#include "ui/windows/app_driver.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

const char* kCowboy = TESS_CORPUS "/thinmatrix-cowboy/model.dae";
const char* kTwoClips = TESS_FIXTURES "/gltf/curves.gltf";

class E2EPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = CurrentDirectory();
    char pattern[] = "/tmp/tess-e2e-play-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory_symlink(TESS_SOURCE_DIR "/assets/pict", dir_ + "/pict");
    fs::create_directory_symlink(TESS_SOURCE_DIR "/assets/model", dir_ + "/model");
    ASSERT_TRUE(SetCurrentDirectory(dir_));
    driver_ = std::make_unique<CAppDriver>(1280, 720);
  }

  void TearDown() override {
    driver_.reset();
    SetCurrentDirectory(previous_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  CDisplayWindow& View() { return driver_->Display(); }

  void Open(const char* path) {
    OpenedModel opened;
    Diagnostics diag;
    ASSERT_TRUE(OpenModel(path, {}, &opened, &diag).ok()) << path;
    driver_->Main().documents->ShowOpened(std::move(opened), diag, true);
    ASSERT_NE(View().GpuModel(), nullptr);
  }

  // Keys go to the view once the pointer has been over it, as a user's do.
  void Press(int key) {
    driver_->Move(View().hwnd, 30, 30);
    driver_->Key(key);
    driver_->Run();
  }

  // Lets the timer tick for ms while the loop runs.
  void RunFor(int ms) {
    driver_->RunUntil([] { return false; }, ms);
  }

  uint32_t Clock() { return View().GpuModel()->frameCounter.load(); }

  std::string previous_, dir_;
  std::unique_ptr<CAppDriver> driver_;
};

TEST_F(E2EPlayback, PauseHoldsTheClockAndReadoutAndStepsMoveOneStepWrappingAsTheClockDoes) {
  Open(kCowboy);
  ASSERT_TRUE(driver_->WaitTicks(2));
  // Playing at normal speed, before any playback key: no readout.
  EXPECT_EQ(View().ReadoutText(), "");

  Press('p');
  ASSERT_TRUE(View().Paused());
  const uint32_t paused = Clock();
  const std::string shown = View().ReadoutText();
  EXPECT_EQ(shown.rfind("一時停止", 0), 0u) << shown;
  EXPECT_NE(shown.find(" 秒"), std::string::npos) << shown;
  // Ten ticks later the clock and the readout are as they were; the readout is drawn in the
  // title bar's colour at the view's bottom left.
  RunFor(500);
  driver_->Paint();
  EXPECT_EQ(Clock(), paused);
  EXPECT_EQ(View().ReadoutText(), shown);
  const Color bar = driver_->App().barColor.Opaque();
  Window* view = View().hwnd;
  EXPECT_EQ(view->Pixel(12, view->Height() - 14), bar.Pack());

  // One step each way is exactly one clock step.
  Press('.');
  const float length = View().ClipLength();
  ASSERT_GT(length, 0.5f);
  const uint32_t forward = float(paused + 3) / 50.0f > length ? 0 : paused + 3;
  EXPECT_EQ(Clock(), forward);
  EXPECT_NE(View().ReadoutText(), shown);
  char time[32];
  std::snprintf(time, sizeof time, "%.2f / %.2f 秒", forward / 50.0, double(length));
  EXPECT_NE(View().ReadoutText().find(time), std::string::npos) << View().ReadoutText();
  Press(',');
  EXPECT_EQ(Clock(), paused);
  EXPECT_EQ(View().ReadoutText(), shown);
  Press(kKeyRight);  // the arrows step too
  EXPECT_EQ(Clock(), forward);

  // Home goes to the start; back from there is the last step a playing clock shows, and
  // forward from that wraps to 0 as the clock does.
  Press(kKeyHome);
  EXPECT_EQ(Clock(), 0u);
  Press(',');
  const uint32_t last = Clock();
  EXPECT_EQ(last % 3, 0u);
  EXPECT_LE(float(last) / 50.0f, length);
  EXPECT_GT(float(last + 3) / 50.0f, length);
  Press('.');
  EXPECT_EQ(Clock(), 0u);

  // The full view shows the readout too.
  Press(kKeySpace);
  ASSERT_TRUE(View().fullView);
  driver_->Paint();
  EXPECT_EQ(view->Pixel(12, view->Height() - 14), bar.Pack());
  Press(kKeySpace);
  ASSERT_FALSE(View().fullView);

  // Resuming plays on.
  Press('p');
  EXPECT_FALSE(View().Paused());
  EXPECT_TRUE(driver_->WaitTicks(2));
  EXPECT_GT(Clock(), 0u);
}

TEST_F(E2EPlayback, SpeedsCarryFractionsAndTheReadoutFollowsWhenItShows) {
  Open(kCowboy);
  View().StopTimer();  // ticks by hand from here
  View().readoutHoldMs = 150;
  struct Case {
    int slowerPresses, fasterPresses;
    int ticks;
    uint32_t clockGain;
    const char* speedText;
  };
  // Four presses either way stop at the ends, 1/4x and 4x.
  const Case cases[] = {
      {4, 0, 4, 3, "速度 ¼×"},  // 0.75 ticks a tick, the fraction carried
      {1, 0, 2, 3, "速度 ½×"},  {0, 0, 5, 15, nullptr},
      {0, 1, 3, 18, "速度 2×"}, {0, 4, 1, 12, "速度 4×"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.slowerPresses << " slower, " << c.fasterPresses << " faster");
    // Back to 1x first.
    for (int i = 0; i < 4; ++i) Press(']');
    for (int i = 0; i < 2; ++i) Press('[');
    ASSERT_EQ(View().SpeedIndex(), CDisplayWindow::kNormalSpeed);
    for (int i = 0; i < c.slowerPresses; ++i) Press('[');
    for (int i = 0; i < c.fasterPresses; ++i) Press(']');
    Press(kKeyHome);
    for (int i = 0; i < c.ticks; ++i) View().OnTimer();
    EXPECT_EQ(Clock(), c.clockGain);
    RunFor(300);  // past the readout's hold after the keys
    if (c.speedText) {
      EXPECT_NE(View().ReadoutText().find(c.speedText), std::string::npos) << View().ReadoutText();
      EXPECT_EQ(View().ReadoutText().rfind("再生", 0), 0u);
    } else {
      EXPECT_EQ(View().ReadoutText(), "");  // 1x and playing: only for a while after a key
    }
  }
}

TEST_F(E2EPlayback, KeysActWhereverTheFocusIsButNotUnderADialogAndPickingAClipKeepsThePause) {
  Open(kTwoClips);
  CAnimationListWindow& list = driver_->Menu().animationList;
  ASSERT_EQ(list.RowCount(), 2);
  Press('p');
  ASSERT_TRUE(View().Paused());
  Press(kKeyHome);
  Press('.');
  Press('.');
  const uint32_t clock = Clock();
  EXPECT_EQ(clock, 6u);

  // A click on the second clip: it is shown at the same time, still paused; the keys still
  // reach the view with the list holding the focus.
  driver_->Click(list.hwnd, 30, list.rowHeight + list.rowHeight / 2);
  driver_->Run();
  EXPECT_EQ(View().GpuModel()->currentAnimation, 1);
  EXPECT_TRUE(View().Paused());
  RunFor(300);
  EXPECT_EQ(Clock(), clock);
  driver_->Key('.');
  driver_->Run();
  EXPECT_EQ(Clock(), clock + 3);

  // With the file dialog open the keys do nothing.
  driver_->Click(driver_->Menu().modelOpenButton.hwnd);
  driver_->Run();
  ASSERT_TRUE(driver_->Dialog().IsOpen());
  for (int key : {'p', '.', ']', 'b', 's'}) driver_->Key(key);
  driver_->Run();
  EXPECT_TRUE(View().Paused());
  EXPECT_EQ(Clock(), clock + 3);
  EXPECT_EQ(View().SpeedIndex(), CDisplayWindow::kNormalSpeed);
  EXPECT_FALSE(View().SkeletonShown());
  driver_->Key(kKeyEscape);
  driver_->Run();
  EXPECT_FALSE(driver_->Dialog().IsOpen());
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().extension(), ".png") << entry.path();
}

// Where a world point lands in the composite (top row first), by the last frame's camera.
bool ToPixel(const CRenderer& r, const Vector3& p, int* x, int* y) {
  const Matrix4 viewProj = MatrixMultiply(r.viewMatrix, r.projMatrix);
  const float in[4] = {p.x, p.y, p.z, 1.0f};
  float clip[4];
  TransformRow(in, viewProj, clip);
  if (!(clip[3] > 0)) return false;
  const int w = r.device().bufferWidth, h = r.device().bufferHeight;
  *x = int(std::lround((clip[0] / clip[3] + 1.0) * 0.5 * w - 0.5));
  *y = int(std::lround((1.0 - clip[1] / clip[3]) * 0.5 * h - 0.5));
  return *x >= 2 && *y >= 2 && *x < w - 2 && *y < h - 2;
}

// The composite pixels that are the skeleton's colour within 1 pixel of (x, y).
bool SkeletonNear(const std::vector<uint8_t>& rgba, int w, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const uint8_t* p = &rgba[(size_t(y + dy) * w + size_t(x + dx)) * 4];
      if (std::abs(p[0] - 255) <= 2 && std::abs(p[1] - int(0.62f * 255)) <= 3 &&
          std::abs(p[2] - int(0.1f * 255)) <= 3)
        return true;
    }
  return false;
}

TEST_F(E2EPlayback, SkeletonLinesFollowThePoseOverAnUnchangedShadedFrame) {
  Open(kCowboy);
  Press('p');
  Press(kKeyHome);
  CRenderer& r = *View().Renderer();
  const int w = r.device().bufferWidth;

  std::vector<uint8_t> plain, withBones;
  driver_->Paint();
  ASSERT_TRUE(r.ReadComposite(&plain));
  Press('b');
  ASSERT_TRUE(View().SkeletonShown());
  driver_->Paint();
  ASSERT_TRUE(r.ReadComposite(&withBones));
  const CSkeleton start = r.LastSkeleton();
  ASSERT_GE(start.joints.size(), 10u);
  ASSERT_EQ(start.bones.size(), start.joints.size() - 3);  // three roots

  // Only pixels near bones and joints change: the shading and outlines are as before.
  size_t changed = 0, far = 0;
  std::vector<bool> near(plain.size() / 4, false);
  for (const auto& [a, b] : start.bones) {
    for (int s = 0; s <= 64; ++s) {
      const float t = s / 64.0f;
      const Vector3& p = start.joints[a];
      const Vector3& q = start.joints[b];
      int x, y;
      if (!ToPixel(r, {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t}, &x,
                   &y))
        continue;
      for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx >= 0 && yy >= 0 && xx < w && yy < r.device().bufferHeight)
            near[size_t(yy) * w + xx] = true;
        }
    }
  }
  for (size_t i = 0; i < near.size(); ++i) {
    if (std::memcmp(&plain[4 * i], &withBones[4 * i], 4) == 0) continue;
    ++changed;
    if (!near[i]) ++far;
  }
  EXPECT_GT(changed, 200u);
  EXPECT_EQ(far, 0u);

  // At two times the bones are drawn where that time's pose puts them.
  auto checkBones = [&](const CSkeleton& skeleton) {
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(r.ReadComposite(&rgba));
    int drawn = 0, checked = 0;
    for (const auto& [a, b] : skeleton.bones) {
      const Vector3& p = skeleton.joints[a];
      const Vector3& q = skeleton.joints[b];
      int x, y;
      if (!ToPixel(r, {(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2}, &x, &y)) continue;
      ++checked;
      if (SkeletonNear(rgba, w, x, y)) ++drawn;
    }
    // A bone may lie under a later one's outline; nearly all show their colour.
    EXPECT_GE(checked, 10);
    EXPECT_GE(drawn, checked - 2);
  };
  checkBones(start);
  for (int i = 0; i < 12; ++i) Press('.');
  driver_->Paint();
  const CSkeleton later = r.LastSkeleton();
  ASSERT_EQ(later.joints.size(), start.joints.size());
  float moved = 0;
  for (size_t i = 0; i < later.joints.size(); ++i)
    moved = std::max(moved, std::hypot(later.joints[i].x - start.joints[i].x,
                                       later.joints[i].y - start.joints[i].y,
                                       later.joints[i].z - start.joints[i].z));
  EXPECT_GT(moved, 0.3f);  // the cowboy runs: his limbs swing
  checkBones(later);
}

TEST_F(E2EPlayback, ScreenshotsAreNewPngsBesideConfigWithTheSkeletonAndWithoutTheReadout) {
  Open(kCowboy);
  Press('p');  // the readout shows
  Press('b');
  Press('s');
  Press('s');
  std::vector<fs::path> shots;
  for (const auto& entry : fs::directory_iterator(dir_))
    if (entry.path().extension() == ".png") shots.push_back(entry.path());
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_NE(View().NoticeText().find("スクリーンショットを保存しました: " + dir_),
            std::string::npos)
      << View().NoticeText();

  Window* view = View().hwnd;
  cairo_surface_t* png = cairo_image_surface_create_from_png(shots[0].c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), view->Width());
  EXPECT_EQ(cairo_image_surface_get_height(png), view->Height());
  // The view shows the readout in the bar colour where the picture has the background.
  driver_->Paint();
  const Color bar = driver_->App().barColor.Opaque();
  const int rx = 12, ry = view->Height() - 14;
  EXPECT_EQ(view->Pixel(rx, ry), bar.Pack());
  const uint32_t* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(png));
  const int stride = cairo_image_surface_get_stride(png) / 4;
  EXPECT_NE(data[ry * stride + rx] | 0xff000000u, bar.Pack());
  int orange = 0;
  for (int y = 0; y < view->Height(); ++y)
    for (int x = 0; x < view->Width(); ++x) {
      const uint32_t p = data[y * stride + x];
      if (((p >> 16) & 0xff) > 240 && ((p >> 8) & 0xff) > 140 && ((p >> 8) & 0xff) < 175 &&
          (p & 0xff) < 60)
        ++orange;
    }
  EXPECT_GT(orange, 30);
  cairo_surface_destroy(png);

  // A folder that cannot be written: nothing written, and the view says so.
  std::string why;
  EXPECT_EQ(View().SaveScreenshot("/proc", &why), "");
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(View().NoticeText().rfind("スクリーンショットを保存できません: /proc", 0), 0u)
      << View().NoticeText();
}

}  // namespace
}  // namespace tess
