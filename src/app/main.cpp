// The viewer's entry point.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <SDL2/SDL.h>

#include "app/application.h"
#include "app/command_line.h"
#include "app/document.h"
#include "platform/files.h"
#include "ui/windows/main_window.h"

namespace {

struct StartDocument {
  tess::DocumentResult result;
  tess::OpenedModel opened;
  tess::Diagnostics diag;
};

void PrintErrors(const tess::Diagnostics& diag) {
  for (const tess::Diagnostic& d : diag.Messages()) {
    if (d.kind != tess::Diagnostic::Kind::kError) continue;
    if (d.line > 0)
      std::fprintf(stderr, "tessarine: %s:%d: %s\n", d.file.c_str(), d.line, d.reason.c_str());
    else
      std::fprintf(stderr, "tessarine: %s: %s\n", d.file.c_str(), d.reason.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const tess::CommandLine cl =
      tess::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl.error.empty()) {
    std::fprintf(stderr, "tessarine: %s\nTry 'tessarine --help'.\n", cl.error.c_str());
    return 2;
  }
  if (cl.help) {
    std::fputs(tess::UsageText().c_str(), stdout);
    return 0;
  }
  if (cl.version) {
    std::fputs(tess::VersionText().c_str(), stdout);
    return 0;
  }

  // Paths on the command line are the start directory's; the file dialog moves the current
  // directory later, so they are made absolute now.
  const std::string start = tess::CurrentDirectory();
  const bool named = !cl.model.empty();
  const std::string model =
      tess::ResolveUserPath(named ? cl.model : tess::FindDataFile("model/pavo1.43a.dae"), start);
  std::vector<std::string> animations;
  for (const std::string& ani : cl.animations)
    animations.push_back(tess::ResolveUserPath(ani, start));
  // What can be told without reading the files is told before anything else starts.
  {
    tess::Diagnostics diag;
    bool ok = !named || tess::CheckFile(model, tess::FileRole::kModel, &diag).ok();
    for (const std::string& ani : animations)
      ok = ok && tess::CheckFile(ani, tess::FileRole::kAnimation, &diag).ok();
    if (!ok) {
      PrintErrors(diag);
      return 1;
    }
  }

  tess::PlatformOptions options = tess::PlatformOptionsFromEnvironment();
  if (options.backend == tess::BackendKind::kSdl) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
      std::fputs(
          "tessarine: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is "
          "set).\n"
          "To render a model without a display, use: tessarine-tool render MODEL.dae -o "
          "OUT.png\n",
          stderr);
      return 2;
    }
  }

  // The model is read while the windows and the device are being made.
  std::future<StartDocument> loading = std::async(std::launch::async, [model, animations, named] {
    StartDocument doc;
    if (named || !animations.empty() || tess::FileExists(model))
      doc.result = tess::OpenModel(model, animations, &doc.opened, &doc.diag);
    else
      doc.result = tess::DocumentResult{tess::DocumentError::kNotFound, model};
    return doc;
  });
  const bool required = named || !animations.empty();
  // TESS_EXIT_AFTER_FIRST_FRAME=1 ends the program once a frame showing the start-up model has
  // been presented, so start-up time can be measured from outside.
  const char* exitAfterFirst = std::getenv("TESS_EXIT_AFTER_FIRST_FRAME");
  const bool exitAfterFrame = exitAfterFirst && std::string_view(exitAfterFirst) == "1";

  const int code = tess::RunApplication(options, [&](tess::CApplication& app) {
    app.startDocument = [&](tess::OpenedModel* opened, tess::Diagnostics* diag) {
      StartDocument doc = loading.get();
      if (!doc.result.ok()) {
        if (required) PrintErrors(doc.diag);
        // Without the bundled model the view stays empty, as it always has.
        return required ? doc.result : tess::DocumentResult{};
      }
      *opened = std::move(doc.opened);
      *diag = std::move(doc.diag);
      return doc.result;
    };
    if (!tess::CreateApplicationWindows(app) || !app.displayWindow) return false;
    if (!exitAfterFrame) return true;
    tess::CDisplayWindow* display = app.displayWindow;
    display->onFramePainted = [display, asked = false]() mutable {
      if (asked || display->ModelSerial() == 0 ||
          display->FrameModelSerial() != display->ModelSerial())
        return;
      asked = true;
      // Quits at the loop's next turn, after the frame has been presented.
      tess::Platform::Get().PostTask([display] {
        display->StopTimer();
        tess::Platform::Get().Quit(0);
      });
    };
    return true;
  });
  if (code == tess::kNoDisplayExitCode) {
    std::fprintf(stderr,
                 "tessarine: cannot open the display: %s\n"
                 "To render a model without a display, use: tessarine-tool render MODEL.dae "
                 "-o OUT.png\n",
                 SDL_GetError());
  }
  if (loading.valid()) loading.wait();
  return code;
}
