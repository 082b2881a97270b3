// Window geometry and camera rules of the viewer, checked on a whole headless application.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>

#include "formats/mdl.h"
#include "platform/files.h"
#include "ui/windows/app_driver.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

// Starts a whole headless application on a chosen screen size and checks where its windows land
// and how the camera answers mouse and keyboard. Each WindowsApp test gets an empty current folder
// from SetUp, calls Start, sends input through CAppDriver, lets d.Run() work it off and then reads
// the state back. ParentDirectory is checked at the end without an application. ExpectRect
// compares the four numbers separately, so a failure shows which one is off; its ASSERT returns
// from the helper only, and the calling test goes on.
void ExpectRect(const Window* w, Rect want, const char* what) {
  ASSERT_NE(w, nullptr) << what;
  EXPECT_EQ(w->X(), want.x) << what;
  EXPECT_EQ(w->Y(), want.y) << what;
  EXPECT_EQ(w->Width(), want.w) << what;
  EXPECT_EQ(w->Height(), want.h) << what;
}

// Starts the application in an empty folder (no config.ini, no pictures, no start model), so
// only the defaults count.
class WindowsApp : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place, so the pattern has to be a writable array, not a pointer to
  // a literal. The folder is made current before a test calls Start.
  void SetUp() override {
    previous_ = CurrentDirectory();
    char pattern[] = "/tmp/tess-windows-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(SetCurrentDirectory(dir_));
  }
  // The order matters: the application goes first, while its folder still exists, then the process
  // leaves the folder, then the folder is deleted. The error_code overload keeps a failed deletion
  // from throwing.
  void TearDown() override {
    driver_.reset();
    SetCurrentDirectory(previous_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The screen size differs between tests, so the driver is made here and not in SetUp. The
  // returned reference is good until TearDown or another Start destroys the driver.
  CAppDriver& Start(int w, int h) {
    driver_ = std::make_unique<CAppDriver>(w, h);
    return *driver_;
  }
  std::string previous_, dir_;
  std::unique_ptr<CAppDriver> driver_;
};

// The main window takes two thirds of the screen and sits in its middle: 1920 * 2 / 3 = 1280 and
// (1920 - 1280) / 2 = 320. Child rectangles count from their parent's corner. Menu and display
// leave 4 pixels free at the sides and below: 258 + 1018 = 1280 - 4 and 36 + 680 = 720 - 4.
TEST_F(WindowsApp, LayoutOnAFullHdScreen) {
  CAppDriver& d = Start(1920, 1080);
  CViewerState& app = d.App();
  EXPECT_EQ(app.titleBarHeight, 36);
  ExpectRect(app.hwnd, {320, 180, 1280, 720}, "main window");
  ExpectRect(d.Main().closeButton.hwnd, {1234, 3, 28, 28}, "close");
  ExpectRect(d.Main().maximizeButton.hwnd, {1196, 3, 28, 28}, "maximize");
  ExpectRect(d.Main().minimizeButton.hwnd, {1158, 3, 28, 28}, "minimize");
  ExpectRect(d.Menu().hwnd, {4, 36, 254, 680}, "menu");
  ExpectRect(d.Display().hwnd, {258, 36, 1018, 680}, "display");
  const CCustomButton* menuButtons[4] = {&d.Menu().modelOpenButton, &d.Menu().modelWriteButton,
                                         &d.Menu().animOpenButton, &d.Menu().animWriteButton};
  for (int k = 0; k < 4; ++k)
    ExpectRect(menuButtons[k]->hwnd, {6, 18 + 54 * k, 241, 54}, "menu button");
  ExpectRect(d.Menu().animationList.hwnd, {6, 315, 241, 337}, "animation list");
  EXPECT_EQ(d.Menu().animationList.rowHeight, 21);
  ExpectRect(d.Menu().animationList.scrollBar.hwnd, {229, 0, 12, 337}, "list scroll bar");

  CFileDialog& f = d.Dialog();
  // Placed on the screen, not inside the main window: 40% of 1920 x 1080 is 768 x 432, centred at
  // (576, 324). The confirm dialog has the same width and half the height, so its top is (1080 -
  // 216) / 2 = 432.
  ExpectRect(f.hwnd, {576, 324, 768, 432}, "file dialog");
  EXPECT_FALSE(f.hwnd->IsVisible());
  ExpectRect(f.selectList.hwnd, {38, 108, 692, 194}, "select list");
  ExpectRect(f.nameEdit.hwnd, {38, 320, 692, 36}, "file-name box");
  ExpectRect(f.dirButton.hwnd, {38, 43, 43, 43}, "directory-up");
  ExpectRect(f.closeButton.hwnd, {722, 3, 28, 28}, "dialog close");
  ExpectRect(f.cancelButton.hwnd, {516, 386, 108, 36}, "cancel");
  ExpectRect(f.okButton.hwnd, {631, 386, 108, 36}, "ok");
  ExpectRect(f.confirmDialog.hwnd, {576, 432, 768, 216}, "confirm dialog");
  EXPECT_EQ(FileDialogTitle(f.mode), "");
}

// Sizes that do not divide evenly are cut to whole pixels: 1366 * 2 / 3 = 910.67 gives 910, and
// then (1366 - 910) / 2 = 228.
TEST_F(WindowsApp, LayoutOnASmallScreen) {
  CAppDriver& d = Start(1366, 768);
  ExpectRect(d.App().hwnd, {228, 128, 910, 512}, "main window");
  EXPECT_EQ(d.App().titleBarHeight, 25);
}

TEST_F(WindowsApp, TitleBarDragMovesAndMaximizeRestoreReturnsThere) {
  CAppDriver& d = Start(1280, 720);
  CViewerState& app = d.App();
  const Rect start = app.hwnd->Bounds();
  // The margin strip below the title bar does not drag.
  d.Press(app.hwnd, 2, app.titleBarHeight + 10);
  d.Move(app.hwnd, 40, app.titleBarHeight + 30);
  d.Release(app.hwnd, 40, app.titleBarHeight + 30);
  d.Run();
  EXPECT_EQ(app.hwnd->X(), start.x);

  d.Press(app.hwnd, 100, 5);
  d.Move(app.hwnd, 130, 25);
  d.Release(app.hwnd, 130, 25);
  d.Run();
  EXPECT_EQ(app.hwnd->X(), start.x + 30);
  EXPECT_EQ(app.hwnd->Y(), start.y + 20);

  d.Click(d.Main().maximizeButton.hwnd);
  d.Run();
  EXPECT_TRUE(app.maximized);
  ExpectRect(app.hwnd, {0, 0, 1280, 720}, "maximized");
  const int t = app.titleBarHeight;
  ExpectRect(d.Display().hwnd, {4 + app.menuWidth, t, 1280 - 8 - app.menuWidth, 720 - 4 - t},
             "display maximized");
  EXPECT_EQ(d.Display().viewWidth, 1280 - app.menuWidth);
  // The view draws with the frame state it was handed.
  EXPECT_TRUE(d.Display().Renderer()->layout.maximized);
  EXPECT_EQ(d.Display().Renderer()->layout.menuWidth, app.menuWidth);
  // Nothing moves while maximized.
  d.Press(app.hwnd, 100, 5);
  d.Move(app.hwnd, 150, 30);
  d.Release(app.hwnd, 150, 30);
  d.Run();
  EXPECT_EQ(app.hwnd->X(), 0);

  d.Click(d.Main().maximizeButton.hwnd);
  d.Run();
  EXPECT_FALSE(app.maximized);
  // Restoring returns to the dragged position, not to the one at start-up.
  ExpectRect(app.hwnd, {start.x + 30, start.y + 20, start.w, start.h}, "restored");
  EXPECT_FALSE(d.Display().Renderer()->layout.maximized);
}

TEST_F(WindowsApp, WhileTheDialogIsOpenTheMainWindowTakesNoInput) {
  CAppDriver& d = Start(1280, 720);
  d.Click(d.Menu().modelOpenButton.hwnd);
  d.Run();
  ASSERT_TRUE(d.Dialog().IsOpen());
  const float polar = d.Display().Renderer()->polarAngle;
  d.Press(d.Display().hwnd, 100, 100, kButtonRight);
  d.Move(d.Display().hwnd, 100, 150);
  d.Release(d.Display().hwnd, 100, 150, kButtonRight);
  d.Click(d.Main().maximizeButton.hwnd);
  d.Run();
  EXPECT_EQ(d.Display().Renderer()->polarAngle, polar);
  EXPECT_FALSE(d.App().maximized);
  d.Click(d.Dialog().closeButton.hwnd);
  d.Run();
  EXPECT_FALSE(d.Dialog().IsOpen());
  EXPECT_TRUE(d.App().hwnd->IsEnabled());
}

TEST_F(WindowsApp, CameraFollowsDragsAndTheWheelWithinItsLimits) {
  CAppDriver& d = Start(1280, 720);
  CRenderer& r = *d.Display().Renderer();
  Window* view = d.Display().hwnd;
  EXPECT_FLOAT_EQ(r.polarAngle, 1.1f);
  EXPECT_FLOAT_EQ(r.azimuth, -2.5f);

  auto rightDrag = [&](int dx, int dy) {
    d.Press(view, 200, 200, kButtonRight);
    d.Move(view, 200 + dx, 200 + dy);
    d.Release(view, 200 + dx, 200 + dy, kButtonRight);
    d.Run();
  };
  // A right drag turns by 0.03 a pixel, downwards lowering the angle: 10 pixels take polarAngle
  // from 1.1 to 0.8. The 100 further down would give -2.2 and stop at 0.001; 150 up would give
  // 4.501 and stop at pi.
  rightDrag(0, 10);
  EXPECT_NEAR(r.polarAngle, 0.8f, 1e-5);
  rightDrag(10, 0);
  EXPECT_NEAR(r.azimuth, -2.8f, 1e-5);
  rightDrag(0, 100);
  EXPECT_FLOAT_EQ(r.polarAngle, 0.001f);
  rightDrag(0, -150);
  EXPECT_FLOAT_EQ(r.polarAngle, 3.1415927f);
  // A full turn and more is brought back within one turn.
  for (int i = 0; i < 5; ++i) rightDrag(-60, 0);
  EXPECT_GT(r.azimuth, -6.2831855f);
  EXPECT_LT(r.azimuth, 6.2831855f);

  // A notch of -120 moves the camera 1.2 away, so ten take it from 6 to 18. Twenty the other way
  // would pass zero (18 - 24 = -6) and stop at 0.1.
  for (int i = 0; i < 10; ++i) d.Wheel(view, 100, 100, -120);
  d.Run();
  EXPECT_NEAR(r.distance, 18.0f, 1e-4);
  for (int i = 0; i < 20; ++i) d.Wheel(view, 100, 100, 120);
  d.Run();
  EXPECT_FLOAT_EQ(r.distance, 0.1f);

  // A left drag pans by the view's size.
  r.distance = 6.0f;
  d.Press(view, 100, 100);
  d.Move(view, 150, 100);
  d.Release(view, 150, 100);
  d.Run();
  // The pan grows with the distance and shrinks with the view's width: 50 pixels at distance 6
  // come to -450 / viewWidth.
  EXPECT_NEAR(r.panX, -50.0 / (d.Display().viewWidth / 1.5) * 6.0, 1e-5);
}

TEST_F(WindowsApp, AnOpenedModelIsFramedAndKeyFFramesItAgain) {
  CAppDriver& d = Start(1280, 720);
  CDisplayWindow& display = d.Display();
  CRenderer& r = *display.Renderer();
  Window* view = display.hwnd;
  // Nothing drawn to frame: F leaves the settings' camera as it is.
  d.Move(view, 100, 100);
  d.Key('f');
  d.Run();
  EXPECT_EQ(r.distance, 6.0f);
  EXPECT_EQ(r.targetHeight, 0.2f);
  EXPECT_EQ(r.viewScale, 1.0f);

  // A 2 x 2 panel around (40, -30, 25), opened as the file dialog opens a model.
  display.DestroyGpuModel();
  // The new model has to be held by display and loaded before the GPU model is built, because
  // BuildGpuModel works from the raw pointer.
  display.model = std::make_unique<CModel>();
  ASSERT_TRUE(LoadMdl(*display.model, Utf8ToUtf16(TESS_FIXTURES "/formats/offcentre.mdl")));
  display.InstallGpuModel(display.BuildGpuModel(display.model.get(), ""));
  EXPECT_FLOAT_EQ(r.targetX, 40.0f);
  EXPECT_FLOAT_EQ(r.targetY, -30.0f);
  EXPECT_FLOAT_EQ(r.targetHeight, 25.0f);
  EXPECT_FLOAT_EQ(r.polarAngle, 1.1f);
  EXPECT_FLOAT_EQ(r.azimuth, -2.5f);
  const float framed = r.distance, scale = r.viewScale;
  EXPECT_GT(framed, std::sqrt(2.0f));  // outside the panel's sphere
  EXPECT_LT(framed, 6.0f);
  EXPECT_FLOAT_EQ(scale, framed / 6.0f);

  // The wheel's step and its nearest distance follow the framed scale.
  d.Wheel(view, 100, 100, -120);
  d.Run();
  EXPECT_NEAR(r.distance, framed + 1.2f * scale, 1e-5);
  // The framed distance is 6 * scale, so one notch out gave 7.2 * scale; 30 notches in, 36 * scale
  // together, are sure to end on the limit.
  for (int i = 0; i < 30; ++i) d.Wheel(view, 100, 100, 120);
  d.Run();
  EXPECT_FLOAT_EQ(r.distance, 0.1f * scale);

  // After a pan, a turn and a zoom, F looks at the panel again from the new angles.
  d.Press(view, 100, 100);
  d.Move(view, 160, 130);
  d.Release(view, 160, 130);
  d.Press(view, 100, 100, kButtonRight);
  d.Move(view, 110, 100);
  d.Release(view, 110, 100, kButtonRight);
  d.Run();
  // Guards the checks below: with no pan to undo they would pass even if F did nothing.
  ASSERT_NE(r.panX, 0.0f);
  const float azimuth = r.azimuth;
  d.Key('f');
  d.Run();
  EXPECT_EQ(r.panX, 0.0f);
  EXPECT_EQ(r.panY, 0.0f);
  EXPECT_EQ(r.azimuth, azimuth);
  EXPECT_FLOAT_EQ(r.distance, framed);
  EXPECT_FLOAT_EQ(r.targetX, 40.0f);
}

// The last component is dropped and a trailing slash ignored, so /a/b/ gives /a. A folder directly
// under the root gives /, while the root itself gives an empty string, meaning there is nothing
// above it.
TEST(WindowsRules, ParentDirectoryStopsOnlyAtTheRoot) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"/home/user/models", "/home/user"},
               {"/ab", "/"},
               {"/", ""},
               {"/a/b/", "/a"},
               {"", ""},
               {"//", ""}};
  for (const auto& c : cases) EXPECT_EQ(ParentDirectory(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tess
