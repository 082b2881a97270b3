/*
 * Runs tess::OpenModelInto on the calling thread while a second thread draws the progress line.
 * The stage name passes between them through an atomic pointer, and done_, guarded by the mutex,
 * tells the drawing thread to end.
 */
#include "load_dae.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tool {

namespace {

// Shows "NAME: STAGE ... 2.4 s" on standard error once a second has passed, until Stop().
class Progress {
 public:
  explicit Progress(const std::string& name) : name_(name) {
    // Without a terminal no thread starts; Stop() still works because it joins only a joinable
    // thread.
    if (!isatty(fileno(stderr))) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~Progress() { Stop(); }

  // Stores the pointer, not the text, so the string must stay valid while Run may print it.
  void SetStage(const char* stage) { stage_.store(stage); }

  void Stop() {
    {
      // Setting the flag under the lock keeps Run from missing the wake-up between testing done_
      // and going to sleep.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    // True means Stop() came within the first second, so nothing was drawn and nothing needs
    // clearing.
    if (wake_.wait_for(lock, seconds(1), [this] { return done_; })) return;
    int width = 0;
    do {
      double seconds = duration<double>(steady_clock::now() - start).count();
      int n = std::fprintf(stderr, "\r%s: %s ... %.1f s ", name_.c_str(), stage_.load(), seconds);
      // Remembers the longest line drawn, so the final blanking covers it even if later stages had
      // shorter names.
      if (n > width) width = n;
      std::fflush(stderr);
    } while (!wake_.wait_for(lock, milliseconds(200), [this] { return done_; }));
    std::fprintf(stderr, "\r%*s\r", width, "");
    std::fflush(stderr);
  }

  std::string name_;
  std::atomic<const char*> stage_{"reading"};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

tess::DocumentResult OpenWithProgress(tess::CModel& model, const std::string& utf8Path,
                                      const std::vector<std::string>& animations,
                                      tess::Diagnostics* diag) {
  size_t slash = utf8Path.find_last_of('/');
  Progress progress(slash == std::string::npos ? utf8Path : utf8Path.substr(slash + 1));
  tess::DocumentResult r = tess::OpenModelInto(
      model, utf8Path, animations, diag, [&](const char* stage) { progress.SetStage(stage); });
  // Joins the thread and clears the line before the caller can print. The destructor's second
  // Stop() then finds nothing to join.
  progress.Stop();
  return r;
}

}  // namespace tool
