/*
 * Draws a model through an orbiting camera and hands the picture back as a texture or as pixels.
 * Render uploads camera and light, draws the model off screen, composites the colour and depth of
 * that pass over a background, and may lay the skeleton on top. InitDevice must succeed first;
 * until then ready_ keeps Render and the reading methods from doing anything. fullView chooses the
 * target of the composite, and the methods that hand the picture back follow the same flag.
 * DrawSkeleton, ReleaseOverlay and ReadTarget rely on their callers to have made the context
 * current.
 */
#include "render/renderer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/shaders.h"

namespace tess {

namespace {

// Transposes a matrix on its way into the uniform image. Sixteen floats take 64 bytes, which is
// why Render places its three matrices at 0, 64 and 128.
void PutMatrix(unsigned char* image, size_t offset, const Matrix4& host) {
  const Matrix4 uploaded = MatrixTranspose(host);
  std::memcpy(image + offset, uploaded.m, sizeof uploaded.m);
}

}  // namespace

// The eye sits on a sphere around the target, with the polar angle measured from the z axis and
// the azimuth turning about it, both in radians. With polar angle pi/2, azimuth 0, distance 6 and
// target (0, 0, 0.2), the eye is at (6, 0, 0.2) and looks along negative x. heightOverWidth is a
// divisor and must not be 0.
CFrameCamera ComputeFrameCamera(float polarAngle, float azimuth, float distance, float targetHeight,
                                float panX, float panY, float heightOverWidth, float targetX,
                                float targetY, float viewScale) {
  CFrameCamera camera;
  const float s = static_cast<float>(std::sin(static_cast<double>(polarAngle)));
  const float cosAzimuth = static_cast<float>(std::cos(static_cast<double>(azimuth)));
  const float sinAzimuth = static_cast<float>(std::sin(static_cast<double>(azimuth)));
  const float cosPolar = static_cast<float>(std::cos(static_cast<double>(polarAngle)));
  camera.eye = {cosAzimuth * s * distance + targetX, sinAzimuth * s * distance + targetY,
                cosPolar * distance + targetHeight};
  const Vector3 target{targetX, targetY, targetHeight};
  const Vector3 direction{target.x - camera.eye.x, target.y - camera.eye.y,
                          target.z - camera.eye.z};
  camera.view = MatrixLookToLH(camera.eye, direction, Vector3{0.0f, 0.0f, 1.0f});
  // The pan moves the picture in view space; the mirrored x shows right-handed data the right
  // way round through the left-handed camera.
  camera.view = MatrixMultiply(MatrixMultiply(camera.view, MatrixTranslation(panX, panY, 0.0f)),
                               MatrixScaling(-1.0f, 1.0f, 1.0f));
  // The vertical field of view is 45 degrees and the aspect is width over height, so 0.5 becomes
  // 2. The near and far planes grow with viewScale: a box framed at viewScale 10 is seen from
  // distance 60, between planes at 10 and 1000.
  camera.proj = MatrixPerspectiveFovLH(3.14159f / 4.0f, 1.0f / heightOverWidth, 1.0f * viewScale,
                                       100.0f * viewScale);
  return camera;
}

// Gives the proportions of the area the model is seen in. Maximized, with a 1600 by 900 buffer and
// a menu 400 wide, the full view gives 900 / 1600 = 0.5625 and the view beside the menu 900 / 1200
// = 0.75.
float FrameHeightOverWidth(const CViewLayout& layout, bool fullView, int bufferWidth,
                           int bufferHeight) {
  int w = layout.viewWidth, h = layout.viewHeight;
  if (layout.maximized) {
    w = fullView ? bufferWidth : bufferWidth - layout.menuWidth;
    h = bufferHeight;
  }
  // A layout without a size yet, or a menu at least as wide as the buffer, would give a zero or
  // negative ratio; the buffer's own size is used instead.
  if (w <= 0 || h <= 0) w = bufferWidth, h = bufferHeight;
  return static_cast<float>(h) / static_cast<float>(w);
}

CRenderer::CRenderer(GlContext& context) : context_(context) {
  worldMatrix = viewMatrix = projMatrix = MatrixIdentity();
}

CRenderer::~CRenderer() {
  ScopedGlCurrent current(context_);
  if (current.ok()) {
    // Both steps delete GL objects, so they have to happen while current is in scope.
    ReleaseOverlay();
    device_.reset();
  } else {
    // Without the context the objects cannot be deleted here; they go with the context.
    (void)device_.release();
  }
}

bool CRenderer::InitDevice(int bufferWidth, int bufferHeight, std::string* failedStep,
                           std::string* detail) {
  ScopedGlCurrent current(context_);
  device_ = std::make_unique<CDevice>();
  if (!current.ok()) {
    // The size is kept even without a context, because Frame takes its proportions from device_
    // once that exists.
    device_->bufferWidth = bufferWidth;
    device_->bufferHeight = bufferHeight;
    if (failedStep) *failedStep = device_step::kCreateDevice;
    return false;
  }
  ready_ = device_->Init(bufferWidth, bufferHeight, failedStep, detail);
  return ready_;
}

void CRenderer::ApplySettings(const CSettings& settings) {
  modelPath = settings.ModelPath;
  // Maps 0 to 255 onto 0 to 1, so 51 becomes 0.2.
  backgroundColor[0] = static_cast<float>(settings.ViewerBKColorR) / 255.0f;
  backgroundColor[1] = static_cast<float>(settings.ViewerBKColorG) / 255.0f;
  backgroundColor[2] = static_cast<float>(settings.ViewerBKColorB) / 255.0f;
  backgroundColor[3] = static_cast<float>(settings.ViewerBKColorA) / 255.0f;
  // Both angles go into sin and cos unchanged, so the settings hold radians.
  polarAngle = settings.RotationX;
  azimuth = settings.RotationZ;
  lightOffset[0] = settings.LightPosX;
  lightOffset[1] = settings.LightPosY;
  lightOffset[2] = settings.LightPosZ;
}

// Changes the camera only when the box can be framed; otherwise the present view stays. The two
// viewing angles are kept in either case.
bool CRenderer::Frame(const CBox3& box) {
  // Before InitDevice there is no buffer to measure, so the layout's size stands in.
  const int width = device_ ? device_->bufferWidth : layout.viewWidth;
  const int height = device_ ? device_->bufferHeight : layout.viewHeight;
  CCameraFrame frame;
  if (!FrameBox(box, FrameHeightOverWidth(layout, fullView, width, height), &frame)) return false;
  distance = frame.distance;
  targetX = frame.target[0];
  targetY = frame.target[1];
  targetHeight = frame.target[2];
  viewScale = frame.viewScale;
  // The pan belonged to the old target; left in place, it would push the box off centre.
  panX = panY = 0.0f;
  return true;
}

// The result is never null. For a null model it is an empty CGpuModel, which DrawMeshes passes
// over.
std::unique_ptr<CGpuModel> CRenderer::BuildModel(const CModel* model,
                                                 const std::string& baseFolder) {
  auto gpuModel = std::make_unique<CGpuModel>();
  gpuModel->Build(context_, model, baseFolder);
  return gpuModel;
}

// Sets the GL state its passes need anew for each frame, since a frame leaves some of it changed:
// DrawSkeleton, for one, ends with another blend function.
void CRenderer::Render(CGpuModel* gpuModel) {
  if (!ready_) return;
  ScopedGlCurrent current(context_);
  if (!current.ok()) return;
  const CDevice& d = *device_;
  const int width = d.bufferWidth, height = d.bufferHeight;

  glViewport(0, 0, width, height);
  glDepthRange(0.0, 1.0);
  // Puts the origin at the upper left and clip depth in 0 to 1, the range a left-handed projection
  // of this kind produces. Without clip control, shaders are compiled with a fixup flag instead,
  // as in DrawSkeleton.
  if (d.clipControl) glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);

