// The batch parent's run: children launched, waited for, their outputs moved into place,
// progress shown and the report written. The child's side is batch_child.cpp.
#include "batch_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "batch_child.h"
#include "gltf_write/writer.h"
#include "load.h"
#include "platform/files.h"

namespace tool::batch {

bool Batch::UpToDate(const Job& job) const {
  auto it = state_.find(job.input);
  if (it == state_.end()) return false;
  const json& e = it->second;
  if (String(e, "options") != fingerprint_ || !Good(String(e, "outcome")) ||
      String(e, "output") != job.output)
    return false;
  const int64_t written = MTime(outDir_ + "/" + job.output);
  if (written < 0 || MTime(job.input) < 0 || !(MTime(job.input) < written)) return false;
  for (const std::string& f : Strings(e, "files"))
    if (MTime(outDir_ + "/" + f) < 0) return false;
  for (const std::string& ref : Strings(e, "refs")) {
    const int64_t t = MTime(ref);
    if (t < 0 || !(t < written)) return false;
  }
  return true;
}

void Batch::Launch(size_t index) {
  Job& job = jobs_[index];
  const std::string folder = tess::FolderOf(outDir_ + "/" + job.output);
  std::string why;
  // A staging folder that an earlier child in this folder left empty is used again: removing
  // a folder costs milliseconds on some file systems, more than a small conversion.
  std::string stage;
  std::vector<std::string>& spare = spareStages_[folder];
  if (!spare.empty()) {
    stage = spare.back();
    spare.pop_back();
  } else {
    stage = folder + "/" + kStagingPrefix + std::to_string(::getpid()) + "-XXXXXX";
  }
  if (!madeFolders_.count(folder) && !tess::IsDirectory(folder)) {
    // Made for this file: removed at the end if nothing was written into it.
    for (std::string f = folder; f.size() > outDir_.size() && !tess::IsDirectory(f);
         f = tess::FolderOf(f))
      madeFolders_.insert(f);
  }
  if (!MakeFolders(folder, &why) || (!tess::IsDirectory(stage) && !::mkdtemp(stage.data()))) {
    if (why.empty()) why = std::strerror(errno);
    job.outcome = "write-failed";
    job.note = "cannot make a folder in " + folder + ": " + why;
    if (IsDiskFull(why)) stopped_ = "the disk is full";
    Finish(job);
    return;
  }
  // What the child mode takes on the command line (convert --batch-one ...).
  const Args childArgs = {kChildMode,           job.input, stage,
                          BaseName(job.output), o_.to,     o_.verify ? "1" : "0"};
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string log = stage + "/" + kLogName;
  const rlim_t memory = static_cast<rlim_t>(o_.memoryMb) << 20;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);  // ignored in the parent, and an ignored signal survives exec
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    rlimit core{0, 0};
    ::setrlimit(RLIMIT_CORE, &core);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers reserve terabytes of address space for their shadow memory.
    rlimit as{memory, memory};
    ::setrlimit(RLIMIT_AS, &as);
#else
    (void)memory;
#endif
    // The conversion runs in this copy of the batch without exec: starting the tool anew
    // (linking, static set-up) cost more than a small file's conversion. _exit: nothing of
    // the parent's (its state file, its buffers) is flushed or destroyed here.
    const int code = RunChild(childArgs);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  if (pid < 0) {
    job.outcome = "crashed";
    job.note = std::string("cannot start a process: ") + std::strerror(errno);
    std::filesystem::remove_all(stage);
    Finish(job);
    return;
  }
  ::setpgid(pid, pid);
  running_.push_back({index, pid, stage, Now()});
}

