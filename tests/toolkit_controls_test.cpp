// The image button, the scroll bar and the confirm dialog on a headless 1920 x 1080, 96 DPI
// screen, driven by synthetic input.
#include "app/settings.h"
#include "toolkit_test_support.h"
#include "ui/toolkit/confirm_dialog.h"
#include "ui/toolkit/custom_button.h"
#include "ui/toolkit/scroll_bar.h"

namespace tess {
namespace {

using toolkit_testing::Argb;

// Drives buttons, a scroll bar and a confirm dialog with synthetic mouse input, then checks both
// their public fields and the pixels they paint. Events are addressed to the top-level window and
// reach the control from there, while pixels are read in the control's own coordinates. A new
// control needs its events pumped before its first pixel is read. The scroll bar fixture has its
// bar ready when a test starts, whereas the dialog fixture leaves creation to the test, so that
// settings can be changed first.
class ToolkitButtonTest : public toolkit_testing::HeadlessTest {};

TEST_F(ToolkitButtonTest, PressDragOffAndReleaseStillRunsTheAction) {
  Host host;
  Window* top = MakeHost(host);
  CButtonOK button;
  int clicks = 0;
  button.action = [&] { ++clicks; };
  WithPictures([&] {
    button.Create(100, 100, 108, 36, top);
    button.LoadOwnImages();
  });
  ASSERT_FALSE(button.upImage.Empty());
  ASSERT_FALSE(button.downImage.Empty());
  P().PumpEvents();
  // Reference pixel in the button's own coordinates. The same spot is read again while pressed and
  // after the release, so the two pictures must differ there.
  uint32_t up = button.hwnd->Pixel(54, 30);

  // Posted coordinates belong to the top-level window: (150, 110) is (50, 10) inside a button
  // placed at (100, 100).
  Post(InputEvent::kMouseDown, top, 150, 110);
  EXPECT_TRUE(button.pressed);
  EXPECT_EQ(P().Capture(), button.hwnd);
  EXPECT_NE(button.hwnd->Pixel(54, 30), up);  // the pressed picture shows
  // (600, 500) is far outside the 108 x 36 button. The capture taken on the press still brings it
  // the release, so the action runs once and the capture is dropped.
  Post(InputEvent::kMouseMove, top, 600, 500);
  Post(InputEvent::kMouseUp, top, 600, 500);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(button.pressed);
  EXPECT_EQ(P().Capture(), nullptr);
  EXPECT_EQ(button.hwnd->Pixel(54, 30), up);

  // The right button does nothing.
  Post(InputEvent::kMouseDown, top, 150, 110);
  Post(InputEvent::kMouseUp, top, 150, 110);
  EXPECT_EQ(clicks, 2);
  // A right release goes out with no right press before it, and the count has to stay at the 2
  // left by the left clicks.
  InputEvent right;
  right.type = InputEvent::kMouseUp;
  right.topLevel = top;
  right.x = 150;
  right.y = 110;
  right.button = kButtonRight;
  P().Dispatch(right);
  EXPECT_EQ(clicks, 2);
}

TEST_F(ToolkitButtonTest, MissingPicturesLeaveTheBackgroundThatStillClicks) {
  Host host;
  Window* top = MakeHost(host);
  CButtonDir button;
  int clicks = 0;
  button.action = [&] { ++clicks; };
  button.Create(10, 10, 40, 40, top);
  button.LoadImages("./pict/NoSuchPicture.png", "./pict/NoSuchPictureDown.png");
  // Assigned before the first pump, so the first paint already uses it.
  button.backColor = Color{255, 140, 110, 110};
  P().PumpEvents();
  EXPECT_EQ(button.hwnd->Pixel(20, 20), Argb(255, 140, 110, 110));
  Click(top, 20, 20);
  EXPECT_EQ(clicks, 1);

  CButtonClose black;  // no background set: opaque black
  black.Create(60, 10, 20, 20, top);
  P().PumpEvents();
  EXPECT_EQ(black.hwnd->Pixel(5, 5), Argb(255, 0, 0, 0));
}

TEST_F(ToolkitButtonTest, DrawToPaintsWhatTheButtonPaints) {
  Host host;
  Window* top = MakeHost(host);
  CButtonModelOpen button;
  WithPictures([&] {
    button.Create(0, 0, 241, 54, top);
    button.LoadOwnImages();
  });
  button.backColor = Color{255, 110, 80, 80};
  P().PumpEvents();
  // The drawing lands at (30, 20), so a DrawTo that ignored its position would fail. It ends at 30
  // + 241 = 271 and 20 + 54 = 74, inside 300 x 100.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 100);
  cairo_t* cr = cairo_create(s);
  Canvas canvas(cr, 96);
  button.DrawTo(canvas, 30, 20, 241, 54);
  cairo_destroy(cr);
  // Cairo may hold back drawing, so a surface has to be flushed before its memory is read
  // directly.
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  int same = 0;
  // Samples every third pixel: y runs 0 to 51 in 18 steps and x runs 0 to 240 in 81, hence 18 * 81
  // = 1458 matches. The stride counts bytes, so the row offset is added before the cast to 32-bit
  // pixels.
  for (int y = 0; y < 54; y += 3)
    for (int x = 0; x < 241; x += 3)
      same += reinterpret_cast<const uint32_t*>(data + (y + 20) * stride)[x + 30] ==
              button.hwnd->Pixel(x, y);
  // A failed EXPECT lets the test go on, so the surface is destroyed on a mismatch too.
  EXPECT_EQ(same, 18 * 81);
  cairo_surface_destroy(s);
}

// The main window keys out white: none of the pictures may contain it.
TEST(ToolkitPicturesTest, EveryPictureExistsWithoutPureWhite) {
  const char* names[] = {CButtonClose::kUpPicture,      CButtonClose::kDownPicture,
                         CButtonMaximize::kUpPicture,   CButtonMaximize::kDownPicture,
                         CButtonMinimize::kUpPicture,   CButtonMinimize::kDownPicture,
                         CButtonModelOpen::kUpPicture,  CButtonModelOpen::kDownPicture,
                         CButtonModelWrite::kUpPicture, CButtonModelWrite::kDownPicture,
                         CButtonAnimOpen::kUpPicture,   CButtonAnimOpen::kDownPicture,
                         CButtonAnimWrite::kUpPicture,  CButtonAnimWrite::kDownPicture,
                         CButtonDir::kUpPicture,        CButtonDir::kDownPicture,
                         CButtonCancel::kUpPicture,     CButtonCancel::kDownPicture,
                         CButtonOK::kUpPicture,         CButtonOK::kDownPicture,
                         "./pict/IconModel.png",        "./pict/IconAnim.png",
                         "./pict/IconDae.png",          "./pict/IconDir.png"};
  for (const char* name : names) {
    Image image;
    ASSERT_TRUE(image.Load(std::string(TESS_SOURCE_DIR) + "/assets/" + name)) << name;
    cairo_surface_t* s = image.Surface();
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    // Counts opaque white. Cairo's ARGB32 colours are premultiplied by alpha, so half-transparent
    // white reads about 0x80808080 and is no match.
    int whites = 0;
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x)
        whites += reinterpret_cast<const uint32_t*>(
                      data + y * cairo_image_surface_get_stride(s))[x] == 0xFFFFFFFFu;
    EXPECT_EQ(whites, 0) << name;
  }
}

// A list stand-in with a fixed number of entries.
struct FakeList : CScrollBarOwner {
  // Twenty entries with eight on view leave 20 - 8 = 12 as the largest top index, which the drag
  // and wheel tests reach.
  int count = 20, top = 0, repaints = 0;
  int ScrollEntryCount() const override { return count; }
  // Hands out a reference, so the bar scrolls by writing straight into top.
  int& ScrollTopIndex() override { return top; }
  void RepaintScrollOwner() override { ++repaints; }
};

class ToolkitScrollBarTest : public toolkit_testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    topWindow = MakeHost(host);
    bar.Create(topWindow, 658, 0, 34, 194, settings);
    // 194 * 8 / 20 = 77.6, cut to 77. The thumb can then travel 194 - 77 = 117 pixels, the limit
    // used throughout these tests.
    bar.thumbLength = int(float(194) * 8.0f / float(list.count));
    P().PumpEvents();
  }
  CSettings settings;
  Host host;
  Window* topWindow = nullptr;
  FakeList list;
  // Declared after list because it takes list's address; members are destroyed in reverse order,
  // so the list outlives the bar.
  CScrollBar bar{&list};
};

