// The windowing layer on the headless backend: painting into the top level's surface, input
// routing, capture, enable, double-clicks, the loops, tasks and repaint requests.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/canvas.h"
#include "platform/window.h"
#include "toolkit_test_support.h"

// fontconfig keeps its configuration and font caches for the life of the process and never
// frees them; the leak checker of the sanitizer build must not count them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace tess {
namespace {

using toolkit_testing::Argb;

// Writes each event as text, for example "down@7,3", with the coordinates as the window received
// them. One comparison of the log thus checks the order, the kind and the translation into client
// coordinates.
struct Recorder : WindowHandler {
  Color fill;
  std::vector<std::string> log;
  bool takesWheel = false;
  // The size starts at -1, which no real window has, so a missing OnSize call shows up in a
  // comparison.
  int paints = 0, lastW = -1, lastH = -1;
  void OnPaint(Canvas& c) override {
    ++paints;
    c.Clear(fill);
  }
  void OnMouseDown(const MouseEvent& e) override { Log("down", e); }
  void OnMouseUp(const MouseEvent& e) override { Log("up", e); }
  void OnMouseMove(const MouseEvent& e) override { Log("move", e); }
  void OnDoubleClick(const MouseEvent& e) override { Log("dbl", e); }
  bool OnWheel(int delta, const MouseEvent& e) override {
    // False means "not taken" and lets the event go on to the parent; nothing is logged in that
    // case.
    if (!takesWheel) return false;
    Log("wheel" + std::to_string(delta), e);
    return true;
  }
  void OnSize(int w, int h) override {
    lastW = w;
    lastH = h;
  }
  void Log(const std::string& what, const MouseEvent& e) {
    log.push_back(what + "@" + std::to_string(e.x) + "," + std::to_string(e.y));
  }
};

// Three nested windows shared by the tests. The top level sits at (300, 200) on the screen, the
// parent at (50, 40) inside it, and the child at (150, 10) inside the parent. In top-level
// coordinates the child starts at (200, 50) and would reach x 300, but the parent ends at 250, so
// only its left half is visible.
class PlatformWindowTest : public toolkit_testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    top.fill = Color{255, 10, 10, 10};
    parent.fill = Color{255, 0, 200, 0};
    child.fill = Color{255, 0, 0, 200};
    topWindow = P().CreateWindow(&top, nullptr, kWindowTopLevel, Rect{300, 200, 400, 300});
    parentWindow = P().CreateWindow(&parent, topWindow, kWindowChild, Rect{50, 40, 200, 100});
    // Sticks out of its parent on the right: the part outside is clipped away.
    childWindow = P().CreateWindow(&child, parentWindow, kWindowChild, Rect{150, 10, 100, 50});
    parentWindow->Show(true);
    childWindow->Show(true);
    topWindow->Show(true);
    // The pump delivers the first paint, so tests may read pixels or compare paint counts straight
    // away.
    P().PumpEvents();
  }
  // The windows are given the addresses of these handlers, so the recorders are members and
  // outlive each test body.
  Recorder top, parent, child;
  Window *topWindow, *parentWindow, *childWindow;
};

TEST_F(PlatformWindowTest, ChildrenPaintIntoTheTopLevelClippedToTheirParents) {
  EXPECT_EQ(topWindow->Pixel(10, 10), Argb(255, 10, 10, 10));
  // This point is (10, 5) in the parent, left of where the child begins.
  EXPECT_EQ(topWindow->Pixel(60, 45), Argb(255, 0, 200, 0));
  EXPECT_EQ(childWindow->Pixel(10, 10), Argb(255, 0, 0, 200));
  // The same spot as the line before, now addressed from the top level: both windows share one
  // surface.
  EXPECT_EQ(topWindow->Pixel(50 + 150 + 10, 40 + 10 + 10), Argb(255, 0, 0, 200));
  // x 260 in the top level lies right of the parent (ends at 250): not the child's colour.
  EXPECT_EQ(topWindow->Pixel(260, 60), Argb(255, 10, 10, 10));

  // The pair goes in as a client point and comes back as a screen point. Starting at (0, 0), it
  // yields the child's origin, (500, 250).
  int sx = 0, sy = 0;
  childWindow->ClientToScreen(&sx, &sy);
  EXPECT_EQ(sx, 300 + 50 + 150);
  EXPECT_EQ(sy, 200 + 40 + 10);
}

