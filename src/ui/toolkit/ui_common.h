// What every control of the interface shares: the screen it was made for and the text rules.
#pragma once

#include "platform/canvas.h"

namespace tess {

struct ScreenInfo {
  int width = 1920;
  int height = 1080;
  float dpiX = 96.0f;
  float dpiY = 96.0f;
  float DpiScaleX() const { return dpiX / 96.0f; }
  float DpiScaleY() const { return dpiY / 96.0f; }
};

// The windowing layer's screen and its one DPI value (the defaults when no layer is running).
ScreenInfo CurrentScreen();

// Point sizes of the UI font. Dividing by the DPI scale keeps the text the same size in pixels
// relative to the title bar or row at any DPI.
float TitleFontSize(int titleBarHeight, float dpiScaleX);
float RowFontSize(int rowHeight, float dpiScaleX);

}  // namespace tess