// Moves what the child wrote into place: the files beside the model first, the model last, so
// a model file that is there is whole. An image name taken by another output (or by a file
// that is no output) with other bytes gets a numbered name, and the model is pointed at it.
bool Batch::Commit(Job& job, const Running& run, std::string* why) {
  const std::string main = BaseName(job.output);
  const std::string folder = RelFolder(job.output);
  // The child listed what it wrote; a name that would leave the staging folder is ignored.
  std::vector<std::string> files;
  for (const std::string& f : Strings(job.result, "written"))
    if (f != main && StaysBeside(f) && tess::IsRegularFile(run.stage + "/" + f)) files.push_back(f);
  std::sort(files.begin(), files.end());
  auto isInput = [&](const std::string& path) {
    FileId id;
    return IdOf(path, &id) && inputs_.count(id);
  };
  std::vector<std::pair<std::string, std::string>> renamed;
  for (const std::string& f : files) {
    const std::string ext = ExtensionOf(f);
    const bool ownName = ext == "bin" || ext == "ani";  // named after the planned output
    std::string rel = f;
    for (int n = 2;; ++n) {
      const std::string dest = outDir_ + "/" + folder + rel;
      const std::string key = Lower(folder + rel);
      auto owner = owner_.find(key);
      // A file of another output, or (but for the names made from this output's own) a file
      // that is no output, is kept unless it holds the same bytes.
      const bool other = owner == owner_.end() ? !ownName : owner->second != job.input;
      const bool clash = isInput(dest) || planned_.count(key) ||
                         (other && tess::FileExists(dest) && !SameBytes(run.stage + "/" + f, dest));
      if (!clash) break;
      rel = RelFolder(f) + StemOf(BaseName(f)) + "_" + std::to_string(n) +
            (ExtensionOf(f).empty() ? "" : "." + ExtensionOf(f));
    }
    if (rel != f) renamed.push_back({f, rel});
    const std::string dest = outDir_ + "/" + folder + rel;
    if (!MakeFolders(tess::FolderOf(dest), why)) return false;
    if (::rename((run.stage + "/" + f).c_str(), dest.c_str()) != 0) {
      *why = "cannot move " + f + " into place: " + std::strerror(errno);
      return false;
    }
    owner_[Lower(folder + rel)] = job.input;
    job.files.push_back(folder + rel);
  }
  if (!renamed.empty()) {
    const std::string path = run.stage + "/" + main;
    auto text = tess::ReadWholeFile(path);
    if (!text) {
      *why = "cannot read " + main + " back";
      return false;
    }
    for (const auto& [from, into] : renamed) {
      std::vector<std::pair<std::string, std::string>> swaps;
      if (o_.to == "gltf") {
        swaps.push_back({"\"uri\": \"" + tess::PercentEncode(from) + "\"",
                         "\"uri\": \"" + tess::PercentEncode(into) + "\""});
      } else if (o_.to == "mdl") {
        // An image that came inside the source is named as written; a copied one as the
        // source named it.
        swaps.push_back({"<TEXTURE_NAME>" + tess::Utf16ToCp932(tess::Utf8ToUtf16(from)) + "\r\n",
                         "<TEXTURE_NAME>" + tess::Utf16ToCp932(tess::Utf8ToUtf16(into)) + "\r\n"});
        for (const json& t : Field(job.result, "textures", json::array())) {
          if (String(t, "file") != from) continue;
          const std::u16string name = tess::Utf8ToUtf16(String(t, "name"));
          swaps.push_back(
              {"<TEXTURE_NAME>" + tess::Utf16ToCp932(name) + "\r\n",
               "<TEXTURE_NAME>" + tess::Utf16ToCp932(tess::Utf8ToUtf16(into)) + "\r\n"});
        }
      }
      for (const auto& [a, b] : swaps)
        for (size_t at = text->find(a); at != std::string::npos; at = text->find(a, at + b.size()))
          text->replace(at, a.size(), b);
      if (!job.note.empty()) job.note += "; ";
      job.note += folder + from + " is taken; written as " + folder + into;
    }
    if (!tess::WriteFileAtomically(path, *text, why)) return false;
  }
  const std::string dest = outDir_ + "/" + job.output;
  if (isInput(dest)) {
    *why = job.output + " is an input";
    return false;
  }
  if (::rename((run.stage + "/" + main).c_str(), dest.c_str()) != 0) {
    *why = "cannot move " + main + " into place: " + std::strerror(errno);
    return false;
  }
  owner_[Lower(job.output)] = job.input;
  job.files.push_back(job.output);
  return true;
}

void Batch::EmptyStage(const std::string& stage) {
  // The log stays: the next child truncates it.
  ::unlink((stage + "/" + kResultName).c_str());
  bool onlyLog = true;
  if (DIR* d = ::opendir(stage.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      onlyLog = onlyLog && (name == "." || name == ".." || name == kLogName);
    }
    ::closedir(d);
  }
  std::error_code ec;
  if (onlyLog) {
    spareStages_[tess::FolderOf(stage)].push_back(stage);
    return;
  }
  std::filesystem::remove_all(stage, ec);
}

