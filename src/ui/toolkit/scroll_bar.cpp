/*
 * Draws the scroll thumb and turns its pixel position into the first row its owner shows. Drags
 * and wheel steps both move thumbPosition, pin it to the track and end in ApplyThumb, which writes
 * the row through the reference ScrollTopIndex returns. The length of the thumb comes from the
 * owner, which must set it for the current entry count before the bar is moved. A drag repaints
 * the owner itself, while Wheel leaves the repaint to its caller.
 */
#include "ui/toolkit/scroll_bar.h"

#include <algorithm>

#include "ui/toolkit/ui_common.h"

namespace tess {

CScrollBar::CScrollBar(CScrollBarOwner* owner_) : owner(owner_) {
  ScreenInfo s = CurrentScreen();
  screenWidth = s.width;
  screenHeight = s.height;
}

// An owning list destroys its own window first and then clears hwnd, so the child window is not
// destroyed a second time here.
CScrollBar::~CScrollBar() {
  if (Platform::Active()) Platform::Get().DestroyWindow(hwnd);
}

bool CScrollBar::Create(Window* parent, int x_, int /*y*/, int w, int h,
                        const CSettings& settings) {
  bkColor = Color{settings.BKColorA, settings.BKColorR, settings.BKColorG, settings.BKColorB};
  x = x_;
  width = w;
  height = h;
  hwnd = Platform::Get().CreateWindow(this, parent, kWindowChild, Rect{x, 0, w, h}, "scroll bar");
  hwnd->Show(true);
  return true;
}

void CScrollBar::ApplyThumb() {
  int n = owner ? owner->ScrollEntryCount() : 0;
  if (n > 8) {
    // With height 400 and 20 entries the thumb is 160 long and the track 240: position 120 gives
    // row 6, and the end gives row 12, so rows 12 to 19 fill the view.
    int track = height - thumbLength;
    // A thumb as long as the track cannot move; it shows the first entry.
    int top = track > 0 ? int(float(thumbPosition) / float(track) * float(n - 8)) : 0;
    owner->ScrollTopIndex() = top;
  } else {
    thumbLength = height;
    thumbPosition = 0;
  }
}

void CScrollBar::Wheel(int delta) {
  // The lists set the length to height * 8 / n, so 4 entries make it twice the height; the test
  // therefore covers more than equality.
  if (thumbLength >= height) return;
  // A notch of 120 is 12 pixels whatever the entry count: from 50 the thumb goes to 38.
  thumbPosition = int(float(thumbPosition) - float(delta) * 0.1f);
  thumbPosition = std::clamp(thumbPosition, 0, std::max(0, height - thumbLength));
  ApplyThumb();
}

int CScrollBar::CornerDiameter() const {
  int d = width / 5;
  // An even diameter halves exactly: width 27 gives 5, raised to 6, and a radius of 3.
  if (d % 2 != 0) ++d;
  return d;
}

void CScrollBar::OnPaint(Canvas& canvas) {
  canvas.FillRect(TrackColor(), 0, 0, width, height);
  if (thumbLength <= 0) return;  // an empty list has no thumb
  int d = CornerDiameter();
  int m = d / 2;
  int top = thumbPosition;
  int len = thumbLength;
  Color fill = ThumbColor();
  // Four quarter circles and five rectangles make up the rounded thumb; m + (width - d) + m is
  // exactly width, so the pieces meet without a gap.
  canvas.FillPie(fill, 0, top, d, d, 180, 90);
  canvas.FillPie(fill, width - d, top, d, d, 270, 90);
  canvas.FillPie(fill, 0, top + len - d, d, d, 90, 90);
  canvas.FillPie(fill, width - d, top + len - d, d, d, 0, 90);
  canvas.FillRect(fill, m, top, width - d, m);
  canvas.FillRect(fill, 0, top + m, m, len - d);
  canvas.FillRect(fill, m, top + len - m, width - d, m);
  canvas.FillRect(fill, width - m, top + m, m, len - d);
  canvas.FillRect(fill, m, top + m, width - d, len - d);

  Color pen = OutlineColor();
  double pw = double(width / 5);
  canvas.DrawArc(pen, pw, 0, top, d, d, 180, 90);
  canvas.DrawArc(pen, pw, width - d, top, d, d, 270, 90);
  canvas.DrawArc(pen, pw, 0, top + len - d, d, d, 90, 90);
  canvas.DrawArc(pen, pw, width - d, top + len - d, d, d, 0, 90);
  canvas.DrawLine(pen, pw, m, top, width - m + 1, top);
  canvas.DrawLine(pen, pw, 0, top + m, 0, top + len - m + 1);
  canvas.DrawLine(pen, pw, width, top + m, width + 1, top + len - m + 1);
  canvas.DrawLine(pen, pw, m, top + len, width - m + 1, top + len + 1);
}

void CScrollBar::OnMouseDown(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  dragging = true;
  // The drag holds the pointer so that the release always ends it, wherever it happens.
  hwnd->SetCapture();
  lastMouseX = e.x;
  lastMouseY = e.y;
  hwnd->ClientToScreen(&lastMouseX, &lastMouseY);
  hwnd->Repaint();
}

void CScrollBar::OnMouseMove(const MouseEvent& e) {
  if (!dragging) return;
  int px = e.x, py = e.y;
  hwnd->ClientToScreen(&px, &py);
  thumbPosition += py - lastMouseY;
  if (thumbPosition < 0) thumbPosition = 0;
  if (thumbPosition > height - thumbLength) thumbPosition = height - thumbLength;
  ApplyThumb();
  if (owner) owner->RepaintScrollOwner();
  // The reference point advances even while the thumb is pinned, so the thumb starts back as soon
  // as the pointer turns round.
  lastMouseX = px;
  lastMouseY = py;
}

void CScrollBar::OnMouseUp(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  // Another window may have taken the capture meanwhile; only the bar's own is released.
  if (Platform::Get().Capture() == hwnd) Platform::Get().ReleaseCapture();
  dragging = false;
  ApplyThumb();
  hwnd->Repaint();
}

}  // namespace tess
