/*
 * Builds the GL objects that the frame passes draw with, and ends the process when one of them
 * cannot be made. Init works through a fixed list of steps; the small helpers before it signal
 * failure with 0 or false, and the first bad step stops Init and hands back that step's text.
 * Names made up to then stay in the fields, where the destructor finds them. Shader stages are
 * compiled and linked into programs along the way. FailDeviceStep is separate: it passes a text to
 * a replaceable reporter and then exits.
 */
#include "render/device.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <cstdio>
#include "render/shaders.h"

namespace tess {

// Strip order is top left, top right, bottom left, bottom right, giving triangles 0-1-2 and 1-2-3.
// Texture v runs against y: y = 1 has v = 0 and y = -1 has v = 1. The empty braces zero the
// influences.
const SkinVertex kQuadVertices[4] = {
    {{-1, 1, 0}, {0, 0, 1}, {0, 0, 0, 0}, {0, 0}, {}},
    {{1, 1, 0}, {0, 0, 1}, {0, 0, 0, 0}, {1, 0}, {}},
    {{-1, -1, 0}, {0, 0, 1}, {0, 0, 0, 0}, {0, 1}, {}},
    {{1, -1, 0}, {0, 0, 1}, {0, 0, 0, 0}, {1, 1}, {}},
};

namespace {

// An unset variable gives null, which must be ruled out before strcmp. The match is on the whole
// text. After the first step, Init asks this once the step's real work has succeeded, so a forced
// failure leaves real objects for the destructor.
bool Forced(const char* step) {
  const char* forced = std::getenv(kFailDeviceStepVariable);
  return forced && std::strcmp(forced, step) == 0;
}

// Drains the GL error queue; true when it held nothing.
bool NoGlError() {
  // glGetError hands out one recorded error per call, so a single call could leave others behind
  // for a later check to trip over.
  bool clean = true;
  while (glGetError() != GL_NO_ERROR) clean = false;
  return clean;
}

// A screen-sized single-level texture; 0 when the driver refused it.
GLuint CreateTexture(int width, int height, GLenum internalFormat, GLenum format, GLenum type) {
  // Empties the queue first, so that the check at the end sees errors from this texture alone.
  NoGlError();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Null data reserves storage without filling it; the contents are undefined until something is
  // drawn or cleared there.
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
  // Limits the texture to level 0. By default GL expects a full mip chain under a mipmapping
  // filter such as the one Init gives the sampler, and a texture without one is incomplete and
  // does not sample its contents.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (!NoGlError()) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  return texture;
}

// The texture's storage is there at the size asked for: what makes it usable as a view.
bool HasSize(GLuint texture, int width, int height) {
  if (!texture) return false;
  // GL reports 0 for a level without storage, which cannot match the positive sizes Init lets
  // through.
  GLint w = 0, h = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glBindTexture(GL_TEXTURE_2D, 0);
  return w == width && h == height;
}

// Attaches texture to framebuffer and tells whether the framebuffer can be drawn into.
bool Attach(GLuint& framebuffer, GLenum attachment, GLuint texture) {
  // The framebuffer is made on the first call and reused afterwards. modelTarget relies on this:
  // three calls add colour 0, depth and colour 1 to it, and each call checks completeness with
  // what is attached so far.
  if (!framebuffer) glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return complete && NoGlError();
}

}  // namespace

GLuint CompileShader(GLenum kind, const char* source, bool clipFixup, std::string* log) {
  // GLSL wants #version ahead of everything else, so the header goes in as the first of two
  // strings and source must not carry a #version line of its own.
  const std::string header =
      std::string("#version 330 core\n") + (clipFixup ? "#define TESS_CLIP_FIXUP 1\n" : "");
  const char* parts[2] = {header.c_str(), source};
  GLuint shader = glCreateShader(kind);
  if (!shader) return 0;
  glShaderSource(shader, 2, parts, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    if (log) {
      GLint length = 0;
      glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
      // The reported length includes the terminating zero and is 0 when there is no log. Keeping
      // at least one zeroed byte makes text.data() a valid empty string in that case.
      std::vector<char> text(static_cast<size_t>(length > 0 ? length : 1), '\0');
      glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
      *log = text.data();
    }
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// The stages stay attached and remain the caller's to delete. As in CompileShader, log is written
// on failure alone and may be null.
GLuint LinkProgram(GLuint vertex, GLuint pixel, std::string* log) {
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, pixel);
  glLinkProgram(program);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    if (log) {
      GLint length = 0;
      glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
      std::vector<char> text(static_cast<size_t>(length > 0 ? length : 1), '\0');
      glGetProgramInfoLog(program, static_cast<GLsizei>(text.size()), nullptr, text.data());
      *log = text.data();
    }
    glDeleteProgram(program);
    return 0;
  }
  // Blocks and samplers go to the slots the passes bind; a block a program does not use has
  // no index and needs no binding.
  const struct {
    const char* name;
    GLuint binding;
  } blocks[] = {{"ConstantBuffer1", kBindingConstantBuffer1},
                {"ConstantBuffer2", kBindingConstantBuffer2},
                {"ConstantBuffer3", kBindingConstantBuffer3}};
  for (const auto& block : blocks) {
    const GLuint index = glGetUniformBlockIndex(program, block.name);
    if (index != GL_INVALID_INDEX) glUniformBlockBinding(program, index, block.binding);
  }
  // glUniform1i writes to the program in use, so the program has to be current while its sampler
  // units are set. A location of -1 means the linked program has no such active uniform, as when a
  // stage never reads it.
  glUseProgram(program);
  const GLint diffuse = glGetUniformLocation(program, "txDiffuse");
  if (diffuse >= 0) glUniform1i(diffuse, kUnitDiffuse);
  const GLint depth = glGetUniformLocation(program, "txDepth");
  if (depth >= 0) glUniform1i(depth, kUnitDepth);
  glUseProgram(0);
  return program;
}

// Meant to run once per object: another run would overwrite the texture, buffer and program names
// without deleting the old ones. detail is filled by the shader and program steps alone.
bool CDevice::Init(int width, int height, std::string* failedStep, std::string* detail) {
  namespace step = device_step;
  const auto fail = [&](const char* text) {
    if (failedStep) *failedStep = text;
    return false;
  };
  // Stored before any check, so the size is set even when Init fails.
  bufferWidth = width;
  bufferHeight = height;

  // epoxy_gl_version gives ten times the major version plus the minor, so 33 is GL 3.3, which the
  // "#version 330 core" header needs.
  if (Forced(step::kCreateDevice) || epoxy_gl_version() < 33 || width <= 0 || height <= 0) {
    return fail(step::kCreateDevice);
  }
  // Clip control became core in GL 4.5; older contexts may still offer it as an extension.
  clipControl = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
  // Just the first character counts: "1" and "10" both turn clip control off, while "0" or an
  // empty value leaves it as detected.
  if (const char* noClip = std::getenv("TESS_NO_CLIP_CONTROL"); noClip && *noClip == '1') {
    clipControl = false;
  }
  // Both sides must fit the limit. With a limit of 16384, a 20000 x 100 request leaves backBuffer
  // at 0 and fails as kCreateSwapChain. The later targets share this size, so they need no test of
  // their own.
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);

