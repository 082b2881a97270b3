// The 3D view: a child of the main window that owns the renderer, the current model and its
// drawable form, the camera, and the 50 ms animation timer.
#pragma once

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/document.h"
#include "app/settings.h"
#include "model/model.h"
#include "platform/canvas.h"
#include "platform/gl_context.h"
#include "platform/window.h"
#include "render/gpu_model.h"
#include "render/renderer.h"

namespace tess {

// What the view takes from the frame around it, handed in by whoever makes the view (the
// main window): the settings it applies when created, the title bar's look its readout copies,
// the folder screenshots go to by default, and the frame's state, which the main window keeps
// current (SetFrameState). The defaults serve a view without a main window.
struct DisplayHost {
  const CSettings* settings = nullptr;
  std::string startDirectory;  // UTF-8; empty: the current directory
  Color barColor{255, 80, 80, 80};
  Color bkColor{255, 205, 205, 205};
  int titleBarHeight = 0;  // 0 or less: 36
  float dpiScaleX = 1.0f;
  bool maximized = false;
  int menuWidth = 0;
};

class CDisplayWindow : public WindowHandler {
 public:
  static constexpr const char* kStartModelFolder = "./model";
  static constexpr const char16_t* kStartModelName = u"pavo1.43a.dae";
  // Where the bundled model is found (the data folders' rule).
  static std::string StartModelPath();
  static constexpr int kTimerIntervalMs = 50;
  static constexpr uint32_t kTicksPerTimer = 3;

  explicit CDisplayWindow(DisplayHost host = {});
  ~CDisplayWindow() override;
  CDisplayWindow(const CDisplayWindow&) = delete;
  CDisplayWindow& operator=(const CDisplayWindow&) = delete;

  // Creates the shown child window, starts the timer, sets up the device (a failure there
  // ends the program), applies the settings and, unless loadStartModel was cleared, loads
  // the bundled start-up model.
  bool Create(Window* parent, int x, int y, int width, int height);
  // Makes an opened model the current one, with its drawable form (textures from its folder).
  void ShowModel(OpenedModel opened, bool frame = true);
  // The file the current model came from ("" for none).
  const std::string& ModelPath() const { return modelPath_; }
  // Counts the models shown so far; the frame painted last showed model number
  // FrameModelSerial() (0: no model yet).
  uint64_t ModelSerial() const { return modelSerial_; }
  uint64_t FrameModelSerial() const { return frameModelSerial_; }
  // True when frames differ from one tick to the next (an animation plays, not paused).
  bool ShowsMotion() const;
  void ApplySettings(const CSettings& settings);
  // The main window's state changed: maximized or not, and the menu column's width.
  void SetFrameState(bool maximized, int menuWidth) {
    host_.maximized = maximized;
    host_.menuWidth = menuWidth;
  }
  const DisplayHost& Host() const { return host_; }

  // One frame into the renderer's targets and, read back, into frame_.
  void Render();
  // The timer thread's tick: 3 more ticks on the clock and one repaint request.
  void OnTimer();
  void StopTimer();
  void ToggleFullView();
  void OnLeftButtonDown(int x, int y);
  void OnRightButtonDown(int x, int y);
  void OnMouseMoveAt(int x, int y);
  void OnMouseWheel(int delta);

  // ---- Playback, skeleton and screenshot (keys of the view) ----
  // Speeds in quarters: 1/4, 1/2, 1, 2 and 4 times; each tick adds speed x kTicksPerTimer
  // ticks to the clock, the fraction carried to the next tick.
  static constexpr int kSpeedQuarters[] = {1, 2, 4, 8, 16};
  static constexpr int kSpeedCount = 5;
  static constexpr int kNormalSpeed = 2;
  // One clock step: what a tick adds at normal speed.
  static constexpr uint32_t kStepTicks = kTicksPerTimer;

  // Handles a key of the view (playback, skeleton, screenshot, full view, framing); false
  // for a key that is not one, or while a dialog is open.
  bool HandleViewKey(const KeyEvent& e);
  // True for the keys HandleViewKey takes from any window of the main window (all but space,
  // which buttons press).
  static bool IsPlaybackKey(int key);
  void TogglePause();
  bool Paused() const { return paused_; }
  // One clock step forward (+1) or back (-1), wrapping as the clock does; pauses first.
  void StepClock(int direction);
  void RestartClip();
  // One speed step slower (-1) or faster (+1), within 1/4 ... 4 times.
  void ChangeSpeed(int direction);
  int SpeedIndex() const { return speedIndex_; }
  // Key time (seconds) at which the current clip wraps to 0; negative without a clip.
  float ClipLength() const;
  // The playback readout as drawn ("" while it is not shown).
  std::string ReadoutText() const;
  bool ReadoutShown() const;
  // How long the readout stays after a playback key when playing at normal speed.
  int readoutHoldMs = 2000;

