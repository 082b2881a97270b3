/*
 * Shows the animations of the display's drawable model as rows; a left click makes the clicked one
 * current in that model. No rows are stored: counting, painting and clicking ask the display for
 * its model anew, so a replaced or absent model is picked up at the next call. SyncScrollBar
 * derives the thumb from the count and has to run before the bar maps a position to topIndex.
 */
#include "ui/windows/animation_list.h"

#include <algorithm>

#include "ui/toolkit/ui_common.h"
#include "ui/windows/display_window.h"

namespace tess {

CAnimationListWindow::CAnimationListWindow() : scrollBar(this) {
  ScreenInfo s = CurrentScreen();
  screenWidth = s.width;
  screenHeight = s.height;
  dpiScaleX = s.DpiScaleX();
  dpiScaleY = s.DpiScaleY();
}

CAnimationListWindow::~CAnimationListWindow() {
  if (Platform::Active()) Platform::Get().DestroyWindow(hwnd);
  scrollBar.hwnd = nullptr;  // went with the list
}

bool CAnimationListWindow::Create(Window* parent, int x_, int y_, int w, int h,
                                  const CSettings& settings, CDisplayWindow* display) {
  display_ = display;
  bkColor = Color{settings.BKColorA, settings.BKColorR, settings.BKColorG, settings.BKColorB};
  textColor =
      Color{settings.TextColorA, settings.TextColorR, settings.TextColorG, settings.TextColorB};
  x = x_;
  y = y_;
  width = w;
  height = h;
  hwnd = Platform::Get().CreateWindow(this, parent, kWindowDoubleClicks, Rect{x, y, w, h},
                                      "animation list");
  visibleRows = 8;
  topIndex = 0;
  // A sixteenth of the height: 800 gives rows of 50, so sixteen fit while scrolling counts eight.
  // Scrolled to the end of 20 animations, rows 12 to 19 fill the upper half.
  rowHeight = int(float(h) * 0.0625f);
  const int sw = int(float(w) * 0.05f);
  scrollBar.Create(hwnd, w - sw, 0, sw, h, settings);
  hwnd->Show(true);
  // The bar's Create has just shown it, so this must follow to hide it for eight rows or fewer.
  SyncScrollBar();
  return true;
}

int CAnimationListWindow::RowCount() const {
  const CGpuModel* gpu = display_ ? display_->GpuModel() : nullptr;
  return gpu ? gpu->animations.Count : 0;
}

void CAnimationListWindow::SyncScrollBar() {
  const int n = RowCount();
  // The mapping assumes 8 visible rows whatever the height holds.
  scrollBar.thumbLength = n > 0 ? int(float(height) * 8.0f / float(n)) : height;
  // This runs in every paint, so Show is called only when the visibility has to change.
  if (scrollBar.hwnd && scrollBar.hwnd->IsVisible() != (n > 8)) scrollBar.hwnd->Show(n > 8);
}

void CAnimationListWindow::OnPaint(Canvas& canvas) {
  canvas.Clear(bkColor.Shade(-20));
  canvas.FillRect(bkColor, 0, 0, width, height);
  const Color highlight = bkColor.Shade(-20);
  const float size = RowFontSize(rowHeight, dpiScaleX);
  const CGpuModel* gpu = display_ ? display_->GpuModel() : nullptr;
  const int n = RowCount();
  for (int i = std::max(0, topIndex); gpu && i < n; ++i) {
    const int t = (i - topIndex) * rowHeight;
    if (t >= height) break;  // rows below the list are never seen
    if (i == selectedIndex) canvas.FillRect(highlight, 0, t, width, rowHeight);
    // A missing animation leaves its row blank, which keeps row numbers equal to animation
    // indices.
    const CGpuAnimation* a = gpu->Animation(i);
    if (a)
      canvas.DrawText(Utf16ToUtf8(a->animationId.View()), size, textColor, rowHeight, t, width,
                      rowHeight);
  }
  SyncScrollBar();
}

void CAnimationListWindow::OnMouseDown(const MouseEvent& e) {
  hwnd->SetFocus();
  if (e.button != kButtonLeft) return;
  const int i = topIndex + (rowHeight > 0 ? e.y / rowHeight : 0);
  mouseDown = true;
  // A click below the last row stores an index without a row: the highlight disappears, but the
  // model keeps its current animation.
  selectedIndex = i;
  CGpuModel* gpu = display_ ? display_->GpuModel() : nullptr;
  if (gpu && i >= 0 && i < RowCount()) gpu->currentAnimation = i;
  lastMouseX = e.x;
  lastMouseY = e.y;
  hwnd->ClientToScreen(&lastMouseX, &lastMouseY);
  hwnd->Repaint();
}

void CAnimationListWindow::OnMouseUp(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  mouseDown = false;
  hwnd->Repaint();
}

void CAnimationListWindow::OnMouseMove(const MouseEvent& e) {
  hwnd->SetFocus();
  if (!mouseDown) return;
  lastMouseX = e.x;
  lastMouseY = e.y;
  hwnd->ClientToScreen(&lastMouseX, &lastMouseY);
  hwnd->Repaint();
}

bool CAnimationListWindow::OnWheel(int delta, const MouseEvent&) {
  hwnd->SetFocus();
  // The model may have changed since the last paint. Wheel ignores a thumb as long as the track,
  // so an outdated length could block scrolling.
  SyncScrollBar();
  scrollBar.Wheel(delta);
  hwnd->Repaint();
  return true;
}

void CAnimationListWindow::OnSize(int, int) {
  if (hwnd) hwnd->Repaint();
}

void CAnimationListWindow::RepaintScrollOwner() {
  // During a drag the bar calls this after it has written topIndex.
  if (hwnd) hwnd->Repaint();
}

}  // namespace tess