  // The back buffer: what the normal view composites into.
  backBuffer = width <= maxSize && height <= maxSize
                   ? CreateTexture(width, height, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)
                   : 0;
  if (!backBuffer || Forced(step::kCreateSwapChain)) return fail(step::kCreateSwapChain);
  if (!HasSize(backBuffer, width, height) || Forced(step::kGetBackBuffer)) {
    return fail(step::kGetBackBuffer);
  }
  if (!Attach(backBufferTarget, GL_COLOR_ATTACHMENT0, backBuffer) ||
      Forced(step::kCreateRenderTargetView)) {
    return fail(step::kCreateRenderTargetView);
  }

  diffuseTexture = CreateTexture(width, height, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  if (!diffuseTexture || Forced(step::kDiffuseTexture)) return fail(step::kDiffuseTexture);
  if (!HasSize(diffuseTexture, width, height) || Forced(step::kDiffuseView)) {
    return fail(step::kDiffuseView);
  }
  if (!Attach(modelTarget, GL_COLOR_ATTACHMENT0, diffuseTexture) || Forced(step::kDiffuseTarget)) {
    return fail(step::kDiffuseTarget);
  }

  gdiTexture = CreateTexture(width, height, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  if (!gdiTexture || Forced(step::kGdiTexture)) return fail(step::kGdiTexture);
  if (!HasSize(gdiTexture, width, height) || Forced(step::kGdiView)) return fail(step::kGdiView);
  if (!Attach(gdiTarget, GL_COLOR_ATTACHMENT0, gdiTexture) || Forced(step::kGdiTarget)) {
    return fail(step::kGdiTarget);
  }

  depthBuffer = CreateTexture(width, height, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT);
  if (!depthBuffer || Forced(step::kDepthBuffer)) return fail(step::kDepthBuffer);
  if (!Attach(modelTarget, GL_DEPTH_ATTACHMENT, depthBuffer) || Forced(step::kDepthStencilView)) {
    return fail(step::kDepthStencilView);
  }

  depthTexture = CreateTexture(width, height, GL_RGBA32F, GL_RGBA, GL_FLOAT);
  if (!depthTexture || Forced(step::kDepthTexture)) return fail(step::kDepthTexture);
  if (!HasSize(depthTexture, width, height) || Forced(step::kDepthView)) {
    return fail(step::kDepthView);
  }
  if (!Attach(modelTarget, GL_COLOR_ATTACHMENT1, depthTexture) || Forced(step::kDepthTarget)) {
    return fail(step::kDepthTarget);
  }
  // The draw buffer list belongs to the framebuffer, so it is set once here. A new framebuffer
  // sends output to colour attachment 0 alone; without this, nothing would reach depthTexture.
  glBindFramebuffer(GL_FRAMEBUFFER, modelTarget);
  const GLenum drawBuffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, drawBuffers);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  // Starts from an empty queue so that the buffer check below is not failed by an earlier error.
  NoGlError();
  glGenBuffers(1, &constantBuffer1);
  glBindBuffer(GL_UNIFORM_BUFFER, constantBuffer1);
  glBufferData(GL_UNIFORM_BUFFER, kSceneImageSize, nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  if (!constantBuffer1 || !NoGlError() || Forced(step::kConstantBuffer)) {
    return fail(step::kConstantBuffer);
  }

  // The vertex array remembers which attributes are enabled. Their sources are still unset and
  // come from SetVertexBuffer.
  glGenVertexArrays(1, &inputLayout);
  glBindVertexArray(inputLayout);
  for (int i = 0; i < kAttribCount; ++i) glEnableVertexAttribArray(i);
  glBindVertexArray(0);
  if (!inputLayout || !NoGlError() || Forced(step::kInputLayout)) return fail(step::kInputLayout);

  // The stages are all compiled with the same setting, fixed by the clipControl value chosen
  // above.
  const bool fixup = !clipControl;
  vertexShader1 = CompileShader(GL_VERTEX_SHADER, kSkinningVertexSource, fixup, detail);
  if (!vertexShader1 || Forced(step::kVertexShader1)) return fail(step::kVertexShader1);
  vertexShader2 = CompileShader(GL_VERTEX_SHADER, kQuadVertexSource, fixup, detail);
  if (!vertexShader2 || Forced(step::kVertexShader2)) return fail(step::kVertexShader2);
  pixelShader1 = CompileShader(GL_FRAGMENT_SHADER, kModelPixelSource, fixup, detail);
  // After a failed compile modelProgram stays 0, so compile and link failures are both reported as
  // this step. The composite program below works the same way.
  if (pixelShader1) modelProgram = LinkProgram(vertexShader1, pixelShader1, detail);
  if (!modelProgram || Forced(step::kPixelShader1)) return fail(step::kPixelShader1);
  pixelShader2 = CompileShader(GL_FRAGMENT_SHADER, kCompositePixelSource, fixup, detail);
  if (pixelShader2) compositeProgram = LinkProgram(vertexShader2, pixelShader2, detail);
  if (!compositeProgram || Forced(step::kPixelShader2)) return fail(step::kPixelShader2);

  // Sampler: linear, wrap / wrap / border with a transparent black border. Every texture has
  // one level, so the mip filter never picks another.
  glGenSamplers(1, &sampler);
  // Where this sampler is bound, its state replaces the texture's own filters and wrap modes. 2D
  // lookups use S and T, which both repeat; the R mode and border colour do not affect them.
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_BORDER);
  const float border[4] = {0, 0, 0, 0};
  glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
  glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, 0.0f);
  glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, 3.402823466e38f);

  glGenBuffers(1, &quadVertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, quadVertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof kQuadVertices, kQuadVertices, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  const unsigned char transparent[4] = {0, 0, 0, 0};
  glGenTextures(1, &emptyTexture);
  glBindTexture(GL_TEXTURE_2D, emptyTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, transparent);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The sampler, quad and empty texture have no failure step. Draining the queue keeps their
  // errors from surfacing in a later check.
  NoGlError();
  return true;
}