  const float heightOverWidth = FrameHeightOverWidth(layout, fullView, width, height);
  worldMatrix = MatrixIdentity();
  const CFrameCamera camera =
      ComputeFrameCamera(polarAngle, azimuth, distance, targetHeight, panX, panY, heightOverWidth,
                         targetX, targetY, viewScale);
  eyePosition = camera.eye;
  // Kept in members because DrawSkeleton projects the joints with the same matrices, which makes
  // the overlay line up with the model.
  viewMatrix = camera.view;
  projMatrix = camera.proj;

  PutMatrix(sceneImage, 0, worldMatrix);
  PutMatrix(sceneImage, 64, viewMatrix);
  PutMatrix(sceneImage, 128, projMatrix);
  // The light rides along with the camera at a fixed offset in world axes, scaled with the view
  // so that a framed model is lit from the same direction whatever its size.
  const float light[4] = {lightOffset[0] * viewScale + eyePosition.x,
                          lightOffset[1] * viewScale + eyePosition.y,
                          lightOffset[2] * viewScale + eyePosition.z, 1.0f};
  // Follows the three matrices. With viewScale 10, a light offset of 2 and the eye at x = 60, the
  // light's x is 2 * 10 + 60 = 80.
  std::memcpy(sceneImage + 192, light, sizeof light);
  glBindBuffer(GL_UNIFORM_BUFFER, d.constantBuffer1);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, kSceneImageSize, sceneImage);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);

  // Model pass state: no culling, solid fill, clockwise front faces, alpha blending, the
  // default depth test (less, writes on).
  glDisable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_CLAMP);
  glDisable(GL_MULTISAMPLE);
  glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);  // done in the programs (alpha < 0.5 discarded)
  glEnable(GL_BLEND);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  // Colour is mixed by the source's alpha, while the alpha itself is replaced: 0.6 drawn over 1.0
  // mixes colour 60 to 40 and leaves an alpha of 0.6.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glUseProgram(d.modelProgram);
  glBindVertexArray(d.inputLayout);
  glBindBufferBase(GL_UNIFORM_BUFFER, kBindingConstantBuffer1, d.constantBuffer1);
  // A sampler object overrides a texture's own filter and wrap settings, so the model's textures
  // are uploaded without setting them.
  glBindSampler(kUnitDepth, d.sampler);
  glBindSampler(kUnitDiffuse, d.sampler);

  glBindFramebuffer(GL_FRAMEBUFFER, d.modelTarget);
  const float zero[4] = {0, 0, 0, 0};
  const float one = 1.0f;
  // 1 is the farthest depth, so with GL_LESS the first surface drawn at a pixel in front of the
  // far plane passes.
  glClearBufferfv(GL_DEPTH, 0, &one);
  // Colour buffer 1 takes the depth that the composite samples and ReadDepthTarget returns. A
  // pixel no triangle reaches keeps 0 in it.
  glClearBufferfv(GL_COLOR, 1, zero);
  glClearBufferfv(GL_COLOR, 0, zero);
  // The model pass starts with no texture bound; "none" samples transparent black.
  glActiveTexture(GL_TEXTURE0 + kUnitDepth);
  // The last frame's composite left this pass's own output textures bound to both units. Sampling
  // a texture while drawing into it is undefined in GL, so they are replaced before the first
  // draw.
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0 + kUnitDiffuse);
  glBindTexture(GL_TEXTURE_2D, d.emptyTexture);

  if (gpuModel) {
    // The pose has to be evaluated before DrawMeshes writes the palette. With a negative animation
    // number, the pose last evaluated is drawn again.
    if (gpuModel->currentAnimation >= 0) gpuModel->EvaluatePose();
    gpuModel->DrawMeshes(d);
  }

  float clearColor[4];
  GLuint compositeTarget;
  // Outside the full view both targets are cleared to the background and the back buffer takes the
  // composite. In the full view the composite goes straight to gdiTarget, over its own colour.
  if (!fullView) {
    clearColor[0] = backgroundColor[0];
    clearColor[1] = backgroundColor[1];
    clearColor[2] = backgroundColor[2];
    clearColor[3] = 1.0f;
    glBindFramebuffer(GL_FRAMEBUFFER, d.gdiTarget);
    glClearBufferfv(GL_COLOR, 0, clearColor);
    compositeTarget = d.backBufferTarget;
  } else {
    for (int i = 0; i < 3; ++i) clearColor[i] = static_cast<float>(fullViewColor[i]) / 255.0f;
    clearColor[3] = 1.0f;
    compositeTarget = d.gdiTarget;
  }
  if (transparentBackground) {
    // Alpha goes to 0 along with the colour. This comes after gdiTarget was cleared above, so
    // outside the full view that target keeps its opaque background.
    for (float& c : clearColor) c = 0.0f;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, compositeTarget);
  glClearBufferfv(GL_COLOR, 0, clearColor);

  glUseProgram(d.compositeProgram);
  glActiveTexture(GL_TEXTURE0 + kUnitDiffuse);
  glBindTexture(GL_TEXTURE_2D, d.diffuseTexture);
  glActiveTexture(GL_TEXTURE0 + kUnitDepth);
  glBindTexture(GL_TEXTURE_2D, d.depthTexture);
  glBindSampler(kUnitDepth, d.sampler);
  glBindSampler(kUnitDiffuse, d.sampler);
  // The quad is read through the vertex layout still bound from the model pass. Its four vertices
  // form a strip of two triangles.
  d.SetVertexBuffer(d.quadVertexBuffer);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  // A model with nothing to draw but its skeleton (a file of clips) shows the skeleton.
  if (gpuModel && (showSkeleton || gpuModel->meshes.empty()))
    DrawSkeleton(*gpuModel, compositeTarget);

  glActiveTexture(GL_TEXTURE0 + kUnitDiffuse);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void CRenderer::DrawSkeleton(const CGpuModel& gpuModel, GLuint target) {
  // A model that is only a skeleton shows its joints alone.
  ComputeSkeleton(gpuModel, &skeleton_, 65536, gpuModel.meshes.empty());
  // The skeleton is computed before this test, so skeleton_ follows the pose even when the overlay
  // cannot be drawn.
  if (skeleton_.joints.empty() || overlayFailed_) return;
  // The program and its buffer are made at the first skeleton drawn and then kept. A failure sets
  // overlayFailed_, so later frames neither compile nor report again.
  if (!overlayProgram_) {
    const bool fixup = !device_->clipControl;
    std::string log;
    const GLuint vertex = CompileShader(GL_VERTEX_SHADER, kOverlayVertexSource, fixup, &log);
    const GLuint pixel =
        vertex ? CompileShader(GL_FRAGMENT_SHADER, kOverlayPixelSource, fixup, &log) : 0;
    if (vertex && pixel) overlayProgram_ = LinkProgram(vertex, pixel, &log);
    // A linked program no longer needs its shader objects, so they are deleted whether or not the
    // link succeeded.
    if (vertex) glDeleteShader(vertex);
    if (pixel) glDeleteShader(pixel);
    if (!overlayProgram_) {
      // The view works without its overlay; the reason is told once.
      std::fprintf(stderr, "tessarine: the skeleton overlay cannot be drawn: %s\n", log.c_str());
      overlayFailed_ = true;
      return;
    }
    glGenVertexArrays(1, &overlayLayout_);
    glGenBuffers(1, &overlayBuffer_);
    glBindVertexArray(overlayLayout_);
    glBindBuffer(GL_ARRAY_BUFFER, overlayBuffer_);
    // A vertex is two floats followed by four, 24 bytes in all, so the second attribute starts at
    // byte 8.
    const GLsizei stride = 6 * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glBindVertexArray(0);
  }
  // An overlay view size of 0 or less means none was given, and the buffer's size is used.
  const double w = overlayViewWidth > 0 ? overlayViewWidth : device_->bufferWidth;
  const double h = overlayViewHeight > 0 ? overlayViewHeight : device_->bufferHeight;
  BuildSkeletonTriangles(skeleton_,
                         MatrixMultiply(MatrixMultiply(worldMatrix, viewMatrix), projMatrix), w, h,
                         kSkeletonLineWidth, &overlayVertices_);
  if (overlayVertices_.empty()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  // Unlike the model pass, alpha builds up here: a line of alpha 0.5 gives 0.5 over a transparent
  // background and stays 1 over an opaque one, where the model pass's rule would lower it to 0.5.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(overlayProgram_);
  glBindVertexArray(overlayLayout_);
  glBindBuffer(GL_ARRAY_BUFFER, overlayBuffer_);
  // The store is specified anew for each draw, since the number of triangles changes with the
  // skeleton and the view.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(overlayVertices_.size() * sizeof(float)),
               overlayVertices_.data(), GL_STREAM_DRAW);
  // Six floats make a vertex, so 36 floats are drawn as 6 vertices, or two triangles.
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(overlayVertices_.size() / 6));
  glEnable(GL_DEPTH_TEST);
}

