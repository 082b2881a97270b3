// The application object: its values for the screen and DPI of the windowing layer, the
// settings from "config.ini" in the start directory, and the close action.
#include <fstream>

#include "app/application.h"
#include "toolkit_test_support.h"

namespace tess {
namespace {

// The expected numbers fit a window of two thirds of the screen, centred, with a title bar of one
// twentieth of the window height, each cut to a whole number. For 1366 x 768 that gives 910 x 512,
// an x of (1366 - 910) / 2 = 228 and a title bar of 25 from 25.6. The DPI changes only the scale:
// 144 / 96 = 1.5.
TEST(PlatformApplicationTest, GeometryFollowsTheScreenAndTheDpi) {
  struct Case {
    int sw, sh;
    double dpi;
    int w, h, x, y, title;
    float scale;
  } cases[] = {
      {1920, 1080, 96, 1280, 720, 320, 180, 36, 1.0f},
      {1366, 768, 96, 910, 512, 228, 128, 25, 1.0f},
      {1920, 1080, 144, 1280, 720, 320, 180, 36, 1.5f},
      {1920, 1080, 0, 1280, 720, 320, 180, 36, 1.0f},  // an unknown DPI counts as 96
  };
  for (const Case& c : cases) {
    PlatformOptions o;
    o.screenWidth = c.sw;
    o.screenHeight = c.sh;
    o.dpi = c.dpi;
    // The platform is started anew for each row, before the application is constructed, because
    // the application takes its geometry from the options given here.
    ASSERT_TRUE(Platform::Init(o));
    CApplication app;
    EXPECT_EQ(app.screenWidth, c.sw);
    EXPECT_EQ(app.windowWidth, c.w);
    EXPECT_EQ(app.windowHeight, c.h);
    EXPECT_EQ(app.windowX, c.x);
    EXPECT_EQ(app.windowY, c.y);
    EXPECT_EQ(app.titleBarHeight, c.title);
    EXPECT_EQ(app.dpiScaleX, c.scale);
    EXPECT_EQ(app.dpiScaleY, c.scale);
    EXPECT_EQ(app.frameMarginX, 8);
    EXPECT_EQ(app.colorKeyR, 255);
    EXPECT_EQ(app.displayWindow, nullptr);
    Platform::Shutdown();
  }
}

class PlatformApplicationFiles : public toolkit_testing::HeadlessTest {};

TEST_F(PlatformApplicationFiles, ConfigFromTheStartDirectoryAndSavedThereOnClose) {
  // The directory must be set before the constructor runs: that is when the application notes its
  // start directory and reads the settings.
  ASSERT_TRUE(SetCurrentDirectory(Scratch()));
  std::ofstream(Scratch() + "/config.ini") << "BarColorR = 30\r\n";
  CApplication app;
  // The file names only the red channel, so green and blue keep their default of 70.
  EXPECT_EQ(app.barColor.Pack(), Color({255, 30, 70, 70}).Pack());
  EXPECT_EQ(app.bkColor.Pack(), Color({255, 140, 110, 110}).Pack());
  EXPECT_EQ(app.settings->BarColorR, 30);

  MakeDir("elsewhere");
  // Moving away before the close shows that the save goes by the remembered start directory and
  // not by the current one.
  ASSERT_TRUE(SetCurrentDirectory(Scratch() + "/elsewhere"));
  app.settings->MenuBKColorR = 20;
  app.Close();
  EXPECT_TRUE(P().QuitRequested());
  EXPECT_EQ(CurrentDirectory(), Scratch());
  std::optional<std::string> saved = ReadWholeFile(Scratch() + "/config.ini");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("MenuBKColorR = 20\r\n"), std::string::npos);
  EXPECT_NE(saved->find("BarColorR = 30\r\n"), std::string::npos);
  EXPECT_FALSE(FileExists(Scratch() + "/elsewhere/config.ini"));
}

TEST_F(PlatformApplicationFiles, WithoutConfigTheDefaultsApply) {
  ASSERT_TRUE(SetCurrentDirectory(Scratch()));
  CApplication app;
  EXPECT_EQ(app.barColor.Pack(), Color({255, 100, 70, 70}).Pack());
  EXPECT_EQ(app.startDirectory.View(), Utf8ToUtf16(Scratch()));
}

}  // namespace
}  // namespace tess
