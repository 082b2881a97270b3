// COLLADA import against its floor (parsing the XML and converting every number text) on
// generated skinned, animated documents of two sizes.
//
// collada_bench --peak FILE loads FILE once in a fresh process and prints its time and the
// peak resident set, for comparison with bench/assimp_import.
//
// glibc returns blocks above its mmap threshold (at most 32 MB) to the system at once, so
// every repetition on a large document would pay its page faults again while a small one
// reuses the heap; the benchmark keeps freed memory so both sizes are measured alike. The
// --peak runs pay the faults, as a real single load does.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <pugixml.hpp>

#include "../tools/gen-big-dae/big_dae.h"
#include "collada/collada.h"
#include "platform/text.h"

namespace {

// The generated documents, written once per run into the temporary folder.
const std::string& DocumentPath(int scale) {
  static std::map<int, std::string> paths;
  auto it = paths.find(scale);
  if (it != paths.end()) return it->second;
  std::string path = "/tmp/tessarine-bench-big-" + std::to_string(scale) + ".dae";
  std::string doc = gen_big_dae::Generate(scale);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(doc.data(), 1, doc.size(), f);
    std::fclose(f);
  }
  return paths.emplace(scale, path).first->second;
}

void BM_LoadCollada(benchmark::State& state) {
  const std::string& path = DocumentPath(static_cast<int>(state.range(0)));
  std::u16string path16 = tess::Utf8ToUtf16(path);
  for (auto _ : state) {
    tess::CModel model;
    bool ok = tess::LoadCollada(model, path16).ok();
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("load failed");
  }
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The least any importer has to do: parse the document and convert every number in it.
void BM_Floor(benchmark::State& state) {
  const std::string& path = DocumentPath(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str())) state.SkipWithError("load failed");
    double sum = 0;
    size_t numbers = 0;
    struct Walker : pugi::xml_tree_walker {
      double* sum;
      size_t* numbers;
      bool for_each(pugi::xml_node& node) override {
        if (node.type() != pugi::node_pcdata) return true;
        const char* p = node.value();
        const char* end = p + std::strlen(p);
        while (p < end) {
          while (p < end && IsSpace(*p)) ++p;
          if (p >= end) break;
          float v = 0;
          auto r = std::from_chars(p, end, v);
          if (r.ptr == p) {
            while (p < end && !IsSpace(*p)) ++p;
          } else {
            *sum += v;
            ++*numbers;
            p = r.ptr;
          }
        }
        return true;
      }
    } walker;
    walker.sum = &sum;
    walker.numbers = &numbers;
    doc.traverse(walker);
    benchmark::DoNotOptimize(sum);
    state.counters["numbers"] = static_cast<double>(numbers);
  }
}

// Filling an index list of n records: growing 100 records at a time copies the buffer n/100
// times (quadratic); the import reserves once from the values it has counted.
void BM_FillRecordArray(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool reserve = state.range(1) != 0;
  for (auto _ : state) {
    tess::CRecordArray a(4);
    if (reserve) a.Reserve(n);
    for (int i = 0; i < n; ++i) a.AppendValue(i);
    benchmark::DoNotOptimize(a.Data());
  }
  state.SetLabel(reserve ? "reserved" : "grown by 100");
}

BENCHMARK(BM_FillRecordArray)
    ->ArgsProduct({{100000, 300000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCollada)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
    auto start = std::chrono::steady_clock::now();
    bool ok;
    {
      tess::CModel model;
      ok = tess::LoadCollada(model, tess::Utf8ToUtf16(argv[2])).ok();
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::printf("%s: %s, %.1f ms wall, %.1f ms cpu (process), peak resident %ld KiB\n", argv[2],
                ok ? "loaded" : "failed", ms, cpu, usage.ru_maxrss);
    return ok ? 0 : 1;
  }
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
