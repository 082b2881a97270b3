// The main window: the borderless top-level frame with its own title bar, the menu column,
// the 3D view and the three title-bar buttons. Its state is the viewer state it is handed (the
// application object).
#pragma once

#include <memory>

#include "platform/canvas.h"
#include "platform/window.h"
#include "ui/toolkit/custom_button.h"
#include "ui/toolkit/message_box.h"
#include "ui/windows/display_window.h"
#include "ui/windows/document_actions.h"
#include "ui/windows/file_dialog.h"
#include "ui/windows/menu_window.h"
#include "ui/windows/viewer_state.h"

namespace tess {

enum SizeKind { kSizeRestored = 0, kSizeMaximized = 2 };

// Every rectangle of the main window for a w x h frame (w, h: the window's current size).
struct MainLayout {
  Rect closeButton, maximizeButton, minimizeButton;
  Rect menu, display;
  static MainLayout For(const CViewerState& app, int w, int h);
};

// The file dialog's rectangle: 0.6 of the main window's size, centred on the screen.
Rect FileDialogRect(const CViewerState& app);

class CMainWindow : public WindowHandler {
 public:
  static constexpr const char* kTitle = "Tessarine ver1.51";

  explicit CMainWindow(CViewerState& app);
  ~CMainWindow() override;
  CMainWindow(const CMainWindow&) = delete;
  CMainWindow& operator=(const CMainWindow&) = delete;

  // Creates the window, the menu column, the 3D view, the hidden file dialog and the buttons,
  // then shows the window.
  bool Create();
  // Lays the window and its children out for kSizeMaximized or kSizeRestored.
  void OnSizeKind(int sizeKind);
  // The title-bar buttons' actions.
  void CloseAction();
  void MinimizeAction();
  void MaximizeAction();
  // Maximize (true) or restore the window, then lay it out.
  void ShowState(bool maximize);
  // Makes SIGTERM, SIGINT and SIGHUP close the program as the close button does, and a lost
  // display save the settings before the program ends.
  void CatchSystemRequests();
  // The title bar's text: the program, the model's file and how many warnings its opening
  // gave (the part that shows the warnings when clicked).
  std::string TitleText() const;
  std::string WarningsText() const;
  Rect WarningsRect() const { return warningsRect_; }

  CViewerState& app;
  std::unique_ptr<CMenuWindow> menuWindow;
  std::unique_ptr<CDisplayWindow> displayWindow;
  std::unique_ptr<CFileDialog> fileDialog;
  std::unique_ptr<CMessageBox> messageBox;
  std::unique_ptr<CDocumentActions> documents;
  CButtonClose closeButton;
  CButtonMaximize maximizeButton;
  CButtonMinimize minimizeButton;

  void OnPaint(Canvas& canvas) override;
  void OnMouseDown(const MouseEvent& e) override;
  void OnMouseMove(const MouseEvent& e) override;
  void OnMouseUp(const MouseEvent& e) override;
  void OnCloseRequest() override;
  void OnDropFiles(const std::vector<std::string>& paths) override;
  void OnMinimized(bool minimized) override;
  // The view's playback, skeleton and screenshot keys work whichever child has the focus
  // (the animation list after a pick, say).
  bool OnKeyPreview(const KeyEvent& e) override;
  // The same keys when the main window itself has the focus (after a click on its frame).
  void OnKeyDown(const KeyEvent& e) override { OnKeyPreview(e); }

 private:
  void PlaceButtons(int w, bool show);
  void ForgetWindows();
  Rect warningsRect_;
  bool pressOnWarnings_ = false;
  bool closing_ = false;
};

// The application's window builder (for RunApplication): makes the main window, which then
// lives until the process ends.
bool CreateApplicationWindows(CViewerState& app);

}  // namespace tess
