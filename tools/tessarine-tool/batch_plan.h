// The batch parent's plan: the options, one job per input found, the walk over the input
// folders, the output names and the state file a re-run reads.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch_files.h"

namespace tool::batch {

struct Options {
  std::vector<std::string> inputs;
  std::string outDir, to = "glb", report;
  int jobs = 0;
  bool verify = false, force = false;
  double timeout = 600.0;
  long long memoryMb = 0;
};

struct Job {
  std::string input;    // absolute
  std::string rel;      // the input's path below its root, as mirrored
  std::string output;   // the main output, relative to --out-dir
  std::string renamed;  // why output is not the plain name
  // after the run
  std::string outcome = "not-run";
  json result;
  std::vector<std::string> files;  // relative to --out-dir, main last
  double seconds = 0.0;
  long peakKb = 0;
  std::string note;  // one line about a failure
};

std::string Fingerprint(const Options& o);
bool Good(const std::string& outcome);

class Walker {
 public:
  // outputs: the files earlier runs wrote under the output folder, which are never inputs
  // (an output folder inside or equal to an input folder would otherwise feed them back).
  Walker(FileId outDir, bool haveOutDir, std::set<FileId> outputs)
      : outDir_(outDir), haveOutDir_(haveOutDir), outputs_(std::move(outputs)) {}

  void AddRoot(const std::string& path, std::vector<Job>* jobs);

  std::vector<std::string> problems;

 private:
  void Walk(const std::string& dir, const std::string& rel, std::vector<Job>* jobs);

  FileId outDir_;
  bool haveOutDir_;
  std::set<FileId> outputs_, files_, dirs_;
};

void PlanNames(std::vector<Job>& jobs, const std::string& outDir, const std::string& to);
std::map<std::string, json> ReadState(const std::string& path);
std::vector<std::string> Strings(const json& j, const char* key);
json Field(const json& j, const char* key, json otherwise);
std::string String(const json& j, const char* key);
void RemoveStaleStaging(const std::vector<Job>& jobs, const std::string& outDir);

}  // namespace tool::batch
