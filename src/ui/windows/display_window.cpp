/*
 * Renders the current model into screen-sized targets, copies each frame into a cairo picture and
 * paints that picture stretched into a child window. Two threads meet here: the timer thread
 * advances the drawable model's frame counter and requests a repaint, while the user-interface
 * thread handles input, painting and replacement of the model. They share gpuModel_ and the
 * carried clock fraction under lock_, and the pause and speed settings as atomics. Mouse input
 * moves the camera held by the renderer, keys mostly change playback, and OnPaint renders from
 * whatever state it then finds. Create has to run before anything can be drawn, and teardown
 * begins by stopping the timer.
 */
#include "ui/windows/display_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "collada/collada.h"
#include "platform/egl_context.h"
#include "platform/error_box.h"
#include "platform/files.h"
#include "platform/png.h"
#include "ui/toolkit/ui_common.h"

namespace tess {

namespace {

constexpr float kTwoPiDivisor = 6.2831855f;
constexpr float kPi = 3.1415927f;

// Only the SDL backend permits an error window; with another backend, or no active platform,
// device failures are reported with windows disallowed.
bool AllowErrorWindow() {
  return Platform::Active() && Platform::Get().Backend() == BackendKind::kSdl;
}

}  // namespace

// Turns the camera 0.03 radians per pixel, so a drag of 10 pixels to the right lowers the azimuth
// by 0.3. Whole turns are cut off with trunc, which keeps the sign: an azimuth of 7.0 becomes
// about 0.717, while -1.0 stays as it is. The polar angle is then held between 0.001 and pi, so
// 0.5 with dy = 20 gives -0.1 and ends at 0.001.
void RotateCamera(CRenderer& r, int dx, int dy) {
  r.azimuth -= float(dx) * 0.03f;
  r.polarAngle -= float(dy) * 0.03f;
  r.polarAngle -= std::trunc(r.polarAngle / kTwoPiDivisor) * kPi * 2.0f;
  if (r.polarAngle < 0.001f) r.polarAngle = 0.001f;
  if (r.polarAngle > kPi) r.polarAngle = kPi;
  r.azimuth -= std::trunc(r.azimuth / kTwoPiDivisor) * kPi * 2.0f;
}

// The targets take the screen's size here, and resizing the window later only changes how far
// OnPaint stretches the picture. Without an active platform both sizes stay 0.
CDisplayWindow::CDisplayWindow(DisplayHost host) : host_(std::move(host)) {
  if (Platform::Active()) {
    bufferWidth = Platform::Get().ScreenWidth();
    bufferHeight = Platform::Get().ScreenHeight();
  }
}

CDisplayWindow::~CDisplayWindow() {
  // The timer stops first because its tick uses gpuModel_ and repaint_. After that each object
  // goes before the one it was built on: the drawable model before the renderer, the renderer
  // before its GL context.
  StopTimer();
  repaint_.reset();
  DestroyGpuModel();
  model.reset();
  renderer_.reset();
  context_.reset();
  if (frame_) cairo_surface_destroy(frame_);
  if (Platform::Active()) Platform::Get().DestroyWindow(hwnd);
}

bool CDisplayWindow::Create(Window* parent, int x, int y, int width, int height) {
  viewWidth = width;
  viewHeight = height;
  hwnd = Platform::Get().CreateWindow(this, parent, kWindowChild, Rect{x, y, width, height},
                                      "Tessarine");
  hwnd->Show(true);

  // The callback keeps its own copy of the window pointer and asks the platform whether that
  // window still exists, so a request served after the window is gone does not touch it.
  Window* self = hwnd;
  // The request only marks the view: the loop paints it after its tasks, so a frame slower
  // than the tick cannot keep the loop in its task queue and away from input.
  // A still model is not drawn again on every tick: only input or a new model repaints it.
  repaint_ = std::make_unique<RepaintRequest>([this, self] {
    if (Platform::Active() && Platform::Get().Exists(self) && (ShowsMotion() || TimedTextPending()))
      self->Invalidate();
  });
  // Ticks may arrive while the device is still being set up. OnTimer then finds no drawable model
  // and leaves the clock alone, and OnPaint returns early until the device is ready.
  if (!timer_.Running()) timer_.Start(kTimerIntervalMs, [this] { OnTimer(); });

  // The device: a context that shares objects with the windows' own where there are windows,
  // an off-screen one otherwise. A step that fails is shown in the system's message box.
  SetDeviceFailureReport(
      [](const std::string& text, bool allowWindow) { ShowErrorBox("Error", text, allowWindow); });
  if (GlContext* shared = Platform::Get().SharedGlContext()) context_ = shared->CreateShared();
  if (!context_) {
    std::string why;
    context_ = EglContext::Create(nullptr, &why);
  }
  // A failure here ends the program, which is why context_ can be dereferenced just below without
  // another test.
  if (!context_) FailDeviceStep(device_step::kCreateDevice, AllowErrorWindow());
  renderer_ = std::make_unique<CRenderer>(*context_);
  std::string step, detail;
  if (!renderer_->InitDevice(bufferWidth, bufferHeight, &step, &detail))
    FailDeviceStep(step, AllowErrorWindow());

  // Settings come before the start model, which is shown unframed and relies on the camera they
  // set.
  if (host_.settings) ApplySettings(*host_.settings);
  if (loadStartModel) LoadStartModel();
  return true;
}

void CDisplayWindow::ApplySettings(const CSettings& settings) {
  if (renderer_) renderer_->ApplySettings(settings);
}

std::string CDisplayWindow::StartModelPath() {
  return FindDataFile(std::string(kStartModelFolder) + "/" + Utf16ToUtf8(kStartModelName));
}

void CDisplayWindow::LoadStartModel() {
  const std::string path = ResolveUserPath(StartModelPath(), CurrentDirectory());
  OpenedModel opened;
  Diagnostics diag;
  if (!OpenModel(path, {}, &opened, &diag).ok()) {
    // The bundled model is missing or damaged: the view stays empty, as it would without it.
    if (!diag.Messages().empty())
      std::fprintf(stderr, "tessarine: %s: %s\n", path.c_str(),
                   diag.Messages().front().reason.c_str());
    // An empty model stands in for the one that failed to open, so ShowModel follows its usual
    // path.
    opened.model = std::make_unique<CModel>();
  }
  // The bundled model is made for the settings' camera: it is not framed.
  ShowModel(std::move(opened), false);
}

void CDisplayWindow::ShowModel(OpenedModel opened, bool frame) {
  // The old drawable form goes before the CModel it was built from. Until InstallGpuModel runs,
  // the timer finds a null pointer and skips the clock.
  DestroyGpuModel();
  model = std::move(opened.model);
  modelPath_ = opened.path;
  if (!model) model = std::make_unique<CModel>();
  InstallGpuModel(BuildGpuModel(model.get(), opened.folder), frame);
  // Render copies this number into frameModelSerial_, so a caller can tell a frame of the new
  // model from one painted before the change.
  ++modelSerial_;
  if (hwnd) hwnd->Invalidate();
}

bool CDisplayWindow::ShowsMotion() const {
  return !paused_ && gpuModel_ && gpuModel_->currentAnimation >= 0 &&
         gpuModel_->currentAnimation < gpuModel_->animations.Count;
}

std::unique_ptr<CGpuModel> CDisplayWindow::BuildGpuModel(const CModel* m,
                                                         const std::string& baseFolder) {
  if (!renderer_) return nullptr;
  return renderer_->BuildModel(m, baseFolder);
}

// Takes the pointer away under the lock and deletes the model after releasing it. By then no tick
// can reach the model, and the timer thread is not held up while it is being freed.
void CDisplayWindow::DestroyGpuModel() {
  CGpuModel* old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    old = gpuModel_;
    gpuModel_ = nullptr;
  }
  delete old;
}

