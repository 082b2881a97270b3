// The window tree and its events: the program's own small windowing layer.
//
// Top-level windows are real windows of the backend (SDL) or plain surfaces (headless); child
// windows are the layer's own rectangles inside them and paint into their top level's surface.
// Every window has a handler object that receives its events. Everything here runs on the
// user-interface thread, except PostTask, RepaintRequest::Request and the periodic timer.
#pragma once

#include <cairo.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/canvas.h"

namespace tess {

class GlContext;

enum MouseButton { kButtonLeft = 1, kButtonRight = 3 };
enum KeyModifier { kModShift = 1, kModCtrl = 2, kModAlt = 4 };

// Keys: printable ASCII keys are their lower-case character; the others are these codes.
enum Key : int {
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyReturn = 13,
  kKeyEscape = 27,
  kKeySpace = 32,
  kKeyDelete = 127,
  kKeyLeft = 0x100,
  kKeyRight,
  kKeyUp,
  kKeyDown,
  kKeyHome,
  kKeyEnd,
  kKeyOther,
};

struct MouseEvent {
  int x = 0, y = 0;  // in the receiving window's own coordinates
  int button = kButtonLeft;
  int modifiers = 0;
};

struct KeyEvent {
  int key = 0;
  int modifiers = 0;
};

class Window;

// Receives a window's events. Defaults ignore them.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual void OnPaint(Canvas&) {}
  virtual void OnMouseDown(const MouseEvent&) {}
  virtual void OnMouseUp(const MouseEvent&) {}
  virtual void OnMouseMove(const MouseEvent&) {}
  // Only for windows created with kWindowDoubleClicks; the others get a second OnMouseDown.
  virtual void OnDoubleClick(const MouseEvent&) {}
  // delta: 120 a notch, positive when the wheel turns away from the user. A window that does
  // not take the turn (false) passes it to its parent.
  virtual bool OnWheel(int /*delta*/, const MouseEvent&) { return false; }
  virtual void OnKeyDown(const KeyEvent&) {}
  // Committed text (typed characters, input-method results), UTF-8.
  virtual void OnTextInput(std::string_view /*utf8*/) {}
  // The input method's composition text (empty when the composition ends).
  virtual void OnTextEditing(std::string_view /*utf8*/, int /*cursor*/) {}
  virtual void OnSize(int /*width*/, int /*height*/) {}
  virtual void OnFocus(bool /*gained*/) {}
  // The user asked the window system to close a top-level window.
  virtual void OnCloseRequest() {}
  // A top level sees each key meant for a window inside it before that window does (as a
  // dialog keeps Tab, Enter and Escape for itself); true keeps the key from the window.
  virtual bool OnKeyPreview(const KeyEvent&) { return false; }
  // Files dropped on a top-level window (UTF-8 paths, in the order the drop listed them).
  virtual void OnDropFiles(const std::vector<std::string>& /*paths*/) {}
  // The window system minimized a top level (true) or brought it back (false).
  virtual void OnMinimized(bool /*minimized*/) {}
};

enum WindowFlags : unsigned {
  kWindowChild = 0,
  kWindowTopLevel = 1u << 0,      // a borderless popup (SDL window)
  kWindowDoubleClicks = 1u << 1,  // wants OnDoubleClick
  kWindowTopmost = 1u << 2,
  kWindowColorKey = 1u << 3,   // white is transparent where the window system allows shaping
  kWindowTextInput = 1u << 4,  // takes text and composition events while it has the focus
};

class Window {
 public:
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  WindowHandler* Handler() const { return handler_; }
  Window* Parent() const { return parent_; }
  Window* Owner() const { return owner_; }
  Window* TopLevel();
  bool IsTopLevel() const { return (flags_ & kWindowTopLevel) != 0; }
  unsigned Flags() const { return flags_; }
  const std::string& Title() const { return title_; }

  // Position: in the parent's client area for a child, on the screen for a top level.
  int X() const { return rect_.x; }
  int Y() const { return rect_.y; }
  int Width() const { return rect_.w; }
  int Height() const { return rect_.h; }
  Rect Bounds() const { return rect_; }
  void SetBounds(int x, int y, int w, int h);
  void MoveTo(int x, int y) { SetBounds(x, y, rect_.w, rect_.h); }

