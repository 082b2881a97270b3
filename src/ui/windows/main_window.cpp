#include "ui/windows/main_window.h"

#include "ui/toolkit/ui_common.h"

namespace tess {

MainLayout MainLayout::For(const CApplication& app, int w, int h) {
  MainLayout l;
  const int t = app.titleBarHeight;
  const int b = int(t * double(0.8f));
  const int top = int(t * double(0.1f));
  const int gap = int(t * double(0.3f));
  const int closeLeft = w - int(t * double(0.5f)) - b;
  const int maximizeLeft = closeLeft - b - gap;
  const int minimizeLeft = maximizeLeft - b - gap;
  l.closeButton = Rect{closeLeft, top, b, b};
  l.maximizeButton = Rect{maximizeLeft, top, b, b};
  l.minimizeButton = Rect{minimizeLeft, top, b, b};
  const int childHeight = h - app.frameMarginY / 2 - t;
  l.menu = Rect{app.frameMarginX / 2, t, app.menuWidth, childHeight};
  l.display = Rect{app.frameMarginX / 2 + app.menuWidth, t, w - app.frameMarginX - app.menuWidth,
                   childHeight};
  return l;
}

Rect FileDialogRect(const CApplication& app) {
  const int w = int(float(app.windowWidth) * 0.6f);
  const int h = int(float(app.windowHeight) * 0.6f);
  return Rect{(app.screenWidth - w) / 2, (app.screenHeight - h) / 2, w, h};
}

CMainWindow::CMainWindow(CApplication& a) : app(a) {}

CMainWindow::~CMainWindow() {
  // The 3D view's timer stops before anything it reaches goes away.
  if (displayWindow) displayWindow->StopTimer();
  fileDialog.reset();
  if (Platform::Active() && app.hwnd) Platform::Get().DestroyWindow(app.hwnd);
  ForgetWindows();
  app.displayWindow = nullptr;
  app.menuWindow = nullptr;
  app.fileDialog = nullptr;
  app.closeButton = app.minimizeButton = app.maximizeButton = nullptr;
}

void CMainWindow::ForgetWindows() {
  // The main window took its children with it; nobody may destroy them again.
  closeButton.hwnd = maximizeButton.hwnd = minimizeButton.hwnd = nullptr;
  if (menuWindow) {
    menuWindow->hwnd = nullptr;
    menuWindow->modelOpenButton.hwnd = menuWindow->modelWriteButton.hwnd = nullptr;
    menuWindow->animOpenButton.hwnd = menuWindow->animWriteButton.hwnd = nullptr;
    menuWindow->animationList.hwnd = nullptr;
    menuWindow->animationList.scrollBar.hwnd = nullptr;
  }
  if (displayWindow) displayWindow->hwnd = nullptr;
  app.hwnd = nullptr;
}

bool CMainWindow::Create() {
  CApplication& a = app;
  a.hwnd = Platform::Get().CreateWindow(this, nullptr, kWindowTopLevel | kWindowColorKey,
                                        Rect{a.windowX, a.windowY, a.windowWidth, a.windowHeight},
                                        "Tessarine");

  a.menuWidth = int(float(a.windowWidth - a.frameMarginX) * 0.2f);
  a.menuHeight = a.windowHeight - a.frameMarginY / 2 - a.titleBarHeight;
  const MainLayout l = MainLayout::For(a, a.windowWidth, a.windowHeight);

  menuWindow = std::make_unique<CMenuWindow>();
  displayWindow = std::make_unique<CDisplayWindow>();
  fileDialog = std::make_unique<CFileDialog>();
  a.menuWindow = menuWindow.get();
  a.displayWindow = displayWindow.get();
  a.fileDialog = fileDialog.get();

  CFileDialog* dialog = fileDialog.get();
  menuWindow->Create(a.hwnd, l.menu.x, l.menu.y, l.menu.w, l.menu.h, *a.settings,
                     displayWindow.get(), [dialog](int mode) { dialog->Open(mode); });
  displayWindow->showMainWindow = [this](bool maximize) { ShowState(maximize); };
  displayWindow->Create(a.hwnd, l.display.x, l.display.y, l.display.w, l.display.h);
  // The list was made before the view had a model to list.
  menuWindow->animationList.SyncScrollBar();

  const Rect d = FileDialogRect(a);
  fileDialog->Create(d.x, d.y, d.w, d.h, a.settings.get(), a.hwnd, displayWindow.get(),
                     &menuWindow->animationList);

  closeButton.Create(l.closeButton.x, l.closeButton.y, l.closeButton.w, l.closeButton.h, a.hwnd);
  closeButton.LoadOwnImages();
  closeButton.action = [this] { CloseAction(); };
  maximizeButton.Create(l.maximizeButton.x, l.maximizeButton.y, l.maximizeButton.w,
                        l.maximizeButton.h, a.hwnd);
  maximizeButton.LoadOwnImages();
  maximizeButton.action = [this] { MaximizeAction(); };
  minimizeButton.Create(l.minimizeButton.x, l.minimizeButton.y, l.minimizeButton.w,
                        l.minimizeButton.h, a.hwnd);
  minimizeButton.LoadOwnImages();
  minimizeButton.action = [this] { MinimizeAction(); };
  a.closeButton = &closeButton;
  a.maximizeButton = &maximizeButton;
  a.minimizeButton = &minimizeButton;

  a.hwnd->Show(true);
  return true;
}

void CMainWindow::PlaceButtons(int w, bool show) {
  const MainLayout l = MainLayout::For(app, w, app.windowHeight);
  CCustomButton* buttons[3] = {&closeButton, &maximizeButton, &minimizeButton};
  const Rect rects[3] = {l.closeButton, l.maximizeButton, l.minimizeButton};
  for (int i = 0; i < 3; ++i) {
    buttons[i]->hwnd->MoveTo(rects[i].x, rects[i].y);
    buttons[i]->x = rects[i].x;
    buttons[i]->y = rects[i].y;
    buttons[i]->hwnd->Show(show);
  }
}

void CMainWindow::OnSizeKind(int sizeKind) {
  CApplication& a = app;
  CDisplayWindow& d = *displayWindow;
  if (sizeKind == kSizeMaximized) {
    a.maximized = true;
    if (d.fullView) {
      d.hwnd->SetBounds(0, 0, a.screenWidth, a.screenHeight);
      PlaceButtons(a.screenWidth, false);
      menuWindow->hwnd->Show(false);
      a.hwnd->SetTopmost(true);
      a.hwnd->SetBounds(0, 0, a.screenWidth, a.screenHeight);
      a.hwnd->Show(true);
    } else {
      const MainLayout l = MainLayout::For(a, a.screenWidth, a.screenHeight);
      d.viewWidth = a.screenWidth - a.menuWidth;
      d.hwnd->SetBounds(l.display.x, l.display.y, l.display.w, l.display.h);
      d.hwnd->Show(true);
      PlaceButtons(a.screenWidth, true);
      a.hwnd->SetTopmost(false);
      a.hwnd->SetBounds(0, 0, a.screenWidth, a.screenHeight);
      a.hwnd->Show(true);
      a.menuHeight = a.screenHeight - a.frameMarginY / 2 - a.titleBarHeight;
      menuWindow->height = a.menuHeight;
      menuWindow->hwnd->SetBounds(a.frameMarginX / 2, a.titleBarHeight, a.menuWidth, a.menuHeight);
      menuWindow->hwnd->Show(true);
    }
  } else if (sizeKind == kSizeRestored) {
    d.fullView = false;
    a.maximized = false;
    // Leaving full view also leaves its always-on-top state.
    a.hwnd->SetTopmost(false);
    a.hwnd->Restore(a.windowX, a.windowY, a.windowWidth, a.windowHeight);
    a.hwnd->Show(true);
    const MainLayout l = MainLayout::For(a, a.windowWidth, a.windowHeight);
    d.viewWidth = a.windowWidth - a.frameMarginX - a.menuWidth;
    d.hwnd->SetBounds(l.display.x, l.display.y, l.display.w, l.display.h);
    d.hwnd->Show(true);
    PlaceButtons(a.windowWidth, true);
    a.menuHeight = a.windowHeight - a.frameMarginY / 2 - a.titleBarHeight;
    menuWindow->height = a.menuHeight;
    menuWindow->hwnd->SetBounds(a.frameMarginX / 2, a.titleBarHeight, a.menuWidth, a.menuHeight);
    menuWindow->hwnd->Show(true);
  }
  a.hwnd->Repaint();
  d.hwnd->Repaint();
}

void CMainWindow::ShowState(bool maximize) {
  if (maximize)
    app.hwnd->Maximize();
  else
    app.hwnd->Restore(app.windowX, app.windowY, app.windowWidth, app.windowHeight);
  OnSizeKind(maximize ? kSizeMaximized : kSizeRestored);
}

void CMainWindow::CloseAction() {
  // The timer thread must be gone before the windowing layer is.
  if (displayWindow) displayWindow->StopTimer();
  app.Close();
  ForgetWindows();
}

void CMainWindow::MinimizeAction() {
  app.hwnd->Minimize();
}

void CMainWindow::MaximizeAction() {
  ShowState(!app.maximized);
}

void CMainWindow::OnPaint(Canvas& canvas) {
  const CApplication& a = app;
  // What the main window draws itself may hold white (a title colour, say), which is keyed out.
  a.hwnd->shapeDirty = true;
  const int w = a.maximized ? a.screenWidth : a.windowWidth;
  const int h = a.maximized ? a.screenHeight : a.windowHeight;
  canvas.Clear(a.bkColor.Opaque());
  canvas.FillRect(a.barColor.Opaque(), 0, 0, w, a.titleBarHeight);
  const Color pen = a.barColor.Opaque();
  canvas.DrawLine(pen, 8.0, 0, 0, w, 0);
  canvas.DrawLine(pen, 8.0, w, 0, w, h);
  canvas.DrawLine(pen, 8.0, w, h, 0, h);
  canvas.DrawLine(pen, 8.0, 0, h, 0, 0);
  const Color text{a.bkColor.a, a.bkColor.r + 50, a.bkColor.g + 50, a.bkColor.b + 50};
  canvas.DrawText(kTitle, TitleFontSize(a.titleBarHeight, a.dpiScaleX), text, w / 50.0,
                  a.titleBarHeight * 0.1, w, a.titleBarHeight);
}

void CMainWindow::OnMouseDown(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  app.dragging = true;
  app.dragInTitleBar = e.y < app.titleBarHeight;
  int sx = e.x, sy = e.y;
  app.hwnd->ClientToScreen(&sx, &sy);
  app.lastMouseX = sx;
  app.lastMouseY = sy;
  app.hwnd->SetCapture();
}

void CMainWindow::OnMouseMove(const MouseEvent& e) {
  if (!app.dragging || !app.dragInTitleBar || app.maximized) return;
  int sx = e.x, sy = e.y;
  app.hwnd->ClientToScreen(&sx, &sy);
  app.windowX += sx - app.lastMouseX;
  app.windowY += sy - app.lastMouseY;
  app.lastMouseX = sx;
  app.lastMouseY = sy;
  app.hwnd->MoveTo(app.windowX, app.windowY);
}

void CMainWindow::OnMouseUp(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  if (Platform::Get().Capture() == app.hwnd) Platform::Get().ReleaseCapture();
  app.dragging = false;
  app.dragInTitleBar = false;
}

void CMainWindow::OnCloseRequest() {
  CloseAction();
}

bool CreateApplicationWindows(CApplication& app) {
  // Like every window object, the main window lives until the process ends.
  static CMainWindow* window = nullptr;
  if (window) return false;
  window = new CMainWindow(app);
  return window->Create();
}

}  // namespace tess
