// tessarine-tool: headless conversion, inspection and rendering with the viewer's own code.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "model/diagnostics.h"
#include "tool.h"

namespace {

// Picks a verb from the first argument and runs it with the remaining ones. main answers a request
// for help itself, then searches the table from tool::Verbs() and returns the matching verb's
// result as the exit status. The usage text goes to standard output when asked for and to standard
// error after a mistake, which exits with 2.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: tessarine-tool <verb> [options]\n"
               "\n"
               "verbs:\n"
               "  info FILE [--model FILE.mdl] [--json]   counts and warnings\n"
               "  convert IN [-o OUT.mdl] [--ani IN.ani ...] [--ani-out OUT.ani]\n"
               "          [--animation-id ID]              write .mdl/.ani as the viewer does\n"
               "  convert IN... --out-dir DIR [--to glb|gltf|mdl] [--jobs N]\n"
               "                                           a whole library, one process a file\n"
               "  pose FILE [--ani FILE.ani ...] [--animation N] [--ticks T]\n"
               "                                           skinning matrices at a clock value\n"
               "  render FILE -o OUT.png [--ani FILE.ani ...] [--animation N] [--ticks T]\n"
               "          [--size WxH] [--settings config.ini]\n"
               "                                           the toon-shaded view as PNG\n"
               "  thumbnail IN OUT.png [--size N]          square RGBA preview (file managers)\n"
               "\n"
               "'tessarine-tool <verb> --help' describes a verb.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  std::string verb = argv[1];
  // The check on argc above makes argv + 2 a valid start; with a verb alone the list is empty.
  // Verbs therefore see their own first option at index 0.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (verb == "--help" || verb == "-h" || verb == "help") {
    PrintUsage(stdout);
    return 0;
  }
  for (const tool::Verb& v : tool::Verbs()) {
    if (verb != v.name) continue;
    // The loaders end a heap that runs out with kOutOfMemory; what the verbs build from the
    // model afterwards (the drawable model, poses, bounds, written files) ends the same way.
    try {
      // Returning inside the try block lets the handler cover the whole run of the verb. Only
      // std::bad_alloc is caught here.
      return v.run(args);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "tessarine-tool %s: error: not enough memory to finish (%s)\n",
                   verb.c_str(),
                   std::string(tess::DiagCodeName(tess::DiagCode::kOutOfMemory)).c_str());
      return 1;
    }
  }
  // Reached only when no name in the table equals the verb, since a match returns from inside the
  // loop.
  std::fprintf(stderr, "tessarine-tool: unknown verb '%s'\n", verb.c_str());
  PrintUsage(stderr);
  return 2;
}