// Takes ownership of the new model and frees the previous one outside the lock. A null model is
// accepted and leaves nothing to draw. Framing comes last because FrameModel measures the model
// that is installed.
void CDisplayWindow::InstallGpuModel(std::unique_ptr<CGpuModel> gpuModel, bool frame) {
  CGpuModel* old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    old = gpuModel_;
    gpuModel_ = gpuModel.release();
  }
  delete old;
  if (frame) FrameModel();
}

bool CDisplayWindow::FrameModel() {
  if (!renderer_ || !model || !gpuModel_) return false;
  CJointBounds bounds;
  if (!ComputeJointBounds(*model, *gpuModel_, gpuModel_->currentAnimation, &bounds)) return false;
  // The aspect ratio the next frame will have.
  CRenderer& r = *renderer_;
  // Render would copy these fields too, but only at the next paint. Frame needs them now, or a
  // view resized or switched to full view since the last frame would be fitted to its old shape.
  r.fullView = fullView;
  r.layout.viewWidth = viewWidth;
  r.layout.viewHeight = viewHeight;
  r.layout.maximized = host_.maximized;
  r.layout.menuWidth = host_.menuWidth;
  if (!r.Frame(bounds.box)) return false;
  if (hwnd) hwnd->Invalidate();
  return true;
}