  void Show(bool visible);
  bool IsVisible() const { return visible_; }
  // Visible with every ancestor visible.
  bool IsShown() const;
  void Enable(bool enabled);
  bool IsEnabled() const { return enabled_; }
  // Enabled with every ancestor enabled: only then does the window take input.
  bool TakesInput() const;

  void SetTopmost(bool topmost);
  void Raise();
  // Without a window manager these act alone: the layer places the window and reports the new
  // size at once.
  void Maximize();
  void Minimize();
  void Restore(int x, int y, int w, int h);
  bool IsMinimized() const { return minimized_; }

  void Invalidate();
  // Paints the window now if it is invalid (a synchronous repaint).
  void Update();
  void Repaint() {
    Invalidate();
    Update();
  }
  // Paints the window as its own painting does into another canvas at (x, y).
  void DrawTo(Canvas& target, double x, double y);

  // Window-local point to screen coordinates and back.
  void ClientToScreen(int* x, int* y) const;
  void ScreenToClient(int* x, int* y) const;
  // Offset of this window inside its top level's surface.
  void OffsetInTopLevel(int* x, int* y) const;

  void SetCapture();
  void SetFocus();
  bool HasFocus() const;

  // What the window last painted, read back from its top level's surface (ARGB), for tests
  // and screenshots. 0 outside the window.
  uint32_t Pixel(int x, int y) const;
  bool SavePng(const std::string& utf8Path) const;
  // The top level's image (null for a child).
  cairo_surface_t* Surface() const { return surface_; }

  // Called after the window's picture is drawn and before it is shown, with the GL context
  // current: the 3D view composites itself here.
  std::function<void(int width, int height)> presentHook;
  // A shaped (colour-keyed) top level takes its shape from its picture at the next present
  // only while this is set; the present clears it. Shaping a screen-sized window costs about
  // a hundred milliseconds on X11, so the owner asks for it when its white areas may change.
  bool shapeDirty = true;

 private:
  friend class Platform;
  Window(WindowHandler* handler, Window* parent, Window* owner, unsigned flags, Rect rect,
         std::string title);
  void PaintTree(cairo_t* cr, double dpi, Rect clip, int ox, int oy);
  bool AnyInvalid() const;
  void ClearInvalid();

  WindowHandler* handler_;
  Window* parent_;
  Window* owner_;
  unsigned flags_;
  Rect rect_;
  std::string title_;
  bool visible_ = false;
  bool enabled_ = true;
  bool invalid_ = true;
  bool minimized_ = false;
  std::vector<std::unique_ptr<Window>> children_;
  // Top level only.
  cairo_surface_t* surface_ = nullptr;
  Rect dirty_;
  struct Native;
  std::unique_ptr<Native> native_;
};

enum class BackendKind { kHeadless, kSdl };

struct PlatformOptions {
  BackendKind backend = BackendKind::kHeadless;
  // Headless screen; the sdl backend asks the display.
  int screenWidth = 1920;
  int screenHeight = 1080;
  double dpi = 96.0;
};

// Synthetic input for the headless backend; the sdl backend turns SDL's events into these.
struct InputEvent {
  enum Type { kMouseDown, kMouseUp, kMouseMove, kWheel, kKeyDown, kText, kTextEditing, kDrop };
  Type type = kMouseMove;
  Window* topLevel = nullptr;  // null: the point is in screen coordinates
  int x = 0, y = 0;            // in topLevel's coordinates (or the screen's)
  int button = kButtonLeft;
  int clicks = 1;  // 2 for the second press of a double-click
  int wheel = 0;
  int key = 0;
  int modifiers = 0;
  std::string text;
  int cursor = 0;
  std::vector<std::string> files;  // kDrop, onto topLevel
};

// The process's windowing layer. One instance, made by Init and ended by Shutdown.
class Platform {
 public:
  ~Platform();
  static bool Init(const PlatformOptions& options);
  // Why the last Init failed.
  static const std::string& InitError();
  static void Shutdown();
  static Platform& Get();
  static bool Active();

