// The whole viewer on the headless backend, driven by scripted input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/document.h"
#include "formats/ani.h"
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

  // Queues a click on a listed entry; runs the queue unless asked not to (when the click opens
  // a question that queued input must answer).
  void ClickEntry(const std::string& name, bool twice, bool run = true) {
    const int i = EntryIndex(name);
    ASSERT_GE(i, 0) << name;
    CSelectList& list = Dialog().selectList;
    ASSERT_LT(i - list.topIndex, 8) << "entry not on screen";
    const int y = (i - list.topIndex) * list.rowHeight + list.rowHeight / 2;
    if (twice)
      driver_->DoubleClick(list.hwnd, 40, y);
    else
      driver_->Click(list.hwnd, 40, y);
    if (run) driver_->Run();
  }

  // Opens the cowboy document through the dialog, as a double-click on it does.
  void OpenCowboy() {
    fs::copy_file(kCowboy, dir_ + "/cowboy.dae");
    OpenMenu(kModeOpenModel);
    ClickEntry("cowboy.dae", true);
  }

  // A line of what the message box showed last ("" past the end).
  std::string BoxLine(size_t i) {
    const auto& lines = driver_->Main().messageBox->lines;
    return i < lines.size() ? lines[i] : "";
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

TEST_F(E2EApp, WriteModelAsGltfByTheNamesExtension) {
  CAppDriver& d = Start();
  OpenMenu(kModeWriteModel);
  EXPECT_EQ(FileDialogTitle(kModeWriteModel), "モデルファイル(.mdl .glb .gltf)を書き出し");
  TypeName("robot.glb");
  ClickOk();
  d.Run();
  ASSERT_TRUE(fs::exists(dir_ + "/robot.glb"));
  EXPECT_FALSE(fs::exists(dir_ + "/robot.glb.mdl"));
  EXPECT_EQ(ReadFile(dir_ + "/robot.glb").substr(0, 4), "glTF");
  EXPECT_FALSE(Dialog().IsOpen());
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

TEST_F(E2EApp, TheStartDocumentIsFramedOnlyWhenNamed) {
  // The program's own start: the model is read before the windows and handed over.
  struct Case {
    std::string path;
    bool named;
  } cases[] = {{CDisplayWindow::StartModelPath(), false}, {kCowboy, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    driver_ = std::make_unique<CAppDriver>(1280, 720, [&](CViewerState& app) {
      app.startDocumentNamed = c.named;
      app.startDocument = [&](OpenedModel* opened, Diagnostics* diag) {
        return OpenModel(ResolveUserPath(c.path, CurrentDirectory()), {}, opened, diag);
      };
    });
    CRenderer& r = *driver_->Display().Renderer();
    EXPECT_GT(AnimationCount(), 0);
    if (c.named) {
      EXPECT_NEAR(r.targetHeight, 4.8f, 0.5f);
    } else {
      EXPECT_EQ(r.distance, 6.0f);
      EXPECT_EQ(r.targetHeight, 0.2f);
      EXPECT_EQ(r.viewScale, 1.0f);
    }
    driver_.reset();
  }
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

  // Written for another model: the message box says so, and nothing changes.
  d.Click(d.Menu().animationList.hwnd, 30, d.Menu().animationList.rowHeight / 2);
  d.Run();
  EXPECT_EQ(gpu->currentAnimation, 0);
  fs::copy_file(kOtherModelAni, dir_ + "/other.ani");
  OpenMenu(kModeOpenAnimation);
  ClickEntry("other.ani", false);
  ClickOk();
  d.Key(kKeyEscape);  // to the message box, which has the focus
  d.Run();
  EXPECT_TRUE(Dialog().IsOpen());
  EXPECT_EQ(BoxLine(2), "このアニメーションは別のモデルのものです。");
  EXPECT_EQ(AnimationCount(), count + 1);
  EXPECT_EQ(gpu->currentAnimation, 0);
  EXPECT_EQ(d.Menu().animationList.selectedIndex, 0);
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
  CViewerState& app = d.App();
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
  EXPECT_EQ(Platform::Get().QuitCode(), 0);  // an orderly close
  const std::string config = ReadFile(dir_ + "/config.ini");
  size_t lines = 0;
  for (char c : config) lines += c == '\n';
  EXPECT_EQ(lines, 33u);
  EXPECT_EQ(CurrentDirectory(), dir_);
}

// ---- Files from the desktop: drops, failures, warnings, shutdown ----

TEST_F(E2EApp, DroppedFilesOpenAsTheMenuWould) {
  CAppDriver& d = Start();
  fs::copy_file(kCowboy, dir_ + "/cowboy.dae");
  d.Drop(d.App().hwnd, {dir_ + "/cowboy.dae"});
  d.Run();
  ASSERT_EQ(Utf16ToUtf8(d.Display().model->modelId.View()), "cowboy");
  const int count = AnimationCount();

  // An animation dropped alone goes into the open model, highlighted and playing.
  Diagnostics diag;
  ASSERT_TRUE(SaveAnimation(d.Display().model.get(), 0, dir_ + "/wave.ani", u"", &diag).ok());
  d.Drop(d.App().hwnd, {dir_ + "/wave.ani"});
  d.Run();
  EXPECT_EQ(AnimationCount(), count + 1);
  EXPECT_EQ(d.Display().GpuModel()->currentAnimation, count);
  EXPECT_EQ(d.Menu().animationList.selectedIndex, count);

  // A model dropped with its animation opens with it, in one step.
  d.Drop(d.App().hwnd, {dir_ + "/wave.ani", dir_ + "/cowboy.dae"});
  d.Run();
  EXPECT_EQ(AnimationCount(), count + 1);

  // A file the program does not open is said, and changes nothing.
  ASSERT_TRUE(WriteFileAtomically(dir_ + "/notes.txt", "hello"));
  CModel* model = d.Display().model.get();
  d.Drop(d.App().hwnd, {dir_ + "/notes.txt"});
  d.Key(kKeyReturn);
  d.Run();
  EXPECT_EQ(BoxLine(1), dir_ + "/notes.txt");
  EXPECT_NE(BoxLine(2).find("この種類のファイルは開けません"), std::string::npos) << BoxLine(2);
  EXPECT_EQ(d.Display().model.get(), model);
  EXPECT_FALSE(d.Main().messageBox->IsOpen());
  EXPECT_TRUE(d.App().hwnd->IsEnabled());

  // glTF models open like COLLADA ones, with the image they carry inside.
  fs::copy_file(std::string(TESS_FIXTURES) + "/gltf/textured.gltf", dir_ + "/textured.gltf");
  d.Drop(d.App().hwnd, {dir_ + "/textured.gltf"});
  d.Run();
  EXPECT_FALSE(d.Main().messageBox->IsOpen());
  ASSERT_EQ(Utf16ToUtf8(d.Display().model->modelId.View()), "textured");
  EXPECT_EQ(AnimationCount(), 1);
  model = d.Display().model.get();

  // While the file dialog is open the main window takes no drops.
  OpenMenu(kModeOpenModel);
  d.Drop(d.App().hwnd, {dir_ + "/cowboy.dae"});
  d.Run();
  EXPECT_EQ(d.Display().model.get(), model);
}

TEST_F(E2EApp, FailedOpensSayWhyAndLeaveTheModelAsItWas) {
  CAppDriver& d = Start();
  ASSERT_TRUE(WriteFileAtomically(dir_ + "/page.dae", "<html><body/></html>"));
  ASSERT_TRUE(WriteFileAtomically(dir_ + "/cut.dae", "<COLLADA>\n<library_geometries>\n<geo"));
  ASSERT_TRUE(WriteFileAtomically(dir_ + "/empty.mdl", ""));
  fs::create_directory(dir_ + "/folder.dae");
  const struct {
    std::string typed;
    const char* reason;  // line 2
    const char* detail;  // in line 3, the loader's own words
  } cases[] = {
      {"nothere.dae", "ファイルが見つかりません。", "No such file"},
      {dir_ + "/page.dae", "ファイルの内容を読み取れません。", "'COLLADA'"},
      {"cut.dae", "ファイルの内容を読み取れません。", "line 3"},
      {"empty.mdl", "ファイルの内容を読み取れません。", ""},
      {"notes.obj", "この種類のファイルは開けません（.mdl .dae .gltf .glb .vrm .ani）。",
       "unknown"},
  };
  CModel* model = d.Display().model.get();
  OpenMenu(kModeOpenModel);
  for (const auto& c : cases) {
    TypeName(c.typed);
    d.Key(kKeyReturn);  // OK from the name box
    d.Key(kKeyReturn);  // closes the message box
    d.Run();
    EXPECT_EQ(BoxLine(0), "モデルファイルを開けませんでした。") << c.typed;
    EXPECT_EQ(BoxLine(2), c.reason) << c.typed;
    EXPECT_NE(BoxLine(3).find(c.detail), std::string::npos) << c.typed << ": " << BoxLine(3);
    EXPECT_TRUE(Dialog().IsOpen()) << c.typed;
    EXPECT_TRUE(Dialog().hwnd->IsEnabled()) << c.typed;
    EXPECT_EQ(d.Display().model.get(), model) << c.typed;
  }
  EXPECT_EQ(BoxLine(1), dir_ + "/notes.obj");

  // Writing where no folder is: the same box, nothing written.
  d.Key(kKeyEscape);
  d.Run();
  OpenMenu(kModeWriteModel);
  TypeName("/nonexistent/folder/robot");
  d.Key(kKeyReturn);
  d.Key(kKeyReturn);
  d.Run();
  EXPECT_EQ(BoxLine(0), "モデルファイルを書き出せませんでした。");
  EXPECT_EQ(BoxLine(1), "/nonexistent/folder/robot.mdl");
  EXPECT_TRUE(Dialog().IsOpen());
}

TEST_F(E2EApp, WarningsStayQuietUntilAsked) {
  CAppDriver& d = Start();
  OpenCowboy();
  EXPECT_FALSE(d.Main().messageBox->IsOpen());
  ASSERT_FALSE(d.Main().documents->Warnings().empty());
  EXPECT_EQ(d.Main().WarningsText(),
            "警告 " + std::to_string(d.Main().documents->Warnings().size()) + " 件");
  EXPECT_NE(d.Main().TitleText().find("cowboy.dae"), std::string::npos);
  d.Paint();
  const Rect r = d.Main().WarningsRect();
  ASSERT_FALSE(r.Empty());
  d.Click(d.App().hwnd, r.x + r.w / 2, r.y + r.h / 2);
  d.Key(kKeyEscape);
  d.Run();
  EXPECT_EQ(d.Main().messageBox->title, "警告");
  EXPECT_NE(BoxLine(0).find("cowboy.dae"), std::string::npos);
  const auto& lines = d.Main().messageBox->lines;
  EXPECT_EQ(lines.size(), d.Main().documents->Warnings().size() + 1);
  // The copy has no texture beside it: the warning says so, with its line.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("character%20Texture.png") != std::string::npos;
  }));
  // The click on the warnings did not start a drag of the window.
  EXPECT_FALSE(d.App().dragging);
}

