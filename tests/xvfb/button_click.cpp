// A real window on the sdl backend: a borderless window holding one button. The button's
// action writes "clicked" to the result file and ends the loop with exit code 0; the test
// script clicks it with xdotool once the ready file exists.
//
//   tess_xvfb_button RESULT_FILE READY_FILE
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <epoxy/gl.h>

#include "platform/gl_context.h"
#include "platform/window.h"
#include "ui/toolkit/custom_button.h"

using namespace tess;

namespace {

struct Frame : WindowHandler {
  void OnPaint(Canvas& c) override { c.Clear(Color{255, 110, 80, 80}); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tess_xvfb_button RESULT_FILE READY_FILE\n");
    return 2;
  }
  std::string result = argv[1], ready = argv[2];
  PlatformOptions options;
  options.backend = BackendKind::kSdl;
  if (!Platform::Init(options)) {
    std::fprintf(stderr, "cannot start the sdl backend\n");
    return 3;
  }
  Platform& p = Platform::Get();
  std::printf("screen %d x %d at %.0f DPI\n", p.ScreenWidth(), p.ScreenHeight(), p.Dpi());
  {
    Frame frame;
    Window* top =
        p.CreateWindow(&frame, nullptr, kWindowTopLevel, Rect{100, 100, 300, 200}, "xvfb");
    CButtonOK button;
    button.Create(50, 50, 200, 100, top);
    button.backColor = Color{255, 140, 110, 110};
    button.action = [&] {
      std::ofstream(result) << "clicked\n";
      p.Quit(0);
    };
    top->Show(true);
    p.PumpEvents();
    // Objects made under a context shared from the layer's are visible in the others.
    std::unique_ptr<GlContext> worker =
        p.SharedGlContext() ? p.SharedGlContext()->CreateShared() : nullptr;
    if (!worker || !worker->MakeCurrent()) {
      std::fprintf(stderr, "no shared GL context\n");
      return 5;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glFinish();
    worker->ReleaseCurrent();
    if (!p.SharedGlContext()->MakeCurrent() || !glIsTexture(texture)) {
      std::fprintf(stderr, "a texture of the shared context is not visible\n");
      return 6;
    }
    p.SharedGlContext()->ReleaseCurrent();
    std::ofstream(ready) << "ready\n";
    // Give up after a while instead of hanging the test run.
    PeriodicTimer timeout;
    timeout.Start(30000, [&] { p.PostTask([&] { p.Quit(4); }); });
    int code = p.Run();
    timeout.Stop();
    Platform::Shutdown();
    std::printf("exit %d\n", code);
    return code;
  }
}
