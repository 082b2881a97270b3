// The application object: the root of everything the user sees, and the entry logic.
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

class CApplication {
 public:
  // Reads the screen and the DPI from the windowing layer (which must be running) and the
  // settings from "config.ini" in the current directory.
  CApplication();
  CApplication(const CApplication&) = delete;
  CApplication& operator=(const CApplication&) = delete;

  // Creates the main window and through it the child windows, by createHook.
  bool Create();
  // The close action: makes the start directory current, saves "config.ini" there, destroys
  // the main window and ends the message loop with exit code 0 (an orderly close).
  void Close();
  // Saves "config.ini" into the start directory (the file dialog may have moved away).
  bool SaveSettings();

  // Set before Create by whoever builds the windows.
  std::function<bool(CApplication&)> createHook;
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

// The one application object; set by RunApplication before any window exists, never cleared.
extern CApplication* g_app;

// The backend the viewer runs on: TESS_BACKEND=headless selects the headless one (for runs
// without a display), anything else the sdl one.
PlatformOptions PlatformOptionsFromEnvironment();

// RunApplication's code when the windowing layer cannot start (no display).
constexpr int kNoDisplayExitCode = 2;

// The entry logic: starts the windowing layer, makes g_app, creates the windows with
// createWindows, runs the message loop until the close action, shuts the layer down and
// returns the loop's exit code (0 after the close action; 1 when the windows could not be
// made, kNoDisplayExitCode when the layer could not start).
int RunApplication(const PlatformOptions& options,
                   std::function<bool(CApplication&)> createWindows);

}  // namespace tess