TEST_F(E2EApp, TerminationSignalsCloseInOrderAndAnOpenQuestionAnswersNo) {
  CAppDriver& d = Start();
  d.Main().CatchSystemRequests();
  ASSERT_TRUE(WriteFileAtomically(dir_ + "/robot.mdl", "old"));
  OpenMenu(kModeWriteModel);
  TypeName("robot");
  ClickOk();  // asks about robot.mdl, the file that would really be written
  d.Do([] { std::raise(SIGTERM); });
  d.Run();
  EXPECT_TRUE(d.Quit());
  EXPECT_EQ(Platform::Get().QuitCode(), 0);
  EXPECT_EQ(ReadFile(dir_ + "/robot.mdl"), "old");
  EXPECT_EQ(Utf16ToUtf8(Dialog().selectList.selectedName.View()), "robot");
  size_t lines = 0;
  for (char c : ReadFile(dir_ + "/config.ini")) lines += c == '\n';
  EXPECT_EQ(lines, 33u);
}

TEST_F(E2EApp, AStillModelIsNotDrawnOnEveryTick) {
  CAppDriver& d = Start();
  fs::copy_file(TESS_FIXTURES "/formats/small.mdl", dir_ + "/still.mdl");
  OpenMenu(kModeOpenModel);
  TypeName("still.mdl");
  ClickOk();
  d.Run();
  ASSERT_EQ(AnimationCount(), 0);
  d.Paint();
  const uint64_t frames = d.Display().FramesPainted();
  CGpuModel* gpu = d.Display().GpuModel();
  const uint32_t start = gpu->frameCounter.load();
  // Six ticks of the clock pass; none of them draws the same picture again.
  ASSERT_TRUE(d.RunUntil([&] { return gpu->frameCounter.load() - start >= 18; }));
  EXPECT_EQ(d.Display().FramesPainted(), frames);
  // Input still draws at once.
  d.Wheel(d.Display().hwnd, 50, 50, 120);
  d.Run();
  EXPECT_EQ(d.Display().FramesPainted(), frames + 1);
}

