// The viewer's entry point.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/document.h"
#include "platform/files.h"
#include "platform/window.h"
#include "ui/windows/main_window.h"

namespace {

struct StartDocument {
  tess::DocumentResult result;
  tess::OpenedModel opened;
  tess::Diagnostics diag;
};

// The first frame faults in some 100 MB of screen-sized targets and buffers that Mesa
// allocates (and zeroes) with malloc, 4 KB at a time, at about 12 us a fault on this kind of
// virtual machine. Until the first frame, large blocks therefore come from the heap (no mmap)
// and the heap is grown at once by a region advised for transparent huge pages, which then
// fault 2 MB at a time. Afterwards malloc goes back to its usual rules.
class StartupHeap {
 public:
  StartupHeap() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (std::getenv("TESS_NO_HUGE_PAGES")) return;
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, int(kBytes * 2));
    mallopt(M_TOP_PAD, int(16 << 20));
    if (void* block = std::malloc(kBytes)) {
      const uintptr_t huge = uintptr_t(2) << 20;
      const uintptr_t from = (uintptr_t(block) + huge - 1) & ~(huge - 1);
      const uintptr_t to = (uintptr_t(block) + kBytes) & ~(huge - 1);
      if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
      std::free(block);
    }
    active_ = true;
#endif
  }
  // Back to glibc's defaults; what the first frame uses stays in the heap for reuse.
  void End() {
    if (!active_) return;
    active_ = false;
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_TOP_PAD, 0);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  }

 private:
  static constexpr size_t kBytes = size_t(192) << 20;
  bool active_ = false;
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
  StartupHeap heap;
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
      tess::ResolveUserPath(named ? cl.model : tess::CDisplayWindow::StartModelPath(), start);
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
    app.startDocumentNamed = named;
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
    tess::CDisplayWindow* display = app.displayWindow;
    display->onFramePainted = [display, &heap, exitAfterFrame, done = false]() mutable {
      if (done || display->ModelSerial() == 0 ||
          display->FrameModelSerial() != display->ModelSerial())
        return;
      done = true;
      heap.End();
      if (!exitAfterFrame) return;
      // Quits at the loop's next turn, after the frame has been presented.
      tess::Platform::Get().PostTask([display] {
        display->StopTimer();
        tess::Platform::Get().Quit(0);
      });
    };
    return true;
  });
  if (code == tess::kNoDisplayExitCode) {
    std::string display;
    if (const char* x11 = std::getenv("DISPLAY"); x11 && *x11) display += std::string(" ") + x11;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
      display += std::string(display.empty() ? " " : ", ") + wayland;
    std::fprintf(stderr,
                 "tessarine: cannot open the display%s: %s\n"
                 "To render a model without a display, use: tessarine-tool render MODEL.dae "
                 "-o OUT.png\n",
                 display.c_str(), tess::Platform::InitError().c_str());
  }
  if (loading.valid()) loading.wait();
  return code;
}
