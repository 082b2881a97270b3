/*
 * Keeps trees of windows that paint through Cairo into one image per top-level window, and shows
 * those images through SDL and OpenGL, or just holds them in memory without the SDL backend.
 * Platform owns the top-level windows, a window owns its children, and live_ lists the pointers
 * still valid, for Exists to check. A turn of RunUntil takes signals, runs queued tasks and input,
 * paints, then waits briefly and dispatches SDL events. Invalidate merely sets a flag; Update
 * paints flagged windows and Present uploads the changed rectangle. Init must succeed before Get
 * is used.
 */
#include "platform/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_shape.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/sdl_gl_context.h"

namespace tess {

namespace {

// The single instance. Init fills it as its last step, so Active stays false while a platform is
// being set up or after a failed start.
std::unique_ptr<Platform> g_platform;
std::string g_initError;

// The signal handler does nothing but store here; the work happens in TakeSignals on the loop's
// thread, where locks and allocation are allowed.
volatile sig_atomic_t g_signal = 0;

void OnTerminationSignal(int signal) {
  g_signal = signal;
}

// Xlib calls this when the display connection breaks (the X server ended, the session was
// torn down); returning would make Xlib exit() with every thread still running, so the
// process ends here, after the program has kept what it must.
int OnDisplayLost(Display*) {
  // The callback may touch the display again and land back here; the second time it is skipped and
  // the process goes straight to its end.
  static bool once = false;
  if (!once) {
    once = true;
    std::fputs("tessarine: the connection to the display was lost\n", stderr);
    if (g_platform && g_platform->onDisplayLost) g_platform->onDisplayLost();
  }
  // _exit does not flush stdio, so the message would be lost if it were still buffered.
  std::fflush(stderr);
  ::_exit(1);
}

// Other threads wake the event loop with SDL_PushEvent, which SDL turns into a client
// message sent to the window that last waited for events. At shutdown that window can be
// destroyed between the two, and the X server answers the send with BadWindow, which Xlib's
// own handler turns into exit(1). That error, and only that one, is of no consequence: the
// loop it was meant to wake is gone. Everything else goes to the handler there was before.
XErrorHandler g_previousErrorHandler = nullptr;

int OnXError(Display* display, XErrorEvent* error) {
  constexpr unsigned char kSendEvent = 25;  // X_SendEvent
  if (error->error_code == BadWindow && error->request_code == kSendEvent) return 0;
  return g_previousErrorHandler ? g_previousErrorHandler(display, error) : 0;
}

// Starts SDL's video on a display that shows windows. Left to itself, SDL falls back to its
// off-screen driver when the display cannot be opened, and the viewer would run on without a
// window. So only X11 and Wayland are tried, as the environment names them (X11 first: shaped
// windows and the lost-display handler need it), unless SDL_VIDEODRIVER asks for a driver.
// A display can refuse a connection for a moment (its socket's queue is full while many
// clients connect), so a failed start is tried again a few times before giving up.
bool StartSdlVideo() {
  std::vector<std::string> drivers;
  const char* forced = std::getenv("SDL_VIDEODRIVER");
  if (forced && *forced) {
    drivers.push_back(forced);
  } else {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (x11 && *x11) drivers.push_back("x11");
    if (wayland && *wayland) drivers.push_back("wayland");
  }
  // Set beforehand so that InitError has a reason when there is no driver to try, and cleared once
  // there is one.
  g_initError = "neither DISPLAY nor WAYLAND_DISPLAY is set";
  if (drivers.empty()) return false;
  g_initError.clear();
  for (int attempt = 0; attempt < 6; ++attempt) {
    // The pause doubles from 20 ms to 320 ms over the five retries, 620 ms in all, before the
    // start counts as failed.
    if (attempt > 0) SDL_Delay(Uint32(20) << (attempt - 1));
    for (const std::string& driver : drivers) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, driver.c_str());
      if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER) == 0) return true;
      // Keeps the first message, which comes from the preferred driver; later attempts do not
      // replace it.
      if (g_initError.empty()) g_initError = SDL_GetError();
    }
  }
  return false;
}

// Whether a window manager runs on the window's display (EWMH's check window is set).
bool WindowManagerRunning(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Where X11 cannot be asked the answer is true, so that Minimize does not hide the window
  // itself.
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  ::Display* display = info.info.x11.display;
  // With True the atom is looked up, not created: if it does not exist on this server, no window
  // manager has set the property.
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                  XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
               type == XA_WINDOW && items == 1;
  if (data) XFree(data);
  return found;
}

// SDL uses the ASCII code as keycode for character keys, so those pass through unchanged, while
// the named keys lie far above 128 and need the table. Keypad Enter counts as Return; the rest
// become kKeyOther.
int MapSdlKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_LEFT:
      return kKeyLeft;
    case SDLK_RIGHT:
      return kKeyRight;
    case SDLK_UP:
      return kKeyUp;
    case SDLK_DOWN:
      return kKeyDown;
    case SDLK_HOME:
      return kKeyHome;
    case SDLK_END:
      return kKeyEnd;
    case SDLK_KP_ENTER:
      return kKeyReturn;
    default:
      break;
  }
  if (key >= 0 && key < 128) return int(key);
  return kKeyOther;
}

int SdlModifiers(Uint16 mod) {
  int m = 0;
  // The KMOD masks cover the left and the right key, so either one sets the flag.
  if (mod & KMOD_SHIFT) m |= kModShift;
  if (mod & KMOD_CTRL) m |= kModCtrl;
  if (mod & KMOD_ALT) m |= kModAlt;
  return m;
}

}  // namespace

// What a top-level window has once it has been shown under SDL. The pointers may be null even when
// Native exists, as any step of MakeNative can fail.
struct Window::Native {
  SDL_Window* window = nullptr;
  std::unique_ptr<SdlGlContext> context;
  std::unique_ptr<SurfacePresenter> presenter;
  bool shaped = false;
  // The order matters: the presenter deletes its GL objects through the context, and the context
  // needs its window. Members would otherwise be destroyed after this body, when the window is
  // already gone.
  ~Native() {
    presenter.reset();
    context.reset();
    if (window) SDL_DestroyWindow(window);
  }
};

// Work waiting for the loop. The mutex guards both queues, since PostTask and PostInput may be
// called from other threads; wake serves the wait without SDL.
struct Platform::Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::deque<InputEvent> input;
};

