// assimp_import FILE [RUNS]: times assimp's import of a COLLADA document with no
// post-processing and prints the peak resident set; the counterpart of collada_bench.
// With RUNS > 1 freed memory is kept for reuse, as collada_bench does; the first run pays
// the page faults of a real single load.
#include <malloc.h>
#include <sys/resource.h>

#include <assimp/scene.h>
#include <assimp/Importer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: assimp_import FILE [RUNS]\n");
    return 2;
  }
  int runs = argc == 3 ? std::atoi(argv[2]) : 1;
  if (runs < 1) runs = 1;
  if (runs > 1) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  double best = 1e300, total = 0, cpuBest = 1e300, firstWall = 0, firstCpu = 0;
  for (int i = 0; i < runs; ++i) {
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(argv[1], 0);
    if (!scene) {
      std::fprintf(stderr, "assimp_import: %s\n", importer.GetErrorString());
      return 1;
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec -
                  before.ru_stime.tv_sec) *
                     1e3 +
                 (after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec -
                  before.ru_stime.tv_usec) /
                     1e3;
    if (i == 0) {
      firstWall = ms;
      firstCpu = cpu;
    }
    best = ms < best ? ms : best;
    cpuBest = cpu < cpuBest ? cpu : cpuBest;
    total += ms;
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "%s: first run %.1f ms wall, %.1f ms cpu; %d runs: best %.1f ms wall, best %.1f ms cpu, "
      "mean %.1f ms wall; peak resident %ld KiB\n",
      argv[1], firstWall, firstCpu, runs, best, cpuBest, total / runs, usage.ru_maxrss);
  return 0;
}