void CRenderer::ReleaseOverlay() {
  if (overlayProgram_) glDeleteProgram(overlayProgram_);
  if (overlayLayout_) glDeleteVertexArrays(1, &overlayLayout_);
  if (overlayBuffer_) glDeleteBuffers(1, &overlayBuffer_);
  // With the names at 0, a second call deletes nothing and DrawSkeleton would build the overlay
  // again.
  overlayProgram_ = overlayLayout_ = overlayBuffer_ = 0;
}

// Follows fullView as it is now, so the flag should not change between Render and this call, or
// the texture of the other target is returned.
GLuint CRenderer::CompositeTexture() const {
  if (!ready_) return 0;
  return fullView ? device_->gdiTexture : device_->backBuffer;
}

// Reads the whole buffer into out, which must have room for it in the given format. The result
// comes from glGetError, so callers drain old errors first, or an earlier failure would be taken
// for this one.
bool CRenderer::ReadTarget(GLuint framebuffer, GLenum attachment, GLenum format, GLenum type,
                           void* out) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glReadBuffer(attachment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, device_->bufferWidth, device_->bufferHeight, format, type, out);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return glGetError() == GL_NO_ERROR;
}

bool CRenderer::ReadComposite(std::vector<uint8_t>* rgba) {
  if (!ready_ || !rgba) return false;
  ScopedGlCurrent current(context_);
  if (!current.ok()) return false;
  while (glGetError() != GL_NO_ERROR) {
  }
  // One factor is widened to size_t first, so the product is not formed in int.
  rgba->resize(static_cast<size_t>(device_->bufferWidth) * device_->bufferHeight * 4);
  // With the upper-left origin, framebuffer row 0 is the top of the picture.
  return ReadTarget(fullView ? device_->gdiTarget : device_->backBufferTarget, GL_COLOR_ATTACHMENT0,
                    GL_RGBA, GL_UNSIGNED_BYTE, rgba->data());
}