// State that exists with the SDL backend alone. The hidden root window carries the context that
// the other windows share with.
struct Platform::Sdl {
  Uint32 wakeEvent = 0;
  SDL_Window* rootWindow = nullptr;
  std::unique_ptr<SdlGlContext> rootContext;
  // Releases the context before its window, for the same reason as in Native.
  ~Sdl() {
    rootContext.reset();
    if (rootWindow) SDL_DestroyWindow(rootWindow);
  }
};

// ---------------------------------------------------------------------------------------------
// Window

Window::Window(WindowHandler* handler, Window* parent, Window* owner, unsigned flags, Rect rect,
               std::string title)
    : handler_(handler),
      parent_(parent),
      owner_(owner),
      flags_(flags),
      rect_(rect),
      title_(std::move(title)) {}

// Destroys the subtree without telling the platform. Pointers in live_, capture_, focus_ and
// lastPress_ must be dropped beforehand, which DestroyWindow does through ForgetSubtree.
Window::~Window() {
  children_.clear();
  native_.reset();
  if (surface_) cairo_surface_destroy(surface_);
}

Window* Window::TopLevel() {
  Window* w = this;
  while (w->parent_) w = w->parent_;
  return w;
}

// A hidden or minimized window anywhere up the chain makes the whole subtree count as not shown.
bool Window::IsShown() const {
  for (const Window* w = this; w; w = w->parent_)
    if (!w->visible_ || w->minimized_) return false;
  return true;
}

// A disabled ancestor blocks its whole subtree, so disabling a top-level window is enough to stop
// input to its controls.
bool Window::TakesInput() const {
  for (const Window* w = this; w; w = w->parent_)
    if (!w->enabled_ || !w->visible_) return false;
  return true;
}

// Negative sizes become 0. Top-level coordinates are screen positions, a child's are relative to
// its parent.
void Window::SetBounds(int x, int y, int w, int h) {
  w = std::max(0, w);
  h = std::max(0, h);
  bool resized = w != rect_.w || h != rect_.h;
  if (IsTopLevel()) {
    if (native_ && native_->window) {
      SDL_SetWindowPosition(native_->window, x, y);
      // The native window and the image are at least 1 x 1, while rect_ may keep a size of 0.
      if (resized) SDL_SetWindowSize(native_->window, std::max(1, w), std::max(1, h));
    }
    rect_ = Rect{x, y, w, h};
    if (resized) {
      if (surface_) cairo_surface_destroy(surface_);
      // A new image starts out blank, so the old picture is gone and the whole area has to be
      // painted and uploaded.
      surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, w), std::max(1, h));
      dirty_ = Rect{0, 0, w, h};
    }
    Invalidate();
  } else {
    rect_ = Rect{x, y, w, h};
    // The parent is repainted as well, because the window uncovers the area it leaves.
    if (parent_) parent_->Invalidate();
    Invalidate();
  }
  // Called last, so the handler sees the new bounds and image and can lay out its children at
  // once. A pure move does not call it.
  if (resized && handler_) handler_->OnSize(w, h);
}

void Window::Show(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (!visible) {
    Platform& p = Platform::Get();
    // Releases the capture if it lies anywhere in the subtree being hidden; otherwise mouse input
    // would keep going to an invisible window.
    if (p.capture_ && (p.capture_ == this || [&] {
          for (Window* w = p.capture_; w; w = w->parent_)
            if (w == this) return true;
          return false;
        }()))
      p.ReleaseCapture();
  }
  if (IsTopLevel()) {
    // The first Show creates the SDL window and context; later ones find them in place.
    if (visible) Platform::Get().MakeNative(this);
    if (native_ && native_->window) {
      if (visible) {
        SDL_ShowWindow(native_->window);
        if (flags_ & kWindowTopmost) SDL_RaiseWindow(native_->window);
      } else {
        SDL_HideWindow(native_->window);
      }
    }
    if (visible) {
      minimized_ = false;
      // Raise needs visible_ to be set already, or it would reorder the list without raising the
      // native window.
      Raise();
    }
  } else if (parent_) {
    // The parent has to paint what was behind a hidden child, or draw a shown one.
    parent_->Invalidate();
  }
  Invalidate();
}

// Disabling drops a capture held in the subtree. The focus stays where it is, but Dispatch gives
// no keys to a window that does not take input.
void Window::Enable(bool enabled) {
  enabled_ = enabled;
  if (!enabled) {
    Platform& p = Platform::Get();
    for (Window* w = p.capture_; w; w = w->parent_)
      if (w == this) {
        p.ReleaseCapture();
        break;
      }
  }
}

void Window::SetTopmost(bool topmost) {
  if (topmost)
    flags_ |= kWindowTopmost;
  else
    flags_ &= ~unsigned(kWindowTopmost);
  if (native_ && native_->window)
    SDL_SetWindowAlwaysOnTop(native_->window, topmost ? SDL_TRUE : SDL_FALSE);
  if (topmost) Raise();
}

// The end of topLevels_ is the front, the order TopLevelAt reads backwards.
void Window::Raise() {
  if (!IsTopLevel()) return;
  Platform& p = Platform::Get();
  auto& list = p.topLevels_;
  auto it = std::find_if(list.begin(), list.end(), [&](auto& u) { return u.get() == this; });
  // Moves this window to the end and keeps the order of the others: raising A in A, B, C gives B,
  // C, A.
  if (it != list.end()) std::rotate(it, it + 1, list.end());
  if (native_ && native_->window && visible_) SDL_RaiseWindow(native_->window);
  // Windows this one owns stay above it.
  std::vector<Window*> owned;
  // Collected before raising, because the recursive calls rotate the very list this loop walks.
  for (auto& u : list)
    if (u->owner_ == this && u->visible_) owned.push_back(u.get());
  for (Window* w : owned) w->Raise();
}

// Fills the screen through SetBounds rather than through the window manager. The old bounds are
// not kept; Restore receives them from its caller.
void Window::Maximize() {
  if (!IsTopLevel()) return;
  Platform& p = Platform::Get();
  minimized_ = false;
  SetBounds(0, 0, p.ScreenWidth(), p.ScreenHeight());
}

