/*
 * Implements a button drawn from two pictures, worked by mouse or keyboard. A left press captures
 * the mouse and shows the down picture; the release, or Enter or space, calls the virtual OnClick,
 * which runs the owner's action if one is set. The confirm dialog's buttons override OnClick to
 * record their answer first.
 */
#include "ui/toolkit/custom_button.h"

#include "platform/files.h"
#include "ui/toolkit/confirm_dialog.h"

namespace tess {

CCustomButton::~CCustomButton() {
  if (Platform::Active()) Platform::Get().DestroyWindow(hwnd);
}

bool CCustomButton::Create(int x_, int y_, int width_, int height_, Window* parent) {
  x = x_;
  y = y_;
  width = width_;
  height = height_;
  hwnd = Platform::Get().CreateWindow(this, parent, kWindowChild, Rect{x, y, width, height});
  hwnd->Show(true);
  return true;
}

bool CCustomButton::LoadImages(const std::string& upPath, const std::string& downPath) {
  upImage.Load(FindDataFile(upPath));
  downImage.Load(FindDataFile(downPath));
  return true;
}

void CCustomButton::DrawTo(Canvas& canvas, int dx, int dy, int dw, int dh) {
  canvas.FillRect(backColor, dx, dy, dw, dh);
  canvas.DrawImage(pressed ? downImage : upImage, dx, dy, dw, dh);
}

void CCustomButton::OnPaint(Canvas& canvas) {
  DrawTo(canvas, originX, originY, width, height);
  if (hwnd && hwnd->HasFocus()) {
    const Color frame{255, 255, 230, 120};
    canvas.DrawLine(frame, 2.0, 1, 1, width - 1, 1);
    canvas.DrawLine(frame, 2.0, 1, height - 1, width - 1, height - 1);
    canvas.DrawLine(frame, 2.0, 1, 1, 1, height - 1);
    canvas.DrawLine(frame, 2.0, width - 1, 1, width - 1, height - 1);
  }
}

void CCustomButton::OnKeyDown(const KeyEvent& e) {
  if (e.key != kKeyReturn && e.key != kKeySpace) return;
  // The click may destroy this button, so the window pointer is copied beforehand and checked with
  // Exists; no member is touched after OnClick.
  Window* self = hwnd;
  OnClick();
  if (Platform::Get().Exists(self)) self->Repaint();
}

void CCustomButton::OnFocus(bool) {
  if (hwnd) hwnd->Invalidate();
}

bool CCustomButton::OnClick() {
  if (action) action();
  return true;
}

void CCustomButton::OnMouseDown(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  // With the capture, a release outside the button still arrives here and clears pressed.
  hwnd->SetCapture();
  pressed = true;
  hwnd->Repaint();
}

void CCustomButton::OnMouseUp(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  Window* self = hwnd;
  Platform::Get().ReleaseCapture();
  // Cleared before the click, so that a repaint during the action shows the up picture, and
  // because the button may be gone afterwards.
  pressed = false;
  OnClick();
  if (Platform::Get().Exists(self)) self->Repaint();
}

bool CButtonConfirmClose::OnClick() {
  dialog_->Answer(false);
  return CCustomButton::OnClick();
}

bool CButtonConfirmCancel::OnClick() {
  dialog_->Answer(false);
  return CCustomButton::OnClick();
}

bool CButtonConfirmOK::OnClick() {
  dialog_->Answer(true);
  return CCustomButton::OnClick();
}

}  // namespace tess
