// The batch parent's run: launches a child per job, waits for them under the time limit,
// moves what each wrote into place, keeps the state file, shows progress and reports.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch_plan.h"

namespace tool::batch {

class Batch {
 public:
  Batch(Options o, std::vector<Job> jobs, std::string outDir)
      : o_(std::move(o)), jobs_(std::move(jobs)), outDir_(std::move(outDir)) {}

  int Run();

 private:
  struct Running {
    size_t job;
    pid_t pid;
    std::string stage;
    double start;
    bool timedOut = false;
  };

  bool UpToDate(const Job& job) const;
  void Launch(size_t index);
  void Reap(pid_t pid, int status, const rusage& usage);
  bool Commit(Job& job, const Running& run, std::string* why);
  void Finish(Job& job);
  void KillAll(const char* outcome);
  void Line(const Job& job);
  void Status();
  void ClearStatus();
  int Summarize(int interrupted);

  // Makes a staging folder empty for the next child in its folder: it holds the result and
  // the log once the files are moved out, anything else when the conversion failed.
  void EmptyStage(const std::string& stage);

  Options o_;
  std::vector<Job> jobs_;
  std::map<std::string, std::vector<std::string>> spareStages_;  // by output folder
  std::set<std::string> madeFolders_;                            // output folders this run made
  std::string outDir_;
  std::string fingerprint_;
  std::map<std::string, json> state_;
  std::map<std::string, std::string> owner_;  // lower-case output file (relative) -> input
  std::set<FileId> inputs_;
  std::set<std::string> planned_;  // lower-case relative main outputs
  std::vector<Running> running_;
  FILE* stateLog_ = nullptr;
  bool stateBroken_ = false;
  std::string stopped_;  // why launching stopped early
  size_t done_ = 0, failed_ = 0, ran_ = 0;
  double start_ = 0.0, runSeconds_ = 0.0;
  bool tty_ = false;
  size_t statusWidth_ = 0;
  bool statusShown_ = false;
};

}  // namespace tool::batch