TEST_F(ToolkitScrollBarTest, ColoursAndShapeOfTheSelectListBar) {
  EXPECT_EQ(bar.TrackColor().Pack(), Argb(255, 130, 100, 100));
  EXPECT_EQ(bar.ThumbColor().Pack(), Argb(255, 160, 130, 130));
  EXPECT_EQ(bar.OutlineColor().Pack(), Argb(255, 110, 80, 80));
  EXPECT_EQ(bar.thumbLength, 77);
  EXPECT_EQ(bar.hwnd->Bounds().x, 658);
  EXPECT_EQ(bar.hwnd->Bounds().y, 0);
  // Painted: thumb fill in its middle, outline on its top edge, track below it.
  EXPECT_EQ(bar.hwnd->Pixel(17, 38), Argb(255, 160, 130, 130));
  EXPECT_EQ(bar.hwnd->Pixel(17, 0), Argb(255, 110, 80, 80));
  EXPECT_EQ(bar.hwnd->Pixel(17, 150), Argb(255, 130, 100, 100));

  struct Case {
    int width, diameter;
  } cases[] = {{34, 6}, {33, 6}, {35, 8}, {5, 2}, {4, 0}};
  // The diameters fit a fifth of the width, cut to a whole number and raised to an even one: 34
  // gives 6, 35 gives 7 and so 8, 4 gives 0.
  for (const Case& c : cases) {
    bar.width = c.width;
    EXPECT_EQ(bar.CornerDiameter(), c.diameter) << c.width;
  }
}

