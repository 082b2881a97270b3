// Steady-state frame time of the two passes on the headless device (llvmpipe without a GPU):
// the largest corpus document, 1920 x 1080 targets, the clock advancing 3 ticks a frame as the
// viewer's timer does. The model is taken from TESS_BENCH_MODEL, or the Sintel document of the
// shared corpus beside the source tree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "collada/collada.h"
#include "platform/egl_context.h"
#include "render/renderer.h"

namespace {

std::string ModelPath() {
  if (const char* path = std::getenv("TESS_BENCH_MODEL")) return path;
  std::string here = __FILE__;
  here = here.substr(0, here.find_last_of('/'));  // bench
  here = here.substr(0, here.find_last_of('/'));  // source tree
  return here + "/../shared/corpus/sintel-multimesh/SintelLowResOwnRig.dae";
}

struct Scene {
  std::unique_ptr<tess::EglContext> context;
  std::unique_ptr<tess::CRenderer> renderer;
  tess::CModel model;
  std::unique_ptr<tess::CGpuModel> gpuModel;
  std::string error;

  Scene(int width, int height) {
    const std::string path = ModelPath();
    if (!tess::LoadCollada(model, tess::Utf8ToUtf16(path))) {
      error = "cannot load " + path;
      return;
    }
    context = tess::EglContext::Create(nullptr, &error);
    if (!context) return;
    renderer = std::make_unique<tess::CRenderer>(*context);
    std::string step;
    if (!renderer->InitDevice(width, height, &step)) {
      error = "device: " + step;
      renderer.reset();
      return;
    }
    renderer->layout.viewWidth = width;
    renderer->layout.viewHeight = height;
    renderer->ApplySettings(tess::CSettings());
    renderer->distance = 4.0f;
    renderer->targetHeight = 1.0f;
    gpuModel = renderer->BuildModel(&model, path.substr(0, path.find_last_of('/')));
    // llvmpipe compiles each program variant at its first draw; keep that out of the timing.
    std::vector<uint8_t> pixels;
    renderer->Render(gpuModel.get());
    renderer->ReadComposite(&pixels);
  }
  ~Scene() {
    gpuModel.reset();
    renderer.reset();
  }
};

// One frame into the targets, finished on the device (glFinish): what a repaint costs.
void BM_RenderFrame(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!scene.renderer) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  tess::ScopedGlCurrent current(*scene.context);
  for (auto _ : state) {
    scene.gpuModel->frameCounter += 3;
    scene.renderer->Render(scene.gpuModel.get());
    glFinish();
  }
  int triangles = 0;
  for (const auto& mesh : scene.gpuModel->meshes) {
    for (const auto& list : mesh.indexLists) triangles += static_cast<int>(list.size() / 3);
  }
  state.counters["triangles"] = triangles;
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderFrame)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same frame read back to memory, as the render verb does once.
void BM_RenderAndReadBack(benchmark::State& state) {
  Scene scene(1920, 1080);
  if (!scene.renderer) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  tess::ScopedGlCurrent current(*scene.context);
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    scene.gpuModel->frameCounter += 3;
    scene.renderer->Render(scene.gpuModel.get());
    scene.renderer->ReadComposite(&pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_RenderAndReadBack)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
