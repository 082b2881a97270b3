/*
 * Runs the modal yes/no question asked before a file is overwritten, along with the draggable
 * frame and button layout that it builds on. Create must come first: it makes the hidden window
 * and its three buttons, and Ask then shows it and spins a nested event loop. Buttons, keys and
 * the close request all end in Answer, which stores the result and clears the waiting flag that
 * the loop polls.
 */
#include "ui/toolkit/confirm_dialog.h"

#include "ui/toolkit/ui_common.h"

namespace tess {

// Everything scales with the title bar height t, and the buttons are placed from the right and
// bottom edges. For w=768, h=216, t=36: close is 28 square at (722, 3), Cancel is 108 x 36 at
// (516, 170), and OK starts at 516 + 108 + 7 = 631. The minus before the negative fraction is what
// adds that 7 pixel gap.
FrameButtonLayout FrameButtonLayout::For(int w, int h, int t) {
  // The fractions are single-precision constants widened to double, truncated toward zero.
  FrameButtonLayout l;
  int b = int(t * double(0.8f));
  l.close = Rect{w - int(t * double(0.5f)) - b, int(t * double(0.1f)), b, b};
  int bw = int(t * double(3.0f));
  int top = h - int(t * double(0.3f)) - t;
  l.cancel = Rect{w - 2 * bw - t, top, bw, t};
  l.ok = Rect{l.cancel.x + bw - int(t * double(-0.2f)), top, bw, t};
  return l;
}

CDialogFrame::CDialogFrame() {
  ScreenInfo s = CurrentScreen();
  screenWidth = s.width;
  screenHeight = s.height;
  width = int(screenWidth / 1.5);
  height = int(screenHeight / 1.5);
  titleBarHeight = int(screenHeight / 30.0);
  dpiScaleX = s.DpiScaleX();
  dpiScaleY = s.DpiScaleY();
  x = (screenWidth - width) / 2;
  y = (screenHeight - height) / 2;
}

CDialogFrame::~CDialogFrame() {
  // The platform may already be shut down when a dialog is destroyed. In CConfirmDialog the button
  // members are destroyed before this base class, so their windows go before the frame's.
  if (Platform::Active()) Platform::Get().DestroyWindow(hwnd);
}

void CDialogFrame::DragStart(int px, int py) {
  dragging = true;
  hwnd->SetCapture();
  dragInTitleBar = py < titleBarHeight;
  lastMouseX = px;
  lastMouseY = py;
  // The last position is kept in screen coordinates, because client coordinates shift as the
  // window moves under the pointer.
  hwnd->ClientToScreen(&lastMouseX, &lastMouseY);
  hwnd->Repaint();
}

void CDialogFrame::DragMove(int px, int py) {
  if (!dragging || !dragInTitleBar) return;
  hwnd->ClientToScreen(&px, &py);
  // Moves by the difference since the last event: from screen x 500 to 512, a dialog at x 100 goes
  // to 112, and 512 becomes the next reference.
  x += px - lastMouseX;
  y += py - lastMouseY;
  lastMouseX = px;
  lastMouseY = py;
  hwnd->MoveTo(x, y);
  hwnd->Repaint();
}

void CDialogFrame::DragEnd() {
  // The capture is released only if this window still holds it, so another window's capture is
  // left alone.
  if (Platform::Get().Capture() == hwnd) Platform::Get().ReleaseCapture();
  dragging = false;
  dragInTitleBar = false;
  hwnd->Repaint();
}

void CDialogFrame::PaintFrame(Canvas& canvas) const {
  canvas.Clear(bkColor.Opaque());
  canvas.FillRect(barColor, 0, 0, width, titleBarHeight);
  canvas.DrawLine(barColor, 8.0, 0, 0, width, 0);
  canvas.DrawLine(barColor, 8.0, width, 0, width, height);
  canvas.DrawLine(barColor, 8.0, width, height, 0, height);
  canvas.DrawLine(barColor, 8.0, 0, height, 0, 0);
}

CConfirmDialog::CConfirmDialog() : closeButton(this), cancelButton(this), okButton(this) {}

Rect CConfirmDialog::DefaultRect(int sw, int sh) {
  int w = int(float(sw) * 0.4f), h = int(float(sh) * 0.2f);
  return Rect{(sw - w) / 2, (sh - h) / 2, w, h};
}

bool CConfirmDialog::Create(int x_, int y_, int w, int h, const CSettings& settings,
                            const TextBuffer* fileName) {
  bkColor = Color{settings.BKColorA, settings.BKColorR, settings.BKColorG, settings.BKColorB};
  barColor = Color{settings.BarColorA, settings.BarColorR, settings.BarColorG, settings.BarColorB};
  fileName_ = fileName;
  x = x_;
  y = y_;
  width = w;
  height = h;
  hwnd = Platform::Get().CreateWindow(this, nullptr, kWindowTopLevel, Rect{x, y, w, h}, "confirm");
  // titleBarHeight comes from the screen height, set in the constructor, and not from h. The
  // window must exist by now, as it is the buttons' parent.
  FrameButtonLayout l = FrameButtonLayout::For(width, height, titleBarHeight);
  closeButton.Create(l.close.x, l.close.y, l.close.w, l.close.h, hwnd);
  closeButton.LoadImages(CButtonConfirmClose::kUpPicture, CButtonConfirmClose::kDownPicture);
  cancelButton.Create(l.cancel.x, l.cancel.y, l.cancel.w, l.cancel.h, hwnd);
  cancelButton.LoadImages(CButtonConfirmCancel::kUpPicture, CButtonConfirmCancel::kDownPicture);
  cancelButton.backColor = bkColor;
  okButton.Create(l.ok.x, l.ok.y, l.ok.w, l.ok.h, hwnd);
  okButton.LoadImages(CButtonConfirmOK::kUpPicture, CButtonConfirmOK::kDownPicture);
  okButton.backColor = bkColor;
  hwnd->Show(false);
  return true;
}

void CConfirmDialog::Answer(bool yes) {
  accepted = yes;
  waiting = false;
}

bool CConfirmDialog::Ask(Window* blocked) {
  hwnd->SetTopmost(true);
  hwnd->Show(true);
  hwnd->SetFocus();
  waiting = true;
  if (blocked) blocked->Enable(false);
  Platform::Get().RunUntil([this] { return !waiting; });
  // RunUntil can also return without an answer. Without this reset, the answer to an earlier
  // question would be returned.
  if (waiting) accepted = false;  // the program is quitting
  waiting = false;
  hwnd->Show(false);
  if (blocked) blocked->Enable(true);
  return accepted;
}

TextRect CConfirmDialog::TitleTextRect() const {
  return {width / 50.0, titleBarHeight * 0.1, double(width), double(titleBarHeight)};
}

// With width 768, height 216 and a 36 pixel title bar, the name starts at about (25.6, 61.7) and
// the question below it at (25.6, 108).
TextRect CConfirmDialog::FileNameTextRect() const {
  return {width / 30.0, height / 3.5, width * 0.9, double(titleBarHeight)};
}

TextRect CConfirmDialog::QuestionTextRect() const {
  return {width / 30.0, height * 0.5, width * 0.9, double(titleBarHeight)};
}

void CConfirmDialog::OnPaint(Canvas& canvas) {
  PaintFrame(canvas);
  Color text = TextColor();
  float size = FrameFontSize();
  TextRect r = TitleTextRect();
  canvas.DrawText(kTitle, size, text, r.x, r.y, r.w, r.h);
  // The name is read through the pointer at each paint, so the text shown is the buffer's current
  // one; with no buffer the line is left out.
  if (fileName_) {
    r = FileNameTextRect();
    canvas.DrawText(Utf16ToUtf8(fileName_->View()), size, text, r.x, r.y, r.w, r.h, true);
  }
  r = QuestionTextRect();
  canvas.DrawText(kQuestion, size, text, r.x, r.y, r.w, r.h);
}

void CConfirmDialog::OnMouseDown(const MouseEvent& e) {
  if (e.button == kButtonLeft) DragStart(e.x, e.y);
}

void CConfirmDialog::OnMouseMove(const MouseEvent& e) {
  DragMove(e.x, e.y);
}

void CConfirmDialog::OnMouseUp(const MouseEvent& e) {
  if (e.button == kButtonLeft) DragEnd();
}

void CConfirmDialog::OnKeyDown(const KeyEvent& e) {
  if (e.key == kKeyReturn)
    Answer(true);
  else if (e.key == kKeyEscape)
    Answer(false);
}

void CConfirmDialog::OnSize(int, int) {
  // hwnd stays null until CreateWindow has returned in Create, so a size event before that has
  // nothing to repaint.
  if (hwnd) hwnd->Repaint();
}

}  // namespace tess