TEST_F(ToolkitScrollBarTest, DraggingToTheBottomShowsTheLastEightAndPinsAtTheEnds) {
  // y = 10 lies on the thumb, which covers 0 to 76 at the start.
  Post(InputEvent::kMouseDown, topWindow, 670, 10);
  EXPECT_TRUE(bar.dragging);
  // Moving by the full travel of 117 maps to the largest top index, 12, so entries 12 to 19 are on
  // view.
  Post(InputEvent::kMouseMove, topWindow, 670, 10 + 117);
  EXPECT_EQ(bar.thumbPosition, 117);
  EXPECT_EQ(list.top, 12);
  Post(InputEvent::kMouseMove, topWindow, 670, 500);
  EXPECT_EQ(bar.thumbPosition, 117);  // pinned at height - thumbLength
  // Moves count from the last pointer position, not from where the thumb stopped.
  Post(InputEvent::kMouseMove, topWindow, 670, 500 - 30);
  // The pointer was last at 500 while the thumb stood at 117, so 30 pixels up gives 117 - 30 = 87
  // with no dead zone.
  EXPECT_EQ(bar.thumbPosition, 87);
  Post(InputEvent::kMouseMove, topWindow, 670, -300);
  EXPECT_EQ(bar.thumbPosition, 0);
  EXPECT_EQ(list.top, 0);
  EXPECT_GT(list.repaints, 0);
}

TEST_F(ToolkitScrollBarTest, AReleaseAnywhereEndsTheDrag) {
  Post(InputEvent::kMouseDown, topWindow, 670, 10);
  // Capture brings this release to the bar. If the drag outlived it, the later move would shift
  // the thumb.
  Post(InputEvent::kMouseUp, topWindow, 200, 300);  // released off the bar
  EXPECT_FALSE(bar.dragging);
  EXPECT_EQ(P().Capture(), nullptr);
  Post(InputEvent::kMouseMove, topWindow, 670, 100);  // over the bar, no button held
  EXPECT_EQ(bar.thumbPosition, 0);
}

TEST_F(ToolkitScrollBarTest, WheelMovesTheThumbTwelvePixelsANotch) {
  // One notch is 120, and a negative delta moves the thumb down.
  bar.Wheel(-120);
  EXPECT_EQ(bar.thumbPosition, 12);
  bar.Wheel(-120 * 3);
  EXPECT_EQ(bar.thumbPosition, 48);
  bar.Wheel(120);
  EXPECT_EQ(bar.thumbPosition, 36);
  // Ten notches would give 36 - 120 = -84, which is clamped to 0; a hundred the other way are
  // clamped to 117.
  bar.Wheel(120 * 10);
  EXPECT_EQ(bar.thumbPosition, 0);
  bar.Wheel(-120 * 100);
  EXPECT_EQ(bar.thumbPosition, 117);
  EXPECT_EQ(list.top, 12);
}