  void ToggleSkeleton();
  bool SkeletonShown() const { return showSkeleton_; }

  // Writes the view as it is drawn, without the readout, as a new PNG in folder (the folder
  // of config.ini when empty). The path written, or "" with the reason in why.
  std::string SaveScreenshot(const std::string& folder = "", std::string* why = nullptr);
  // The message drawn in the view after a screenshot ("" for none).
  const std::string& NoticeText() const { return notice_; }
  int noticeHoldMs = 4000;
  // Set by the main window: true while a dialog is open (the view's keys then do nothing).
  std::function<bool()> dialogOpen;

  // Replacing the model: the drawable model leaves the timer's reach under the lock before it
  // is destroyed, and its successor is installed under the same lock. An opened model is
  // framed; the start-up model keeps the settings' camera.
  void DestroyGpuModel();
  void InstallGpuModel(std::unique_ptr<CGpuModel> gpuModel, bool frame = true);
  // Points the camera at the animated bounds of the model and the animation that plays (key
  // F); the angles stay. False, changing nothing, when the model draws nothing.
  bool FrameModel();
  CGpuModel* GpuModel() const { return gpuModel_; }
  // Builds the drawable form of model on this window's device (textures from baseFolder).
  std::unique_ptr<CGpuModel> BuildGpuModel(const CModel* model, const std::string& baseFolder);

  CRenderer* Renderer() const { return renderer_.get(); }
  bool DeviceReady() const { return renderer_ && renderer_->DeviceReady(); }
  // Frames painted so far (each paint renders one).
  uint64_t FramesPainted() const { return framesPainted_; }

  // Runs after each frame painted (for measurements; nothing visible depends on it).
  std::function<void()> onFramePainted;
  // Set by the main window: maximize (true) or restore it and lay it out.
  std::function<void(bool maximize)> showMainWindow;

  Window* hwnd = nullptr;
  std::unique_ptr<CModel> model;
  int viewWidth = 0, viewHeight = 0;
  int bufferWidth = 0, bufferHeight = 0;
  bool leftDragging = false, rightDragging = false;
  int lastMouseX = 0, lastMouseY = 0;
  bool fullViewMaximize = false, savedMaximized = false;
  bool fullView = false;
  int fullViewColor[3] = {255, 255, 255};
  bool loadStartModel = true;

  void OnPaint(Canvas& canvas) override;
  void OnMouseDown(const MouseEvent& e) override;
  void OnMouseUp(const MouseEvent& e) override;
  void OnMouseMove(const MouseEvent& e) override;
  bool OnWheel(int delta, const MouseEvent& e) override;
  void OnKeyDown(const KeyEvent& e) override;
  void OnSize(int width, int height) override;

 private:
  DisplayHost host_;
  void AdjustPoint(int* x, int* y) const;
  void LoadStartModel();
  void CopyFrame();
  void DrawReadout(Canvas& canvas);
  void ShowReadoutFor(int ms);
  // True while a timed readout or notice is still on screen (ticks repaint until it goes).
  bool TimedTextPending() const;
  void SyncRendererLayout();

  std::unique_ptr<GlContext> context_;
  std::unique_ptr<CRenderer> renderer_;
  // Read by the timer thread under lock_; written by the user-interface thread under it.
  CGpuModel* gpuModel_ = nullptr;
  std::mutex lock_;
  std::unique_ptr<RepaintRequest> repaint_;
  PeriodicTimer timer_;
  cairo_surface_t* frame_ = nullptr;
  uint64_t framesPainted_ = 0;
  std::string modelPath_;
  uint64_t modelSerial_ = 0;
  uint64_t frameModelSerial_ = 0;
  // Set by each tick: in full view the first frame after it reshapes the main window.
  std::atomic<bool> tickShape_{false};

  // Read by the timer thread; written by the user-interface thread.
  std::atomic<bool> paused_{false};
  std::atomic<int> speedIndex_{kNormalSpeed};
  uint32_t carryQuarters_ = 0;  // under lock_
  bool showSkeleton_ = false;
  using Clock = std::chrono::steady_clock;
  Clock::time_point readoutUntil_{};
  std::string notice_;
  Clock::time_point noticeUntil_{};
};

// Adjusts the camera the way a right drag by (dx, dy) does.
void RotateCamera(CRenderer& renderer, int dx, int dy);

}  // namespace tess