void Window::Minimize() {
  if (!IsTopLevel()) return;
  // Set before events are pumped, so the minimized event that follows finds nothing new and
  // OnMinimized is not called for a minimize made by the program.
  minimized_ = true;
  if (native_ && native_->window) {
    SDL_MinimizeWindow(native_->window);
    // Without a window manager nothing iconifies the window, so the layer hides it itself.
    bool done = false;
    // Gives the window manager up to 20 x 10 ms to act. SDL_PumpEvents only gathers events, so no
    // handler runs during this wait.
    for (int i = 0; i < 20 && !done; ++i) {
      SDL_PumpEvents();
      done = (SDL_GetWindowFlags(native_->window) & SDL_WINDOW_MINIMIZED) != 0;
      if (!done) SDL_Delay(10);
    }
    if (!done && !WindowManagerRunning(native_->window)) SDL_HideWindow(native_->window);
  }
}

void Window::Restore(int x, int y, int w, int h) {
  if (!IsTopLevel()) return;
  bool wasMinimized = minimized_;
  // Cleared before SDL is asked, so the restored event that follows is not taken for one made by
  // the user.
  minimized_ = false;
  if (native_ && native_->window) {
    if (wasMinimized) SDL_RestoreWindow(native_->window);
    if (visible_) SDL_ShowWindow(native_->window);
  }
  SetBounds(x, y, w, h);
}

// Only marks the window. Painting waits for the next Update, so several changes in one turn cost
// one repaint.
void Window::Invalidate() {
  invalid_ = true;
}

// Hidden children are passed over: they cannot be painted now, and Show invalidates them when they
// return.
bool Window::AnyInvalid() const {
  if (invalid_) return true;
  for (auto& c : children_)
    if (c->visible_ && c->AnyInvalid()) return true;
  return false;
}

void Window::ClearInvalid() {
  invalid_ = false;
  for (auto& c : children_) c->ClearInvalid();
}

// Sums the positions up to the top-level window, whose own screen position is left out: a window
// at (5, 5) in a child at (10, 20) gives (15, 25).
void Window::OffsetInTopLevel(int* x, int* y) const {
  int ox = 0, oy = 0;
  for (const Window* w = this; w && !w->IsTopLevel(); w = w->parent_) {
    ox += w->rect_.x;
    oy += w->rect_.y;
  }
  *x = ox;
  *y = oy;
}

// Paints the window and then its children, so children lie over their parent and later siblings
// over earlier ones. clip, ox and oy are in top-level coordinates, and a child is cut to the
// visible part of its parent.
void Window::PaintTree(cairo_t* cr, double dpi, Rect clip, int ox, int oy) {
  Rect mine{ox, oy, rect_.w, rect_.h};
  Rect visible = clip.Intersect(mine);
  // Cleared before OnPaint, so an Invalidate made while painting asks for another paint instead of
  // being lost.
  invalid_ = false;
  if (visible.Empty()) {
    // Nothing here can be seen, yet the flags must go, or AnyInvalid would report work in each
    // turn.
    for (auto& c : children_) c->ClearInvalid();
    return;
  }
  if (handler_) {
    cairo_save(cr);
    // The clip is set before the translation because it is in top-level coordinates; the handler
    // then paints with its own corner at (0, 0).
    cairo_rectangle(cr, visible.x, visible.y, visible.w, visible.h);
    cairo_clip(cr);
    cairo_translate(cr, ox, oy);
    Canvas canvas(cr, dpi);
    handler_->OnPaint(canvas);
    cairo_restore(cr);
  }
  for (auto& c : children_) {
    if (!c->visible_) {
      c->ClearInvalid();
      continue;
    }
    c->PaintTree(cr, dpi, visible, ox + c->rect_.x, oy + c->rect_.y);
  }
}

// Paints now instead of at the next turn, but only this window and what lies inside it. Without
// SDL the image is still painted and just not shown.
void Window::Update() {
  if (!IsShown()) return;
  if (!AnyInvalid()) return;
  Platform& p = Platform::Get();
  Window* top = TopLevel();
  if (!top->surface_) return;
  cairo_t* cr = cairo_create(top->surface_);
  // Walk down from this window: paint each invalid window with everything inside it.
  std::vector<Window*> stack{this};
  while (!stack.empty()) {
    Window* w = stack.back();
    stack.pop_back();
    if (!w->visible_) continue;
    // An invalid window is painted with its whole subtree, so its children are not pushed; under a
    // valid one the search goes on.
    if (w->invalid_) {
      int ox, oy;
      w->OffsetInTopLevel(&ox, &oy);
      Rect clip{0, 0, top->rect_.w, top->rect_.h};
      // A walk that starts below the top has not been cut by the ancestors yet, so the clip is
      // narrowed to each of them here.
      for (Window* a = w->parent_; a; a = a->parent_) {
        int ax, ay;
        a->OffsetInTopLevel(&ax, &ay);
        clip = clip.Intersect(Rect{ax, ay, a->rect_.w, a->rect_.h});
      }
      w->PaintTree(cr, p.Dpi(), clip, ox, oy);
      // Dirty areas add up to one enclosing rectangle, which Present uploads and resets.
      top->dirty_ = top->dirty_.Union(clip.Intersect(Rect{ox, oy, w->rect_.w, w->rect_.h}));
    } else {
      for (auto& c : w->children_) stack.push_back(c.get());
    }
  }
  cairo_destroy(cr);
  // Cairo may hold back drawing; the flush completes it before the pixels are read directly.
  cairo_surface_flush(top->surface_);
  p.Present(top);
}

// Has the handlers paint afresh into another canvas, with this window's corner at (x, y). The
// window's own image and its invalid flags are left alone.
void Window::DrawTo(Canvas& target, double x, double y) {
  cairo_t* cr = target.Cairo();
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rectangle(cr, 0, 0, rect_.w, rect_.h);
  cairo_clip(cr);
  Canvas canvas(cr, target.Dpi());
  if (handler_) handler_->OnPaint(canvas);
  for (auto& c : children_)
    if (c->visible_) c->DrawTo(canvas, c->rect_.x, c->rect_.y);
  cairo_restore(cr);
}

void Window::ClientToScreen(int* x, int* y) const {
  int ox, oy;
  OffsetInTopLevel(&ox, &oy);
  const Window* top = this;
  while (top->parent_) top = top->parent_;
  *x += ox + top->rect_.x;
  *y += oy + top->rect_.y;
}

// Converts the client origin to the screen and subtracts it, so the two directions cannot drift
// apart.
void Window::ScreenToClient(int* x, int* y) const {
  int sx = 0, sy = 0;
  ClientToScreen(&sx, &sy);
  *x -= sx;
  *y -= sy;
}

