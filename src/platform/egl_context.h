// A headless OpenGL 3.3 core context: EGL on Mesa's surfaceless platform, no window, no X.
#pragma once

#include <memory>
#include <string>

#include "platform/gl_context.h"

namespace tess {

class EglContext final : public GlContext {
 public:
  // A new context, sharing objects with `share` when it is given (it must be an EglContext).
  // Null when EGL, the surfaceless platform or a 3.3 core context is not available; `error`
  // then says which step failed.
  static std::unique_ptr<EglContext> Create(const EglContext* share = nullptr,
                                            std::string* error = nullptr);
  ~EglContext() override;

  bool MakeCurrent() override;
  void ReleaseCurrent() override;
  bool IsCurrent() const override;
  void* GetProcAddress(const char* name) const override;
  std::unique_ptr<GlContext> CreateShared() const override;

 private:
  EglContext() = default;
  void* display_ = nullptr;  // EGLDisplay
  void* config_ = nullptr;   // EGLConfig
  void* context_ = nullptr;  // EGLContext
};

}  // namespace tess