void CDisplayWindow::OnTimer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (gpuModel_ && !paused_) {
      // The clock counts whole ticks; a slow speed's fraction waits for the next tick.
      carryQuarters_ += uint32_t(kSpeedQuarters[speedIndex_]) * kTicksPerTimer;
      // The clock is kept in quarter ticks and only whole ticks are passed on. At normal speed a
      // timer tick brings 4 x 3 = 12 quarters, so 3 ticks. At quarter speed it brings 3: the first
      // adds 0 and carries 3, the next three add 1 each, and four timer ticks have moved the clock
      // by 3 with nothing left over.
      gpuModel_->frameCounter.fetch_add(carryQuarters_ / 4);
      carryQuarters_ %= 4;
    }
  }
  // Set before the repaint request, so that the paint it leads to already sees the flag.
  tickShape_ = true;
  if (repaint_) repaint_->Request();
}

void CDisplayWindow::StopTimer() {
  timer_.Stop();
}

void CDisplayWindow::SyncRendererLayout() {
  CRenderer& r = *renderer_;
  r.fullView = fullView;
  r.layout.viewWidth = viewWidth;
  r.layout.viewHeight = viewHeight;
  r.layout.maximized = host_.maximized;
  r.layout.menuWidth = host_.menuWidth;
  r.showSkeleton = showSkeleton_;
  r.overlayViewWidth = hwnd ? hwnd->Width() : 0;
  r.overlayViewHeight = hwnd ? hwnd->Height() : 0;
}

void CDisplayWindow::Render() {
  if (!DeviceReady()) return;
  CRenderer& r = *renderer_;
  SyncRendererLayout();
  // Both the drawing and the read-back in CopyFrame need the context to be current. If that fails,
  // frame_ keeps the last picture.
  ScopedGlCurrent current(r.context());
  if (!current.ok()) return;
  r.Render(gpuModel_);
  frameModelSerial_ = gpuModel_ ? modelSerial_ : 0;
  CopyFrame();
}

void CDisplayWindow::CopyFrame() {
  // The picture is made once at the size of the targets and reused for later frames. If cairo
  // cannot create it, frame_ goes back to null and the next Render tries again.
  if (!frame_) {
    frame_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bufferWidth, bufferHeight);
    if (cairo_surface_status(frame_) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(frame_);
      frame_ = nullptr;
      return;
    }
  }
  // Cairo requires a flush before its pixels are written directly and a mark_dirty afterwards;
  // without them it may work from stale contents.
  cairo_surface_flush(frame_);
  // The composite is read straight into the picture's memory, in its own byte order.
  renderer_->ReadCompositeBgra(cairo_image_surface_get_data(frame_),
                               cairo_image_surface_get_stride(frame_));
  cairo_surface_mark_dirty(frame_);
}