// Sends mouse input other than the wheel to this window. SDL's capture is needed too, so that
// movement outside the native window is still reported.
void Window::SetCapture() {
  Platform& p = Platform::Get();
  p.capture_ = this;
  if (p.sdl_) SDL_CaptureMouse(SDL_TRUE);
}

void Window::SetFocus() {
  Platform::Get().SetFocusWindow(this);
}

bool Window::HasFocus() const {
  return Platform::Get().focus_ == this;
}

// Reads from the top-level image what was painted last, as a 32-bit ARGB value with premultiplied
// alpha. Points outside the window, or a missing image, give 0.
uint32_t Window::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= rect_.w || y >= rect_.h) return 0;
  const Window* top = this;
  while (top->parent_) top = top->parent_;
  if (!top->surface_) return 0;
  int ox, oy;
  OffsetInTopLevel(&ox, &oy);
  x += ox;
  y += oy;
  cairo_surface_flush(top->surface_);
  int w = cairo_image_surface_get_width(top->surface_);
  int h = cairo_image_surface_get_height(top->surface_);
  // A child can reach beyond the top-level image, so being inside the child is not enough.
  if (x < 0 || y < 0 || x >= w || y >= h) return 0;
  const unsigned char* data = cairo_image_surface_get_data(top->surface_);
  int stride = cairo_image_surface_get_stride(top->surface_);
  uint32_t v;
  // Four bytes per pixel: with a stride of 400, the point (3, 2) lies at byte 812.
  std::memcpy(&v, data + y * stride + x * 4, 4);
  return v;
}

bool Window::SavePng(const std::string& utf8Path) const {
  const Window* top = this;
  while (top->parent_) top = top->parent_;
  if (!top->surface_ || rect_.w <= 0 || rect_.h <= 0) return false;
  int ox, oy;
  OffsetInTopLevel(&ox, &oy);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rect_.w, rect_.h);
  cairo_t* cr = cairo_create(out);
  // Shifts the image so that this window's corner falls on (0, 0) of the copy. The SOURCE operator
  // below copies alpha as it is instead of blending.
  cairo_set_source_surface(cr, top->surface_, -ox, -oy);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(out, utf8Path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(out);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Platform

Platform::~Platform() {
  // Windows go first, then the root context, then SDL itself. Left to the members' own
  // destruction, they would outlive SDL_Quit.
  topLevels_.clear();
  sdl_.reset();
  if (options_.backend == BackendKind::kSdl) SDL_Quit();
}

bool Platform::Init(const PlatformOptions& options) {
  // A second Init replaces the running platform, and the old one is gone even if the new start
  // fails.
  if (g_platform) Shutdown();
  std::unique_ptr<Platform> p(new Platform());
  p->options_ = options;
  p->queue_ = std::make_unique<Queue>();
  if (options.backend == BackendKind::kSdl) {
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    // Termination signals are the program's to handle (CatchTerminationSignals).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!StartSdlVideo()) return false;
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) {
      XSetIOErrorHandler(OnDisplayLost);
      g_previousErrorHandler = XSetErrorHandler(OnXError);
    }
    p->sdl_ = std::make_unique<Sdl>();
    p->sdl_->wakeEvent = SDL_RegisterEvents(1);
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
      p->options_.screenWidth = mode.w;
      p->options_.screenHeight = mode.h;
    }
    float hdpi = 0;
    // The negated comparison also catches NaN, which a test for <= 0 would let through.
    if (SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) != 0 || !(hdpi > 0)) hdpi = 96.0f;
    p->options_.dpi = std::round(hdpi);
    // Every window's context shares objects with this hidden one, which lives as long as SDL.
    p->sdl_->rootWindow = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (p->sdl_->rootWindow)
      p->sdl_->rootContext = SdlGlContext::Create(p->sdl_->rootWindow, nullptr);
    // Swaps do not wait for the display's refresh, so presenting several windows does not hold up
    // the loop once per window.
    if (p->sdl_->rootContext) SDL_GL_SetSwapInterval(0);
    // Text input is off until SetFocusWindow gives the focus to a window with kWindowTextInput.
    SDL_StopTextInput();
  }
  // These defaults serve the backend without SDL, and SDL when it could not report a screen size.
  if (!(p->options_.dpi > 0)) p->options_.dpi = 96.0;
  if (p->options_.screenWidth <= 0) p->options_.screenWidth = 1920;
  if (p->options_.screenHeight <= 0) p->options_.screenHeight = 1080;
  g_platform = std::move(p);
  return true;
}

const std::string& Platform::InitError() {
  return g_initError;
}

void Platform::Shutdown() {
  g_platform.reset();
}

Platform& Platform::Get() {
  // Dereferences without a check, so callers that may run before Init or after Shutdown have to
  // ask Active first.
  return *g_platform;
}

bool Platform::Active() {
  return g_platform != nullptr;
}

// The layer owns the window; the returned pointer is good until DestroyWindow, or until an
// ancestor is destroyed. The window starts without a native counterpart, and an owner counts for
// top-level windows alone.
Window* Platform::CreateWindow(WindowHandler* handler, Window* parent, unsigned flags, Rect rect,
                               std::string title, Window* owner) {
  if (!parent) flags |= kWindowTopLevel;
  std::unique_ptr<Window> w(
      new Window(handler, parent, parent ? nullptr : owner, flags, rect, std::move(title)));
  Window* raw = w.get();
  if (parent) {
    parent->children_.push_back(std::move(w));
  } else {
    raw->rect_.w = std::max(0, rect.w);
    raw->rect_.h = std::max(0, rect.h);
    raw->surface_ =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, rect.w), std::max(1, rect.h));
    raw->dirty_ = Rect{0, 0, rect.w, rect.h};
    // The native window and its context come with the first Show: a dialog that is never
    // opened costs nothing at start-up.
    topLevels_.push_back(std::move(w));
  }
  // Registered here, or Exists would deny the window and Dispatch would ignore it.
  live_.push_back(raw);
  return raw;
}