TEST_F(ToolkitScrollBarTest, EightEntriesOrFewerFillTheTrack) {
  list.count = 8;
  bar.thumbPosition = 40;
  // Handling the click has to refresh the length from the count: 194 * 8 / 8 = 194. That leaves no
  // travel, so the stale position of 40 falls back to 0.
  Click(topWindow, 670, 100);
  EXPECT_EQ(bar.thumbLength, 194);
  EXPECT_EQ(bar.thumbPosition, 0);
  bar.Wheel(-120);  // a full-length thumb does not move
  EXPECT_EQ(bar.thumbPosition, 0);
}

class ToolkitConfirmTest : public toolkit_testing::HeadlessTest {
 protected:
  // Called by the test rather than from SetUp; the colour test changes settings before it.
  void Make() {
    Rect r = CConfirmDialog::DefaultRect(1920, 1080);
    WithPictures([&] { dialog.Create(r.x, r.y, r.w, r.h, settings, &fileName); });
  }
  CSettings settings;
  // The dialog is given this buffer's address, so it is declared first and destroyed last of the
  // two.
  TextBuffer fileName{u"model.mdl"};
  CConfirmDialog dialog;
};

TEST_F(ToolkitConfirmTest, LayoutOnA1920By1080Screen) {
  Make();
  // The dialog is centred: (1920 - 768) / 2 = 576 and (1080 - 216) / 2 = 432.
  EXPECT_EQ(dialog.hwnd->Bounds().x, 576);
  EXPECT_EQ(dialog.hwnd->Bounds().y, 432);
  EXPECT_EQ(dialog.width, 768);
  EXPECT_EQ(dialog.height, 216);
  EXPECT_EQ(dialog.titleBarHeight, 36);
  // Create leaves the window hidden; it appears through Ask or an explicit Show.
  EXPECT_FALSE(dialog.hwnd->IsVisible());
  auto rect = [](const CCustomButton& b) { return b.hwnd->Bounds(); };
  auto same = [](Rect a, Rect b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; };
  EXPECT_TRUE(same(rect(dialog.closeButton), Rect{722, 3, 28, 28}));
  EXPECT_TRUE(same(rect(dialog.cancelButton), Rect{516, 170, 108, 36}));
  EXPECT_TRUE(same(rect(dialog.okButton), Rect{631, 170, 108, 36}));
  // The file dialog's frame uses the same layout.
  FrameButtonLayout file = FrameButtonLayout::For(768, 432, 36);
  // Twice the height moves the buttons down by 216, from 170 to 386, which keeps them 10 pixels
  // above the bottom edge. The x positions depend on the width and stay.
  EXPECT_TRUE(same(file.cancel, Rect{516, 386, 108, 36}));
  EXPECT_TRUE(same(file.ok, Rect{631, 386, 108, 36}));

  TextRect t = dialog.TitleTextRect(), f = dialog.FileNameTextRect(), q = dialog.QuestionTextRect();
  EXPECT_DOUBLE_EQ(t.x, 15.36);
  EXPECT_DOUBLE_EQ(t.y, 3.6);
  EXPECT_DOUBLE_EQ(f.x, 25.6);
  // 216 / 3.5 is 61.714..., so the rounded literal needs a tolerance.
  EXPECT_NEAR(f.y, 61.71, 0.01);
  EXPECT_DOUBLE_EQ(q.x, 25.6);
  EXPECT_DOUBLE_EQ(q.y, 108);
  EXPECT_DOUBLE_EQ(q.w, 768 * 0.9);
  EXPECT_FLOAT_EQ(dialog.FrameFontSize(), 18.0f);
  EXPECT_EQ(dialog.closeButton.backColor.Pack(), Argb(255, 0, 0, 0));
  EXPECT_EQ(dialog.okButton.backColor.Pack(), Argb(255, 140, 110, 110));
}

