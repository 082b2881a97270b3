/*
 * Reads screen size and DPI from the running platform and derives font sizes from bar and row
 * heights.
 */
#include "ui/toolkit/ui_common.h"

#include "platform/window.h"

namespace tess {

ScreenInfo CurrentScreen() {
  ScreenInfo s;
  if (!Platform::Active()) return s;
  Platform& p = Platform::Get();
  s.width = p.ScreenWidth();
  s.height = p.ScreenHeight();
  s.dpiX = s.dpiY = float(p.Dpi());
  return s;
}

float TitleFontSize(int titleBarHeight, float dpiScaleX) {
  return float(double(titleBarHeight) * 0.5 / double(dpiScaleX));
}

float RowFontSize(int rowHeight, float dpiScaleX) {
  // A row of 50 at scale 1.25 gives 24.
  return float(double(rowHeight) * 0.6 / double(dpiScaleX));
}

}  // namespace tess
