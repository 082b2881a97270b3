// The whole viewer on the headless backend, driven by scripted input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/directory.h"
#include "platform/files.h"
#include "ui/windows/app_driver.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

const char* kCowboy = TESS_CORPUS "/thinmatrix-cowboy/model.dae";
const char* kOtherModelAni = TESS_FIXTURES "/formats/small.ani";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class E2EApp : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = CurrentDirectory();
    char pattern[] = "/tmp/tess-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory_symlink(TESS_SOURCE_DIR "/assets/pict", dir_ + "/pict");
    fs::create_directory_symlink(TESS_SOURCE_DIR "/assets/model", dir_ + "/model");
    ASSERT_TRUE(SetCurrentDirectory(dir_));
  }

  void TearDown() override {
    driver_.reset();
    SetCurrentDirectory(previous_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  CAppDriver& Start(int w = 1280, int h = 720) {
    driver_ = std::make_unique<CAppDriver>(w, h);
    return *driver_;
  }

  CFileDialog& Dialog() { return driver_->Dialog(); }

  void OpenMenu(int mode) {
    CCustomButton* buttons[4] = {&driver_->Menu().modelOpenButton,
                                 &driver_->Menu().modelWriteButton, &driver_->Menu().animOpenButton,
                                 &driver_->Menu().animWriteButton};
    driver_->Click(buttons[mode - 1]->hwnd);
    driver_->Run();
  }

  // Replaces the file-name box's text as a user does: click, select all, type.
  void TypeName(const std::string& name) {
    driver_->Click(Dialog().nameEdit.hwnd);
    driver_->Key('a', kModCtrl);
    driver_->Key(kKeyDelete);
    if (!name.empty()) driver_->Type(name);
    driver_->Run();
  }

  void ClickOk() { driver_->Click(Dialog().okButton.hwnd); }

  int EntryIndex(const std::string& name) {
    auto entries = Dialog().selectList.Entries();
    for (size_t i = 0; i < entries.size(); ++i)
      if (Utf16ToUtf8(entries[i].name) == name) return int(i);
    return -1;
  }

  void ClickEntry(const std::string& name, bool twice) {
    const int i = EntryIndex(name);
    ASSERT_GE(i, 0) << name;
    CSelectList& list = Dialog().selectList;
    ASSERT_LT(i - list.topIndex, 8) << "entry not on screen";
    const int y = (i - list.topIndex) * list.rowHeight + list.rowHeight / 2;
    if (twice)
      driver_->DoubleClick(list.hwnd, 40, y);
    else
      driver_->Click(list.hwnd, 40, y);
    driver_->Run();
  }

  // Opens the cowboy document through the dialog, as a double-click on it does.
  void OpenCowboy() {
    fs::copy_file(kCowboy, dir_ + "/cowboy.dae");
    OpenMenu(kModeOpenModel);
    ClickEntry("cowboy.dae", true);
  }

  int AnimationCount() {
    CGpuModel* gpu = driver_->Display().GpuModel();
    return gpu ? gpu->animations.Count : 0;
  }

  std::string previous_, dir_;
  std::unique_ptr<CAppDriver> driver_;
};

TEST_F(E2EApp, WriteModelWithTheDefaultName) {
  CAppDriver& d = Start();
  OpenMenu(kModeWriteModel);
  ASSERT_TRUE(Dialog().IsOpen());
  EXPECT_FALSE(d.App().hwnd->IsEnabled());
  EXPECT_EQ(Utf16ToUtf8(Dialog().nameEdit.Text()), "名称未設定.mdl");
  ClickOk();
  d.Run();
  EXPECT_TRUE(fs::exists(dir_ + "/名称未設定.mdl"));
  EXPECT_FALSE(Dialog().IsOpen());
  EXPECT_TRUE(d.App().hwnd->IsEnabled());
}

TEST_F(E2EApp, OverwriteAsksAndCancelKeepsTheDialogOpen) {
  CAppDriver& d = Start();
  const std::string target = dir_ + "/robot.mdl";
  ASSERT_TRUE(WriteFileAtomically(target, "old"));
  OpenMenu(kModeWriteModel);
  TypeName("robot.mdl");

  // Cancel: the question goes, the dialog stays with the name, the file is untouched.
  ClickOk();
  d.Click(Dialog().confirmDialog.cancelButton.hwnd);
  d.Run();
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_TRUE(Dialog().IsOpen());
  EXPECT_FALSE(Dialog().confirmDialog.hwnd->IsVisible());
  EXPECT_TRUE(Dialog().hwnd->IsEnabled());
  EXPECT_EQ(Utf16ToUtf8(Dialog().nameEdit.Text()), "robot.mdl");
  EXPECT_FALSE(d.App().hwnd->IsEnabled());

  // The question's close button answers no as well.
  ClickOk();
  d.Click(Dialog().confirmDialog.closeButton.hwnd);
  d.Run();
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_TRUE(Dialog().IsOpen());

  // OK: written, and both dialogs close.
  ClickOk();
  d.Click(Dialog().confirmDialog.okButton.hwnd);
  d.Run();
  EXPECT_NE(ReadFile(target), "old");
  EXPECT_EQ(ReadFile(target).rfind("[MODEL_ID]", 0), 0u);
  EXPECT_FALSE(Dialog().IsOpen());
  EXPECT_FALSE(Dialog().confirmDialog.hwnd->IsVisible());
  EXPECT_TRUE(d.App().hwnd->IsEnabled());
}

TEST_F(E2EApp, WriteModelAppendsTheExtensionOnlyWhenTheEndDiffers) {
  CAppDriver& d = Start();
  const struct {
    const char* typed;
    const char* written;
  } cases[] = {
      {"robot", "robot.mdl"}, {"robot2.mdl", "robot2.mdl"}, {"robot.MDL", "robot.MDL.mdl"}};
  for (const auto& c : cases) {
    OpenMenu(kModeWriteModel);
    TypeName(c.typed);
    ClickOk();
    d.Run();
    EXPECT_TRUE(fs::exists(dir_ + "/" + c.written)) << c.typed;
    EXPECT_FALSE(Dialog().IsOpen()) << c.typed;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/robot.MDL"));
}

TEST_F(E2EApp, OkWithAnEmptyBoxDoesNothing) {
  CAppDriver& d = Start();
  CModel* model = d.Display().model.get();
  OpenMenu(kModeOpenModel);
  EXPECT_TRUE(Dialog().nameEdit.Text().empty());
  ClickOk();
  d.Run();
  EXPECT_TRUE(Dialog().IsOpen());
  EXPECT_FALSE(d.App().hwnd->IsEnabled());
  EXPECT_EQ(d.Display().model.get(), model);
  // Write mode with the box emptied by hand: nothing is written.
  d.Click(Dialog().cancelButton.hwnd);
  d.Run();
  EXPECT_FALSE(Dialog().IsOpen());
  OpenMenu(kModeWriteModel);
  TypeName("");
  ClickOk();
  d.Run();
  EXPECT_TRUE(Dialog().IsOpen());
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 0u);
}

TEST_F(E2EApp, DirectoryUpGoesToTheParentAndFromTheRootToTheRoots) {
  CAppDriver& d = Start();
  ASSERT_TRUE(SetCurrentDirectory("/tmp"));
  OpenMenu(kModeOpenModel);
  d.Click(Dialog().dirButton.hwnd);
  d.Run();
  // "/tmp" is short, but it is no root: up goes to "/".
  EXPECT_FALSE(Dialog().selectList.driveList);
  EXPECT_EQ(CurrentDirectory(), "/");
  d.Click(Dialog().dirButton.hwnd);
  d.Run();
  EXPECT_TRUE(Dialog().selectList.driveList);
  auto entries = Dialog().selectList.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(Utf16ToUtf8(entries[0].name), "/");
  EXPECT_EQ(entries.size(), FileSystemRoots().size());
}

TEST_F(E2EApp, OpeningADaeReplacesTheModelAndTheList) {
  CAppDriver& d = Start();
  CModel* before = d.Display().model.get();
  OpenCowboy();
  EXPECT_FALSE(Dialog().IsOpen());
  EXPECT_TRUE(d.App().hwnd->IsEnabled());
  EXPECT_NE(d.Display().model.get(), before);
  EXPECT_EQ(Utf16ToUtf8(d.Display().model->modelId.View()), "cowboy");
  EXPECT_GT(AnimationCount(), 0);
  EXPECT_EQ(d.Menu().animationList.RowCount(), AnimationCount());
  // The new model animates on the timer.
  EXPECT_TRUE(d.WaitTicks(2));
}

TEST_F(E2EApp, AnOpenedModelIsFramedAndTheStartModelIsNot) {
  CAppDriver& d = Start();
  CRenderer& r = *d.Display().Renderer();
  // The bundled model is made for the settings' camera.
  EXPECT_EQ(r.distance, 6.0f);
  EXPECT_EQ(r.targetX, 0.0f);
  EXPECT_EQ(r.targetY, 0.0f);
  EXPECT_EQ(r.targetHeight, 0.2f);
  EXPECT_EQ(r.viewScale, 1.0f);

  // The cowboy stands about 9 units tall on the ground: the camera looks at its middle from
  // far enough away to show it whole.
  OpenCowboy();
  EXPECT_NEAR(r.targetHeight, 4.8f, 0.5f);
  EXPECT_GT(r.distance, 12.0f);
  EXPECT_LT(r.distance, 24.0f);
  EXPECT_FLOAT_EQ(r.polarAngle, 1.1f);
  EXPECT_FLOAT_EQ(r.azimuth, -2.5f);
}

TEST_F(E2EApp, AnimationsWrittenAndOpenedAgain) {
  CAppDriver& d = Start();
  OpenCowboy();
  const int count = AnimationCount();
  ASSERT_GT(count, 0);

  OpenMenu(kModeWriteAnimation);
  EXPECT_EQ(Utf16ToUtf8(Dialog().nameEdit.Text()), "名称未設定.ani");
  TypeName("walk");
  ClickOk();
  d.Run();
  const std::string walk = ReadFile(dir_ + "/walk.ani");
  EXPECT_NE(walk.find("[ANIMATION_ID]\r\nwalk\r\n"), std::string::npos);
  EXPECT_NE(walk.find("[TARGET_MODEL_ID]\r\ncowboy\r\n"), std::string::npos);

  // "walk.ani" typed in full gives the same id.
  OpenMenu(kModeWriteAnimation);
  TypeName("run.ani");
  ClickOk();
  d.Run();
  EXPECT_NE(ReadFile(dir_ + "/run.ani").find("[ANIMATION_ID]\r\nrun\r\n"), std::string::npos);

  // Opened for this model: added, highlighted, playing.
  OpenMenu(kModeOpenAnimation);
  ClickEntry("walk.ani", true);
  EXPECT_FALSE(Dialog().IsOpen());
  ASSERT_EQ(AnimationCount(), count + 1);
  CGpuModel* gpu = d.Display().GpuModel();
  EXPECT_EQ(gpu->currentAnimation, count);
  EXPECT_EQ(d.Menu().animationList.selectedIndex, count);
  EXPECT_EQ(Utf16ToUtf8(gpu->Animation(count)->animationId.View()), "walk");

  // Written for another model: nothing added, yet the last animation plays highlighted.
  d.Click(d.Menu().animationList.hwnd, 30, d.Menu().animationList.rowHeight / 2);
  d.Run();
  EXPECT_EQ(gpu->currentAnimation, 0);
  fs::copy_file(kOtherModelAni, dir_ + "/other.ani");
  OpenMenu(kModeOpenAnimation);
  ClickEntry("other.ani", false);
  ClickOk();
  d.Run();
  EXPECT_FALSE(Dialog().IsOpen());
  EXPECT_EQ(AnimationCount(), count + 1);
  EXPECT_EQ(gpu->currentAnimation, count);
  EXPECT_EQ(d.Menu().animationList.selectedIndex, count);
}

TEST_F(E2EApp, AnimationListClicksWheelAndScrollBar) {
  CAppDriver& d = Start();
  OpenCowboy();
  CAnimationListWindow& list = d.Menu().animationList;
  CGpuModel* gpu = d.Display().GpuModel();
  ASSERT_GT(AnimationCount(), 0);
  // Twelve rows: all fit in the list, yet the scroll mapping assumes eight.
  while (AnimationCount() < 12) gpu->AddAnimation(*d.Display().model, 0);
  const int n = AnimationCount();
  list.hwnd->Repaint();
  EXPECT_TRUE(list.scrollBar.hwnd->IsVisible());
  EXPECT_EQ(list.scrollBar.thumbLength, int(float(list.height) * 8.0f / float(n)));

  d.Click(list.hwnd, 30, 2 * list.rowHeight + 1);
  d.Run();
  EXPECT_EQ(list.selectedIndex, 2);
  EXPECT_EQ(gpu->currentAnimation, 2);
  // Below the last row: highlighted nowhere visible, nothing else plays.
  d.Click(list.hwnd, 30, list.height - 2);
  d.Run();
  EXPECT_EQ(gpu->currentAnimation, 2);

  // Turning the wheel toward the user scrolls down to at most n - 8.
  for (int i = 0; i < 30; ++i) d.Wheel(list.hwnd, 30, 30, -120);
  d.Run();
  EXPECT_EQ(list.topIndex, n - 8);
  d.Click(list.hwnd, 30, list.rowHeight / 2);
  d.Run();
  EXPECT_EQ(gpu->currentAnimation, n - 8);
}

TEST_F(E2EApp, SpaceTwiceReturnsToTheWindowStateBefore) {
  CAppDriver& d = Start();
  CApplication& app = d.App();
  const Rect restored = app.hwnd->Bounds();
  Window* view = d.Display().hwnd;

  d.Move(view, 20, 20);
  d.Key(kKeySpace);
  d.Run();
  EXPECT_TRUE(d.Display().fullView);
  EXPECT_EQ(app.hwnd->Bounds().w, 1280);
  EXPECT_EQ(view->Bounds().x, 0);
  EXPECT_EQ(view->Bounds().w, 1280);
  EXPECT_FALSE(d.Menu().hwnd->IsVisible());
  EXPECT_FALSE(d.Main().closeButton.hwnd->IsVisible());
  // Full view clears to white, which the main window keys out.
  d.Paint();
  EXPECT_EQ(view->Pixel(2, 2), 0xffffffffu);

  d.Key(kKeySpace);
  d.Run();
  EXPECT_FALSE(d.Display().fullView);
  EXPECT_FALSE(app.maximized);
  EXPECT_EQ(app.hwnd->Bounds().x, restored.x);
  EXPECT_EQ(app.hwnd->Bounds().w, restored.w);
  EXPECT_TRUE(d.Menu().hwnd->IsVisible());
  d.Paint();
  EXPECT_EQ(view->Pixel(2, 2), 0xffdcdcdcu);  // the view's background colour again

  // From maximized, twice returns to maximized.
  d.Click(d.Main().maximizeButton.hwnd);
  d.Run();
  ASSERT_TRUE(app.maximized);
  d.Move(view, 20, 20);
  d.Key(kKeySpace);
  d.Key(kKeySpace);
  d.Run();
  EXPECT_TRUE(app.maximized);
  EXPECT_FALSE(d.Display().fullView);
  EXPECT_TRUE(d.Main().closeButton.hwnd->IsVisible());
  EXPECT_EQ(d.Main().closeButton.hwnd->Bounds().x, 1280 - 12 - 19);
}

TEST_F(E2EApp, ClosingWritesConfigIntoTheStartDirectory) {
  CAppDriver& d = Start();
  OpenMenu(kModeOpenModel);
  d.Click(Dialog().dirButton.hwnd);  // the current directory moves to the parent
  d.Click(Dialog().cancelButton.hwnd);
  d.Run();
  ASSERT_NE(CurrentDirectory(), dir_);
  d.Click(d.Main().closeButton.hwnd);
  d.Run();
  EXPECT_TRUE(d.Quit());
  const std::string config = ReadFile(dir_ + "/config.ini");
  size_t lines = 0;
  for (char c : config) lines += c == '\n';
  EXPECT_EQ(lines, 33u);
  EXPECT_EQ(CurrentDirectory(), dir_);
}

}  // namespace
}  // namespace tess