  BackendKind Backend() const { return options_.backend; }
  int ScreenWidth() const { return options_.screenWidth; }
  int ScreenHeight() const { return options_.screenHeight; }
  // The one resolution of the program: the display's where known, else 96.
  double Dpi() const { return options_.dpi; }

  // A child (parent set) or a top level (kWindowTopLevel; owner optional). Hidden at first.
  Window* CreateWindow(WindowHandler* handler, Window* parent, unsigned flags, Rect rect,
                       std::string title = {}, Window* owner = nullptr);
  // Destroys the window and its children; a window that no longer exists is ignored.
  void DestroyWindow(Window* window);
  bool Exists(const Window* window) const;

  Window* Capture() const { return capture_; }
  void ReleaseCapture();
  Window* Focus() const { return focus_; }

  // Runs tasks, input and paints until until() holds or Quit was called (then true).
  bool RunUntil(const std::function<bool()>& until);
  // The main loop: runs until Quit and returns its code.
  int Run();
  void Quit(int code);
  bool QuitRequested() const { return quit_; }
  int QuitCode() const { return quitCode_; }
  // Handles what is waiting (tasks, input, paints) without blocking.
  void PumpEvents();
  // Paints every invalid window and presents what changed.
  void PaintInvalid();

  // From now on SIGTERM, SIGINT and SIGHUP do not end the process: the loop calls onSignal
  // with the signal's number at its next turn (a program's orderly close). Safe to call once.
  void CatchTerminationSignals(std::function<void(int signal)> onSignal);
  // Called when the connection to the display is lost (sdl backend), just before the process
  // ends with exit code 1; it may save what must not be lost and must not draw.
  std::function<void()> onDisplayLost;

  // Thread-safe: runs task on the user-interface thread at its next turn of the loop.
  void PostTask(std::function<void()> task);
  // Headless: queues synthetic input (PumpEvents delivers it). Also usable on sdl.
  void PostInput(InputEvent event);
  // Delivers one input event now.
  void Dispatch(const InputEvent& event);

  // Text on the clipboard (the system's on sdl, the process's own when headless).
  void SetClipboardText(const std::string& utf8);
  std::string ClipboardText();
  // Where the input method should show its candidates (screen coordinates).
  void SetTextInputRect(Rect screenRect);

  // The sdl backend's first window context, from which every other context shares objects
  // (null headless or before a window exists).
  GlContext* SharedGlContext() const;

  Window* TopLevelAt(int screenX, int screenY) const;
  const std::vector<std::unique_ptr<Window>>& TopLevels() const { return topLevels_; }

 private:
  friend class Window;
  Platform() = default;
  void Present(Window* topLevel);
  void MakeNative(Window* topLevel);
  void TakeSignals();
  void SetFocusWindow(Window* window);
  void ForgetSubtree(Window* window);
  Window* HitTest(Window* window, int x, int y);
  bool WaitAndHandle(int timeoutMs);
  void RunTasks();
  struct Sdl;

  PlatformOptions options_;
  std::vector<std::unique_ptr<Window>> topLevels_;
  std::vector<const Window*> live_;
  Window* capture_ = nullptr;
  Window* focus_ = nullptr;
  Window* lastPress_ = nullptr;
  bool quit_ = false;
  std::function<void(int)> onSignal_;
  std::vector<std::string> dropping_;
  int quitCode_ = 0;
  std::string clipboard_;
  struct Queue;
  std::unique_ptr<Queue> queue_;
  std::unique_ptr<Sdl> sdl_;
};

// A repaint request from another thread that never piles up: at most one is pending, set by
// Request and cleared when the user-interface thread takes it. Any loop, nested or not, takes
// it, so it is never lost.
class RepaintRequest {
 public:
  explicit RepaintRequest(std::function<void()> repaint);
  ~RepaintRequest();
  RepaintRequest(const RepaintRequest&) = delete;
  RepaintRequest& operator=(const RepaintRequest&) = delete;
  // Thread-safe; false when a request was already pending.
  bool Request();
  bool Pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Calls tick every interval on a thread of its own until stopped or destroyed.
class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer() { Stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  void Start(int intervalMs, std::function<void()> tick);
  void Stop();
  bool Running() const { return thread_ != nullptr; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<std::thread> thread_;
};

}  // namespace tess