TEST_F(ToolkitConfirmTest, TextColourWrapsAndTheFramePaints) {
  settings.BKColorR = 240;
  Make();
  // The text channels are the background's plus 30, held in a byte: 240 + 30 = 270 wraps to 14,
  // and 110 + 30 = 140.
  EXPECT_EQ(dialog.TextColor().Pack(), Argb(255, 14, 140, 140));
  dialog.hwnd->Show(true);
  P().PumpEvents();
  EXPECT_EQ(dialog.hwnd->Pixel(300, 20), Argb(255, 100, 70, 70));     // title bar
  EXPECT_EQ(dialog.hwnd->Pixel(300, 150), Argb(255, 240, 110, 110));  // background
  EXPECT_EQ(dialog.hwnd->Pixel(1, 150), Argb(255, 100, 70, 70));      // edge
  // Text of the wrapped colour lies somewhere along the question's line.
  int textPixels = 0;
  for (int x = 26; x < 500; ++x)
    for (int y = 108; y < 140; ++y)
      textPixels += dialog.hwnd->Pixel(x, y) == Argb(255, 14, 140, 140);
  // Smoothed glyph edges blend with the background and do not match exactly, so a low threshold is
  // enough.
  EXPECT_GT(textPixels, 20);
}

TEST_F(ToolkitConfirmTest, OnlyOkSaysYesAndTheQuestionRunsANestedLoop) {
  Make();
  Host fileDialog;
  Window* blocked = MakeHost(fileDialog);
  struct Case {
    const char* name;
    CCustomButton* button;
    bool answer;
  } cases[] = {{"ok", &dialog.okButton, true},
               {"cancel", &dialog.cancelButton, false},
               {"close", &dialog.closeButton, false}};
  for (const Case& c : cases) {
    // Starts from the opposite of the expected answer, so a flag left unset by the button fails
    // the case.
    dialog.accepted = !c.answer;
    Rect b = c.button->hwnd->Bounds();
    Window* top = dialog.hwnd;
    // Queued before Ask, which does not return until it is answered; the task runs inside Ask's
    // nested loop. Its reference captures stay valid because this iteration is still waiting in
    // Ask.
    P().PostTask([&] {
      EXPECT_TRUE(dialog.waiting);
      EXPECT_TRUE(top->IsShown());
      EXPECT_FALSE(blocked->TakesInput());
      InputEvent down;
      down.type = InputEvent::kMouseDown;
      down.topLevel = top;
      down.x = b.x + 5;
      down.y = b.y + 5;
      InputEvent up = down;
      up.type = InputEvent::kMouseUp;
      P().PostInput(down);
      P().PostInput(up);
    });
    EXPECT_EQ(dialog.Ask(blocked), c.answer) << c.name;
    EXPECT_FALSE(dialog.waiting);
    EXPECT_FALSE(dialog.hwnd->IsVisible());
    EXPECT_TRUE(blocked->TakesInput());
  }
}

TEST_F(ToolkitConfirmTest, DraggingTheTitleBarMovesTheDialogAndNothingElseDoes) {
  Make();
  dialog.hwnd->Show(true);
  Window* top = dialog.hwnd;
  Post(InputEvent::kMouseDown, top, 300, 10);
  // The press was in the 36-pixel title bar, and the pointer moves by (40, 20): 576 + 40 = 616 and
  // 432 + 20 = 452.
  Post(InputEvent::kMouseMove, top, 340, 30);  // pointer coordinates are the old window's
  // The window has moved under the pointer, so the same screen point is (300, 10) again and the
  // release adds no movement.
  Post(InputEvent::kMouseUp, top, 300, 10);
  EXPECT_EQ(dialog.x, 616);
  EXPECT_EQ(dialog.y, 452);
  EXPECT_EQ(top->Bounds().x, 616);
  EXPECT_FALSE(dialog.dragging);

  Post(InputEvent::kMouseDown, top, 300, 100);  // below the title bar
  Post(InputEvent::kMouseMove, top, 400, 150);
  Post(InputEvent::kMouseUp, top, 400, 150);
  EXPECT_EQ(dialog.x, 616);
  EXPECT_EQ(top->Bounds().y, 452);
}

}  // namespace
}  // namespace tess
