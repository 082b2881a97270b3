// gen-big-dae OUT.dae [SCALE]: writes the benchmark document (scale 10: about 50 MB).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "big_dae.h"

// Builds the whole document in memory and writes it in one call; the exit code is 0 when done, 1
// when writing failed and 2 for bad arguments.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: gen-big-dae OUT.dae [SCALE]\n");
    return 2;
  }
  int scale = argc == 3 ? std::atoi(argv[2]) : 10;
  // Text that atoi cannot read becomes 0 and is refused here.
  if (scale < 1 || scale > 200) {
    std::fprintf(stderr, "gen-big-dae: SCALE must be 1 ... 200\n");
    return 2;
  }
  std::string doc = gen_big_dae::Generate(scale);
  FILE* f = std::fopen(argv[1], "wb");
  // fclose counts too, since buffered data may fail to be written only then.
  if (!f || std::fwrite(doc.data(), 1, doc.size(), f) != doc.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "gen-big-dae: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %zu bytes\n", argv[1], doc.size());
  return 0;
}