void Platform::MakeNative(Window* raw) {
  // Without SDL a window lives in its image alone, and one that already has a Native is left as it
  // is.
  if (!sdl_ || raw->native_) return;
  auto native = std::make_unique<Window::Native>();
  const Rect rect = raw->rect_;
  Uint32 sf = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
  if (raw->owner_) sf |= SDL_WINDOW_SKIP_TASKBAR;
  if (raw->flags_ & kWindowTopmost) sf |= SDL_WINDOW_ALWAYS_ON_TOP;
  int ww = std::max(1, rect.w), wh = std::max(1, rect.h);
  if (raw->flags_ & kWindowColorKey) {
    native->window = SDL_CreateShapedWindow(raw->title_.c_str(), rect.x, rect.y, ww, wh, sf);
    native->shaped = native->window != nullptr;
  }
  // Taken for ordinary windows, and also when a shaped one could not be made; shaped then stays
  // false and Present sets no shape.
  if (!native->window)
    native->window = SDL_CreateWindow(raw->title_.c_str(), rect.x, rect.y, ww, wh, sf);
  if (native->window) {
    // Sharing with the root context lets this window use textures and buffers made there.
    native->context = SdlGlContext::Create(native->window, sdl_->rootContext.get());
    if (native->context) {
      SDL_GL_SetSwapInterval(0);
      native->presenter = std::make_unique<SurfacePresenter>();
    }
  }
  // Stored even when creation failed, so it is not tried again at each Show; the other methods
  // check the pointers inside.
  raw->native_ = std::move(native);
  // The new context has no texture yet, so the first Present must upload the whole image.
  raw->dirty_ = Rect{0, 0, rect.w, rect.h};
}

void Platform::CatchTerminationSignals(std::function<void(int)> onSignal) {
  onSignal_ = std::move(onSignal);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  // Lets many system calls interrupted by the signal carry on instead of failing with EINTR in
  // code that does not expect it.
  sa.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &sa, nullptr);
}

void Platform::TakeSignals() {
  // The variable holds one number, so of several signals arriving within one turn the last is
  // reported. It is cleared before the callback, so one arriving during the callback is seen next
  // turn.
  const int signal = g_signal;
  if (!signal) return;
  g_signal = 0;
  if (onSignal_) onSignal_(signal);
}

// Compares pointer values and does not read through the pointer, so it may be asked about a window
// that has already been destroyed.
bool Platform::Exists(const Window* window) const {
  return window && std::find(live_.begin(), live_.end(), window) != live_.end();
}

// Removes the window and its descendants from the list and from the capture, focus and last press.
// It must run while the subtree still exists, because it walks the children.
void Platform::ForgetSubtree(Window* window) {
  live_.erase(std::remove(live_.begin(), live_.end(), window), live_.end());
  if (capture_ == window) ReleaseCapture();
  if (focus_ == window) focus_ = nullptr;
  if (lastPress_ == window) lastPress_ = nullptr;
  for (auto& c : window->children_) ForgetSubtree(c.get());
}

void Platform::DestroyWindow(Window* window) {
  // Makes a second destroy of the same window do nothing.
  if (!Exists(window)) return;
  ForgetSubtree(window);
  auto& list = window->parent_ ? window->parent_->children_ : topLevels_;
  if (window->parent_) window->parent_->Invalidate();
  // Windows owned by this one live on without an owner, since keeping the pointer would leave it
  // dangling.
  for (auto& u : topLevels_)
    if (u->owner_ == window) u->owner_ = nullptr;
  list.erase(std::remove_if(list.begin(), list.end(), [&](auto& u) { return u.get() == window; }),
             list.end());
}

void Platform::ReleaseCapture() {
  capture_ = nullptr;
  if (sdl_) SDL_CaptureMouse(SDL_FALSE);
}

void Platform::SetFocusWindow(Window* window) {
  if (window == focus_) return;
  Window* old = focus_;
  // Changed before the callbacks, so HasFocus already gives the new answer while the old window
  // hears that it lost the focus.
  focus_ = window;
  // The old window is checked because it may have been destroyed by now.
  if (old && Exists(old) && old->handler_) old->handler_->OnFocus(false);
  if (sdl_) {
    if (window && (window->flags_ & kWindowTextInput))
      SDL_StartTextInput();
    else
      SDL_StopTextInput();
    if (window) {
      // Keys reach a native window, so the top-level window around the focused one must hold the
      // system's focus; it is asked for only if it does not.
      Window* top = window->TopLevel();
      if (top->native_ && top->native_->window && top->visible_ &&
          SDL_GetKeyboardFocus() != top->native_->window)
        SDL_SetWindowInputFocus(top->native_->window);
    }
  }
  if (window && window->handler_) window->handler_->OnFocus(true);
}

Window* Platform::TopLevelAt(int sx, int sy) const {
  // Topmost windows first, then the most recently raised.
  for (int pass = 0; pass < 2; ++pass)
    for (auto it = topLevels_.rbegin(); it != topLevels_.rend(); ++it) {
      Window* w = it->get();
      bool topmost = (w->flags_ & kWindowTopmost) != 0;
      // Pass 0 takes the topmost windows and pass 1 the others; both read from the end of the
      // list, where the last raised window is.
      if ((pass == 0) != topmost) continue;
      if (w->IsShown() && w->rect_.Contains(sx, sy)) return w;
    }
  return nullptr;
}

// Reads the children backwards because the last one is painted on top. Coordinates are relative to
// window: for a child at (10, 20), the point (15, 26) goes on as (5, 6). If no child is hit, the
// window itself is the answer.
Window* Platform::HitTest(Window* window, int x, int y) {
  for (auto it = window->children_.rbegin(); it != window->children_.rend(); ++it) {
    Window* c = it->get();
    if (c->visible_ && c->rect_.Contains(x, y)) return HitTest(c, x - c->rect_.x, y - c->rect_.y);
  }
  return window;
}