TEST_F(PlatformWindowTest, UpdatePaintsOnlyWhatIsInvalidAndDrawToCopiesAWindow) {
  // Set-up has already painted, so the test compares against these counts and not against fixed
  // numbers.
  int before = top.paints, childBefore = child.paints;
  child.fill = Color{255, 200, 0, 0};
  // The paint happens inside this call, as no pump follows before the checks. The windows above
  // the child are not painted again.
  childWindow->Repaint();
  EXPECT_EQ(top.paints, before);
  EXPECT_EQ(child.paints, childBefore + 1);
  EXPECT_EQ(childWindow->Pixel(1, 1), Argb(255, 200, 0, 0));

  // A separate 20 x 20 surface, transparent at first. With the child drawn at (5, 5), the pixel
  // (2, 2) stays untouched and (10, 10) shows the child's own (5, 5).
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
  cairo_t* cr = cairo_create(s);
  Canvas canvas(cr, 96);
  childWindow->DrawTo(canvas, 5, 5);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixel memory is read directly, or pending drawing may be
  // absent from it.
  cairo_surface_flush(s);
  auto px = [&](int x, int y) {
    // The stride counts bytes, so the row offset is added to the byte pointer before the cast to
    // 32-bit pixels.
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                       y * cairo_image_surface_get_stride(s))[x];
  };
  EXPECT_EQ(px(2, 2), 0u);
  EXPECT_EQ(px(10, 10), Argb(255, 200, 0, 0));
  cairo_surface_destroy(s);
}

TEST_F(PlatformWindowTest, InputGoesToTheDeepestWindowInItsOwnCoordinates) {
  // The top-level point (207, 53) becomes (157, 13) in the parent and (7, 3) in the child, which
  // is the deepest window there.
  Click(topWindow, 50 + 150 + 7, 40 + 10 + 3);
  EXPECT_EQ(child.log, (std::vector<std::string>{"down@7,3", "up@7,3"}));
  Click(topWindow, 60, 45);
  EXPECT_EQ(parent.log, (std::vector<std::string>{"down@10,5", "up@10,5"}));
  // A point of the child outside its parent belongs to the top level.
  Click(topWindow, 260, 60);
  // Relative to the child the point would be (60, 10), inside its 100 x 50 area, yet the parent's
  // edge cuts it off. The two entries are the press and the release.
  EXPECT_EQ(top.log.size(), 2u);
}

TEST_F(PlatformWindowTest, DisabledWindowsAndTheirChildrenTakeNoInput) {
  // Only the parent is disabled; the child inside it stops receiving input as well, without a call
  // of its own.
  parentWindow->Enable(false);
  Click(topWindow, 50 + 150 + 7, 40 + 10 + 3);
  Click(topWindow, 60, 45);
  EXPECT_TRUE(child.log.empty());
  EXPECT_TRUE(parent.log.empty());
  EXPECT_TRUE(top.log.empty());  // the click does not fall through to the top level either
  parentWindow->Enable(true);
  Click(topWindow, 60, 45);
  EXPECT_EQ(parent.log.size(), 2u);
}

TEST_F(PlatformWindowTest, OnlyWindowsThatAskGetDoubleClicks) {
  Recorder lister;
  Window* list = P().CreateWindow(&lister, topWindow, kWindowDoubleClicks, Rect{0, 200, 100, 50});
  list->Show(true);
  // The list starts at (0, 200) in the top level, so the click arrives as (10, 10). The second
  // press comes as "dbl" in place of "down", and its release still follows.
  DoubleClick(topWindow, 10, 210);
  EXPECT_EQ(lister.log,
            (std::vector<std::string>{"down@10,10", "up@10,10", "dbl@10,10", "up@10,10"}));
  // The parent was created without the double-click flag, so the second press reaches it as an
  // ordinary "down".
  DoubleClick(topWindow, 60, 45);
  EXPECT_EQ(parent.log, (std::vector<std::string>{"down@10,5", "up@10,5", "down@10,5", "up@10,5"}));
  // A second press that lands on another window starts the count again.
  lister.log.clear();
  Click(topWindow, 60, 45);
  // The final 2 is the click count sent with the event. The press before it went to the parent, so
  // the list sees a first press despite that count.
  Post(InputEvent::kMouseDown, topWindow, 10, 210, 2);
  EXPECT_EQ(lister.log, (std::vector<std::string>{"down@10,10"}));
}