void Batch::Reap(pid_t pid, int status, const rusage& usage) {
  auto it = std::find_if(running_.begin(), running_.end(),
                         [&](const Running& r) { return r.pid == pid; });
  if (it == running_.end()) return;
  const Running run = *it;
  running_.erase(it);
  Job& job = jobs_[run.job];
  job.seconds = Now() - run.start;
  job.peakKb = usage.ru_maxrss;
  runSeconds_ += job.seconds;
  ++ran_;
  const auto result = tess::ReadWholeFile(run.stage + "/" + kResultName);
  if (result && WIFEXITED(status) && WEXITSTATUS(status) == 0)
    job.result = json::parse(*result, nullptr, false);
  if (run.timedOut) {
    job.outcome = "timed-out";
    job.note = "stopped after " + Seconds(o_.timeout);
  } else if (WIFSIGNALED(status) || !job.result.is_object()) {
    const std::string log = tess::ReadWholeFile(run.stage + "/" + kLogName).value_or("");
    const bool memory = log.find("bad_alloc") != std::string::npos ||
                        log.find("Cannot allocate memory") != std::string::npos;
    job.outcome = memory ? "out-of-memory" : "crashed";
    job.note =
        WIFSIGNALED(status)
            ? std::string("killed by signal ") + ::strsignal(WTERMSIG(status))
            : "ended with exit code " + std::to_string(WEXITSTATUS(status)) + " and no result";
    if (!log.empty()) {
      std::string tail = log.substr(log.size() > 300 ? log.size() - 300 : 0);
      while (!tail.empty() && tail.back() == '\n') tail.pop_back();
      job.note += ": " + tail.substr(tail.find_last_of('\n') == std::string::npos
                                         ? 0
                                         : tail.find_last_of('\n') + 1);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) stopped_ = "the disk is full";
  } else {
    job.outcome = String(job.result, "outcome");
    const std::vector<std::string> messages = Strings(job.result, "messages");
    for (const std::string& m : messages)
      if (m.find(": error: ") != std::string::npos || StartsWith(m, "verify")) {
        // The line names the input already.
        job.note = StartsWith(m, (job.input + ":").c_str()) && m.find(": error: ") < m.size()
                       ? m.substr(job.input.size() + 1)
                       : m;
        if (StartsWith(job.note, " error: ")) job.note = job.note.substr(8);
        break;
      }
    if (Field(job.result, "disk_full", false) == true) stopped_ = "the disk is full";
  }
  if (job.outcome == "converted" || job.outcome == "converted-with-warnings" ||
      job.outcome == "verify-failed") {
    std::string why;
    if (!Commit(job, run, &why)) {
      job.outcome = "write-failed";
      job.note = why;
      if (IsDiskFull(why)) stopped_ = "the disk is full";
    }
  }
  EmptyStage(run.stage);
  Finish(job);
}

// Records a finished job: the state line (so a batch that is killed keeps what it did), the
// line on the terminal.
void Batch::Finish(Job& job) {
  ++done_;
  if (!Good(job.outcome)) ++failed_;
  if (job.outcome != "skipped" && stateLog_ && !stateBroken_) {
    json line = {{"input", job.input},     {"options", fingerprint_},
                 {"outcome", job.outcome}, {"output", job.output},
                 {"files", job.files},     {"refs", Field(job.result, "refs", json::array())}};
    state_[job.input] = line;
    if (std::fputs((Dump(line) + "\n").c_str(), stateLog_) < 0 || std::fflush(stateLog_) != 0) {
      stateBroken_ = true;
      stopped_ = std::string("the state file cannot be written: ") + std::strerror(errno);
    }
  }
  Line(job);
}

