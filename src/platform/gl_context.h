// An OpenGL 3.3 core context, whichever way it was made (an SDL window, EGL without a surface).
//
// Functions are loaded through libepoxy, which serves GLX/SDL and EGL contexts alike, so code
// that draws includes <epoxy/gl.h> and never asks which kind of context it runs on. All the
// program's contexts share objects: buffers and textures made under one are usable under all.
#pragma once

#include <memory>

namespace tess {

class GlContext {
 public:
  virtual ~GlContext() = default;

  // Makes this context current on the calling thread; false when the platform refuses.
  virtual bool MakeCurrent() = 0;
  // Leaves the calling thread with no current context.
  virtual void ReleaseCurrent() = 0;
  // True when this context is the calling thread's current one.
  virtual bool IsCurrent() const = 0;
  // The address of a GL or platform function, or null.
  virtual void* GetProcAddress(const char* name) const = 0;
  // A new context of the same kind that shares objects with this one, or null. A window
  // context's sibling may have no window of its own (it draws into framebuffer objects).
  virtual std::unique_ptr<GlContext> CreateShared() const = 0;
};

// Makes a context current for a scope. When it was not current before, the scope ends with no
// context current, so a caller that draws into a window makes its own context current first
// (as it must anyway before each frame).
class ScopedGlCurrent {
 public:
  explicit ScopedGlCurrent(GlContext& context) : context_(context) {
    was_current_ = context_.IsCurrent();
    ok_ = was_current_ || context_.MakeCurrent();
  }
  ~ScopedGlCurrent() {
    if (ok_ && !was_current_) context_.ReleaseCurrent();
  }
  ScopedGlCurrent(const ScopedGlCurrent&) = delete;
  ScopedGlCurrent& operator=(const ScopedGlCurrent&) = delete;

  // False when the context could not be made current; GL calls must not follow.
  bool ok() const { return ok_; }

 private:
  GlContext& context_;
  bool ok_ = false;
  bool was_current_ = false;
};

}  // namespace tess