// Sends one event to its window: keys and text to the focus, dropped files to a top-level window,
// mouse input to the window under the pointer or the one with the capture.
void Platform::Dispatch(const InputEvent& e) {
  int sx = e.x, sy = e.y;
  // With a top-level window the position is relative to it and becomes a screen position here;
  // without one it already is. A queued event whose window has since been destroyed is dropped.
  if (e.topLevel) {
    if (!Exists(e.topLevel)) return;
    sx += e.topLevel->rect_.x;
    sy += e.topLevel->rect_.y;
  }
  if (e.type == InputEvent::kKeyDown || e.type == InputEvent::kText ||
      e.type == InputEvent::kTextEditing) {
    // Without a focused window the top-level one gets the keys, so its shortcuts work before
    // anything has been clicked.
    Window* target = Exists(focus_) ? focus_ : nullptr;
    if (!target && e.topLevel) target = e.topLevel;
    if (!target || !target->TakesInput() || !target->handler_) return;
    if (e.type == InputEvent::kKeyDown) {
      const KeyEvent key{e.key, e.modifiers};
      Window* top = target->TopLevel();
      // The top-level window sees a key first and can swallow it by returning true. It may also
      // destroy the target while doing so, hence the check on the next line.
      if (top != target && top->handler_ && top->handler_->OnKeyPreview(key)) return;
      if (Exists(target)) target->handler_->OnKeyDown(key);
      return;
    }
    if (e.type == InputEvent::kText)
      target->handler_->OnTextInput(e.text);
    else
      target->handler_->OnTextEditing(e.text, e.cursor);
    return;
  }

  if (e.type == InputEvent::kDrop) {
    Window* top = e.topLevel ? e.topLevel : TopLevelAt(sx, sy);
    if (top && top->TakesInput() && top->handler_) top->handler_->OnDropFiles(e.files);
    return;
  }

  Window* target = nullptr;
  MouseEvent m;
  // The wheel ignores the capture and goes to the window under the pointer.
  if (capture_ && Exists(capture_) && e.type != InputEvent::kWheel) {
    target = capture_;
  } else if (e.topLevel && e.topLevel->IsShown() && e.x >= 0 && e.y >= 0 &&
             e.x < e.topLevel->rect_.w && e.y < e.topLevel->rect_.h) {
    // The window system said which window the pointer is in: that answer stands even while
    // the layer's idea of where the window is lags behind a move the window manager made.
    target = HitTest(e.topLevel, e.x, e.y);
  } else {
    Window* top = TopLevelAt(sx, sy);
    if (!top) return;
    target = HitTest(top, sx - top->rect_.x, sy - top->rect_.y);
  }
  if (!target->TakesInput()) return;
  m.x = sx;
  m.y = sy;
  // Handlers receive positions relative to their own corner. With the capture these may be
  // negative or beyond the size.
  target->ScreenToClient(&m.x, &m.y);
  m.button = e.button;
  m.modifiers = e.modifiers;
  switch (e.type) {
    case InputEvent::kMouseDown: {
      // SDL counts quick clicks: 2 and 4 are double clicks, 1 and 3 single ones. A double click
      // whose first press hit another window, or on a window without the flag, arrives as an
      // ordinary press.
      bool dbl = e.clicks >= 2 && e.clicks % 2 == 0 && lastPress_ == target &&
                 (target->flags_ & kWindowDoubleClicks);
      // Recorded before the handler runs: if the handler destroys the window, ForgetSubtree clears
      // this again, while setting it afterwards would store a dangling pointer.
      lastPress_ = target;
      if (!target->handler_) break;
      if (dbl)
        target->handler_->OnDoubleClick(m);
      else
        target->handler_->OnMouseDown(m);
      break;
    }
    case InputEvent::kMouseUp:
      if (target->handler_) target->handler_->OnMouseUp(m);
      break;
    case InputEvent::kMouseMove:
      if (target->handler_) target->handler_->OnMouseMove(m);
      break;
    case InputEvent::kWheel:
      // Like an unhandled wheel message, the turn goes up to the first ancestor that wants it.
      for (Window* w = target; w && Exists(w); w = w->parent_) {
        if (!w->handler_) continue;
        // The position is worked out anew for each ancestor, as each has its own corner.
        MouseEvent local{sx, sy, e.button, e.modifiers};
        w->ScreenToClient(&local.x, &local.y);
        if (w->TakesInput() && w->handler_->OnWheel(e.wheel, local)) break;
      }
      break;
    default:
      break;
  }
}

// May be called from any thread while the platform exists; the task runs later on the thread that
// runs the loop.
void Platform::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
  }
  queue_->wake.notify_all();
  if (sdl_) {
    // A loop waiting inside SDL does not see the condition variable, so an event of our own type
    // ends that wait.
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = sdl_->wakeEvent;
    SDL_PushEvent(&ev);
  }
}

// Sends no SDL event, so under SDL the input is picked up when the current wait ends, at most
// about 10 ms later in RunUntil.
void Platform::PostInput(InputEvent event) {
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->input.push_back(std::move(event));
  }
  queue_->wake.notify_all();
}

void Platform::RunTasks() {
  // Only what is queued now runs: a task that posts another (or itself) waits for the next
  // turn, so input and paints always get their turn in between.
  size_t tasks, inputs;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    tasks = queue_->tasks.size();
    inputs = queue_->input.size();
  }
  while (tasks > 0 || inputs > 0) {
    std::function<void()> task;
    InputEvent input;
    bool haveInput = false;
    {
      // Held just long enough to take one entry. Tasks and handlers run unlocked, because they may
      // post again and would otherwise deadlock. Tasks go before input.
      std::lock_guard<std::mutex> lock(queue_->mutex);
      if (tasks > 0 && !queue_->tasks.empty()) {
        task = std::move(queue_->tasks.front());
        queue_->tasks.pop_front();
        --tasks;
      } else if (inputs > 0 && !queue_->input.empty()) {
        input = std::move(queue_->input.front());
        queue_->input.pop_front();
        --inputs;
        haveInput = true;
      } else {
        // A task may run the loop itself and empty the queues, so the counts taken above can be
        // higher than what is left.
        return;
      }
    }
    if (task) task();
    if (haveInput) Dispatch(input);
  }
}

void Platform::PaintInvalid() {
  // Goes by index and reads the size each time, because a paint handler may change the list and
  // make an iterator invalid.
  for (size_t i = 0; i < topLevels_.size(); ++i) {
    Window* top = topLevels_[i].get();
    if (top->IsShown()) top->Update();
  }
}

