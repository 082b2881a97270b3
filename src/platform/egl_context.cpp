/*
 * Creates OpenGL contexts that have no surface, on a display that OpenDisplay initialises or that
 * is taken from the context to share with. Create goes through display, API, config and context in
 * that order, and wraps the handles in an object only once a context exists. MakeCurrent binds no
 * draw or read surface, so drawing needs a framebuffer object. Contexts that share objects also
 * use the same display and config.
 */
#include "platform/egl_context.h"

#include <epoxy/egl.h>

namespace tess {

namespace {

// Matches whole names in a space-separated list: looking for "EGL_foo" passes over "EGL_foo_bar"
// and searches on behind it. A null list, which eglQueryString gives on failure, holds no names.
bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const std::string_view all(list), want(name);
  size_t pos = 0;
  while ((pos = all.find(want, pos)) != std::string_view::npos) {
    const size_t end = pos + want.size();
    if ((pos == 0 || all[pos - 1] == ' ') && (end == all.size() || all[end] == ' ')) return true;
    pos = end;
  }
  return false;
}

// The surfaceless display; plain eglGetDisplay would want an X server.
EGLDisplay OpenDisplay(std::string* error) {
  // Asked without a display, EGL reports the client extensions, which must be known before a
  // platform display can be requested.
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    if (error) *error = "EGL: the surfaceless platform (EGL_MESA_platform_surfaceless) is missing";
    return EGL_NO_DISPLAY;
  }
  EGLDisplay display =
      eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    if (error) *error = "EGL: eglGetPlatformDisplayEXT failed";
    return EGL_NO_DISPLAY;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    if (error) *error = "EGL: eglInitialize failed";
    return EGL_NO_DISPLAY;
  }
  return display;
}

}  // namespace

std::unique_ptr<EglContext> EglContext::Create(const EglContext* share, std::string* error) {
  EGLDisplay display = share ? share->display_ : OpenDisplay(error);
  if (display == EGL_NO_DISPLAY) return nullptr;
  // The bound API is per-thread state that eglCreateContext reads, and EGL starts out with OpenGL
  // ES, so this has to come before the context is created.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    if (error) *error = "EGL: desktop OpenGL is not available";
    return nullptr;
  }
  EGLConfig config = nullptr;
  if (share) {
    config = share->config_;
  } else {
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    // The call can succeed and still match nothing, hence the test of count as well.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
      // Surfaceless contexts need no config where EGL_KHR_no_config_context is offered.
      config = EGL_NO_CONFIG_KHR;
    }
  }
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                      3,
                                      EGL_CONTEXT_MINOR_VERSION,
                                      3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
  EGLContext context = eglCreateContext(display, config, share ? share->context_ : EGL_NO_CONTEXT,
                                        contextAttributes);
  if (context == EGL_NO_CONTEXT) {
    if (error) *error = "EGL: no OpenGL 3.3 core context";
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<EglContext> result(new EglContext());
  result->display_ = display;
  result->config_ = config;
  result->context_ = context;
  return result;
}

EglContext::~EglContext() {
  if (context_) {
    // EGL puts off destroying a context while it is current, so it is released from this thread
    // first.
    if (IsCurrent()) ReleaseCurrent();
    eglDestroyContext(display_, context_);
  }
  // The display stays initialised: other contexts share it, and EGL counts nothing for us.
}

bool EglContext::MakeCurrent() {
  return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

void EglContext::ReleaseCurrent() {
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool EglContext::IsCurrent() const {
  return eglGetCurrentContext() == context_;
}

void* EglContext::GetProcAddress(const char* name) const {
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

std::unique_ptr<GlContext> EglContext::CreateShared() const {
  return Create(this);
}

}  // namespace tess
