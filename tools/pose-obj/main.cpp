// pose-obj: the drawn mesh of a model at one clock value as Wavefront OBJ, for holding an
// import against another program's reading (../shared/peer/compare.sh takes it as its TOOL).
// A development check standing in for `tessarine-tool pose --obj` until the tool has it:
//
//   pose-obj pose FILE --ticks T --obj OUT.obj [--animation N]
//
// Positions are skinned on the CPU as the viewer's vertex program skins them, and written Y up
// as OBJ expects: the viewer's Z-up world turned (x, y, z) -> (x, z, -y).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "anim/skinning_reference.h"
#include "load.h"
#include "render/gpu_model_data.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string input, output;
  unsigned long ticks = 0;
  int animation = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "pose") continue;
    if (i + 1 < args.size() && args[i] == "--ticks") {
      ticks = std::strtoul(args[++i].c_str(), nullptr, 10);
    } else if (i + 1 < args.size() && args[i] == "--obj") {
      output = args[++i];
    } else if (i + 1 < args.size() && args[i] == "--animation") {
      animation = std::atoi(args[++i].c_str());
    } else {
      input = args[i];
    }
  }
  if (input.empty() || output.empty()) {
    std::fprintf(stderr, "usage: pose-obj pose FILE --ticks T --obj OUT.obj [--animation N]\n");
    return 2;
  }
  tess::CModel model;
  tess::Diagnostics diag;
  if (!tool::LoadModelFile(model, input, &diag)) {
    tool::PrintDiagnostics(diag, stderr);
    return 1;
  }
  tess::CGpuModelData data;
  data.Build(&model);
  data.currentAnimation = animation;
  data.frameCounter.store(static_cast<uint32_t>(ticks));
  data.EvaluatePose();
  FILE* f = std::fopen(output.c_str(), "w");
  if (!f) return 1;
  std::vector<unsigned char> block(tess::kPaletteImageSize);
  size_t base = 1;
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    data.WritePaletteImage(static_cast<int>(m), block.data());
    const tess::CGpuMeshData& mesh = data.meshes[m];
    std::fprintf(f, "o mesh%zu\n", m);
    for (const tess::SkinVertex& v : mesh.vertices) {
      const tess::SkinnedVertex s = tess::SkinVertexReference(v, block.data());
      std::fprintf(f, "v %.7g %.7g %.7g\n", s.position[0], s.position[2], -s.position[1]);
    }
    for (const auto& list : mesh.indexLists)
      for (size_t k = 0; k + 2 < list.size(); k += 3)
        std::fprintf(f, "f %zu %zu %zu\n", base + list[k], base + list[k + 1], base + list[k + 2]);
    base += mesh.vertices.size();
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
