// The batch parent's plan: what to convert, under which names, and what the last run left.
#include "batch_plan.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/document.h"
#include "load.h"
#include "platform/files.h"

namespace tool::batch {
namespace {

// Turns the given paths into jobs with distinct output names, and reads back what an earlier run
// left behind. Walker::AddRoot gathers the jobs, sharing its sets of device and inode numbers with
// Walk so that a file reached by two paths becomes one job. PlanNames then fills in each job's
// output, which RemoveStaleStaging needs to know the folders to look in. ReadState loads the state
// file by input, and Strings, Field and String read its values without failing on absent keys.
Job NewJob(const std::string& input, const std::string& rel) {
  Job job;
  job.input = input;
  job.rel = rel;
  return job;
}

bool IsModelName(const std::string& name) {
  return tess::RoleOf(name) == tess::FileRole::kModel;
}

}  // namespace

// For mdl with verification this gives "to=mdl;verify=1;layout=1".
std::string Fingerprint(const Options& o) {
  return "to=" + o.to + ";verify=" + (o.verify ? "1" : "0") + ";layout=" + kLayoutVersion;
}

bool Good(const std::string& outcome) {
  return outcome == "converted" || outcome == "converted-with-warnings" || outcome == "skipped";
}

void Walker::AddRoot(const std::string& path, std::vector<Job>* jobs) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (dirs_.insert({st.st_dev, st.st_ino}).second) Walk(path, "", jobs);
    return;
  }
  // A file, or a name that does not open: the child says why.
  if (::stat(path.c_str(), &st) == 0 && !files_.insert({st.st_dev, st.st_ino}).second) return;
  // A file given directly is taken whatever its role, and its rel is the bare name, so its output
  // lands at the top of the output folder.
  jobs->push_back(NewJob(path, BaseName(path)));
}

// rel is empty or ends in '/', so rel + name is the path below the root. A folder that cannot be
// opened is noted in problems and the rest of the walk goes on.
void Walker::Walk(const std::string& dir, const std::string& rel, std::vector<Job>* jobs) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    problems.push_back(dir + ": " + std::strerror(errno));
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || StartsWith(name, kStagingPrefix) || name == kStateName)
      continue;
    names.push_back(name);
  }
  ::closedir(d);
  // readdir has no fixed order, and PlanNames gives the plain name to the first job that asks;
  // sorting keeps the names the same from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string full = dir + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) {
      if (IsModelName(name)) jobs->push_back(NewJob(full, rel + name));  // a dangling link
      continue;
    }
    const FileId id{st.st_dev, st.st_ino};
    if (S_ISDIR(st.st_mode)) {
      // Each folder once, whatever links lead to it again; never into the outputs.
      if (haveOutDir_ && !(id < outDir_) && !(outDir_ < id)) continue;
      if (dirs_.insert(id).second) Walk(full, rel + name + "/", jobs);
    } else if (S_ISREG(st.st_mode) && IsModelName(name)) {
      // outputs_ is tested first, so a file skipped for it is not entered in files_ and AddRoot
      // can still take it.
      if (!outputs_.count(id) && files_.insert(id).second)
        jobs->push_back(NewJob(full, rel + name));
    }
  }
}

// Every output gets a name no other output and no input has, compared without regard to
// ASCII case: the plain name, else the input's extension added (a_gltf.glb), else numbered.
void PlanNames(std::vector<Job>& jobs, const std::string& outDir, const std::string& to) {
  std::map<std::string, std::string> taken;  // lower-case absolute path -> whose
  for (const Job& job : jobs) taken[Lower(job.input)] = "the input " + job.input;
  for (Job& job : jobs) {
    const std::string folder = RelFolder(job.rel);
    std::string stem = StemOf(BaseName(job.rel));
    if (stem.empty()) stem = "model";
    const std::string ext = ExtensionOf(job.rel);
    auto companions = [&](const std::string& name) {
      std::vector<std::string> all = {name + "." + to};
      if (to == "gltf") all.push_back(name + ".bin");
      if (to == "mdl") all.push_back(name + ".ani");
      return all;
    };
    std::string chosen, clash;
    // With a.dae and then a.gltf going to glb, the first takes a.glb, the second a_gltf.glb, or
    // a_gltf_2.glb if that is taken too. A name counts as free only when its companions are free
    // as well.
    for (int n = 0; chosen.empty(); ++n) {
      const std::string name = n == 0   ? stem
                               : n == 1 ? stem + "_" + ext
                                        : stem + "_" + ext + "_" + std::to_string(n);
      bool free = true;
      for (const std::string& c : companions(folder + name)) {
        auto it = taken.find(Lower(outDir + "/" + c));
        if (it == taken.end()) continue;
        // Only the first clash is kept, so the message names the holder of the plain name.
        if (clash.empty()) clash = it->second;
        free = false;
      }
      if (free) chosen = name;
    }
    for (const std::string& c : companions(folder + chosen))
      taken[Lower(outDir + "/" + c)] = "the output of " + job.input;
    job.output = folder + chosen + "." + to;
    if (!clash.empty())
      job.renamed =
          folder + stem + "." + to + " is taken by " + clash + "; written as " + job.output;
  }
}

std::map<std::string, json> ReadState(const std::string& path) {
  std::map<std::string, json> state;
  const auto text = tess::ReadWholeFile(path);
  if (!text) return state;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    // Parsing without exceptions turns a broken line, such as one cut short, into a value that is
    // not an object, so only that line is lost.
    json line = json::parse(text->substr(start, end - start), nullptr, false);
    if (line.is_object() && line.contains("input") && line["input"].is_string()) {
      const std::string input = line["input"].get<std::string>();
      state[input] = std::move(line);
    }
    start = end + 1;
  }
  return state;
}

std::vector<std::string> Strings(const json& j, const char* key) {
  std::vector<std::string> out;
  if (!j.is_object() || !j.contains(key) || !j[key].is_array()) return out;
  for (const json& s : j[key])
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

// The value comes back whatever its type. contains must come first, since operator[] on a const
// json needs the key to exist.
json Field(const json& j, const char* key, json otherwise) {
  return j.is_object() && j.contains(key) ? j[key] : otherwise;
}

std::string String(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                : std::string();
}

// Removes the staging folders a batch that was killed left in the folders this one writes to.
void RemoveStaleStaging(const std::vector<Job>& jobs, const std::string& outDir) {
  std::set<std::string> folders;
  for (const Job& job : jobs) folders.insert(tess::FolderOf(outDir + "/" + job.output));
  for (const std::string& folder : folders) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) continue;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (!StartsWith(name, kStagingPrefix)) continue;
      // strtol stops at the first character that is not a digit; a name without a number gives 0
      // and is left alone.
      const long pid = std::strtol(name.c_str() + std::strlen(kStagingPrefix), nullptr, 10);
      // Signal 0 only asks whether the process exists. Any error but ESRCH, such as EPERM for
      // another user's process, keeps the folder.
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        stale.push_back(folder + "/" + name);
    }
    ::closedir(d);
    for (const std::string& s : stale) std::filesystem::remove_all(s);
  }
}

}  // namespace tool::batch
