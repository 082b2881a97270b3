// The frame shared by the two popup dialogs, and the overwrite question.
#pragma once

#include <string>

#include "app/settings.h"
#include "platform/canvas.h"
#include "platform/text.h"
#include "platform/window.h"
#include "ui/toolkit/custom_button.h"
#include "ui/toolkit/ui_common.h"

namespace tess {

// Rectangles of a dialog's close, Cancel and OK buttons for a w x h dialog with title bar T.
struct FrameButtonLayout {
  Rect close, cancel, ok;
  static FrameButtonLayout For(int w, int h, int titleBarHeight);
};

struct TextRect {
  double x, y, w, h;
};

class CDialogFrame : public WindowHandler {
 public:
  CDialogFrame();
  ~CDialogFrame() override;
  CDialogFrame(const CDialogFrame&) = delete;
  CDialogFrame& operator=(const CDialogFrame&) = delete;

  // Left press at a client point: starts a drag, which moves the dialog only when the press
  // was in the title bar.
  void DragStart(int px, int py);
  void DragMove(int px, int py);
  void DragEnd();
  // Background, title bar and edges; the UI font size for the dialog's texts.
  void PaintFrame(Canvas& canvas) const;
  float FrameFontSize() const { return tess::TitleFontSize(titleBarHeight, dpiScaleX); }
  Color TextColor() const { return Color{255, bkColor.r + 30, bkColor.g + 30, bkColor.b + 30}; }

  Window* hwnd = nullptr;
  int width = 0, height = 0;
  int screenWidth = 0, screenHeight = 0;
  int titleBarHeight = 0;
  float dpiScaleX = 1.0f, dpiScaleY = 1.0f;
  int x = 0, y = 0;
  Color bkColor, barColor;
  int lastMouseX = 0, lastMouseY = 0;
  bool dragging = false;
  bool dragInTitleBar = false;
};

class CConfirmDialog : public CDialogFrame {
 public:
  CConfirmDialog();

  // A hidden popup at the rectangle with its three buttons. fileName is the text shown above
  // the question (the file dialog's typed name); it must outlive the dialog.
  bool Create(int x, int y, int w, int h, const CSettings& settings, const TextBuffer* fileName);
  // The rectangle the file dialog gives it: 0.4 x 0.2 of the screen, centred.
  static Rect DefaultRect(int screenWidth, int screenHeight);
  // An answer from one of the buttons.
  void Answer(bool yes);
  // The question: shows the dialog topmost where it was left, disables blocked (the file
  // dialog) while it waits in a nested loop, then hides itself. True for overwrite; false
  // too when the program is asked to quit meanwhile.
  bool Ask(Window* blocked);

  // Layout rectangles of the three texts.
  TextRect TitleTextRect() const;
  TextRect FileNameTextRect() const;
  TextRect QuestionTextRect() const;

  static constexpr const char* kTitle = "確認";
  static constexpr const char* kQuestion = "ファイルは既に存在します。上書きしますか？";

  bool waiting = false;
  bool accepted = false;
  CButtonConfirmClose closeButton;
  CButtonConfirmCancel cancelButton;
  CButtonConfirmOK okButton;

  void OnPaint(Canvas& canvas) override;
  void OnMouseDown(const MouseEvent& e) override;
  void OnMouseMove(const MouseEvent& e) override;
  void OnMouseUp(const MouseEvent& e) override;
  void OnSize(int w, int h) override;
  // Enter answers yes, Escape no; closing the window is no.
  void OnKeyDown(const KeyEvent& e) override;
  void OnCloseRequest() override { Answer(false); }

 private:
  const TextBuffer* fileName_ = nullptr;
};

}  // namespace tess
