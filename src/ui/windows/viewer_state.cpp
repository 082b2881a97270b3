/*
 * Sets up the state the windows share and carries out the final save and shutdown. The constructor
 * takes the start directory before it reads the settings, and SaveSettings returns there before
 * writing.
 */
#include "ui/windows/viewer_state.h"

#include "platform/files.h"

namespace tess {

CViewerState::CViewerState() {
  startDirectory.Assign(Utf8ToUtf16(CurrentDirectory()));

  double dpi = Platform::Active() ? Platform::Get().Dpi() : 96.0;
  dpiX = dpiY = float(dpi);
  dpiScaleX = dpiX / 96.0f;
  dpiScaleY = dpiY / 96.0f;

  screenWidth = Platform::Active() ? Platform::Get().ScreenWidth() : 1920;
  screenHeight = Platform::Active() ? Platform::Get().ScreenHeight() : 1080;
  frameMarginX = frameMarginY = 8;
  colorKeyR = colorKeyG = colorKeyB = 255;

  // A 1920 x 1080 screen gives a centred 1280 x 720 window at (320, 180) with a title bar of 36.
  windowWidth = int(screenWidth / 1.5);
  windowHeight = int(screenHeight / 1.5);
  titleBarHeight = int(screenHeight / 30.0);
  windowX = (screenWidth - windowWidth) / 2;
  windowY = (screenHeight - windowHeight) / 2;

  settings = std::make_unique<CSettings>();
  settings->LoadFile("config.ini");  // missing: the defaults stay

  bkColor = Color{settings->BKColorA, settings->BKColorR, settings->BKColorG, settings->BKColorB};
  barColor =
      Color{settings->BarColorA, settings->BarColorR, settings->BarColorG, settings->BarColorB};
}

bool CViewerState::SaveSettings() {
  SetCurrentDirectory(Utf16ToUtf8(startDirectory.View()));
  return settings && settings->Save();
}

// A failed save does not stop the close. The window is destroyed before the loop is told to quit.
void CViewerState::Close() {
  SaveSettings();
  if (Platform::Active()) {
    Platform::Get().DestroyWindow(hwnd);
    hwnd = nullptr;
    Platform::Get().Quit(0);
  }
}

}  // namespace tess