// Brings the painted image to the screen: shape first if needed, then upload and draw, then the
// hook, then the swap.
void Platform::Present(Window* top) {
  Rect dirty = top->dirty_.Intersect(Rect{0, 0, top->rect_.w, top->rect_.h});
  // Reset even when nothing can be shown yet; MakeNative marks the whole window dirty when it
  // creates the native one.
  top->dirty_ = Rect{};
  if (!top->native_ || !top->native_->window || !top->visible_) return;
  Window::Native& n = *top->native_;
  if (n.shaped && top->shapeDirty && top->surface_) {
    top->shapeDirty = false;
    // The SDL surface borrows Cairo's pixels without copying them, so freeing it leaves the image
    // intact.
    SDL_Surface* shape = SDL_CreateRGBSurfaceWithFormatFrom(
        cairo_image_surface_get_data(top->surface_), cairo_image_surface_get_width(top->surface_),
        cairo_image_surface_get_height(top->surface_), 32,
        cairo_image_surface_get_stride(top->surface_), SDL_PIXELFORMAT_ARGB8888);
    if (shape) {
      SDL_WindowShapeMode mode;
      mode.mode = ShapeModeColorKey;
      // Pure white is the key: pixels of that colour are cut out of the window's shape.
      mode.parameters.colorKey = SDL_Color{255, 255, 255, 255};
      SDL_SetWindowShape(n.window, shape, &mode);
      SDL_FreeSurface(shape);
    }
  }
  if (!n.context || !n.presenter || !top->surface_) return;
  if (!n.presenter->Draw(*n.context, cairo_image_surface_get_data(top->surface_),
                         cairo_image_surface_get_stride(top->surface_),
                         cairo_image_surface_get_width(top->surface_),
                         cairo_image_surface_get_height(top->surface_), dirty.x, dirty.y, dirty.w,
                         dirty.h))
    return;
  int fbw = 0, fbh = 0;
  SDL_GL_GetDrawableSize(n.window, &fbw, &fbh);
  // Draw has left this window's context current, so the hook can draw over the picture before it
  // becomes visible.
  if (top->presentHook) top->presentHook(fbw, fbh);
  SDL_GL_SwapWindow(n.window);
}

namespace {

// Takes the lookup as a function because native_ is out of reach for a free function; the caller's
// lambda, written inside a member, can read it.
Window* FindBySdlId(const std::vector<std::unique_ptr<Window>>& list, Uint32 id,
                    SDL_Window* (*native)(Window*)) {
  for (auto& u : list) {
    SDL_Window* w = native(u.get());
    if (w && SDL_GetWindowID(w) == id) return u.get();
  }
  return nullptr;
}

}  // namespace

// Without SDL this only waits, returning whether something is queued, and RunTasks does the
// handling. With SDL it handles the first event and the others already waiting, and returns false
// on a timeout.
bool Platform::WaitAndHandle(int timeoutMs) {
  if (!sdl_) {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    return queue_->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return !queue_->tasks.empty() || !queue_->input.empty(); });
  }
  SDL_Event ev;
  if (!SDL_WaitEventTimeout(&ev, timeoutMs)) return false;
  auto nativeOf = [](Window* w) -> SDL_Window* {
    return w->native_ ? w->native_->window : nullptr;
  };
  do {
    InputEvent in;
    in.modifiers = SdlModifiers(SDL_GetModState());
    switch (ev.type) {
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        // An event for a window that is no longer in the list finds nothing and is dropped.
        in.topLevel = FindBySdlId(topLevels_, ev.button.windowID, nativeOf);
        if (!in.topLevel) break;
        in.type = ev.type == SDL_MOUSEBUTTONDOWN ? InputEvent::kMouseDown : InputEvent::kMouseUp;
        in.x = ev.button.x;
        in.y = ev.button.y;
        in.button = ev.button.button == SDL_BUTTON_RIGHT ? kButtonRight : kButtonLeft;
        // Buttons other than left and right end here, so the kButtonLeft that the line above gives
        // them is not dispatched.
        if (ev.button.button != SDL_BUTTON_LEFT && ev.button.button != SDL_BUTTON_RIGHT) break;
        in.clicks = ev.button.clicks;
        Dispatch(in);
        break;
      }
      case SDL_MOUSEMOTION:
        in.topLevel = FindBySdlId(topLevels_, ev.motion.windowID, nativeOf);
        if (!in.topLevel) break;
        in.type = InputEvent::kMouseMove;
        in.x = ev.motion.x;
        in.y = ev.motion.y;
        Dispatch(in);
        break;
      case SDL_MOUSEWHEEL: {
        in.topLevel = FindBySdlId(topLevels_, ev.wheel.windowID, nativeOf);
        if (!in.topLevel) break;
        in.type = InputEvent::kWheel;
        int dy = ev.wheel.y;
        // A flipped direction means SDL reports the opposite sign, so it is turned back. One step
        // then counts 120: a flipped y of -1 gives +120.
        if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
        in.wheel = dy * 120;
        // The position is asked for separately, relative to the window the mouse is in.
        SDL_GetMouseState(&in.x, &in.y);
        Dispatch(in);
        break;
      }
      case SDL_KEYDOWN:
        // May be null; the key is dispatched all the same, since Dispatch goes by the focus first.
        in.topLevel = FindBySdlId(topLevels_, ev.key.windowID, nativeOf);
        in.type = InputEvent::kKeyDown;
        in.key = MapSdlKey(ev.key.keysym.sym);
        in.modifiers = SdlModifiers(ev.key.keysym.mod);
        Dispatch(in);
        break;
      case SDL_TEXTINPUT:
        in.topLevel = FindBySdlId(topLevels_, ev.text.windowID, nativeOf);
        in.type = InputEvent::kText;
        in.text = ev.text.text;
        Dispatch(in);
        break;
      case SDL_TEXTEDITING:
        in.topLevel = FindBySdlId(topLevels_, ev.edit.windowID, nativeOf);
        in.type = InputEvent::kTextEditing;
        in.text = ev.edit.text;
        in.cursor = ev.edit.start;
        Dispatch(in);
        break;
      case SDL_WINDOWEVENT: {
        Window* w = FindBySdlId(topLevels_, ev.window.windowID, nativeOf);
        if (!w) break;
        switch (ev.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            // A resize made through SetBounds comes back as an event with the size already stored;
            // ignoring it avoids a needless second call.
            if (ev.window.data1 != w->rect_.w || ev.window.data2 != w->rect_.h)
              w->SetBounds(w->rect_.x, w->rect_.y, ev.window.data1, ev.window.data2);
            break;
          case SDL_WINDOWEVENT_MOVED:
            // Stored directly, since SetBounds would send the position back to SDL and repaint for
            // a mere move.
            w->rect_.x = ev.window.data1;
            w->rect_.y = ev.window.data2;
            break;
          case SDL_WINDOWEVENT_EXPOSED:
            // The image is still good and only the screen lost it, so it is uploaded and shown
            // again without asking the handlers to paint.
            w->dirty_ = Rect{0, 0, w->rect_.w, w->rect_.h};
            Present(w);
            break;
          case SDL_WINDOWEVENT_CLOSE:
            if (w->handler_) w->handler_->OnCloseRequest();
            break;
          case SDL_WINDOWEVENT_MINIMIZED:
            // True only if the change came from outside; Minimize has set the flag already.
            if (!w->minimized_) {
              w->minimized_ = true;
              if (w->handler_) w->handler_->OnMinimized(true);
            }
            break;
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SHOWN:
            // Brought back by the window manager (the task bar, a keyboard shortcut): the
            // picture is made again, as nothing was painted while it was away.
            if (w->minimized_ && w->visible_) {
              w->minimized_ = false;
              w->Invalidate();
              for (auto& c : w->children_) c->Invalidate();
              w->dirty_ = Rect{0, 0, w->rect_.w, w->rect_.h};
              if (w->handler_) w->handler_->OnMinimized(false);
            }
            break;
          default:
            break;
        }
        break;
      }
      case SDL_DROPBEGIN:
        // SDL reports one dropped file per event. They are collected here and handed over together
        // when the drop is complete.
        dropping_.clear();
        break;
      case SDL_DROPFILE:
        if (ev.drop.file) {
          dropping_.push_back(ev.drop.file);
          SDL_free(ev.drop.file);
        }
        break;
      case SDL_DROPCOMPLETE:
        in.type = InputEvent::kDrop;
        in.topLevel = FindBySdlId(topLevels_, ev.drop.windowID, nativeOf);
        in.files = std::move(dropping_);
        dropping_.clear();
        if (in.topLevel && !in.files.empty()) Dispatch(in);
        break;
      default:
        break;  // the wake event only makes the loop run its tasks
    }
  } while (SDL_PollEvent(&ev));
  return true;
}

