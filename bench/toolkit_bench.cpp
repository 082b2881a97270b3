// The interface's costliest paint: the select list re-reads its directory (two passes) and
// draws its rows on every repaint. Here over a folder of 500 entries on the headless backend.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/settings.h"
#include "platform/files.h"
#include "platform/window.h"
#include "ui/toolkit/select_list.h"

namespace {

using namespace tess;

// Minimal owner to satisfy the list's constructor: DialogMode is fixed at 1 and the callbacks do
// nothing, so no dialog work enters the timing.
struct NoDialog : CSelectListOwner {
  int DialogMode() const override { return 1; }
  void SetFileNameText(std::u16string_view) override {}
  void RunOkAction() override {}
  void RepaintDialog() override {}
};

struct Host : WindowHandler {
  void OnPaint(Canvas& c) override { c.Clear(Color{255, 140, 110, 110}); }
};

void BM_SelectListRepaint500(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process id keeps two benchmark runs from sharing, and then deleting, one folder.
  fs::path dir = fs::temp_directory_path() / ("tess_bench_list_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const char* exts[] = {".mdl", ".ani", ".dae"};
  for (int i = 0; i < 500; ++i) {
    // Every tenth entry is a folder: 50 folders and 450 files. The extension follows i % 3, so
    // file1 is .ani, file2 .dae and file3 .mdl.
    if (i % 10 == 0)
      fs::create_directories(dir / ("folder" + std::to_string(i)));
    else
      std::ofstream(dir / ("file" + std::to_string(i) + exts[i % 3])) << "x";
  }
  std::string before = CurrentDirectory();
  SetCurrentDirectory(dir.string());

  Platform::Init(PlatformOptions{});
  {
    // This inner scope destroys the list, settings and host before Shutdown stops the platform.
    Host host;
    Window* top =
        Platform::Get().CreateWindow(&host, nullptr, kWindowTopLevel, Rect{576, 324, 768, 432});
    top->Show(true);
    CSettings settings;
    NoDialog dialog;
    CSelectList list(&dialog);
    std::string assets = std::string(TESS_BENCH_ASSETS);
    SetCurrentDirectory(assets);
    list.Create(top, 38, 108, 692, 194, settings);
    // Back to the test folder after Create, before the timed repaints read the directory.
    SetCurrentDirectory(dir.string());
    // Handles events left from creation outside the timed loop.
    Platform::Get().PumpEvents();
    for (auto _ : state) {
      list.hwnd->Repaint();
      benchmark::DoNotOptimize(list.hwnd->Pixel(100, 10));
    }
    state.counters["entries"] = list.entryCount;
  }
  Platform::Shutdown();
  // Leave the folder before deleting it.
  SetCurrentDirectory(before);
  fs::remove_all(dir);
}
BENCHMARK(BM_SelectListRepaint500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