// Each paint renders a fresh frame, counts it and then shows it. The shape flag is consumed only
// in full view, so a tick that passed in the normal view still reshapes the window on the first
// full-view frame.
void CDisplayWindow::OnPaint(Canvas& canvas) {
  if (!DeviceReady()) return;
  Render();
  ++framesPainted_;
  if (onFramePainted) onFramePainted();
  // In full view the white background is keyed out: the window's shape follows the model, at
  // most once a tick since reshaping a screen-sized window is slow.
  if (fullView && tickShape_.exchange(false)) hwnd->TopLevel()->shapeDirty = true;
  if (!frame_) return;
  // The targets are screen-sized; the view shows them stretched to its rectangle, as a swap
  // chain of screen size presented into a smaller window does.
  cairo_t* cr = canvas.Cairo();
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, hwnd->Width(), hwnd->Height());
  cairo_clip(cr);
  // Maps the whole target onto the window: with a 1920-pixel buffer and a 960-pixel window the
  // horizontal factor is 0.5. Both axes scale separately, so the picture fills the window whatever
  // its proportions.
  cairo_scale(cr, double(hwnd->Width()) / bufferWidth, double(hwnd->Height()) / bufferHeight);
  cairo_set_source_surface(cr, frame_, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  // Restoring drops the scale and the clip, so the readout is laid out in the window's own pixels.
  cairo_restore(cr);
  DrawReadout(canvas);
}

// Converts a client point to screen coordinates, less the menu column outside full view. The drag
// code uses only differences between such points, so button presses and moves have to go through
// this same conversion.
void CDisplayWindow::AdjustPoint(int* x, int* y) const {
  hwnd->ClientToScreen(x, y);
  if (!fullView) *x -= host_.menuWidth;
}

void CDisplayWindow::OnLeftButtonDown(int x, int y) {
  leftDragging = true;
  AdjustPoint(&x, &y);
  lastMouseX = x;
  lastMouseY = y;
  // Capture keeps the moves coming when the pointer leaves the view during a drag; OnMouseUp gives
  // it back.
  hwnd->SetCapture();
}

void CDisplayWindow::OnRightButtonDown(int x, int y) {
  rightDragging = true;
  AdjustPoint(&x, &y);
  lastMouseX = x;
  lastMouseY = y;
  hwnd->SetCapture();
}

void CDisplayWindow::OnMouseMoveAt(int x, int y) {
  AdjustPoint(&x, &y);
  const int dx = x - lastMouseX, dy = y - lastMouseY;
  bool moved = false;
  // With both buttons held, the right one wins and the drag rotates.
  if (renderer_ && rightDragging) {
    RotateCamera(*renderer_, dx, dy);
    moved = true;
  } else if (renderer_ && leftDragging) {
    const bool maximized = host_.maximized;
    const int menuWidth = host_.menuWidth;
    double w, h;
    // The size that scales the pan: the buffers when maximized, less the menu column outside full
    // view, and otherwise the view's own size.
    if (maximized) {
      w = fullView ? bufferWidth : bufferWidth - menuWidth;
      h = bufferHeight;
    } else {
      w = viewWidth;
      h = viewHeight;
    }
    // Panning grows with the camera distance: a drag across two thirds of the view's width shifts
    // it by one distance. With w = 1200, distance 4 and dx = 100, panX falls by 100 / 800 x 4 =
    // 0.5. A size of zero or less is skipped to keep the division valid.
    if (w > 0 && h > 0) {
      renderer_->panX -= float(dx / (w / 1.5) * renderer_->distance);
      renderer_->panY -= float(dy / (h / 1.5) * renderer_->distance);
    }
    moved = true;
  }
  // The point is stored after each move, dragging or not, so the next difference covers one move
  // only.
  lastMouseX = x;
  lastMouseY = y;
  // Painted at the loop's next turn, so a burst of moves costs one frame.
  if (moved) hwnd->Invalidate();
}

