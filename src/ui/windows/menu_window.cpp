/*
 * Runs the menu column: four file buttons stacked above the animation list. Create makes the
 * column's window first, since it is the parent of the rest, then places the children by
 * MenuLayout::For and gives each button an action that calls openDialog with its mode. Mouse
 * handling here only tracks the pointer, the capture and the focus.
 */
#include "ui/windows/menu_window.h"

#include "ui/toolkit/ui_common.h"

namespace tess {

// The buttons touch each other, and the list starts one and a half button heights below them. With
// w = 254, h = 680 and t = 36, the buttons are 241 x 54 at x = 6, y = 18, 72, 126 and 180; the
// list starts at 315 and is 337 high, as 4% of h stays free below.
MenuLayout MenuLayout::For(int w, int h, int t) {
  MenuLayout l;
  const int bw = int(float(w) * 0.95f);
  const int bh = int(t * double(1.5f));
  const int bx = int((w - bw) * double(0.5f));
  const int top = int(t * double(0.5f));
  for (int k = 0; k < 4; ++k) l.buttons[k] = Rect{bx, top + k * bh, bw, bh};
  const int ly = top + 4 * bh + int(bh * double(1.5f));
  l.animationList = Rect{bx, ly, bw, int(float(h - ly) - float(h) * 0.04f)};
  return l;
}

// The title bar height uses the same screen / 30 rule as CViewerState, so the column's spacing
// matches the frame's.
CMenuWindow::CMenuWindow() {
  ScreenInfo s = CurrentScreen();
  screenWidth = s.width;
  screenHeight = s.height;
  titleBarHeight = int(screenHeight / 30.0);
  dpiScaleX = s.DpiScaleX();
  dpiScaleY = s.DpiScaleY();
}

CMenuWindow::~CMenuWindow() {
  if (Platform::Active()) Platform::Get().DestroyWindow(hwnd);
  // The children went with the window.
  modelOpenButton.hwnd = modelWriteButton.hwnd = animOpenButton.hwnd = animWriteButton.hwnd =
      nullptr;
  animationList.hwnd = nullptr;
  animationList.scrollBar.hwnd = nullptr;
}

bool CMenuWindow::Create(Window* parent, int x, int y, int w, int h, const CSettings& settings,
                         CDisplayWindow* display, std::function<void(int mode)> openDialog) {
  menuBkColor = Color{settings.MenuBKColorA, settings.MenuBKColorR, settings.MenuBKColorG,
                      settings.MenuBKColorB};
  menuTextColor = Color{settings.MenuTextColorA, settings.MenuTextColorR, settings.MenuTextColorG,
                        settings.MenuTextColorB};
  width = w;
  height = h;
  hwnd = Platform::Get().CreateWindow(this, parent, kWindowChild, Rect{x, y, w, h}, "MenuWindow");
  hwnd->Show(true);

  const MenuLayout l = MenuLayout::For(w, h, titleBarHeight);
  CCustomButton* buttons[4] = {&modelOpenButton, &modelWriteButton, &animOpenButton,
                               &animWriteButton};
  const char* pictures[4][2] = {
      {CButtonModelOpen::kUpPicture, CButtonModelOpen::kDownPicture},
      {CButtonModelWrite::kUpPicture, CButtonModelWrite::kDownPicture},
      {CButtonAnimOpen::kUpPicture, CButtonAnimOpen::kDownPicture},
      {CButtonAnimWrite::kUpPicture, CButtonAnimWrite::kDownPicture},
  };
  // The button, picture and layout arrays share one order, so a change to one must be made in all
  // three. The order also fixes the modes: 1 opens a model, 2 writes it, 3 opens an animation, 4
  // writes it.
  for (int k = 0; k < 4; ++k) {
    const Rect& r = l.buttons[k];
    buttons[k]->Create(r.x, r.y, r.w, r.h, hwnd);
    buttons[k]->LoadImages(pictures[k][0], pictures[k][1]);
    buttons[k]->backColor = menuBkColor;
    const int mode = k + 1;
    buttons[k]->action = [openDialog, mode] {
      if (openDialog) openDialog(mode);
    };
  }
  const Rect& a = l.animationList;
  animationList.Create(hwnd, a.x, a.y, a.w, a.h, settings, display);
  return true;
}

void CMenuWindow::OnPaint(Canvas& canvas) {
  // One colour for the clear, the title strip and the frame: the column looks flat.
  canvas.Clear(menuBkColor.Opaque());
  canvas.FillRect(menuBkColor, 0, 0, width, titleBarHeight);
  canvas.DrawLine(menuBkColor, 8.0, 0, 0, width, 0);
  canvas.DrawLine(menuBkColor, 8.0, width, 0, width, height);
  canvas.DrawLine(menuBkColor, 8.0, width, height, 0, height);
  canvas.DrawLine(menuBkColor, 8.0, 0, height, 0, 0);
}

// ClientToScreen converts the two fields in place, so they end up in screen coordinates.
void CMenuWindow::StoreMouse(const MouseEvent& e) {
  lastMouseX = e.x;
  lastMouseY = e.y;
  hwnd->ClientToScreen(&lastMouseX, &lastMouseY);
}

void CMenuWindow::OnMouseDown(const MouseEvent& e) {
  StoreMouse(e);
  hwnd->SetCapture();
}

void CMenuWindow::OnMouseUp(const MouseEvent&) {
  if (Platform::Get().Capture() == hwnd) Platform::Get().ReleaseCapture();
}

void CMenuWindow::OnMouseMove(const MouseEvent& e) {
  hwnd->SetFocus();
  StoreMouse(e);
}

bool CMenuWindow::OnWheel(int, const MouseEvent&) {
  return true;
}

// Only repaints; the buttons and the list are not laid out again here.
void CMenuWindow::OnSize(int, int) {
  if (hwnd) hwnd->Invalidate();
}

}  // namespace tess
