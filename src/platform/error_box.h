// The one message box the program shows by itself: a fatal error before it can draw anything.
#pragma once

#include <string>

namespace tess {

// Shows `text` under `caption` in a system message box when a display is there to show it
// (and `allowWindow` is set); otherwise, or when the box cannot be shown, writes
// "caption: text" to standard error.
void ShowErrorBox(const std::string& caption, const std::string& text, bool allowWindow);

}  // namespace tess
