// tessarine-tool convert IN... --out-dir DIR: a library converted in one command. The parent
// plans every output name before anything runs (batch_plan.cpp), converts each file in a child
// process of its own (a fork of the batch, under address-space and time limits;
// batch_child.cpp), and moves what a child wrote from its private staging folder into place
// (batch_run.cpp); batch_files.cpp holds the small helpers they share. This file reads the
// command line. Design and choices: docs/tool.md, "convert: a library at once".
#include "batch.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/document.h"
#include "batch_child.h"
#include "batch_files.h"
#include "batch_plan.h"
#include "batch_run.h"
#include "platform/files.h"

namespace tool {
namespace batch {
namespace {

// Tells a batch convert from a single one, reads the batch's command line and drives the run.
// IsBatchConvert only classifies the arguments; RunBatchConvert passes child mode on to RunChild,
// or else fills Options, settles the defaults and makes the output folder. It then loads the
// earlier outputs from the state file, walks the inputs into one job list, plans the names, clears
// stale staging and hands the jobs to Batch. That order matters: the walker needs the output
// folder's identity, and the names are planned over the complete list.
const char kBatchUsage[] =
    "\n"
    "usage: tessarine-tool convert IN... --out-dir DIR [--to glb|gltf|mdl] [--jobs N]\n"
    "                              [--verify] [--report FILE.json] [--force]\n"
    "                              [--timeout SECONDS] [--memory MB]\n"
    "\n"
    "Converts every model file named and every one found in the folders named (recursively,\n"
    "following links, each folder once) into DIR, mirroring each folder's tree under DIR.\n"
    "Each file is converted by a process of its own, so a file that crashes the converter,\n"
    "hangs or eats memory is reported and the others go on. Outputs appear only when\n"
    "complete, never over an input; names that would collide (a.dae and a.gltf, or the same\n"
    "path under two folders) get distinct ones (a_gltf.glb), said in the report.\n"
    "\n"
    "  --out-dir DIR       where the outputs go (created when missing)\n"
    "  --to FORMAT         glb (default), gltf (with .bin and images beside it) or mdl (with\n"
    "                      one .ani per animation and the textures beside it)\n"
    "  --jobs N            conversions at once (default: the processors this may use)\n"
    "  --verify            check every written file as convert --verify does\n"
    "  --report FILE       one JSON line per file: outcome, diagnostic codes, verify\n"
    "                      figures, sizes and times; then a summary line\n"
    "  --force             convert again what the last run converted and nothing changed\n"
    "  --timeout SECONDS   a file's conversion is stopped after this (default 600)\n"
    "  --memory MB         a conversion's address space (default: the memory divided by\n"
    "                      the jobs, at least 1024)\n"
    "\n"
    "A re-run skips a file whose outputs are newer than it and than every file it reads\n"
    "(.bin, images) and whose last outcome with the same --to and --verify was good; that\n"
    "is kept in DIR/.tessarine-convert.jsonl. Exit codes: 0 every file converted (warnings\n"
    "allowed) or up to date, 1 some did not, 2 the command line is wrong, 3 stopped because\n"
    "the disk is full (or the state could not be written), 130 interrupted (143 on SIGTERM).\n";
// Counts the processors in this process's affinity mask, which can be fewer than the machine has.
// If the mask cannot be read, it falls back to the number online. The result is at least 1, so it
// can serve as the divisor for the memory default.
int Processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

// Returns the exit code for a wrong command line, so callers can write return Usage(...).
int Usage(const std::string& message) {
  std::fprintf(stderr, "tessarine-tool convert: %s\n%s", message.c_str(), kBatchUsage);
  return 2;
}

}  // namespace
}  // namespace batch

// The parts of the batch live in tool::batch (batch_*.h); this file is their front door.
using namespace batch;

// True for child mode, an option only a batch has, a folder, or more than one input. --verify
// decides nothing, since a single conversion takes it too. Nothing is validated here; bad values
// are left to RunBatchConvert.
bool IsBatchConvert(const Args& args) {
  if (!args.empty() && args[0] == kChildMode) return true;
  int inputs = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out-dir" || a == "--to" || a == "--jobs" || a == "--report" || a == "--force" ||
        a == "--timeout" || a == "--memory")
      return true;
    if (a == "-o" || a == "--ani" || a == "--ani-out" || a == "--animation-id" ||
        a == "--animation") {
      // Skips the option's value so that it is not counted as an input: "a.dae -o b.glb" has one
      // input, not two.
      ++i;
    } else if (a == "--clips") {
      // The clip files of one model, up to the next option.
      while (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) ++i;
    } else if (a.empty() || a[0] != '-') {
      ++inputs;
      if (tess::IsDirectory(a)) return true;
    }
  }
  return inputs > 1;
}

const char* BatchUsage() {
  return kBatchUsage;
}