TEST_F(PlatformWindowTest, CaptureTakesMovesAndReleasesOutsideTheWindow) {
  Post(InputEvent::kMouseDown, topWindow, 60, 45);
  parentWindow->SetCapture();
  // With the capture set, the parent gets the move although the pointer is far outside it: 390 -
  // 50 = 340 and 290 - 40 = 250. Without the capture it would go to the top level.
  Post(InputEvent::kMouseMove, topWindow, 390, 290);
  Post(InputEvent::kMouseUp, topWindow, 390, 290);
  EXPECT_EQ(parent.log, (std::vector<std::string>{"down@10,5", "move@340,250", "up@340,250"}));
  // Screen points outside every window reach the capture too.
  InputEvent e;
  e.type = InputEvent::kMouseMove;
  e.x = 5;
  e.y = 5;
  // No top level is named in this event, so its coordinates are screen ones. The parent starts at
  // (350, 240) on the screen, which makes 5 - 350 = -345 and 5 - 240 = -235.
  P().Dispatch(e);
  EXPECT_EQ(parent.log.back(), "move@-345,-235");
  P().ReleaseCapture();
  // The same event again, now without a capture: no window lies at (5, 5), so the log stays at its
  // four entries.
  P().Dispatch(e);
  EXPECT_EQ(parent.log.size(), 4u);
}

TEST_F(PlatformWindowTest, WheelGoesUpToTheFirstWindowThatTakesIt) {
  parent.takesWheel = true;
  // The child is under the pointer but declines. The parent then gets the event in its own
  // coordinates, (157, 13), and not in the child's.
  Wheel(topWindow, 50 + 150 + 7, 40 + 10 + 3, -240);
  EXPECT_TRUE(child.log.empty());
  EXPECT_EQ(parent.log, (std::vector<std::string>{"wheel-240@157,13"}));
}

TEST_F(PlatformWindowTest, MaximizeAndRestoreWithoutAWindowManagerReportTheSizeAtOnce) {
  // The size is checked before any pump, so OnSize must have run inside the call.
  topWindow->Maximize();
  EXPECT_EQ(topWindow->Bounds().x, 0);
  EXPECT_EQ(topWindow->Bounds().w, 1920);
  EXPECT_EQ(top.lastW, 1920);
  EXPECT_EQ(top.lastH, 1080);
  topWindow->Minimize();
  EXPECT_FALSE(topWindow->IsShown());
  // Restore both shows the minimized window again and gives it the stated position and size.
  topWindow->Restore(320, 180, 1280, 720);
  EXPECT_TRUE(topWindow->IsShown());
  EXPECT_EQ(top.lastW, 1280);
  P().PumpEvents();
  // The point lies outside the first size of 400 x 300, so the surface must have grown with the
  // window.
  EXPECT_EQ(topWindow->Pixel(1000, 600), Argb(255, 10, 10, 10));
}

TEST_F(PlatformWindowTest, TopmostWindowsAreHitFirst) {
  Recorder over;
  // The popup covers a part of the other top level, so both contain the screen point (360, 260)
  // and only the stacking order decides.
  Window* popup = P().CreateWindow(&over, nullptr, kWindowTopLevel, Rect{350, 250, 50, 50});
  popup->SetTopmost(true);
  popup->Show(true);
  topWindow->Raise();  // a raise of the other window does not cover a topmost one
  InputEvent e;
  e.type = InputEvent::kMouseDown;
  e.x = 360;
  e.y = 260;
  // The event names no top level, which makes the dispatch look for one by screen position.
  P().Dispatch(e);
  EXPECT_EQ(over.log, (std::vector<std::string>{"down@10,10"}));
}

