// The program's own message box: a title, a few lines of text (scrolled when there are more
// than fit), OK and close. It tells why a file could not be opened or written and lists the
// warnings of an open; like the overwrite question it runs a nested loop while it is shown.
#pragma once

#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/canvas.h"
#include "platform/window.h"
#include "ui/toolkit/confirm_dialog.h"
#include "ui/toolkit/custom_button.h"
#include "ui/toolkit/scroll_bar.h"

namespace tess {

class CMessageBox;

// The text rows of the box, scrolled by its bar and the wheel (eight rows show at a time).
class CMessageText : public WindowHandler, public CScrollBarOwner {
 public:
  static constexpr int kRows = 8;
  explicit CMessageText(CMessageBox* box);
  ~CMessageText() override;
  CMessageText(const CMessageText&) = delete;
  CMessageText& operator=(const CMessageText&) = delete;

  bool Create(Window* parent, Rect rect, const CSettings& settings);
  // Shows the scroll bar when the lines do not fit.
  void Update();

  Window* hwnd = nullptr;
  CScrollBar scrollBar;
  int topIndex = 0;
  int rowHeight = 0;
  Color bkColor, textColor;

  void OnPaint(Canvas& canvas) override;
  bool OnWheel(int delta, const MouseEvent& e) override;
  int ScrollEntryCount() const override;
  int& ScrollTopIndex() override { return topIndex; }
  void RepaintScrollOwner() override;

 private:
  CMessageBox* box_;
};

class CMessageBox : public CDialogFrame {
 public:
  CMessageBox();
  ~CMessageBox() override;

  // A hidden popup at the rectangle, kept above owner.
  bool Create(int x, int y, int w, int h, const CSettings& settings, Window* owner);
  // The rectangle the application gives it: 0.4 x 0.3 of the screen, centred.
  static Rect DefaultRect(int screenWidth, int screenHeight);

  // Shows title and lines, disables blocked while it waits in a nested loop, then hides.
  // Returns when OK, the close button, Enter or Escape ends it, or the program quits.
  void Show(const std::string& title, std::vector<std::string> lines, Window* blocked);
  void Dismiss();
  bool IsOpen() const { return waiting; }

  std::string title;
  std::vector<std::string> lines;
  bool waiting = false;
  CMessageText text;
  CButtonDialogClose closeButton;
  CButtonOK okButton;

  void OnPaint(Canvas& canvas) override;
  void OnMouseDown(const MouseEvent& e) override;
  void OnMouseMove(const MouseEvent& e) override;
  void OnMouseUp(const MouseEvent& e) override;
  void OnKeyDown(const KeyEvent& e) override;
  void OnCloseRequest() override { Dismiss(); }
};

}  // namespace tess
