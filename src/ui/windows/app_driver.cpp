/*
 * Scripts the whole viewer on the headless platform: input events and functions wait in one queue,
 * and Run feeds them through the platform's task loop until the queue is empty. Window coordinates
 * become screen coordinates when an event is queued, so a window that moves later does not shift
 * events already waiting. The waiting calls drain the script first, then keep the loop turning
 * until a condition or a deadline is met. The windows are built on the viewer state and on a
 * running platform, which fixes the order of set-up and teardown.
 */
#include "ui/windows/app_driver.h"

#include <chrono>
#include <thread>

namespace tess {

CAppDriver::CAppDriver(int screenWidth, int screenHeight,
                       const std::function<void(CViewerState&)>& prepare) {
  PlatformOptions o;
  o.backend = BackendKind::kHeadless;
  o.screenWidth = screenWidth;
  o.screenHeight = screenHeight;
  // The platform comes up before any window object: CDisplayWindow reads the screen size from it
  // in its constructor.
  Platform::Init(o);
  app_ = std::make_unique<CViewerState>();
  if (prepare) prepare(*app_);
  main_ = std::make_unique<CMainWindow>(*app_);
  main_->Create();
  Paint();
}

CAppDriver::~CAppDriver() {
  // The windows go first because they refer to *app_ and their destructors still call the
  // platform.
  main_.reset();
  app_.reset();
  Platform::Shutdown();
}

void CAppDriver::Queue(InputEvent e) {
  pending_.push_back(std::move(e));
}

namespace {

InputEvent MouseAt(Window* window, int x, int y) {
  InputEvent e;
  window->ClientToScreen(&x, &y);
  e.topLevel = nullptr;
  e.x = x;
  e.y = y;
  return e;
}

}  // namespace

void CAppDriver::Press(Window* window, int x, int y, int button, int clicks) {
  InputEvent e = MouseAt(window, x, y);
  e.type = InputEvent::kMouseDown;
  e.button = button;
  e.clicks = clicks;
  Queue(e);
}

void CAppDriver::Release(Window* window, int x, int y, int button) {
  InputEvent e = MouseAt(window, x, y);
  e.type = InputEvent::kMouseUp;
  e.button = button;
  Queue(e);
}

void CAppDriver::Move(Window* window, int x, int y) {
  InputEvent e = MouseAt(window, x, y);
  e.type = InputEvent::kMouseMove;
  Queue(e);
}

void CAppDriver::Click(Window* window, int x, int y, int button) {
  Press(window, x, y, button);
  Release(window, x, y, button);
}

void CAppDriver::Click(Window* window) {
  Click(window, window->Width() / 2, window->Height() / 2);
}

void CAppDriver::DoubleClick(Window* window, int x, int y) {
  Press(window, x, y, kButtonLeft, 1);
  Release(window, x, y);
  // Only the second press carries a click count of 2, which marks the pair as a double click.
  Press(window, x, y, kButtonLeft, 2);
  Release(window, x, y);
}

void CAppDriver::Wheel(Window* window, int x, int y, int delta) {
  InputEvent e = MouseAt(window, x, y);
  e.type = InputEvent::kWheel;
  e.wheel = delta;
  Queue(e);
}

void CAppDriver::Key(int key, int modifiers) {
  InputEvent e;
  e.type = InputEvent::kKeyDown;
  e.key = key;
  e.modifiers = modifiers;
  Queue(e);
}

void CAppDriver::Type(const std::string& utf8) {
  InputEvent e;
  e.type = InputEvent::kText;
  e.text = utf8;
  Queue(e);
}

void CAppDriver::Drop(Window* topLevel, std::vector<std::string> paths) {
  InputEvent e;
  e.type = InputEvent::kDrop;
  e.topLevel = topLevel;
  e.files = std::move(paths);
  Queue(e);
}

void CAppDriver::Do(std::function<void()> fn) {
  pending_.push_back(std::move(fn));
}

void CAppDriver::Feed() {
  if (pending_.empty()) {
    // Clearing the flag is what ends the wait in Run.
    feeding_ = false;
    return;
  }
  // The step leaves the queue before it runs, because it may queue more steps or start a nested
  // loop whose Feed takes the next one.
  Step step = std::move(pending_.front());
  pending_.pop_front();
  // The next event is asked for before this one runs, so a nested loop started by this one
  // keeps receiving the script.
  Platform::Get().PostTask([this] { Feed(); });
  if (auto* e = std::get_if<InputEvent>(&step))
    Platform::Get().Dispatch(*e);
  else
    std::get<std::function<void()>>(step)();
}

bool CAppDriver::Run() {
  // While feeding_ is set a Feed task is already posted, so a Run called from inside a step only
  // waits and does not start a second chain.
  if (!feeding_ && !pending_.empty()) {
    feeding_ = true;
    Platform::Get().PostTask([this] { Feed(); });
  }
  Platform::Get().RunUntil([this] { return !feeding_; });
  Paint();
  return !Quit();
}

bool CAppDriver::RunUntil(const std::function<bool()>& done, int timeoutMs) {
  Run();
  // The deadline is set after Run returns, so the time the script took does not count against
  // timeoutMs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  Platform::Get().RunUntil([&] {
    if (done()) return true;
    timedOut = std::chrono::steady_clock::now() > deadline;
    return timedOut;
  });
  return !timedOut && done();
}

bool CAppDriver::WaitTicks(int n, int timeoutMs) {
  CGpuModel* gpu = Display().GpuModel();
  if (!gpu) {
    std::this_thread::sleep_for(std::chrono::milliseconds(n * CDisplayWindow::kTimerIntervalMs));
    return true;
  }
  const uint32_t start = gpu->frameCounter.load();
  const uint32_t want = uint32_t(n) * CDisplayWindow::kTicksPerTimer;
  // The pose evaluation may store 0 into the counter at the end of a clip; frames painted
  // count as ticks seen then.
  const uint64_t frames = Display().FramesPainted();
  return RunUntil(
      [&] {
        // The first comparison guards the unsigned subtraction: with start 100 and a counter reset
        // to 0, now - start would wrap to a huge number and end the wait at once.
        const uint32_t now = gpu->frameCounter.load();
        return (now >= start && now - start >= want) ||
               Display().FramesPainted() >= frames + uint64_t(n);
      },
      timeoutMs);
}

void CAppDriver::Paint() {
  Platform::Get().PaintInvalid();
}

}  // namespace tess