int RunBatchConvert(const Args& args) {
  // Must come before the option loop: a child's arguments go to RunChild whole, and none of the
  // defaults or folder steps below apply.
  if (!args.empty() && args[0] == kChildMode) return RunChild(args);
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like and moves i past it, so "--out-dir --force"
    // names a folder "--force". At the end of the list it returns false and leaves the target
    // alone.
    auto value = [&](std::string* into) {
      if (i + 1 >= args.size()) return false;
      *into = args[++i];
      return true;
    };
    std::string v;
    long long number = 0;
    if (a == "--help" || a == "-h") {
      // The text starts with a newline that separates it from Usage's message; + 1 drops it here.
      std::fputs(kBatchUsage + 1, stdout);
      return 0;
    } else if (a == "--out-dir") {
      if (!value(&o.outDir) || o.outDir.empty()) return Usage("--out-dir needs a folder");
    } else if (a == "--to") {
      if (!value(&o.to) || (o.to != "glb" && o.to != "gltf" && o.to != "mdl"))
        return Usage("--to wants glb, gltf or mdl");
    } else if (a == "--jobs") {
      if (!value(&v) || !ParseWhole(v, 1, 256, &number))
        return Usage("--jobs wants a number from 1 to 256");
      o.jobs = static_cast<int>(number);
    } else if (a == "--timeout") {
      if (!value(&v) || !ParseWhole(v, 1, 7 * 24 * 3600, &number))
        return Usage("--timeout wants whole seconds, at least 1");
      o.timeout = static_cast<double>(number);
    } else if (a == "--memory") {
      if (!value(&v) || !ParseWhole(v, 64, int64_t{1} << 40, &number))
        return Usage("--memory wants megabytes, at least 64");
      o.memoryMb = number;
    } else if (a == "--report") {
      if (!value(&o.report) || o.report.empty()) return Usage("--report needs a file");
    } else if (a == "--verify") {
      o.verify = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "-o" || a == "--ani" || a == "--ani-out" || a == "--animation" ||
               a == "--animation-id") {
      // Two inputs with -o count as a batch in IsBatchConvert, so these options do arrive here and
      // get an explanation instead of "unknown option".
      return Usage(a +
                   " is for one file; a batch writes every animation (--to mdl: one .ani "
                   "per animation) under --out-dir");
    } else if (a == "--") {
      // Everything after "--" is an input, even a name that starts with a dash.
      for (++i; i < args.size(); ++i) o.inputs.push_back(args[i]);
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else {
      o.inputs.push_back(a);
    }
  }
  if (o.inputs.empty()) return Usage("no input");
  if (o.outDir.empty()) return Usage("several inputs or a folder need --out-dir DIR");
  // Unlike the output folder, the report's folder is not created. The check comes before anything
  // is made on disk.
  if (!o.report.empty() && !tess::IsDirectory(tess::FolderOf(o.report)))
    return Usage("no folder " + tess::FolderOf(o.report) + " for the report");
  // 0 means not given, as the parser accepts nothing below 1. Jobs must be settled before memory,
  // which is divided by it.
  if (o.jobs == 0) o.jobs = Processors();
  if (o.memoryMb == 0) {
    // The product is formed before the shift, so this is bytes turned into megabytes. With 16384
    // MB, 8 jobs get 2048 each; 32 jobs would get 512 and are raised to 1024.
    const long long total =
        static_cast<long long>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE) >> 20;
    o.memoryMb = std::max<long long>(1024, total / o.jobs);
  }

  const std::string cwd = tess::CurrentDirectory();
  const std::string outDir = tess::ResolveUserPath(o.outDir, cwd);
  std::string why;
  if (!MakeFolders(outDir, &why)) {
    std::fprintf(stderr, "tessarine-tool convert: cannot make %s: %s\n", outDir.c_str(),
                 why.c_str());
    return 3;
  }
  // Files are compared by identity, not by path, so a link to the same file or folder is
  // recognised. haveOut tells the walker whether outId was filled.
  FileId outId;
  const bool haveOut = IdOf(outDir, &outId);
  std::set<FileId> outputs;
  // Collects what earlier runs wrote, from names relative to outDir. A listed file that no longer
  // exists yields no id and is left out.
  for (const auto& [input, e] : ReadState(outDir + "/" + kStateName)) {
    FileId id;
    for (const std::string& f : Strings(e, "files"))
      if (IdOf(outDir + "/" + f, &id)) outputs.insert(id);
  }
  Walker walker(outId, haveOut, std::move(outputs));
  std::vector<Job> jobs;
  for (const std::string& input : o.inputs)
    walker.AddRoot(tess::ResolveUserPath(input, cwd), &jobs);
  // An unreadable folder does not stop the run, but it turns a final 0 into 1.
  for (const std::string& p : walker.problems)
    std::fprintf(stderr, "tessarine-tool convert: cannot read the folder %s\n", p.c_str());
  // Runs once over the jobs of all inputs, because names from different folders can collide.
  PlanNames(jobs, outDir, o.to);
  RemoveStaleStaging(jobs, outDir);
  if (jobs.empty()) {
    std::printf("no model files found\n");
    return walker.problems.empty() ? 0 : 1;
  }
  // The jobs are moved into the batch, so the local list must not be used after this.
  Batch batch(o, std::move(jobs), outDir);
  const int code = batch.Run();
  // Only a 0 is replaced by 1; a code such as 3 or 130 says more and is kept.
  return code == 0 && !walker.problems.empty() ? 1 : code;
}

}  // namespace tool
