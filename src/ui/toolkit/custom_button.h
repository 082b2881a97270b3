// The image button: every clickable control of the interface.
#pragma once

#include <functional>
#include <string>

#include "platform/canvas.h"
#include "platform/window.h"

namespace tess {

class CCustomButton : public WindowHandler {
 public:
  CCustomButton() = default;
  ~CCustomButton() override;
  CCustomButton(const CCustomButton&) = delete;
  CCustomButton& operator=(const CCustomButton&) = delete;

  // A shown child window of parent at the rectangle.
  bool Create(int x, int y, int width, int height, Window* parent);
  // Paths of the program's data files (FindDataFile). A picture that cannot be read stays
  // empty and the button shows its background alone.
  bool LoadImages(const std::string& upPath, const std::string& downPath);
  // Draws the button as its own painting does, into another canvas at the rectangle.
  void DrawTo(Canvas& canvas, int x, int y, int width, int height);
  // The click action, run on every left release the button receives.
  virtual bool OnClick();

  // Set by the owner for actions that live in its own window code.
  std::function<void()> action;

  Window* hwnd = nullptr;
  int x = 0, y = 0;
  int originX = 0, originY = 0;
  int width = 0, height = 0;
  Color backColor{255, 0, 0, 0};
  bool pressed = false;
  Image upImage;
  Image downImage;

  void OnPaint(Canvas& canvas) override;
  void OnMouseDown(const MouseEvent& e) override;
  void OnMouseUp(const MouseEvent& e) override;
  // With the keyboard focus (a dialog's Tab), Enter and space click the button.
  void OnKeyDown(const KeyEvent& e) override;
  void OnFocus(bool gained) override;
};

#define TESS_BUTTON(Name, Up, Down)                                       \
  class Name : public CCustomButton {                                     \
   public:                                                                \
    static constexpr const char* kUpPicture = "./pict/" Up ".png";        \
    static constexpr const char* kDownPicture = "./pict/" Down ".png";    \
    bool LoadOwnImages() { return LoadImages(kUpPicture, kDownPicture); } \
    bool OnClick() override { return CCustomButton::OnClick(); }          \
  };

// Main window.
TESS_BUTTON(CButtonClose, "ButtonClose", "ButtonCloseDown")
TESS_BUTTON(CButtonMaximize, "ButtonSize", "ButtonSizeDown")
TESS_BUTTON(CButtonMinimize, "ButtonMin", "ButtonMinDown")
// Menu window.
TESS_BUTTON(CButtonModelOpen, "ButtonModelOpen", "ButtonModelOpenDown")
TESS_BUTTON(CButtonModelWrite, "ButtonModelWrite", "ButtonModelWriteDown")
TESS_BUTTON(CButtonAnimOpen, "ButtonAnimOpen", "ButtonAnimOpenDown")
TESS_BUTTON(CButtonAnimWrite, "ButtonAnimWrite", "ButtonAnimWriteDown")
// File dialog.
TESS_BUTTON(CButtonDialogClose, "ButtonClose", "ButtonCloseDown")
TESS_BUTTON(CButtonDir, "ButtonDir", "ButtonDirDown")
TESS_BUTTON(CButtonCancel, "ButtonCancel", "ButtonCancelDown")
TESS_BUTTON(CButtonOK, "ButtonOK", "ButtonOKDown")

#undef TESS_BUTTON

class CConfirmDialog;

// The confirm dialog's buttons reach their dialog directly (the toolkit sits below the
// application object). Close and Cancel share one answer: no.
class CButtonConfirmClose : public CCustomButton {
 public:
  static constexpr const char* kUpPicture = "./pict/ButtonClose.png";
  static constexpr const char* kDownPicture = "./pict/ButtonCloseDown.png";
  explicit CButtonConfirmClose(CConfirmDialog* dialog) : dialog_(dialog) {}
  bool OnClick() override;

 private:
  CConfirmDialog* dialog_;
};

class CButtonConfirmCancel : public CCustomButton {
 public:
  static constexpr const char* kUpPicture = "./pict/ButtonCancel.png";
  static constexpr const char* kDownPicture = "./pict/ButtonCancelDown.png";
  explicit CButtonConfirmCancel(CConfirmDialog* dialog) : dialog_(dialog) {}
  bool OnClick() override;

 private:
  CConfirmDialog* dialog_;
};

class CButtonConfirmOK : public CCustomButton {
 public:
  static constexpr const char* kUpPicture = "./pict/ButtonOK.png";
  static constexpr const char* kDownPicture = "./pict/ButtonOKDown.png";
  explicit CButtonConfirmOK(CConfirmDialog* dialog) : dialog_(dialog) {}
  bool OnClick() override;

 private:
  CConfirmDialog* dialog_;
};

}  // namespace tess
