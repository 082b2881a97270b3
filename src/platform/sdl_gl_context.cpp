/*
 * Creates OpenGL contexts for SDL windows and shows a CPU-drawn picture in a window through one
 * textured quad. Create builds a context, optionally sharing objects with another one, and
 * CreateShared does the same on a hidden window that the new context then owns. SurfacePresenter
 * makes its program, vertex array and texture on the first Draw, then uploads what changed and
 * draws; swapping buffers is left to the caller. Its objects are deleted through the context last
 * drawn with, so that context must outlive the presenter.
 */
#include "platform/sdl_gl_context.h"

#include <epoxy/gl.h>

namespace tess {

namespace {

// SDL keeps these attributes as global state and reads them when a context is created, so they are
// set again before each creation here.
void SetCoreAttributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

}  // namespace

std::unique_ptr<SdlGlContext> SdlGlContext::Create(SDL_Window* window, const SdlGlContext* share) {
  SetCoreAttributes();
  if (share) {
    // SDL shares with whichever context is current at creation, so being passed in is not enough:
    // share has to be made current first.
    if (SDL_GL_MakeCurrent(share->window_, share->context_) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  } else {
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  }
  SDL_GLContext context = SDL_GL_CreateContext(window);
  // Switched off again because the attribute would otherwise carry over to the next context
  // created in the process.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  if (!context) return nullptr;
  return std::unique_ptr<SdlGlContext>(new SdlGlContext(window, context, false));
}

SdlGlContext::~SdlGlContext() {
  // The context is released before deletion, and an owned window goes last because the context was
  // made for it.
  if (IsCurrent()) SDL_GL_MakeCurrent(window_, nullptr);
  SDL_GL_DeleteContext(context_);
  if (ownsWindow_) SDL_DestroyWindow(window_);
}

bool SdlGlContext::MakeCurrent() {
  return SDL_GL_MakeCurrent(window_, context_) == 0;
}

void SdlGlContext::ReleaseCurrent() {
  SDL_GL_MakeCurrent(window_, nullptr);
}

bool SdlGlContext::IsCurrent() const {
  return SDL_GL_GetCurrentContext() == context_;
}

void* SdlGlContext::GetProcAddress(const char* name) const {
  return SDL_GL_GetProcAddress(name);
}

std::unique_ptr<GlContext> SdlGlContext::CreateShared() const {
  // A sibling needs a drawable to be made current on; a hidden 1 x 1 window serves.
  SDL_Window* hidden = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!hidden) return nullptr;
  // Create changes the current context of this thread, so the caller's context and window are
  // remembered here and put back whether or not creation worked.
  SDL_GLContext previous = SDL_GL_GetCurrentContext();
  SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
  auto made = Create(hidden, this);
  if (previous) SDL_GL_MakeCurrent(previousWindow, previous);
  if (!made) {
    SDL_DestroyWindow(hidden);
    return nullptr;
  }
  // Ownership passes to the new context on success alone; on failure the hidden window was
  // destroyed by hand above.
  made->ownsWindow_ = true;
  return made;
}

namespace {

// Needs no vertex buffer: IDs 0 to 3 give p = (0,0), (2,0), (0,2), (2,2), which minus 1 are the
// four corners of clip space. The v coordinate is flipped, since row 0 of the picture is its top
// while y = -1 is the bottom of the window.
const char* kVertex = R"(#version 330 core
out vec2 uv;
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) << 1), float(gl_VertexID & 2));
  uv = vec2(p.x * 0.5, 1.0 - p.y * 0.5);
  gl_Position = vec4(p - 1.0, 0.0, 1.0);
})";

const char* kFragment = R"(#version 330 core
in vec2 uv;
out vec4 color;
uniform sampler2D image;
void main() { color = vec4(texture(image, uv).rgb, 1.0); }
)";

GLuint Compile(GLenum type, const char* text) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

// GL names mean something only in their own context, so nothing is deleted when the owner cannot
// be made current.
SurfacePresenter::~SurfacePresenter() {
  if (owner_ && owner_->MakeCurrent()) {
    if (texture_) glDeleteTextures(1, &texture_);
    if (program_) glDeleteProgram(program_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
  }
}

bool SurfacePresenter::Draw(SdlGlContext& context, const unsigned char* pixels, int stride,
                            int width, int height, int dirtyX, int dirtyY, int dirtyW, int dirtyH) {
  if (!context.MakeCurrent()) return false;
  owner_ = &context;
  if (!program_) {
    GLuint vs = Compile(GL_VERTEX_SHADER, kVertex), fs = Compile(GL_FRAGMENT_SHADER, kFragment);
    if (!vs || !fs) return false;
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    // An attached shader is merely marked here; GL frees it together with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    glGenVertexArrays(1, &vao_);
  }
  if (!texture_) glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // GL counts the row length in pixels, Cairo in bytes: a stride of 1280 becomes 320.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / 4);
  // A new size needs new storage, so the whole picture is uploaded and the dirty rectangle is
  // ignored.
  if (texWidth_ != width || texHeight_ != height) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    texWidth_ = width;
    texHeight_ = height;
  } else if (dirtyW > 0 && dirtyH > 0) {
    // pixels points at the whole picture, so the skips move the read position to the dirty corner:
    // (10, 5) starts at pixel 10 of row 5.
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, dirtyX);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, dirtyY);
    glTexSubImage2D(GL_TEXTURE_2D, 0, dirtyX, dirtyY, dirtyW, dirtyH, GL_BGRA, GL_UNSIGNED_BYTE,
                    pixels);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  }
  // Unpack settings persist in the context and would distort later uploads by an overlay.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  int fbw = 0, fbh = 0;
  SDL_GL_GetDrawableSize(context.Window(), &fbw, &fbh);
  glViewport(0, 0, fbw, fbh);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glUseProgram(program_);
  glActiveTexture(GL_TEXTURE0);
  glUniform1i(glGetUniformLocation(program_, "image"), 0);
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  return true;
}

}  // namespace tess
