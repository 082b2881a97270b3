/*
 * Tries an SDL message box only if DISPLAY or WAYLAND_DISPLAY is set, and falls through to
 * standard error unless SDL reports success with 0.
 */
#include "platform/error_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

namespace tess {

void ShowErrorBox(const std::string& caption, const std::string& text, bool allowWindow) {
  const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (allowWindow && display &&
      SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr) == 0) {
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace tess
