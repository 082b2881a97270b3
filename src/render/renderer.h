// One frame of the 3D view: the model pass into the off-screen colour and depth targets, then
// the composite pass that copies the colour target over the background and darkens outline
// pixels. The renderer owns the device objects and the camera, and makes its GL context
// current around everything it does, so other contexts can be current in between.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "anim/matrix.h"
#include "app/settings.h"
#include "platform/gl_context.h"
#include "render/device.h"
#include "render/framing.h"
#include "render/gpu_model.h"
#include "render/skeleton.h"

namespace tess {

// The window layout the camera's aspect ratio follows.
struct CViewLayout {
  int viewWidth = 0;  // size of the display window
  int viewHeight = 0;
  bool maximized = false;  // the main window is maximized
  int menuWidth = 0;       // width of the menu column beside the view
};

class CRenderer {
 public:
  explicit CRenderer(GlContext& context);
  // Releases the device objects under the renderer's context.
  ~CRenderer();
  CRenderer(const CRenderer&) = delete;
  CRenderer& operator=(const CRenderer&) = delete;

  // Makes every target bufferWidth x bufferHeight (the screen) and builds the programs and
  // states. False with the text of the failing step; the caller reports it with
  // FailDeviceStep. detail receives a program's compiler log when there is one.
  bool InitDevice(int bufferWidth, int bufferHeight, std::string* failedStep,
                  std::string* detail = nullptr);
  bool DeviceReady() const { return ready_; }

  // View colour, camera angles and light from the settings.
  void ApplySettings(const CSettings& settings);

  // Looks at the box from the current angles as FrameBox says for this view's aspect ratio
  // (the layout's) and clears the pan. False, changing nothing, for an empty or degenerate
  // box.
  bool Frame(const CBox3& box);

  // One frame. With a model, evaluates its pose (when an animation is chosen) and draws it.
  void Render(CGpuModel* gpuModel);

  // A drawable model built under this renderer's context; textures resolve against
  // baseFolder ("" for the current directory).
  std::unique_ptr<CGpuModel> BuildModel(const CModel* model, const std::string& baseFolder);

  // The composite of the last frame as RGBA bytes, top row first (bufferWidth x bufferHeight).
  bool ReadComposite(std::vector<uint8_t>* rgba);
  // The same as BGRA bytes (a Cairo image's layout) into rows of strideBytes, read in place.
  bool ReadCompositeBgra(uint8_t* out, int strideBytes);
  // The model pass's depth target, first component per pixel, top row first.
  bool ReadDepthTarget(std::vector<float>* values);
  // The texture holding the composite of the last frame (the back buffer or, in full view,
  // the second colour target).
  GLuint CompositeTexture() const;

  GlContext& context() { return context_; }
  const CDevice& device() const { return *device_; }

  // Host matrices and eye of the last frame.
  Matrix4 worldMatrix, viewMatrix, projMatrix;
  Vector3 eyePosition{0, 0, 0};

  TextBuffer modelPath;
  float backgroundColor[4] = {220 / 255.0f, 220 / 255.0f, 220 / 255.0f, 1.0f};
  float distance = 6.0f;
  float targetX = 0.0f, targetY = 0.0f;  // the target point is (targetX, targetY, targetHeight)
  float targetHeight = 0.2f;
  // Size of the view relative to the default camera: framing a model sets it, and the near
  // and far planes, the light's offset from the eye and the wheel's step grow with it.
  float viewScale = 1.0f;
  float polarAngle = 1.0707964f;
  float azimuth = 2.7415926f;
  float panX = 0.0f, panY = 0.0f;
  float lightOffset[3] = {3.0f, 5.0f, 5.0f};
  bool fullView = false;
  int fullViewColor[3] = {255, 255, 255};
  CViewLayout layout;
  // The composite is cleared to transparent black instead of the background (pictures with
  // an alpha channel); pixels of the model keep the alpha the model pass gave them.
  bool transparentBackground = false;
  // Bones drawn over the shaded model (after the outline pass, which they do not change).
  bool showSkeleton = false;
  // Size in pixels at which the targets are shown (the view stretches them); the overlay's
  // line width is in these pixels. 0 means the targets' own size.
  double overlayViewWidth = 0.0, overlayViewHeight = 0.0;
  static constexpr double kSkeletonLineWidth = 3.0;
  // The skeleton of the last frame that drew one (world positions).
  const CSkeleton& LastSkeleton() const { return skeleton_; }

  // The scene uniform image of the last frame.
  unsigned char sceneImage[kSceneImageSize] = {};

 private:
  bool ReadTarget(GLuint framebuffer, GLenum attachment, GLenum format, GLenum type, void* out);
  void DrawSkeleton(const CGpuModel& gpuModel, GLuint target);
  void ReleaseOverlay();

  GlContext& context_;
  std::unique_ptr<CDevice> device_;
  bool ready_ = false;
  // Made on the first frame that shows the skeleton.
  GLuint overlayProgram_ = 0, overlayLayout_ = 0, overlayBuffer_ = 0;
  bool overlayFailed_ = false;
  CSkeleton skeleton_;
  std::vector<float> overlayVertices_;
};

// Host matrices of one frame as Render computes them; exposed for tests.
struct CFrameCamera {
  Matrix4 view, proj;
  Vector3 eye;
};
// Height / width of the picture the projection is made for: the work area of a maximized
// main window (the whole screen in full view, the screen less the menu column outside it),
// otherwise the display window. A size without area falls back to the targets' own shape.
float FrameHeightOverWidth(const CViewLayout& layout, bool fullView, int bufferWidth,
                           int bufferHeight);
// The eye orbits the target point (targetX, targetY, targetHeight); the depth range is
// viewScale ... 100 viewScale.
CFrameCamera ComputeFrameCamera(float polarAngle, float azimuth, float distance, float targetHeight,
                                float panX, float panY, float heightOverWidth, float targetX = 0.0f,
                                float targetY = 0.0f, float viewScale = 1.0f);

}  // namespace tess
