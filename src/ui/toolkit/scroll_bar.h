// The vertical scroll bar of the two lists.
#pragma once

#include "app/settings.h"
#include "platform/canvas.h"
#include "platform/window.h"

namespace tess {

// What the bar needs of the list it scrolls.
class CScrollBarOwner {
 public:
  virtual ~CScrollBarOwner() = default;
  virtual int ScrollEntryCount() const = 0;
  virtual int& ScrollTopIndex() = 0;
  virtual void RepaintScrollOwner() = 0;
};

class CScrollBar : public WindowHandler {
 public:
  explicit CScrollBar(CScrollBarOwner* owner);
  ~CScrollBar() override;
  CScrollBar(const CScrollBar&) = delete;
  CScrollBar& operator=(const CScrollBar&) = delete;

  // A shown child of parent at (x, 0), w x h; the y argument is not used (the top is 0).
  bool Create(Window* parent, int x, int y, int w, int h, const CSettings& settings);
  // Turns the thumb position into the owner's first visible entry (8 visible rows).
  void ApplyThumb();
  // Moves the thumb by the wheel's delta (120 a notch; away from the user moves it up),
  // pinned to the track, then applies it. Nothing when the thumb fills the track.
  void Wheel(int delta);

  // Corner diameter of the thumb: width / 5, made even.
  int CornerDiameter() const;
  Color TrackColor() const { return bkColor.Shade(-10); }
  Color ThumbColor() const { return bkColor.Shade(20); }
  Color OutlineColor() const { return bkColor.Shade(-30); }

  Window* hwnd = nullptr;
  CScrollBarOwner* owner;
  int screenWidth = 0, screenHeight = 0;
  int x = 0, width = 0, height = 0;
  Color bkColor;
  int thumbPosition = 0;
  int thumbLength = 0;
  int lastMouseX = 0, lastMouseY = 0;
  bool dragging = false;

  void OnPaint(Canvas& canvas) override;
  void OnMouseDown(const MouseEvent& e) override;
  void OnMouseMove(const MouseEvent& e) override;
  void OnMouseUp(const MouseEvent& e) override;
};

}  // namespace tess
