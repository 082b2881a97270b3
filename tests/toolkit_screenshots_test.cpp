// Writes the toolkit's screenshots for docs/images when TESS_SCREENSHOT_DIR names a folder:
//   TESS_SCREENSHOT_DIR=docs/images build/tests/tessarine_tests
//   --gtest_filter='ToolkitScreenshots*'
#include <cstdlib>

#include "app/settings.h"
#include "toolkit_test_support.h"
#include "ui/toolkit/confirm_dialog.h"
#include "ui/toolkit/custom_button.h"
#include "ui/toolkit/file_name_edit.h"
#include "ui/toolkit/select_list.h"

namespace tess {
namespace {

// Builds the confirm dialog and a mock file dialog on the headless screen and saves each as a PNG.
// The target folder comes from an environment variable, and without it the tests are skipped. In
// the second picture this owner links the two controls: a click on a list row reaches
// SetFileNameText, which fills the edit box, so edit must be set before the first click.
struct Dialog : CSelectListOwner {
  CFileNameEdit* edit = nullptr;
  int DialogMode() const override { return 1; }
  void SetFileNameText(std::u16string_view t) override { edit->SetText(t); }
  void RunOkAction() override {}
  void RepaintDialog() override {}
};

class ToolkitScreenshots : public toolkit_testing::HeadlessTest {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("TESS_SCREENSHOT_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "TESS_SCREENSHOT_DIR is not set";
    out_ = std::string(dir) + "/";
    // Made absolute here because a test later changes the working directory before it saves.
    if (out_[0] != '/') out_ = CurrentDirectory() + "/" + out_;
    HeadlessTest::SetUp();
  }
  std::string out_;
  CSettings settings;
};

TEST_F(ToolkitScreenshots, ConfirmDialog) {
  TextBuffer name(u"モデル/pavo1.43a.mdl");
  CConfirmDialog dialog;
  Rect r = CConfirmDialog::DefaultRect(1920, 1080);
  WithPictures([&] { dialog.Create(r.x, r.y, r.w, r.h, settings, &name); });
  dialog.hwnd->Show(true);
  P().PumpEvents();
  EXPECT_TRUE(dialog.hwnd->SavePng(out_ + "toolkit-confirm-dialog.png"));
}

TEST_F(ToolkitScreenshots, SelectListAndNameBox) {
  for (const char* f : {"pavo1.43a.dae", "pavo1.43a.mdl", "walk.ani", "run.ani", "readme.txt"})
    Touch(f);
  for (const char* d : {"textures", "アニメ", "model"}) MakeDir(d);
  Host frame;
  frame.fill = Color{255, 140, 110, 110};
  // The same frame size and control positions as in the list tests.
  Window* top = MakeHost(frame, 768, 432);
  Dialog owner;
  CFileNameEdit edit;
  CSelectList list(&owner);
  owner.edit = &edit;
  CButtonDir up;
  CButtonOK ok;
  CButtonCancel cancel;
  CButtonDialogClose close;
  WithPictures([&] {
    list.Create(top, 38, 108, 692, 194, settings);
    edit.Create(top, 38, 320, 692, 36, settings);
    FrameButtonLayout l = FrameButtonLayout::For(768, 432, 36);
    up.Create(38, 43, 43, 43, top);
    up.LoadOwnImages();
    close.Create(l.close.x, l.close.y, l.close.w, l.close.h, top);
    close.LoadOwnImages();
    cancel.Create(l.cancel.x, l.cancel.y, l.cancel.w, l.cancel.h, top);
    cancel.LoadOwnImages();
    ok.Create(l.ok.x, l.ok.y, l.ok.w, l.ok.h, top);
    ok.LoadOwnImages();
  });
  // The casts give the braced list one common pointer type. The close button is left out and keeps
  // its own background.
  for (CCustomButton* b : {static_cast<CCustomButton*>(&up), static_cast<CCustomButton*>(&ok),
                           static_cast<CCustomButton*>(&cancel)})
    b->backColor = Color{255, 140, 110, 110};
  ASSERT_TRUE(SetCurrentDirectory(Scratch()));
  P().PumpEvents();
  // Row 4: three directories come first, then pavo1.43a.dae at 3; readme.txt is not listed.
  Click(top, 38 + 300, 108 + 4 * 24 + 5);  // pavo1.43a.mdl
  // Moves the focus to the name box, so the composition below appears there.
  Post(InputEvent::kMouseMove, top, 38 + 300, 330);
  Text("ほ", InputEvent::kTextEditing);
  EXPECT_TRUE(top->SavePng(out_ + "toolkit-select-list.png"));
}

}  // namespace
}  // namespace tess