void CDisplayWindow::OnMouseWheel(int delta) {
  if (!renderer_) return;
  // A framed model's scale sets the step, so a notch moves a large model as far as the
  // default view's size.
  renderer_->distance -= float(delta) * 0.01f * renderer_->viewScale;
  // The distance stops at a tenth of the view scale. With viewScale 1 and distance 2, a delta of
  // 120 takes off 1.2 and leaves 0.8; a second one would go below zero and is held at 0.1.
  if (renderer_->distance < 0.1f * renderer_->viewScale)
    renderer_->distance = 0.1f * renderer_->viewScale;
  hwnd->Invalidate();
}

void CDisplayWindow::ToggleFullView() {
  if (fullView) {
    fullViewMaximize = savedMaximized;
  } else {
    // Full view always asks for a maximized window, so the present state is kept here for the way
    // back.
    savedMaximized = host_.maximized;
    fullViewMaximize = true;
  }
  // The mode flips before the callback, so the main window is laid out for the new mode.
  fullView = !fullView;
  if (showMainWindow) showMainWindow(fullViewMaximize);
}

void CDisplayWindow::OnMouseDown(const MouseEvent& e) {
  if (e.button == kButtonRight)
    OnRightButtonDown(e.x, e.y);
  else
    OnLeftButtonDown(e.x, e.y);
}

void CDisplayWindow::OnMouseUp(const MouseEvent& e) {
  if (e.button == kButtonRight)
    rightDragging = false;
  else
    leftDragging = false;
  // The capture is released only if this window still holds it, so one taken over by another
  // window is left alone.
  if (Platform::Get().Capture() == hwnd) Platform::Get().ReleaseCapture();
  hwnd->Invalidate();
}

void CDisplayWindow::OnMouseMove(const MouseEvent& e) {
  // Focus follows the pointer, so the view's keys work without a click first.
  hwnd->SetFocus();
  OnMouseMoveAt(e.x, e.y);
}

bool CDisplayWindow::OnWheel(int delta, const MouseEvent&) {
  OnMouseWheel(delta);
  return true;
}

void CDisplayWindow::OnKeyDown(const KeyEvent& e) {
  HandleViewKey(e);
}

bool CDisplayWindow::IsPlaybackKey(int key) {
  switch (key) {
    case 'p':
    case ',':
    case '.':
    case kKeyLeft:
    case kKeyRight:
    case kKeyHome:
    case '[':
    case ']':
    case 'b':
    case 's':
      return true;
    default:
      return false;
  }
}

bool CDisplayWindow::HandleViewKey(const KeyEvent& e) {
  if (dialogOpen && dialogOpen()) return false;
  // Combinations with Ctrl or Alt are reported as not handled and left to the caller.
  if (e.modifiers & (kModCtrl | kModAlt)) return false;
  switch (e.key) {
    case kKeySpace:
      ToggleFullView();
      return true;
    case 'f':
      FrameModel();
      return true;
    case 'p':
      TogglePause();
      break;
    case ',':
    case kKeyLeft:
      StepClock(-1);
      break;
    case '.':
    case kKeyRight:
      StepClock(+1);
      break;
    case kKeyHome:
      RestartClip();
      break;
    case '[':
      ChangeSpeed(-1);
      break;
    case ']':
      ChangeSpeed(+1);
      break;
    case 'b':
      ToggleSkeleton();
      return true;
    case 's':
      SaveScreenshot();
      return true;
    default:
      return false;
  }
  // Only the playback keys break out of the switch and reach this point; the others have returned
  // already and do not bring up the readout.
  ShowReadoutFor(readoutHoldMs);
  return true;
}

