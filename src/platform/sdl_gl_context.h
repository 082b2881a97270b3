// The GL context of an SDL window, and the presenting of a window's picture through it.
#pragma once

#include <SDL2/SDL.h>

#include <memory>

#include "platform/gl_context.h"

namespace tess {

class SdlGlContext : public GlContext {
 public:
  // A 3.3 core context for window that shares objects with share (made current first), or with
  // nothing when share is null. Null when SDL refuses.
  static std::unique_ptr<SdlGlContext> Create(SDL_Window* window, const SdlGlContext* share);
  ~SdlGlContext() override;

  bool MakeCurrent() override;
  void ReleaseCurrent() override;
  bool IsCurrent() const override;
  void* GetProcAddress(const char* name) const override;
  std::unique_ptr<GlContext> CreateShared() const override;

  SDL_Window* Window() const { return window_; }
  SDL_GLContext Native() const { return context_; }

 private:
  SdlGlContext(SDL_Window* window, SDL_GLContext context, bool ownsWindow)
      : window_(window), context_(context), ownsWindow_(ownsWindow) {}
  SDL_Window* window_;
  SDL_GLContext context_;
  bool ownsWindow_;
};

// Draws a top-level window's Cairo image as a texture that fills the window. Only the dirty
// part is uploaded; the texture lives in the window's own context.
class SurfacePresenter {
 public:
  ~SurfacePresenter();
  // Uploads dirty (in surface pixels) of the ARGB32 surface, draws it, and leaves the context
  // current for an overlay. False when GL is unusable.
  bool Draw(SdlGlContext& context, const unsigned char* pixels, int stride, int width, int height,
            int dirtyX, int dirtyY, int dirtyW, int dirtyH);

 private:
  unsigned texture_ = 0, program_ = 0, vao_ = 0;
  int texWidth_ = 0, texHeight_ = 0;
  SdlGlContext* owner_ = nullptr;
};

}  // namespace tess
