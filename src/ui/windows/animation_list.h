// The list of the current drawable model's animations in the menu column: highlight, click to
// play, wheel and scroll bar.
#pragma once

#include "app/settings.h"
#include "platform/canvas.h"
#include "platform/window.h"
#include "ui/toolkit/scroll_bar.h"

namespace tess {

class CDisplayWindow;

class CAnimationListWindow : public WindowHandler, public CScrollBarOwner {
 public:
  CAnimationListWindow();
  ~CAnimationListWindow() override;
  CAnimationListWindow(const CAnimationListWindow&) = delete;
  CAnimationListWindow& operator=(const CAnimationListWindow&) = delete;

  // A shown child of parent; the rows are the animations of display's drawable model.
  bool Create(Window* parent, int x, int y, int w, int h, const CSettings& settings,
              CDisplayWindow* display);
  // Number of rows: the animations of the drawable model (0 without one).
  int RowCount() const;
  // Thumb length and scroll bar visibility for the current rows.
  void SyncScrollBar();

  Window* hwnd = nullptr;
  CScrollBar scrollBar;
  int screenWidth = 0, screenHeight = 0;
  int x = 0, y = 0, width = 0, height = 0;
  Color bkColor, textColor;
  int selectedIndex = -1;
  float dpiScaleX = 1.0f, dpiScaleY = 1.0f;
  int visibleRows = 8;
  int topIndex = 0;
  int rowHeight = 0;
  int lastMouseX = 0, lastMouseY = 0;
  bool mouseDown = false;

  void OnPaint(Canvas& canvas) override;
  void OnMouseDown(const MouseEvent& e) override;
  void OnMouseUp(const MouseEvent& e) override;
  void OnMouseMove(const MouseEvent& e) override;
  bool OnWheel(int delta, const MouseEvent& e) override;
  void OnSize(int w, int h) override;

  int ScrollEntryCount() const override { return RowCount(); }
  int& ScrollTopIndex() override { return topIndex; }
  void RepaintScrollOwner() override;

 private:
  CDisplayWindow* display_ = nullptr;
};

}  // namespace tess