// ---- The file dialog follows what is typed ----

TEST_F(E2EApp, ATypedPathOpensWhateverTheListShows) {
  CAppDriver& d = Start();
  const std::string elsewhere = dir_ + "/elsewhere";
  fs::create_directory(elsewhere);
  fs::copy_file(kCowboy, elsewhere + "/cowboy.dae");
  fs::copy_file(TESS_FIXTURES "/formats/small.mdl", dir_ + "/listed.mdl");
  OpenMenu(kModeOpenModel);
  ClickEntry("listed.mdl", false);  // the list says one file, the box another
  TypeName(elsewhere + "/cowboy.dae");
  d.Key(kKeyReturn);
  d.Run();
  EXPECT_FALSE(Dialog().IsOpen());
  EXPECT_EQ(Utf16ToUtf8(d.Display().model->modelId.View()), "cowboy");
  EXPECT_EQ(d.Display().ModelPath(), elsewhere + "/cowboy.dae");
  // The dialog's folder did not move: the file was named, not browsed to.
  EXPECT_EQ(CurrentDirectory(), dir_);

  // In an open mode the extension chooses: an .ani typed in "open model" adds an animation.
  Diagnostics diag;
  ASSERT_TRUE(SaveAnimation(d.Display().model.get(), 0, dir_ + "/again.ani", u"", &diag).ok());
  const int count = AnimationCount();
  OpenMenu(kModeOpenModel);
  TypeName("again.ani");
  ClickOk();
  d.Run();
  EXPECT_FALSE(Dialog().IsOpen());
  EXPECT_EQ(AnimationCount(), count + 1);
}