void Batch::ClearStatus() {
  if (!statusShown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  statusShown_ = false;
}

void Batch::Line(const Job& job) {
  // On a terminal only what needs attention gets a line; in a log every file does.
  const bool quiet = tty_ && Good(job.outcome);
  if (quiet) return;
  ClearStatus();
  const int width = static_cast<int>(std::to_string(jobs_.size()).size());
  std::printf("[%*zu/%zu] %-23s %s", width, done_, jobs_.size(), job.outcome.c_str(),
              job.input.c_str());
  if (!job.output.empty() && job.outcome != "refused") std::printf(" -> %s", job.output.c_str());
  if (job.outcome != "skipped") std::printf(" (%s)", Seconds(job.seconds).c_str());
  if (!job.note.empty()) std::printf(": %s", job.note.c_str());
  if (!job.renamed.empty()) std::printf(" [%s]", job.renamed.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

void Batch::Status() {
  if (!tty_) return;
  std::string text = "[" + std::to_string(done_) + "/" + std::to_string(jobs_.size()) + "] " +
                     std::to_string(failed_) + " failed";
  const size_t left = jobs_.size() - done_;
  if (ran_ > 0 && left > 0) {
    const double rate = double(ran_) / std::max(1e-3, Now() - start_);
    text += ", " + Seconds(double(left) / rate) + " left";
  }
  for (const Running& r : running_) text += "  " + BaseName(jobs_[r.job].input);
  winsize ws{};
  size_t width = 80;
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10) width = ws.ws_col;
  if (text.size() >= width) {
    size_t cut = width - 4;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  statusShown_ = true;
}

void Batch::KillAll(const char* outcome) {
  for (const Running& r : running_) ::kill(-r.pid, SIGKILL);
  for (const Running& r : running_) {
    int status = 0;
    while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::filesystem::remove_all(r.stage);
    Job& job = jobs_[r.job];
    job.outcome = outcome;
    job.seconds = Now() - r.start;
    Finish(job);
  }
  running_.clear();
}

int Batch::Run() {
  fingerprint_ = Fingerprint(o_);
  tty_ = ::isatty(STDERR_FILENO);
  const std::string statePath = outDir_ + "/" + kStateName;
  state_ = ReadState(statePath);
  for (const auto& [input, e] : state_)
    for (const std::string& f : Strings(e, "files")) owner_[Lower(f)] = input;
  for (const Job& job : jobs_) {
    FileId id;
    if (IdOf(job.input, &id)) inputs_.insert(id);
    planned_.insert(Lower(job.output));
  }
  // The state is an append log, made compact again at the end.
  stateLog_ = std::fopen(statePath.c_str(), "ae");  // not inherited by the children
  if (!stateLog_) {
    std::fprintf(stderr, "tessarine-tool convert: cannot write %s: %s\n", statePath.c_str(),
                 std::strerror(errno));
    return 3;
  }

  // A closed standard output (convert ... | head) must not end the batch with children
  // running and nothing recorded.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t wanted, old;
  sigemptyset(&wanted);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&wanted, s);
  ::sigprocmask(SIG_BLOCK, &wanted, &old);
  start_ = Now();
  int interrupted = 0;
  // Up-to-date files first, then the largest inputs first, so that the batch does not end
  // with one long conversion running alone while the other processors wait.
  std::vector<size_t> order;
  for (size_t i = 0; i < jobs_.size(); ++i) {
    Job& job = jobs_[i];
    if (!o_.force && UpToDate(job)) {
      job.outcome = "skipped";
      job.files = Strings(state_[job.input], "files");
      Finish(job);
    } else {
      order.push_back(i);
    }
  }
  std::vector<int64_t> bytes(jobs_.size());
  for (size_t i : order) bytes[i] = SizeOf(jobs_[i].input);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return bytes[a] > bytes[b]; });
  size_t next = 0;
  while (true) {
    while (interrupted == 0 && stopped_.empty() && next < order.size() &&
           running_.size() < static_cast<size_t>(o_.jobs))
      Launch(order[next++]);
    if (running_.empty()) break;
    Status();
    timespec wait{0, 200 * 1000 * 1000};
    const int sig = ::sigtimedwait(&wanted, nullptr, &wait);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
      interrupted = sig;
      KillAll("interrupted");
      break;
    }
    int status = 0;
    rusage usage{};
    pid_t pid;
    while ((pid = ::wait4(-1, &status, WNOHANG, &usage)) > 0) Reap(pid, status, usage);
    const double now = Now();
    for (Running& r : running_) {
      if (!r.timedOut && now - r.start > o_.timeout) {
        r.timedOut = true;
        ::kill(-r.pid, SIGKILL);
      }
    }
    if (!stopped_.empty() && !running_.empty()) KillAll("interrupted");
  }
  ClearStatus();
  for (const auto& [folder, stages] : spareStages_)
    for (const std::string& stage : stages) {
      ::unlink((stage + "/" + kLogName).c_str());
      ::rmdir(stage.c_str());
    }
  spareStages_.clear();
  // Folders made for files that failed stay only when something went into them; the deepest
  // first, so that a parent empty after its child has gone goes too.
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) ::rmdir(it->c_str());
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  std::fclose(stateLog_);
  // Compact: the last line of every input, those of earlier runs included.
  std::string compact;
  for (const auto& [input, e] : state_) compact += Dump(e) + "\n";
  std::string why;
  if (!tess::WriteFileAtomically(statePath, compact, &why) && stopped_.empty())
    stopped_ = "the state file cannot be written: " + why;
  return Summarize(interrupted);
}