// Writes into whichever vertex array is bound, so bind inputLayout first. Each pointer call
// records the current GL_ARRAY_BUFFER, which is left bound on return.
void CDevice::SetVertexBuffer(GLuint buffer) const {
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  const GLsizei stride = sizeof(SkinVertex);
  // With a buffer bound, GL reads the pointer argument as a byte offset into it.
  const auto at = [](size_t offset) { return reinterpret_cast<const void*>(offset); };
  glVertexAttribPointer(kAttribPosition, 3, GL_FLOAT, GL_FALSE, stride,
                        at(offsetof(SkinVertex, position)));
  glVertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, stride,
                        at(offsetof(SkinVertex, normal)));
  glVertexAttribPointer(kAttribColor, 4, GL_FLOAT, GL_FALSE, stride,
                        at(offsetof(SkinVertex, color)));
  glVertexAttribPointer(kAttribTexCoord0, 2, GL_FLOAT, GL_FALSE, stride,
                        at(offsetof(SkinVertex, texCoord)));
  // Influence s feeds attribute kAttribInfluence0 + s as two floats; s = 3 starts three
  // SkinInfluence sizes past the start of influences.
  for (int s = 0; s < 8; ++s) {
    glVertexAttribPointer(kAttribInfluence0 + s, 2, GL_FLOAT, GL_FALSE, stride,
                          at(offsetof(SkinVertex, influences) + sizeof(SkinInfluence) * s));
  }
}

