/*
 * Builds and runs the borderless main window, placing the menu column, the 3D view and the
 * title-bar buttons and drawing the title bar itself. Create makes the frame first, then the
 * children against it, and wires them with callbacks that reach back into this object.
 * MainLayout::For supplies the geometry both at creation and on later size changes. Size, position
 * and drag state live in the shared CViewerState. Shutdown is ordered: the view's timer stops, the
 * windows are destroyed, then the leftover handles are cleared.
 */
#include "ui/windows/main_window.h"

#include <algorithm>
#include <cstdio>

#include "ui/toolkit/ui_common.h"

namespace tess {

// Sizes derive from the title bar height, each truncated to int. With a height of 36 and w = 1280,
// the buttons are 28 square at y = 3 with gaps of 10, which puts close at 1234, maximize at 1196
// and minimize at 1158. app.menuWidth must already be set, as both child rectangles use it.
MainLayout MainLayout::For(const CViewerState& app, int w, int h) {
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

// Uses the stored restored size even while maximized: 1280 x 720 on a 1920 x 1080 screen gives 768
// x 432 at (576, 324).
Rect FileDialogRect(const CViewerState& app) {
  const int w = int(float(app.windowWidth) * 0.6f);
  const int h = int(float(app.windowHeight) * 0.6f);
  return Rect{(app.screenWidth - w) / 2, (app.screenHeight - h) / 2, w, h};
}

CMainWindow::CMainWindow(CViewerState& a) : app(a) {}

// The body runs before the member destructors, so the handles are already null when the child
// objects go. After CloseAction app.hwnd is null, and the window is not destroyed a second time.
CMainWindow::~CMainWindow() {
  // The 3D view's timer stops before anything it reaches goes away.
  if (displayWindow) displayWindow->StopTimer();
  fileDialog.reset();
  messageBox.reset();
  if (Platform::Active() && app.hwnd) Platform::Get().DestroyWindow(app.hwnd);
  ForgetWindows();
  app.displayWindow = nullptr;
  app.menuWindow = nullptr;
  app.fileDialog = nullptr;
  app.closeButton = app.minimizeButton = app.maximizeButton = nullptr;
}

// Clears handles only; the C++ objects stay. The null checks are needed because the destructor may
// run without Create having made the children.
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
  CViewerState& a = app;
  a.hwnd = Platform::Get().CreateWindow(this, nullptr, kWindowTopLevel | kWindowColorKey,
                                        Rect{a.windowX, a.windowY, a.windowWidth, a.windowHeight},
                                        "Tessarine");

  // Set before MainLayout::For, which reads it. With a width of 1280 and a margin of 8 it is
  // int(254.4) = 254, and OnSizeKind keeps this width when maximized.
  a.menuWidth = int(float(a.windowWidth - a.frameMarginX) * 0.2f);
  a.menuHeight = a.windowHeight - a.frameMarginY / 2 - a.titleBarHeight;
  const MainLayout l = MainLayout::For(a, a.windowWidth, a.windowHeight);

  menuWindow = std::make_unique<CMenuWindow>();
  DisplayHost host;
  host.settings = a.settings.get();
  host.startDirectory = Utf16ToUtf8(a.startDirectory.View());
  host.barColor = a.barColor;
  host.bkColor = a.bkColor;
  host.titleBarHeight = a.titleBarHeight;
  host.dpiScaleX = a.dpiScaleX;
  host.maximized = a.maximized;
  host.menuWidth = a.menuWidth;
  displayWindow = std::make_unique<CDisplayWindow>(std::move(host));
  fileDialog = std::make_unique<CFileDialog>();
  a.menuWindow = menuWindow.get();
  a.displayWindow = displayWindow.get();
  a.fileDialog = fileDialog.get();

  // The menu's callback keeps this raw pointer, which stays valid because fileDialog is released
  // only in the destructor. The dialog's own window is created further down.
  CFileDialog* dialog = fileDialog.get();
  menuWindow->Create(a.hwnd, l.menu.x, l.menu.y, l.menu.w, l.menu.h, *a.settings,
                     displayWindow.get(), [dialog](int mode) { dialog->Open(mode); });
  displayWindow->showMainWindow = [this](bool maximize) { ShowState(maximize); };
  // messageBox is still null when the view is created, hence the null tests.
  displayWindow->dialogOpen = [this] {
    return (fileDialog && fileDialog->IsOpen()) || (messageBox && messageBox->IsOpen());
  };
  displayWindow->loadStartModel = !a.startDocument;
  displayWindow->Create(a.hwnd, l.display.x, l.display.y, l.display.w, l.display.h);
  // The list was made before the view had a model to list.
  menuWindow->animationList.SyncScrollBar();

  messageBox = std::make_unique<CMessageBox>();
  const Rect m = CMessageBox::DefaultRect(a.screenWidth, a.screenHeight);
  messageBox->Create(m.x, m.y, m.w, m.h, *a.settings, a.hwnd);
  documents = std::make_unique<CDocumentActions>(displayWindow.get(), &menuWindow->animationList,
                                                 messageBox.get());
  documents->onModelChanged = [this] {
    if (app.hwnd) app.hwnd->Repaint();
  };

  const Rect d = FileDialogRect(a);
  fileDialog->Create(d.x, d.y, d.w, d.h, a.settings.get(), a.hwnd, displayWindow.get(),
                     &menuWindow->animationList);
  fileDialog->documents = documents.get();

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

  if (a.startDocument) {
    OpenedModel opened;
    Diagnostics diag;
    if (!a.startDocument(&opened, &diag).ok()) {
      // The model named at start cannot be shown: the program ends before its window shows.
      displayWindow->StopTimer();
      return false;
    }
    documents->ShowOpened(std::move(opened), diag, a.startDocumentNamed);
  }
  a.hwnd->Show(true);
  return true;
}

// Moves all three buttons for a window of width w, even when hiding them, and keeps their x and y
// in step with the native position. The height passed to the layout affects only the menu and view
// rectangles, which are ignored here.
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

// Any other size kind changes no layout and only repaints. In both layouts the view learns the new
// maximized flag through SetFrameState before its window is resized.
void CMainWindow::OnSizeKind(int sizeKind) {
  CViewerState& a = app;
  CDisplayWindow& d = *displayWindow;
  if (sizeKind == kSizeMaximized) {
    a.maximized = true;
    d.SetFrameState(a.maximized, a.menuWidth);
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
    d.SetFrameState(a.maximized, a.menuWidth);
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

// The window changes state first, then OnSizeKind records it in app.maximized and arranges the
// children. windowX, windowY and the window size hold the restored geometry, which maximizing
// leaves alone.
void CMainWindow::ShowState(bool maximize) {
  if (maximize)
    app.hwnd->Maximize();
  else
    app.hwnd->Restore(app.windowX, app.windowY, app.windowWidth, app.windowHeight);
  OnSizeKind(maximize ? kSizeMaximized : kSizeRestored);
}

// Reached from the button, a close request and termination signals; closing_ is never reset, so
// the sequence runs once. app.Close needs app.hwnd to destroy the window, so ForgetWindows must
// come after it to clear the child handles.
void CMainWindow::CloseAction() {
  if (closing_) return;
  closing_ = true;
  // An open question or message ends with "no" as its nested loop sees the quit.
  if (fileDialog) fileDialog->confirmDialog.Answer(false);
  if (messageBox) messageBox->Dismiss();
  // The timer thread must be gone before the windowing layer is.
  if (displayWindow) displayWindow->StopTimer();
  app.Close();
  ForgetWindows();
}

// Both handlers capture this, so the window must outlive them. A lost display only stops the timer
// and saves: no window is destroyed on this path.
void CMainWindow::CatchSystemRequests() {
  Platform::Get().CatchTerminationSignals([this](int) { CloseAction(); });
  Platform::Get().onDisplayLost = [this] {
    // Nothing may draw now; the settings are written as on every exit, atomically.
    if (displayWindow) displayWindow->StopTimer();
    app.SaveSettings();
  };
}

// Only the last path component is shown: "/data/a/walk.mdl" adds "  -  walk.mdl" to the program's
// title, and a path without a slash is used whole.
std::string CMainWindow::TitleText() const {
  std::string title = kTitle;
  if (displayWindow && !displayWindow->ModelPath().empty()) {
    const std::string& path = displayWindow->ModelPath();
    const size_t slash = path.find_last_of('/');
    title += "  -  " + (slash == std::string::npos ? path : path.substr(slash + 1));
  }
  return title;
}

// Three warnings give "警告 3 件". An empty result tells OnPaint to draw no marker and to leave the
// click area empty.
std::string CMainWindow::WarningsText() const {
  if (!documents || documents->Warnings().empty()) return {};
  return "警告 " + std::to_string(documents->Warnings().size()) + " 件";
}

void CMainWindow::OnDropFiles(const std::vector<std::string>& paths) {
  if (documents) documents->OpenDropped(paths, app.hwnd);
}

void CMainWindow::OnMinimized(bool minimized) {
  if (minimized) return;
  // Back from the task bar: the same state as before, freshly painted.
  app.hwnd->Repaint();
  if (displayWindow && displayWindow->hwnd) displayWindow->hwnd->Invalidate();
}

void CMainWindow::MinimizeAction() {
  app.hwnd->Minimize();
}

void CMainWindow::MaximizeAction() {
  ShowState(!app.maximized);
}

void CMainWindow::OnPaint(Canvas& canvas) {
  const CViewerState& a = app;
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
  const float size = TitleFontSize(a.titleBarHeight, a.dpiScaleX);
  const std::string title = TitleText();
  const double left = w / 50.0;
  // The title stops short of the buttons; the warnings follow it.
  const double room = std::max(0.0, MainLayout::For(a, w, h).minimizeButton.x - left - 8.0);
  const std::string warnings = WarningsText();
  double warningsWidth = 0, textHeight = 0, titleWidth = 0;
  if (!warnings.empty()) MeasureText(warnings, size, canvas.Dpi(), &warningsWidth, &textHeight);
  MeasureText(title, size, canvas.Dpi(), &titleWidth, &textHeight);
  // The warnings are reserved first and the title gets the rest: a marker 80 wide leaves 1124.4 -
  // 104 = 1020.4.
  const double titleRoom = std::max(0.0, room - (warnings.empty() ? 0.0 : warningsWidth + 24.0));
  canvas.DrawText(title, size, text, left, a.titleBarHeight * 0.1, titleRoom, a.titleBarHeight,
                  true);
  // Reset on each paint, so warnings that are gone leave no clickable area behind.
  warningsRect_ = Rect{};
  if (!warnings.empty()) {
    const double x = left + std::min(titleWidth, titleRoom) + 24.0;
    const Color marker{255, 255, 230, 120};
    canvas.DrawText(warnings, size, marker, x, a.titleBarHeight * 0.1, warningsWidth + 2,
                    a.titleBarHeight);
    warningsRect_ = Rect{int(x), 0, int(warningsWidth) + 2, a.titleBarHeight};
  }
}

bool CMainWindow::OnKeyPreview(const KeyEvent& e) {
  if (!displayWindow || !CDisplayWindow::IsPlaybackKey(e.key)) return false;
  return displayWindow->HandleViewKey(e);
}

// A press on the warnings marker starts no drag; the release decides whether it was a click. Any
// other left press captures the mouse, but only one in the title bar can move the window.
void CMainWindow::OnMouseDown(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  pressOnWarnings_ = warningsRect_.Contains(e.x, e.y);
  if (pressOnWarnings_) return;
  app.dragging = true;
  app.dragInTitleBar = e.y < app.titleBarHeight;
  // Screen coordinates are stored, since client coordinates shift as the window itself moves.
  int sx = e.x, sy = e.y;
  app.hwnd->ClientToScreen(&sx, &sy);
  app.lastMouseX = sx;
  app.lastMouseY = sy;
  app.hwnd->SetCapture();
}

// Adds the pointer's step since the last event: going from screen x 500 to 512 moves windowX by
// 12. A maximized window does not move, so windowX and windowY keep the restored place.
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
  if (pressOnWarnings_) {
    // Cleared before the message opens, so the press is finished whatever happens while it shows.
    pressOnWarnings_ = false;
    if (warningsRect_.Contains(e.x, e.y) && documents) documents->ShowWarnings(app.hwnd);
    return;
  }
  if (Platform::Get().Capture() == app.hwnd) Platform::Get().ReleaseCapture();
  app.dragging = false;
  app.dragInTitleBar = false;
}

void CMainWindow::OnCloseRequest() {
  CloseAction();
}

bool CreateApplicationWindows(CViewerState& app) {
  // Like every window object, the main window lives until the process ends.
  static CMainWindow* window = nullptr;
  // The pointer is set before Create runs, so a second call returns false even after a failed
  // first one.
  if (window) return false;
  window = new CMainWindow(app);
  if (!window->Create()) return false;
  window->CatchSystemRequests();
  return true;
}

}  // namespace tess