int Batch::Summarize(int interrupted) {
  std::map<std::string, int> counts;
  for (const Job& job : jobs_) ++counts[job.outcome];
  const double seconds = Now() - start_;
  std::string report;
  for (const Job& job : jobs_) {
    // In this order, for people reading the lines.
    nlohmann::ordered_json line = {
        {"input", job.input}, {"output", job.output}, {"outcome", job.outcome}};
    if (!job.renamed.empty()) line["renamed"] = job.renamed;
    if (job.outcome == "skipped") {
      auto it = state_.find(job.input);
      if (it != state_.end()) line["last_outcome"] = String(it->second, "outcome");
    }
    line["codes"] = Field(job.result, "codes", json::object());
    json messages = Field(job.result, "messages", json::array());
    if (!job.note.empty() && job.result.is_null()) messages.push_back(job.note);
    line["messages"] = messages;
    if (Field(job.result, "verify", nullptr).is_object()) line["verify"] = job.result["verify"];
    if (Field(job.result, "names_not_in_code_page", nullptr).is_array())
      line["names_not_in_code_page"] = job.result["names_not_in_code_page"];
    if (!job.note.empty()) line["note"] = job.note;
    int64_t bytes = 0;
    for (const std::string& f : job.files) bytes += SizeOf(outDir_ + "/" + f);
    line["files"] = job.files;
    line["input_bytes"] = SizeOf(job.input);
    line["output_bytes"] = bytes;
    line["seconds"] = std::round(job.seconds * 1000.0) / 1000.0;
    if (job.peakKb > 0) line["peak_memory_kb"] = job.peakKb;
    report += line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }
  nlohmann::ordered_json summary = {{"files", jobs_.size()},
                                    {"seconds", std::round(seconds * 1000.0) / 1000.0},
                                    {"jobs", o_.jobs},
                                    {"state", outDir_ + "/" + kStateName}};
  for (const auto& [outcome, count] : counts) summary["outcomes"][outcome] = count;
  if (interrupted) summary["stopped"] = "interrupted";
  if (!stopped_.empty()) summary["stopped"] = stopped_;
  report += nlohmann::ordered_json{{"summary", summary}}.dump(-1, ' ', false,
                                                              json::error_handler_t::replace) +
            "\n";

  std::string text;
  for (const auto& [outcome, count] : counts)
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + outcome;
  std::printf("%zu file(s) in %s: %s\n", jobs_.size(), Seconds(seconds).c_str(), text.c_str());
  if (!stopped_.empty()) std::printf("stopped: %s\n", stopped_.c_str());
  if (interrupted) std::printf("interrupted: the next run converts the rest\n");
  std::printf("state: %s/%s\n", outDir_.c_str(), kStateName);
  int code = 0;
  if (!o_.report.empty()) {
    std::string why;
    if (tess::WriteFileAtomically(o_.report, report, &why)) {
      std::printf("report: %s\n", o_.report.c_str());
    } else {
      std::fprintf(stderr, "tessarine-tool convert: cannot write the report %s: %s\n",
                   o_.report.c_str(), why.c_str());
      code = 3;
    }
  }
  std::fflush(stdout);
  if (interrupted) return interrupted == SIGTERM ? 143 : 130;
  if (!stopped_.empty() || code) return 3;
  for (const Job& job : jobs_)
    if (!Good(job.outcome)) return 1;
  return 0;
}

}  // namespace tool::batch