void CDisplayWindow::ShowReadoutFor(int ms) {
  readoutUntil_ = Clock::now() + std::chrono::milliseconds(ms);
  if (hwnd) hwnd->Invalidate();
}

bool CDisplayWindow::TimedTextPending() const {
  // A little past the deadline, so that the tick after it paints the text away.
  const Clock::time_point now = Clock::now() - std::chrono::milliseconds(4 * kTimerIntervalMs);
  // The clock is set back by four timer intervals, 200 ms, so a text due to go at 2000 ms counts
  // as pending until 2200 ms. A still model is repainted by ticks only while this holds, so
  // without the margin the last paint could come before the deadline and leave the text standing.
  return now < readoutUntil_ || now < noticeUntil_;
}

void CDisplayWindow::TogglePause() {
  paused_ = !paused_;
  if (hwnd) hwnd->Invalidate();
}

float CDisplayWindow::ClipLength() const {
  if (!gpuModel_) return -1.0f;
  const int current = gpuModel_->currentAnimation;
  if (current < 0 || current >= gpuModel_->animations.Count) return -1.0f;
  const CGpuAnimation* clip = gpuModel_->Animation(current);
  // The clock wraps as soon as one track it samples runs past its last key.
  float length = -1.0f;
  // Takes the earliest last key among the usable tracks: tracks ending at 2.0 and 1.5 give 1.5.
  // Tracks without a target node, key times or pose matrices are passed over, and -1 remains when
  // none is usable.
  for (int t = 0; clip && t < clip->tracks.Count; ++t) {
    const CGpuTrack* track = clip->Track(t);
    if (!track || !track->targetNode || track->keyTimes.Count == 0 ||
        track->poseMatrices.Count == 0)
      continue;
    const float last = *track->keyTimes.At<const float>(track->keyTimes.Count - 1);
    if (length < 0.0f || last < length) length = last;
  }
  return length;
}

void CDisplayWindow::StepClock(int direction) {
  // Stepping pauses even when there is no model or clip to step through.
  paused_ = true;
  if (!gpuModel_) return;
  const float length = ClipLength();
  uint32_t clock = gpuModel_->frameCounter.load();
  if (length < 0.0f) return;
  if (direction > 0) {
    clock += kStepTicks;
    // Past the last key the clock starts again, as a playing clock does.
    if (static_cast<float>(clock) / kTicksPerUnit > length) clock = 0;
  } else if (clock >= kStepTicks) {
    clock -= kStepTicks;
  } else {
    // Back from the start: the last step a playing clock reaches before it wraps.
    const double last = std::floor(double(length) * kTicksPerUnit / kStepTicks);
    // Whole steps that fit into the clip: a length worth 100 ticks gives floor(100 / 3) = 33
    // steps, so the clock goes to 99. The upper limit of 4.0e8 keeps both the conversion and the
    // product with kStepTicks within 32 bits.
    clock = last > 0 && last < 4.0e8 ? uint32_t(last) * kStepTicks : 0;
    // The product above was worked out in double, so the result is checked again with the float
    // comparison used for forward steps. Rounding could otherwise leave the clock just past the
    // end.
    while (clock >= kStepTicks && static_cast<float>(clock) / kTicksPerUnit > length)
      clock -= kStepTicks;
  }
  {
    // Drops the fraction left from slow playback. Taking the lock also waits out a tick that still
    // saw paused_ as false, so its addition lands before the store below and not on top of it.
    std::lock_guard<std::mutex> guard(lock_);
    carryQuarters_ = 0;
  }
  gpuModel_->frameCounter.store(clock);
  if (hwnd) hwnd->Invalidate();
}

// Leaves the pause state alone: a playing clip runs on from 0 and a paused one shows its first
// pose.
void CDisplayWindow::RestartClip() {
  if (!gpuModel_) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    carryQuarters_ = 0;
  }
  gpuModel_->frameCounter.store(0);
  if (hwnd) hwnd->Invalidate();
}