TEST_F(PlatformWindowTest, DestroyedWindowsAreForgotten) {
  // Capture and focus are put on the child and then its parent is destroyed. This checks that the
  // destruction reaches the children and that both references are cleared with them.
  childWindow->SetCapture();
  childWindow->SetFocus();
  P().DestroyWindow(parentWindow);
  EXPECT_FALSE(P().Exists(childWindow));
  EXPECT_EQ(P().Capture(), nullptr);
  EXPECT_EQ(P().Focus(), nullptr);
  P().DestroyWindow(parentWindow);  // a second time is harmless
  // The parent used to cover this point; with it gone the click reaches the top level.
  Click(topWindow, 60, 45);
  EXPECT_EQ(top.log.size(), 2u);
}

TEST(PlatformLoopTest, TasksFromOtherThreadsRunInTheLoop) {
  PlatformOptions o;
  ASSERT_TRUE(Platform::Init(o));
  std::atomic<int> ran{0};
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) Platform::Get().PostTask([&] { ++ran; });
  });
  // Joining first means all five tasks are queued before the loop starts, so the loop has to find
  // work posted earlier, from another thread.
  worker.join();
  // The result tells the two endings apart: true when the condition was met, false when a quit
  // ended the loop.
  EXPECT_TRUE(Platform::Get().RunUntil([&] { return ran == 5; }));
  Platform::Get().PostTask([] { Platform::Get().Quit(7); });
  EXPECT_EQ(Platform::Get().Run(), 7);
  // A nested loop also ends when the program quits.
  EXPECT_FALSE(Platform::Get().RunUntil([] { return false; }));
  Platform::Shutdown();
}

TEST(PlatformLoopTest, ATaskThatPostsItselfLeavesRoomForInputAndPaints) {
  PlatformOptions o;
  ASSERT_TRUE(Platform::Init(o));
  Recorder top;
  top.fill = Color{255, 10, 20, 30};
  Window* w = Platform::Get().CreateWindow(&top, nullptr, kWindowTopLevel, Rect{0, 0, 100, 100});
  w->Show(true);
  int turns = 0;
  // The function refers to itself, to the window and to the counter by reference, so these must
  // live as long as a copy may still be queued.
  std::function<void()> again = [&] {
    ++turns;
    w->Invalidate();
    Platform::Get().PostTask(again);
  };
  Platform::Get().PostTask(again);
  InputEvent press;
  press.type = InputEvent::kMouseDown;
  press.topLevel = w;
  press.x = press.y = 5;
  Platform::Get().PostInput(press);
  const int paintsBefore = top.paints;
  // The queue is never empty here, because each turn posts the next one. A loop that emptied it
  // before looking at input would not reach the end of this wait.
  EXPECT_TRUE(Platform::Get().RunUntil([&] { return !top.log.empty() && turns > 3; }));
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix
  // "down".
  EXPECT_EQ(top.log.front().rfind("down", 0), 0u);
  EXPECT_GT(top.paints, paintsBefore);
  // The program's quit ends the loop before another paint.
  Platform::Get().Quit(0);
  const int paintsAtQuit = top.paints;
  w->Invalidate();
  EXPECT_EQ(Platform::Get().Run(), 0);
  EXPECT_EQ(top.paints, paintsAtQuit);
  Platform::Shutdown();
}

// Request returns true when it puts a repaint in the queue and false while one is still waiting.
// The fifty calls from the ticker thread therefore cost a single repaint.
TEST(PlatformLoopTest, RepaintRequestsNeverPileUpAndANestedLoopTakesThem) {
  PlatformOptions o;
  ASSERT_TRUE(Platform::Init(o));
  int repaints = 0;
  RepaintRequest request([&] { ++repaints; });
  std::thread ticker([&] {
    for (int i = 0; i < 50; ++i) request.Request();
  });
  ticker.join();
  EXPECT_TRUE(request.Pending());
  EXPECT_FALSE(request.Request());
  bool nestedDone = false;
  Platform::Get().PostTask([&] { nestedDone = true; });
  // The wait needs both conditions: the task done and the request taken, both by this inner loop.
  Platform::Get().RunUntil([&] { return nestedDone && !request.Pending(); });
  EXPECT_EQ(repaints, 1);
  EXPECT_TRUE(request.Request());  // taken, so the next tick asks again
  Platform::Get().RunUntil([&] { return !request.Pending(); });
  EXPECT_EQ(repaints, 2);
  Platform::Shutdown();
}