// Needs the context current if anything was made. Zero names are skipped, so a half-finished Init
// is cleaned up too, and a device that never ran Init makes no GL call.
CDevice::~CDevice() {
  const GLuint textures[] = {backBuffer,  diffuseTexture, gdiTexture,
                             depthBuffer, depthTexture,   emptyTexture};
  for (GLuint t : textures) {
    if (t) glDeleteTextures(1, &t);
  }
  const GLuint framebuffers[] = {backBufferTarget, gdiTarget, modelTarget};
  for (GLuint f : framebuffers) {
    if (f) glDeleteFramebuffers(1, &f);
  }
  const GLuint buffers[] = {constantBuffer1, quadVertexBuffer};
  for (GLuint b : buffers) {
    if (b) glDeleteBuffers(1, &b);
  }
  if (inputLayout) glDeleteVertexArrays(1, &inputLayout);
  // Programs go before shaders because a shader still attached to a program is merely marked for
  // deletion until it is detached.
  if (modelProgram) glDeleteProgram(modelProgram);
  if (compositeProgram) glDeleteProgram(compositeProgram);
  const GLuint shaders[] = {vertexShader1, vertexShader2, pixelShader1, pixelShader2};
  for (GLuint s : shaders) {
    if (s) glDeleteShader(s);
  }
  if (sampler) glDeleteSamplers(1, &sampler);
}

namespace {

void WriteDeviceFailure(const std::string& text, bool) {
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  std::fflush(stderr);
}

// Never null: it starts at the default, and SetDeviceFailureReport turns null back into the
// default, so FailDeviceStep calls it untested.
DeviceFailureReport g_deviceFailureReport = WriteDeviceFailure;

}  // namespace

void SetDeviceFailureReport(DeviceFailureReport report) {
  g_deviceFailureReport = report ? report : WriteDeviceFailure;
}

// The exit waits for the reporter to return. std::exit does not unwind the stack, so destructors
// of the callers' local objects do not run.
void FailDeviceStep(const std::string& text, bool allowWindow) {
  g_deviceFailureReport(text, allowWindow);
  std::exit(1);
}

}  // namespace tess