// One turn for code that keeps its own loop. It waits for no event, and tasks run a second time
// because event handlers may have posted some.
void Platform::PumpEvents() {
  RunTasks();
  if (sdl_) WaitAndHandle(0);
  RunTasks();
  PaintInvalid();
}

// Returns true when until holds and false after Quit. quit_ is not cleared here, so a Quit inside
// a nested loop ends the outer ones as well.
bool Platform::RunUntil(const std::function<bool()>& until) {
  for (;;) {
    TakeSignals();
    RunTasks();
    if (quit_) return false;
    PaintInvalid();
    // Asked after painting, so the picture is up to date when the loop ends; until may itself call
    // Quit, hence the second check.
    if (until && until()) return true;
    if (quit_) return false;
    // Bounds the delay before the next look at signals and until, neither of which wakes the wait
    // by itself.
    WaitAndHandle(10);
  }
}

int Platform::Run() {
  // With an empty condition, Quit is the one way out.
  RunUntil(nullptr);
  return quitCode_;
}

void Platform::Quit(int code) {
  quit_ = true;
  quitCode_ = code;
  // The empty task is there for its wake event, so a loop waiting in SDL notices quit_ at once.
  if (sdl_) PostTask([] {});
  queue_->wake.notify_all();
}

void Platform::SetClipboardText(const std::string& utf8) {
  if (sdl_)
    SDL_SetClipboardText(utf8.c_str());
  else
    clipboard_ = utf8;
}

std::string Platform::ClipboardText() {
  if (!sdl_) return clipboard_;
  char* text = SDL_GetClipboardText();
  // SDL may return null on failure, and a std::string must not be built from that.
  std::string out = text ? text : "";
  SDL_free(text);
  return out;
}

void Platform::SetTextInputRect(Rect r) {
  if (!sdl_) return;
  SDL_Rect sr{r.x, r.y, r.w, r.h};
  SDL_SetTextInputRect(&sr);
}

// Null without SDL, and also when the root context could not be created.
GlContext* Platform::SharedGlContext() const {
  return sdl_ ? sdl_->rootContext.get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Repaint requests and the timer

struct RepaintRequest::State {
  // True from a request until its task starts.
  std::atomic<bool> pending{false};
  // Cleared by the destructor, to stop a task that is still queued.
  std::atomic<bool> alive{true};
  std::function<void()> repaint;
};

// The state is shared with the queued task, so it outlives this object if a repaint is still
// waiting.
RepaintRequest::RepaintRequest(std::function<void()> repaint) : state_(std::make_shared<State>()) {
  state_->repaint = std::move(repaint);
}

RepaintRequest::~RepaintRequest() {
  state_->alive = false;
}

bool RepaintRequest::Request() {
  // exchange sets the flag and returns its old value in one step, so of several threads asking
  // together just one posts a task.
  if (state_->pending.exchange(true)) return false;
  if (!Platform::Active()) {
    // Taken back because no task will clear it; left set, it would block later requests.
    state_->pending = false;
    return false;
  }
  std::shared_ptr<State> state = state_;
  Platform::Get().PostTask([state] {
    // Cleared before the repaint, so a tick during a long frame asks for exactly one more.
    state->pending = false;
    if (state->alive && state->repaint) state->repaint();
  });
  return true;
}

bool RepaintRequest::Pending() const {
  return state_->pending.load();
}

// Shared between the timer and its thread; the mutex guards stop.
struct PeriodicTimer::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
};

// Replaces a running timer. tick is called on the timer's own thread, so work for the windows has
// to go through PostTask or a RepaintRequest.
void PeriodicTimer::Start(int intervalMs, std::function<void()> tick) {
  Stop();
  state_ = std::make_shared<State>();
  auto state = state_;
  auto interval = std::chrono::milliseconds(std::max(1, intervalMs));
  thread_ = std::make_unique<std::thread>([state, interval, tick = std::move(tick)] {
    auto next = std::chrono::steady_clock::now() + interval;
    std::unique_lock<std::mutex> lock(state->mutex);
    // Ends at once when stop is set and otherwise at the deadline; the condition also guards
    // against spurious wake-ups.
    while (!state->wake.wait_until(lock, next, [&] { return state->stop; })) {
      // tick runs unlocked, so Stop can set the flag during a long tick instead of waiting for the
      // mutex.
      lock.unlock();
      tick();
      lock.lock();
      // Counted from the previous deadline and not from now, so the time spent in tick does not
      // add up to a drift.
      next += interval;
      auto now = std::chrono::steady_clock::now();
      // With 16 ms beats, a tick from 16 to 66 would leave the next deadline at 32; it moves to 82
      // instead.
      if (next < now) next = now + interval;  // a slow tick skips beats rather than bursting
    }
  });
}

// Waits for a running tick to finish, so none runs after the return. tick itself must not call
// this or Start, because a thread cannot join itself.
void PeriodicTimer::Stop() {
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  thread_->join();
  thread_.reset();
  state_.reset();
}

}  // namespace tess