void CDisplayWindow::ChangeSpeed(int direction) {
  int next = speedIndex_ + (direction > 0 ? 1 : -1);
  // The new index is clamped in a local before it is published, because the timer thread uses
  // speedIndex_ to index kSpeedQuarters and must not see a value outside 0 to 4.
  if (next < 0) next = 0;
  if (next >= kSpeedCount) next = kSpeedCount - 1;
  speedIndex_ = next;
}

// A pause or a speed other than normal keeps the readout up with no time limit; the deadline
// matters only while playing at normal speed.
bool CDisplayWindow::ReadoutShown() const {
  return paused_ || speedIndex_ != kNormalSpeed || Clock::now() < readoutUntil_;
}

std::string CDisplayWindow::ReadoutText() const {
  if (!ReadoutShown()) return "";
  static const char* const kSpeedTexts[kSpeedCount] = {"¼×", "½×", "1×", "2×", "4×"};
  // The two words mean paused and playing. The clock and clip length follow in seconds, or a note
  // that there is no animation, and the speed is added only when it is not normal.
  std::string text = paused_ ? "一時停止" : "再生";
  const float length = ClipLength();
  char times[96];
  if (length >= 0.0f && gpuModel_) {
    std::snprintf(times, sizeof times, "  %.2f / %.2f 秒",
                  double(gpuModel_->frameCounter.load()) / kTicksPerUnit, double(length));
  } else {
    std::snprintf(times, sizeof times, "  アニメーションなし");
  }
  text += times;
  if (speedIndex_ != kNormalSpeed) text += std::string("  速度 ") + kSpeedTexts[speedIndex_];
  return text;
}

void CDisplayWindow::DrawReadout(Canvas& canvas) {
  const bool notice = !notice_.empty() && Clock::now() < noticeUntil_;
  // An expired notice is cleared here, during painting, so NoticeText keeps returning it until the
  // next paint after the deadline.
  if (!notice) notice_.clear();
  const std::string readout = ReadoutText();
  if (readout.empty() && !notice) return;
  // The title bar's look: its colour behind, the title's text colour and size.
  const Color bar = host_.barColor.Opaque();
  const Color bk = host_.bkColor;
  // Each channel is 50 above the background colour: the default 205 becomes 255, so the text is
  // white.
  const Color text{255, bk.r + 50, bk.g + 50, bk.b + 50};
  const int titleBar = host_.titleBarHeight > 0 ? host_.titleBarHeight : 36;
  const float size = TitleFontSize(titleBar, host_.dpiScaleX);
  const double margin = titleBar * 0.3;
  // Lines stack upwards from the bottom edge: the readout is lowest and a notice sits above it, or
  // takes its place when there is no readout.
  double y = hwnd->Height() - margin;
  const std::string* lines[2] = {&readout, notice ? &notice_ : nullptr};
  for (const std::string* line : lines) {
    if (!line || line->empty()) continue;
    double w = 0, h = 0;
    MeasureText(*line, size, canvas.Dpi(), &w, &h);
    const double room = std::max(0.0, hwnd->Width() - 2 * margin);
    // The box is the text plus a padding of 0.3 title bars on each side, 10.8 pixels for a height
    // of 36, and is never wider than the window less its margins.
    const double boxW = std::min(w + titleBar * 0.6, room);
    const double boxH = h + titleBar * 0.2;
    y -= boxH;
    canvas.FillRect(bar, margin, y, boxW, boxH);
    canvas.DrawText(*line, size, text, margin + titleBar * 0.3, y + titleBar * 0.1,
                    boxW - titleBar * 0.6, h + 2, true);
    y -= margin * 0.5;
  }
}

void CDisplayWindow::ToggleSkeleton() {
  showSkeleton_ = !showSkeleton_;
  if (hwnd) hwnd->Invalidate();
}

