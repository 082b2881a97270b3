// gltf_bench FILE [RUNS]: times the glTF import of a file and prints the peak resident set;
// the counterpart of assimp_import, which times assimp's reading of the same file.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gltf/gltf.h"
#include "platform/text.h"

// Times each import on its own and reports first, best and mean. A failed load ends the program
// with status 1 and no summary; a wrong argument count gives 2.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: gltf_bench FILE [RUNS]\n");
    return 2;
  }
  // atoi yields 0 for text that is no number, which the next line turns into one run.
  int runs = argc == 3 ? std::atoi(argv[2]) : 1;
  if (runs < 1) runs = 1;
  if (runs > 1) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  // User plus system time of the process since it started, so a run's cost is the difference of
  // two calls.
  auto cpuMs = [] {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  };
  double best = 1e300, cpuBest = 1e300, total = 0, firstWall = 0, firstCpu = 0;
  for (int i = 0; i < runs; ++i) {
    const double cpu0 = cpuMs();
    const auto start = std::chrono::steady_clock::now();
    // Lives inside the loop body, so it is destroyed after both readings are taken: releasing a
    // model counts towards neither its own run nor the next.
    tess::CModel model;
    if (!tess::LoadGltf(model, tess::Utf8ToUtf16(argv[1]))) {
      std::fprintf(stderr, "gltf_bench: cannot load %s\n", argv[1]);
      return 1;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuMs() - cpu0;
    if (i == 0) firstWall = ms, firstCpu = cpu;
    best = ms < best ? ms : best;
    cpuBest = cpu < cpuBest ? cpu : cpuBest;
    total += ms;
  }
  // Read after the last run, so the peak covers all runs together.
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "%s: first run %.1f ms wall, %.1f ms cpu; %d runs: best %.1f ms wall, best %.1f ms cpu, "
      "mean %.1f ms wall; peak resident %ld KiB\n",
      argv[1], firstWall, firstCpu, runs, best, cpuBest, total / runs, usage.ru_maxrss);
  return 0;
}
