// What the viewer's windows share: the screen and its DPI, the main window's place, size and
// colours, the settings, the start-up document and the windows themselves. The application
// object (app/application.h) is one; the main window is handed it when it is made, and hands
// each child window what that window needs.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>

#include "app/document.h"
#include "app/settings.h"
#include "platform/canvas.h"
#include "platform/text.h"
#include "platform/window.h"

namespace tess {

class CCustomButton;
class CDisplayWindow;
class CMenuWindow;
class CFileDialog;

class CViewerState {
 public:
  // Reads the screen and the DPI from the windowing layer (when it runs) and the settings
  // from "config.ini" in the current directory, which becomes the start directory.
  CViewerState();
  virtual ~CViewerState() = default;
  CViewerState(const CViewerState&) = delete;
  CViewerState& operator=(const CViewerState&) = delete;

  // The close action: makes the start directory current, saves "config.ini" there, destroys
  // the main window and ends the message loop with exit code 0 (an orderly close).
  void Close();
  // Saves "config.ini" into the start directory (the file dialog may have moved away).
  bool SaveSettings();

  // Set by the entry point: the model to show first (its loading began before the windows),
  // in place of the bundled one. A failed result ends the program before any window shows.
  std::function<DocumentResult(OpenedModel*, Diagnostics*)> startDocument;
  // Whether that model was named (on the command line): a named model is framed, the bundled
  // one is made for the settings' camera.
  bool startDocumentNamed = false;

  Window* hwnd = nullptr;
  TextBuffer startDirectory;
  int screenWidth = 0;
  int screenHeight = 0;
  int frameMarginX = 8;
  int frameMarginY = 8;
  int windowWidth = 0;
  int windowHeight = 0;
  int menuWidth = 0;
  int menuHeight = 0;
  int windowX = 0;
  int windowY = 0;
  int titleBarHeight = 0;
  Color bkColor;
  Color barColor;
  bool dragging = false;
  bool dragInTitleBar = false;
  bool maximized = false;
  int lastMouseX = 0, lastMouseY = 0;
  float dpiScaleX = 1.0f;
  float dpiScaleY = 1.0f;
  float dpiX = 96.0f;
  float dpiY = 96.0f;
  // The main window's back buffer, made with the main window.
  cairo_surface_t* backBuffer = nullptr;
  int backBufferWidth = 0, backBufferHeight = 0;
  std::unique_ptr<CSettings> settings;
  CDisplayWindow* displayWindow = nullptr;
  CMenuWindow* menuWindow = nullptr;
  CFileDialog* fileDialog = nullptr;
  CCustomButton* closeButton = nullptr;
  CCustomButton* minimizeButton = nullptr;
  CCustomButton* maximizeButton = nullptr;
  int colorKeyR = 255, colorKeyG = 255, colorKeyB = 255;
};

}  // namespace tess