TEST_F(E2EApp, EveryListedModelOpensFromTheList) {
  // Files listed through the document table (glTF, other spellings) behave as .dae rows do: a
  // click puts the name in the box, a double click opens the file.
  CAppDriver& d = Start();
  fs::copy_file(std::string(TESS_FIXTURES) + "/gltf/textured.gltf", dir_ + "/textured.gltf");
  fs::copy_file(kCowboy, dir_ + "/LOUD.DAE");
  struct Case {
    const char* file;
    const char* id;
  } cases[] = {{"textured.gltf", "textured"}, {"LOUD.DAE", "LOUD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OpenMenu(kModeOpenModel);
    ClickEntry(c.file, false);
    EXPECT_EQ(Utf16ToUtf8(Dialog().nameEdit.Text()), c.file);
    ClickEntry(c.file, true);
    EXPECT_FALSE(Dialog().IsOpen());
    EXPECT_EQ(Utf16ToUtf8(d.Display().model->modelId.View()), c.id);
    EXPECT_EQ(CurrentDirectory(), dir_);
  }
}

TEST_F(E2EApp, ATypedFolderMovesTheDialogThere) {
  CAppDriver& d = Start();
  fs::create_directories(dir_ + "/sub/deeper");
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  setenv("HOME", (dir_ + "/sub").c_str(), 1);
  OpenMenu(kModeOpenModel);
  const struct {
    std::string typed, folder;
  } cases[] = {
      {"sub", dir_ + "/sub"}, {"deeper", dir_ + "/sub/deeper"},   {"..", dir_ + "/sub"},
      {dir_, dir_},           {"~/deeper", dir_ + "/sub/deeper"}, {"~", dir_ + "/sub"},
  };
  for (const auto& c : cases) {
    TypeName(c.typed);
    d.Key(kKeyReturn);
    d.Run();
    EXPECT_TRUE(Dialog().IsOpen()) << c.typed;
    EXPECT_EQ(CurrentDirectory(), c.folder) << c.typed;
    EXPECT_EQ(Utf16ToUtf8(Dialog().selectList.directory.View()), c.folder) << c.typed;
    EXPECT_TRUE(Dialog().nameEdit.Text().empty()) << c.typed;
  }
  setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(E2EApp, EnterEscapeAndTabInTheDialog) {
  CAppDriver& d = Start();
  CFileDialog& f = Dialog();
  // Escape cancels from the name box and from the list.
  OpenMenu(kModeOpenModel);
  EXPECT_TRUE(f.nameEdit.hwnd->HasFocus());
  d.Key(kKeyEscape);
  d.Run();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(d.App().hwnd->IsEnabled());
  OpenMenu(kModeOpenModel);
  ClickEntry("model", false);
  ASSERT_TRUE(f.selectList.hwnd->HasFocus());
  d.Key(kKeyEscape);
  d.Run();
  EXPECT_FALSE(f.IsOpen());

  // Tab: list, name box, OK, Cancel, directory-up, and round again; Shift+Tab goes back.
  OpenMenu(kModeWriteModel);
  Window* order[] = {f.selectList.hwnd,   f.nameEdit.hwnd,  f.okButton.hwnd,
                     f.cancelButton.hwnd, f.dirButton.hwnd, f.selectList.hwnd};
  d.Click(f.selectList.hwnd, 40, f.selectList.height - 2);  // below the rows
  d.Run();
  for (size_t i = 1; i < std::size(order); ++i) {
    d.Key(kKeyTab);
    d.Run();
    EXPECT_TRUE(order[i]->HasFocus()) << i;
  }
  d.Key(kKeyTab, kModShift);
  d.Run();
  EXPECT_TRUE(f.dirButton.hwnd->HasFocus());
  // Enter on a focused button clicks it: Cancel closes.
  d.Key(kKeyTab, kModShift);
  d.Key(kKeyReturn);
  d.Run();
  EXPECT_FALSE(f.IsOpen());

  // Enter in the list: a folder is entered, a file is OK.
  fs::copy_file(TESS_FIXTURES "/formats/small.mdl", dir_ + "/k.mdl");
  OpenMenu(kModeOpenModel);
  ClickEntry("k.mdl", false);
  d.Key(kKeyUp);  // arrows move the selection as clicks would
  d.Key(kKeyDown);
  d.Key(kKeyReturn);
  d.Run();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(d.Display().ModelPath(), dir_ + "/k.mdl");

  // A double click on a file in a write mode is OK too (after the overwrite question).
  OpenMenu(kModeWriteModel);
  const std::string before = ReadFile(dir_ + "/k.mdl");
  ClickEntry("k.mdl", true, false);
  d.Key(kKeyReturn);  // yes to the question
  d.Run();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_NE(ReadFile(dir_ + "/k.mdl"), before);
  EXPECT_EQ(ReadFile(dir_ + "/k.mdl").rfind("[MODEL_ID]", 0), 0u);
}

TEST_F(E2EApp, WriteAnimationWritesTheHighlightedOne) {
  CAppDriver& d = Start();
  OpenCowboy();
  // A second clip that differs from the first in one number of its first pose.
  std::string clip = WriteAni(*d.Display().model, u"cowboy", u"second", 0);
  const size_t at = clip.find("<POSE_MATRIX>");
  ASSERT_NE(at, std::string::npos);
  const size_t value = clip.find("\r\n", at) + 2;
  clip.replace(value, clip.find(' ', value) - value, "7.250000");
  ASSERT_TRUE(WriteFileAtomically(dir_ + "/second.ani", clip));
  d.Drop(d.App().hwnd, {dir_ + "/second.ani"});
  d.Run();
  ASSERT_EQ(AnimationCount(), 2);

  CAnimationListWindow& list = d.Menu().animationList;
  for (int row : {1, 0}) {
    d.Click(list.hwnd, 30, row * list.rowHeight + list.rowHeight / 2);
    d.Run();
    ASSERT_EQ(list.selectedIndex, row);
    OpenMenu(kModeWriteAnimation);
    TypeName("row" + std::to_string(row));
    ClickOk();
    d.Run();
    const std::string written = ReadFile(dir_ + "/row" + std::to_string(row) + ".ani");
    EXPECT_EQ(written.find("7.250000") != std::string::npos, row == 1) << row;
    EXPECT_NE(written.find("[ANIMATION_ID]\r\nrow" + std::to_string(row) + "\r\n"),
              std::string::npos);
  }
}

TEST_F(E2EApp, ClipFilesAddTheirClipsThroughOpenAnimationAndDrops) {
  CAppDriver& d = Start();
  for (const char* name : {"skin.gltf", "clip_wave.gltf", "clip_tail.gltf", "textured.gltf"})
    fs::copy_file(std::string(TESS_FIXTURES) + "/gltf/" + name, dir_ + "/" + name);
  fs::copy_file(TESS_FIXTURES "/collada/skeleton_clips.dae", dir_ + "/skeleton_clips.dae");
  d.Drop(d.App().hwnd, {dir_ + "/skin.gltf"});
  d.Run();
  ASSERT_EQ(Utf16ToUtf8(d.Display().model->modelId.View()), "skin");
  const CModel* model = d.Display().model.get();
  const int count = AnimationCount();

  // The open-animation dialog names clip files in its title, takes one from the list, and
  // adds its clip to the open model, which plays it.
  OpenMenu(kModeOpenAnimation);
  EXPECT_NE(FileDialogTitle(kModeOpenAnimation).find(".glb"), std::string::npos);
  ClickEntry("clip_wave.gltf", true);
  EXPECT_FALSE(Dialog().IsOpen());
  EXPECT_FALSE(d.Main().messageBox->IsOpen());
  EXPECT_EQ(d.Display().model.get(), model);
  ASSERT_EQ(AnimationCount(), count + 1);
  CGpuModel* gpu = d.Display().GpuModel();
  EXPECT_EQ(gpu->currentAnimation, count);
  EXPECT_EQ(d.Menu().animationList.selectedIndex, count);
  EXPECT_EQ(Utf16ToUtf8(gpu->Animation(count)->animationId.View()), "clip_wave");

  // A dropped skeleton file gives its clip to the open model; one with geometry opens.
  d.Drop(d.App().hwnd, {dir_ + "/skeleton_clips.dae"});
  d.Run();
  EXPECT_FALSE(d.Main().messageBox->IsOpen());
  EXPECT_EQ(d.Display().model.get(), model);
  ASSERT_EQ(AnimationCount(), count + 2);
  EXPECT_EQ(d.Display().GpuModel()->currentAnimation, count + 1);

  // A skeleton that does not fit is refused, naming the joint, and changes nothing.
  d.Drop(d.App().hwnd, {dir_ + "/clip_tail.gltf"});
  d.Key(kKeyReturn);
  d.Run();
  EXPECT_EQ(BoxLine(2), "このアニメーションは別のモデルのものです。");
  EXPECT_NE(BoxLine(3).find("mixamorig:tail"), std::string::npos) << BoxLine(3);
  EXPECT_EQ(AnimationCount(), count + 2);

  d.Drop(d.App().hwnd, {dir_ + "/textured.gltf"});
  d.Run();
  EXPECT_EQ(Utf16ToUtf8(d.Display().model->modelId.View()), "textured");

  // Opened as the model, a skeleton file is framed by its joints and its skeleton drawn
  // without asking (B), its clip playing: the root moves 10 cm, the tip stands 100 cm above.
  OpenMenu(kModeOpenModel);
  TypeName(dir_ + "/skeleton_clips.dae");
  ClickOk();
  d.Run();
  ASSERT_EQ(Utf16ToUtf8(d.Display().model->modelId.View()), "skeleton_clips");
  CRenderer& r = *d.Display().Renderer();
  EXPECT_NEAR(r.targetHeight, 50.0f, 5.0f);
  EXPECT_GT(r.distance, 60.0f);
  EXPECT_LT(r.distance, 400.0f);
  EXPECT_EQ(d.Display().GpuModel()->currentAnimation, 0);
  d.Paint();
  EXPECT_GE(r.LastSkeleton().joints.size(), 3u);
  EXPECT_FALSE(r.showSkeleton);

  // A model dropped with a clip file opens with that clip.
  d.Drop(d.App().hwnd, {dir_ + "/clip_wave.gltf", dir_ + "/skin.gltf"});
  d.Run();
  EXPECT_EQ(Utf16ToUtf8(d.Display().model->modelId.View()), "skin");
  EXPECT_EQ(AnimationCount(), count + 1);
}

}  // namespace
}  // namespace tess
