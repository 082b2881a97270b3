// The left column of the main window: the four file buttons and the animation list.
#pragma once

#include <functional>

#include "app/settings.h"
#include "platform/canvas.h"
#include "platform/window.h"
#include "ui/toolkit/custom_button.h"
#include "ui/windows/animation_list.h"

namespace tess {

class CDisplayWindow;

// Rectangles inside a w x h menu window with title bar T.
struct MenuLayout {
  Rect buttons[4];  // open model, write model, open animation, write animation
  Rect animationList;
  static MenuLayout For(int w, int h, int titleBarHeight);
};

class CMenuWindow : public WindowHandler {
 public:
  CMenuWindow();
  ~CMenuWindow() override;
  CMenuWindow(const CMenuWindow&) = delete;
  CMenuWindow& operator=(const CMenuWindow&) = delete;

  // openDialog(mode) runs when button k (mode k + 1) is clicked.
  bool Create(Window* parent, int x, int y, int w, int h, const CSettings& settings,
              CDisplayWindow* display, std::function<void(int mode)> openDialog);

  Window* hwnd = nullptr;
  int width = 0, height = 0;
  int screenWidth = 0, screenHeight = 0;
  int titleBarHeight = 0;
  float dpiScaleX = 1.0f, dpiScaleY = 1.0f;
  Color menuBkColor, menuTextColor;
  int lastMouseX = 0, lastMouseY = 0;
  CButtonModelOpen modelOpenButton;
  CButtonModelWrite modelWriteButton;
  CButtonAnimOpen animOpenButton;
  CButtonAnimWrite animWriteButton;
  CAnimationListWindow animationList;

  void OnPaint(Canvas& canvas) override;
  void OnMouseDown(const MouseEvent& e) override;
  void OnMouseUp(const MouseEvent& e) override;
  void OnMouseMove(const MouseEvent& e) override;
  bool OnWheel(int delta, const MouseEvent& e) override;
  void OnSize(int w, int h) override;

 private:
  void StoreMouse(const MouseEvent& e);
};

}  // namespace tess