TEST(PlatformLoopTest, PeriodicTimerTicksOnItsOwnThreadUntilStopped) {
  PlatformOptions o;
  ASSERT_TRUE(Platform::Init(o));
  std::atomic<int> ticks{0};
  std::thread::id uiThread = std::this_thread::get_id();
  // Starts as true and is only ever cleared, so one tick on the UI thread is enough to fail the
  // check after the loop.
  std::atomic<bool> offThread{true};
  PeriodicTimer timer;
  timer.Start(2, [&] {
    if (std::this_thread::get_id() == uiThread) offThread = false;
    ++ticks;
    // The task does nothing itself; it gives the loop a reason to turn and look at the tick count
    // again.
    Platform::Get().PostTask([] {});
  });
  Platform::Get().RunUntil([&] { return ticks >= 3; });
  timer.Stop();
  EXPECT_FALSE(timer.Running());
  EXPECT_TRUE(offThread);
  Platform::Shutdown();
}

TEST(PlatformCanvasTest, ColoursPackEachChannelModulo256) {
  // The other wraps work the same way: 140 - 150 = -10 becomes 246 (F6), and an alpha of 384
  // becomes 128 (80).
  struct Case {
    Color c;
    uint32_t packed;
  } cases[] = {
      {{255, 240 + 30, 110, 110}, 0xFF0E6E6Eu},  // red 240 + 30 wraps to 14
      {{255, 140 - 150, 0, 0}, 0xFFF60000u},     // below zero wraps from the top
      {{256 + 128, 1, 2, 3}, 0x80010203u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.c.Pack(), c.packed);
  // Shade adds its amount to red, green and blue and leaves alpha alone: 140 - 20 = 120 (78) and
  // 110 - 20 = 90 (5A).
  EXPECT_EQ(Color({255, 140, 110, 110}).Shade(-20).Pack(), 0xFF785A5Au);
}

// The y axis points down, so 0 to 90 degrees sweeps from the right towards the bottom. The
// circle's centre is (20, 20), and the probes lie 8 pixels off it on both axes, clear of the
// smoothed edges.
TEST(PlatformCanvasTest, PiesRunClockwiseFromTheXAxis) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
  cairo_t* cr = cairo_create(s);
  Canvas canvas(cr, 96);
  canvas.FillPie(Color{255, 255, 0, 0}, 0, 0, 40, 40, 0, 90);  // bottom-right quarter
  cairo_destroy(cr);
  cairo_surface_flush(s);
  auto px = [&](int x, int y) {
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                       y * cairo_image_surface_get_stride(s))[x];
  };
  EXPECT_EQ(px(28, 28), 0xFFFF0000u);
  EXPECT_EQ(px(28, 12), 0u);
  EXPECT_EQ(px(12, 28), 0u);
  cairo_surface_destroy(s);
}

TEST(PlatformCanvasTest, JapaneseTextHasRealGlyphs) {
  // A zero count means that the fonts found cover each character of the text.
  EXPECT_EQ(UnknownGlyphCount("ファイルは既に存在します。上書きしますか？", 18, 96), 0);
  EXPECT_EQ(UnknownGlyphCount("モデルを開く 名称未設定.mdl 確認", 18, 96), 0);
  // The point size follows the one DPI: twice the DPI, twice the pixels.
  double w96 = 0, w192 = 0;
  // The text has two full-width characters, hence about 2 x 24 = 48 pixels. The null says that the
  // height is not wanted.
  MeasureText("確認", 18, 96, &w96, nullptr);
  MeasureText("確認", 18, 192, &w192, nullptr);
  EXPECT_NEAR(w96, 48, 2);  // 18 pt at 96 DPI is 24 px an em
  EXPECT_NEAR(w192, 2 * w96, 2);
}

}  // namespace
}  // namespace tess
