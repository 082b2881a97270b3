// The application object: the state the viewer's windows share, and the entry logic that
// starts the windowing layer and the windows.
#pragma once

#include <functional>

#include "platform/window.h"
#include "ui/windows/viewer_state.h"

namespace tess {

class CApplication : public CViewerState {
 public:
  // Reads the screen and the DPI from the windowing layer (which must be running) and the
  // settings from "config.ini" in the current directory (CViewerState).
  CApplication() = default;

  // Creates the main window and through it the child windows, by createHook.
  bool Create();

  // Set before Create by whoever builds the windows.
  std::function<bool(CApplication&)> createHook;
};

// The backend the viewer runs on: TESS_BACKEND=headless selects the headless one (for runs
// without a display), anything else the sdl one.
PlatformOptions PlatformOptionsFromEnvironment();

// RunApplication's code when the windowing layer cannot start (no display).
constexpr int kNoDisplayExitCode = 2;

// The entry logic: starts the windowing layer, makes the application object (which lives
// until the process ends, as the windows do), creates the windows with createWindows, runs
// the message loop until the close action, shuts the layer down and returns the loop's exit
// code (0 after the close action; 1 when the windows could not be made,
// kNoDisplayExitCode when the layer could not start).
int RunApplication(const PlatformOptions& options,
                   std::function<bool(CApplication&)> createWindows);

}  // namespace tess
