// Runs the whole application in-process on the headless backend with scripted input, for
// end-to-end tests: clicks at window coordinates, typing, keys, waiting for timer ticks, and
// reading back what the windows painted. Nothing here exists in a normal run.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/window.h"
#include "ui/windows/main_window.h"
#include "ui/windows/viewer_state.h"

namespace tess {

class CAppDriver {
 public:
  // Starts the headless layer with the given screen, makes the viewer state (reading
  // config.ini from the current directory) and its windows.
  // prepare runs on that state before its windows are made (a start document, say).
  explicit CAppDriver(int screenWidth = 1920, int screenHeight = 1080,
                      const std::function<void(CViewerState&)>& prepare = {});
  // Tears everything down in the safe order: timer, windows, application, layer.
  ~CAppDriver();
  CAppDriver(const CAppDriver&) = delete;
  CAppDriver& operator=(const CAppDriver&) = delete;

  CViewerState& App() { return *app_; }
  CMainWindow& Main() { return *main_; }
  CDisplayWindow& Display() { return *main_->displayWindow; }
  CFileDialog& Dialog() { return *main_->fileDialog; }
  CMenuWindow& Menu() { return *main_->menuWindow; }

  // Input is queued, then delivered in order by Run, one event per turn of the loop, so an
  // event that opens a nested loop (the overwrite question) is answered by the next ones.
  // Coordinates are in window's own client area.
  void Press(Window* window, int x, int y, int button = kButtonLeft, int clicks = 1);
  void Release(Window* window, int x, int y, int button = kButtonLeft);
  void Move(Window* window, int x, int y);
  void Click(Window* window, int x, int y, int button = kButtonLeft);
  // A click at the centre of the window.
  void Click(Window* window);
  void DoubleClick(Window* window, int x, int y);
  void Wheel(Window* window, int x, int y, int delta);
  void Key(int key, int modifiers = 0);
  void Type(const std::string& utf8);
  // Files dropped on a top-level window.
  void Drop(Window* topLevel, std::vector<std::string> paths);
  // Runs fn in its turn among the queued input (a signal arriving mid-script, say).
  void Do(std::function<void()> fn);
  // Delivers everything queued; false when the program quit meanwhile.
  bool Run();
  // Runs the loop until done() holds or timeoutMs passes; false on the timeout.
  bool RunUntil(const std::function<bool()>& done, int timeoutMs = 10000);
  // Waits until the timer has ticked n more times on the current drawable model.
  bool WaitTicks(int n, int timeoutMs = 10000);
  // Paints whatever is invalid now.
  void Paint();

  // ARGB of what window painted at its client point.
  uint32_t Pixel(Window* window, int x, int y) const { return window->Pixel(x, y); }
  bool Quit() const { return Platform::Get().QuitRequested(); }

 private:
  void Queue(InputEvent e);
  void Feed();
  using Step = std::variant<InputEvent, std::function<void()>>;

  std::unique_ptr<CViewerState> app_;
  std::unique_ptr<CMainWindow> main_;
  std::deque<Step> pending_;
  bool feeding_ = false;
};

}  // namespace tess
