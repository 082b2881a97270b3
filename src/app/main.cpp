// The viewer's entry point.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <SDL2/SDL.h>

#include "app/application.h"
#include "ui/windows/main_window.h"

int main() {
  tess::PlatformOptions options = tess::PlatformOptionsFromEnvironment();
  if (options.backend == tess::BackendKind::kSdl) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
      std::fputs(
          "tessarine: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is "
          "set).\n"
          "To render a model without a display, use: tessarine-tool render MODEL.dae -o "
          "OUT.png\n",
          stderr);
      return 2;
    }
    // A display that is named but cannot be reached gets the same clear answer.
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      std::fprintf(stderr,
                   "tessarine: cannot open the display: %s\n"
                   "To render a model without a display, use: tessarine-tool render MODEL.dae "
                   "-o OUT.png\n",
                   SDL_GetError());
      return 2;
    }
    SDL_Quit();
  }
  // TESS_EXIT_AFTER_FIRST_FRAME=1 ends the program once the first frame of the 3D view is on
  // screen, so start-up time can be measured from outside.
  const char* exitAfterFirst = std::getenv("TESS_EXIT_AFTER_FIRST_FRAME");
  if (!exitAfterFirst || std::string_view(exitAfterFirst) != "1")
    return tess::RunApplication(options, tess::CreateApplicationWindows);
  return tess::RunApplication(options, [](tess::CApplication& app) {
    if (!tess::CreateApplicationWindows(app) || !app.displayWindow) return false;
    tess::CDisplayWindow* display = app.displayWindow;
    display->onFramePainted = [display, asked = false]() mutable {
      if (asked) return;
      asked = true;
      // Quits at the loop's next turn, after the frame has been presented.
      tess::Platform::Get().PostTask([display] {
        display->StopTimer();
        tess::Platform::Get().Quit(0);
      });
    };
    return true;
  });
}
