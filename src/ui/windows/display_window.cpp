#include "ui/windows/display_window.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "collada/collada.h"
#include "platform/egl_context.h"
#include "platform/error_box.h"
#include "platform/files.h"

namespace tess {

namespace {

constexpr float kTwoPiDivisor = 6.2831855f;
constexpr float kPi = 3.1415927f;

bool AllowErrorWindow() {
  return Platform::Active() && Platform::Get().Backend() == BackendKind::kSdl;
}

}  // namespace

void RotateCamera(CRenderer& r, int dx, int dy) {
  r.azimuth -= float(dx) * 0.03f;
  r.polarAngle -= float(dy) * 0.03f;
  r.polarAngle -= std::trunc(r.polarAngle / kTwoPiDivisor) * kPi * 2.0f;
  if (r.polarAngle < 0.001f) r.polarAngle = 0.001f;
  if (r.polarAngle > kPi) r.polarAngle = kPi;
  r.azimuth -= std::trunc(r.azimuth / kTwoPiDivisor) * kPi * 2.0f;
}

CDisplayWindow::CDisplayWindow() {
  if (Platform::Active()) {
    bufferWidth = Platform::Get().ScreenWidth();
    bufferHeight = Platform::Get().ScreenHeight();
  }
}

CDisplayWindow::~CDisplayWindow() {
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

  Window* self = hwnd;
  // The request only marks the view: the loop paints it after its tasks, so a frame slower
  // than the tick cannot keep the loop in its task queue and away from input.
  // A still model is not drawn again on every tick: only input or a new model repaints it.
  repaint_ = std::make_unique<RepaintRequest>([this, self] {
    if (Platform::Active() && Platform::Get().Exists(self) && ShowsMotion()) self->Invalidate();
  });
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
  if (!context_) FailDeviceStep(device_step::kCreateDevice, AllowErrorWindow());
  renderer_ = std::make_unique<CRenderer>(*context_);
  std::string step, detail;
  if (!renderer_->InitDevice(bufferWidth, bufferHeight, &step, &detail))
    FailDeviceStep(step, AllowErrorWindow());

  if (g_app && g_app->settings) ApplySettings(*g_app->settings);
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
    opened.model = std::make_unique<CModel>();
  }
  // The bundled model is made for the settings' camera: it is not framed.
  ShowModel(std::move(opened), false);
}

void CDisplayWindow::ShowModel(OpenedModel opened, bool frame) {
  DestroyGpuModel();
  model = std::move(opened.model);
  modelPath_ = opened.path;
  if (!model) model = std::make_unique<CModel>();
  InstallGpuModel(BuildGpuModel(model.get(), opened.folder), frame);
  ++modelSerial_;
  if (hwnd) hwnd->Invalidate();
}

bool CDisplayWindow::ShowsMotion() const {
  return gpuModel_ && gpuModel_->currentAnimation >= 0 &&
         gpuModel_->currentAnimation < gpuModel_->animations.Count;
}

std::unique_ptr<CGpuModel> CDisplayWindow::BuildGpuModel(const CModel* m,
                                                         const std::string& baseFolder) {
  if (!renderer_) return nullptr;
  return renderer_->BuildModel(m, baseFolder);
}

void CDisplayWindow::DestroyGpuModel() {
  CGpuModel* old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    old = gpuModel_;
    gpuModel_ = nullptr;
  }
  delete old;
}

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
  r.fullView = fullView;
  r.layout.viewWidth = viewWidth;
  r.layout.viewHeight = viewHeight;
  r.layout.maximized = g_app ? g_app->maximized : false;
  r.layout.menuWidth = g_app ? g_app->menuWidth : 0;
  if (!r.Frame(bounds.box)) return false;
  if (hwnd) hwnd->Invalidate();
  return true;
}

void CDisplayWindow::OnTimer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (gpuModel_) gpuModel_->frameCounter.fetch_add(kTicksPerTimer);
  }
  tickShape_ = true;
  if (repaint_) repaint_->Request();
}

void CDisplayWindow::StopTimer() {
  timer_.Stop();
}

void CDisplayWindow::Render() {
  if (!DeviceReady()) return;
  CRenderer& r = *renderer_;
  r.fullView = fullView;
  r.layout.viewWidth = viewWidth;
  r.layout.viewHeight = viewHeight;
  r.layout.maximized = g_app ? g_app->maximized : false;
  r.layout.menuWidth = g_app ? g_app->menuWidth : 0;
  ScopedGlCurrent current(r.context());
  if (!current.ok()) return;
  r.Render(gpuModel_);
  frameModelSerial_ = gpuModel_ ? modelSerial_ : 0;
  CopyFrame();
}

void CDisplayWindow::CopyFrame() {
  if (!frame_) {
    frame_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bufferWidth, bufferHeight);
    if (cairo_surface_status(frame_) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(frame_);
      frame_ = nullptr;
      return;
    }
  }
  cairo_surface_flush(frame_);
  // The composite is read straight into the picture's memory, in its own byte order.
  renderer_->ReadCompositeBgra(cairo_image_surface_get_data(frame_),
                               cairo_image_surface_get_stride(frame_));
  cairo_surface_mark_dirty(frame_);
}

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
  cairo_scale(cr, double(hwnd->Width()) / bufferWidth, double(hwnd->Height()) / bufferHeight);
  cairo_set_source_surface(cr, frame_, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
}

void CDisplayWindow::AdjustPoint(int* x, int* y) const {
  hwnd->ClientToScreen(x, y);
  if (!fullView && g_app) *x -= g_app->menuWidth;
}

void CDisplayWindow::OnLeftButtonDown(int x, int y) {
  leftDragging = true;
  AdjustPoint(&x, &y);
  lastMouseX = x;
  lastMouseY = y;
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
  if (renderer_ && rightDragging) {
    RotateCamera(*renderer_, dx, dy);
    moved = true;
  } else if (renderer_ && leftDragging) {
    const bool maximized = g_app && g_app->maximized;
    const int menuWidth = g_app ? g_app->menuWidth : 0;
    double w, h;
    if (maximized) {
      w = fullView ? bufferWidth : bufferWidth - menuWidth;
      h = bufferHeight;
    } else {
      w = viewWidth;
      h = viewHeight;
    }
    if (w > 0 && h > 0) {
      renderer_->panX -= float(dx / (w / 1.5) * renderer_->distance);
      renderer_->panY -= float(dy / (h / 1.5) * renderer_->distance);
    }
    moved = true;
  }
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
  if (renderer_->distance < 0.1f * renderer_->viewScale)
    renderer_->distance = 0.1f * renderer_->viewScale;
  hwnd->Invalidate();
}

void CDisplayWindow::ToggleFullView() {
  if (fullView) {
    fullViewMaximize = savedMaximized;
  } else {
    savedMaximized = g_app && g_app->maximized;
    fullViewMaximize = true;
  }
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
  if (Platform::Get().Capture() == hwnd) Platform::Get().ReleaseCapture();
  hwnd->Invalidate();
}

void CDisplayWindow::OnMouseMove(const MouseEvent& e) {
  hwnd->SetFocus();
  OnMouseMoveAt(e.x, e.y);
}

bool CDisplayWindow::OnWheel(int delta, const MouseEvent&) {
  OnMouseWheel(delta);
  return true;
}

void CDisplayWindow::OnKeyDown(const KeyEvent& e) {
  if (e.key == kKeySpace) ToggleFullView();
  if (e.key == 'f') FrameModel();
}

void CDisplayWindow::OnSize(int, int) {
  if (hwnd) hwnd->Invalidate();
}

}  // namespace tess