namespace {

// A name no file in folder has yet: the time of day, and a number when that is taken.
std::string NewScreenshotPath(const std::string& folder) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base =
      (folder.empty() || folder.back() == '/' ? folder : folder + "/") + "tessarine-" + stamp;
  std::string path = base + ".png";
  // A second picture within the same second gets -2 after the time, the next one -3; the bound
  // keeps the search finite.
  for (int n = 2; FileExists(path) && n < 10000; ++n)
    path = base + "-" + std::to_string(n) + ".png";
  return path;
}

}  // namespace

std::string CDisplayWindow::SaveScreenshot(const std::string& folderIn, std::string* why) {
  std::string folder = folderIn;
  if (folder.empty()) {
    folder = host_.startDirectory;
    if (folder.empty()) folder = CurrentDirectory();
  }
  std::string reason;
  std::string written;
  // A frame already painted is saved as it stands, so the file matches what is on screen. Only a
  // view that has no picture yet is rendered first.
  if (!frame_) Render();
  const int w = hwnd ? hwnd->Width() : bufferWidth, h = hwnd ? hwnd->Height() : bufferHeight;
  if (!frame_ || w <= 0 || h <= 0) {
    reason = "表示がありません";
  } else {
    // The view as it shows the targets: stretched to its own size.
    cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(shot);
    cairo_scale(cr, double(w) / bufferWidth, double(h) / bufferHeight);
    cairo_set_source_surface(cr, frame_, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(shot);
    // Cairo's RGB24 holds a pixel as one native 32-bit 0x00RRGGBB.
    const unsigned char* data = cairo_image_surface_get_data(shot);
    const int stride = cairo_image_surface_get_stride(shot);
    // If cairo could not make the surface, data is null: the buffer stays empty, the copy loop is
    // skipped and the failure is reported as an encoding error.
    std::vector<uint8_t> rgb(data ? static_cast<size_t>(w) * h * 3 : 0);
    for (int y = 0; data && y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t v;
        // Rows are found by stride, which may exceed 4 x w. The pixel is copied out as one integer
        // and split by shifts, so byte order does not matter: 0x00112233 gives 0x11, 0x22, 0x33
        // for red, green and blue.
        std::memcpy(&v, data + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(x), 4);
        uint8_t* out = &rgb[3 * (static_cast<size_t>(y) * w + x)];
        out[0] = uint8_t(v >> 16), out[1] = uint8_t(v >> 8), out[2] = uint8_t(v);
      }
    cairo_surface_destroy(shot);
    std::string png;
    const bool encoded = data && EncodePng(rgb.data(), w, h, 3, &png);
    const std::string path = NewScreenshotPath(folder);
    if (!encoded) {
      reason = "PNG を作れません";
    } else if (!IsDirectory(folder)) {
      // A missing folder is tested before writing so that it gets a reason of its own.
      reason = "フォルダがありません";
    } else if (!WriteFileAtomically(path, png, &reason)) {
      if (reason.empty()) reason = "書き込めません";
    } else {
      written = path;
    }
  }
  notice_ = written.empty() ? "スクリーンショットを保存できません: " + folder + " (" + reason + ")"
                            : "スクリーンショットを保存しました: " + written;
  // The message drawn in the view also goes to the console: success to stdout, failure to stderr.
  // The flush makes it appear at once even when the output is a pipe.
  FILE* out = written.empty() ? stderr : stdout;
  std::fprintf(out, "tessarine: %s\n", notice_.c_str());
  std::fflush(out);
  noticeUntil_ = Clock::now() + std::chrono::milliseconds(noticeHoldMs);
  if (why) *why = reason;
  if (hwnd) hwnd->Invalidate();
  return written;
}

void CDisplayWindow::OnSize(int, int) {
  // The targets keep their size, so a resize needs nothing but a repaint with the new stretch.
  if (hwnd) hwnd->Invalidate();
}

}  // namespace tess