bool CRenderer::ReadCompositeBgra(uint8_t* out, int strideBytes) {
  // A row may be padded, but only by whole pixels, because GL counts the row length in pixels. A
  // width of 100 needs at least 400 bytes; a stride of 416 gives a row length of 104.
  if (!ready_ || !out || strideBytes < device_->bufferWidth * 4 || strideBytes % 4) return false;
  ScopedGlCurrent current(context_);
  if (!current.ok()) return false;
  while (glGetError() != GL_NO_ERROR) {
  }
  glPixelStorei(GL_PACK_ROW_LENGTH, strideBytes / 4);
  const bool ok = ReadTarget(fullView ? device_->gdiTarget : device_->backBufferTarget,
                             GL_COLOR_ATTACHMENT0, GL_BGRA, GL_UNSIGNED_BYTE, out);
  // Back to tightly packed rows even after a failed read; otherwise the next ReadComposite or
  // ReadDepthTarget would space its rows by this stride and write past its vector.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  return ok;
}

bool CRenderer::ReadDepthTarget(std::vector<float>* values) {
  if (!ready_ || !values) return false;
  ScopedGlCurrent current(context_);
  if (!current.ok()) return false;
  while (glGetError() != GL_NO_ERROR) {
  }
  values->resize(static_cast<size_t>(device_->bufferWidth) * device_->bufferHeight);
  // Reads one float a pixel from the model pass's target, which is the same in both views, so
  // fullView plays no part here.
  return ReadTarget(device_->modelTarget, GL_COLOR_ATTACHMENT1, GL_RED, GL_FLOAT, values->data());
}

}  // namespace tess
