/*
 * Wraps POSIX calls for whole-file reads, writes that replace a file by renaming, and path
 * lookups. Failures come back as nullopt, false or an empty string, and only the writers can pass
 * on a reason. The WriteFileAtomically overloads all end in the one that takes a vector, which
 * does the work. FindDataFile builds on FileExists and ExecutableDirectory. Relative paths depend
 * on the process's current directory, which SetCurrentDirectory changes.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tess {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Checking the open descriptor instead of the path means the answer is about the very file that
  // gets read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  // This size is only a first guess; got counts the bytes really read. A 10-byte file fills data
  // in one read, then the probe returns 0 and ends the loop. A file that has grown is appended to,
  // and one that has shrunk is cut by the last resize.
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      // Probe past the size fstat gave before growing: growing a full buffer copies the whole
      // file and doubles the peak memory of every load, only to learn that the file ended.
      char probe[4096];
      ssize_t r = ::read(fd, probe, sizeof probe);
      if (r < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return std::nullopt;
      }
      if (r == 0) break;
      data.append(probe, static_cast<size_t>(r));
      got += static_cast<size_t>(r);
      continue;
    }
    ssize_t r = ::read(fd, data.data() + got, data.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  data.resize(got);
  return data;
}

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* why) {
  return WriteFileAtomically(path, std::vector<std::string_view>{data}, why);
}

bool WriteFileAtomically(const std::string& path, std::initializer_list<std::string_view> pieces,
                         std::string* why) {
  return WriteFileAtomically(path, std::vector<std::string_view>(pieces), why);
}

bool WriteFileAtomically(const std::string& path, const std::vector<std::string_view>& pieces,
                         std::string* why) {
  const auto fail = [&](int error) {
    if (why) *why = std::strerror(error);
    return false;
  };
  if (path.empty()) return fail(ENOENT);
  // The temporary file sits beside the target because rename cannot cross file systems.
  std::string tmpl = path + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return fail(errno);
  // mkstemp creates 0600; give the file the mode a plain create would.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // A umask of 022 gives 0644 here; an existing regular file's own permission bits take precedence
  // below.
  mode_t mode = 0666 & ~mask;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  ::fchmod(fd, mode);
  int error = 0;
  for (size_t i = 0; i < pieces.size() && !error; ++i) {
    const char* p = pieces[i].data();
    size_t left = pieces[i].size();
    // write may take only part of a piece, so p and left advance by what it took; after EINTR the
    // same bytes are tried again.
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  // Some file systems report a failed write only at close, so its result counts too. The first
  // error is the one kept, and the rename happens only when there is none.
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(name.data(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(name.data());
    // The reason was saved before unlink, which may overwrite errno.
    return fail(error);
  }
  return true;
}

// Cuts at the last slash: "a/b.txt" gives "a", and "a/b/" gives "a/b".
std::string FolderOf(const std::string& utf8Path) {
  const size_t slash = utf8Path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : utf8Path.substr(0, slash);
}

std::string CurrentDirectory() {
  std::vector<char> buf(PATH_MAX + 1);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // ERANGE means the buffer was too small, so it doubles until it exceeds 1 MB; other errors
    // give up at once.
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

bool SetCurrentDirectory(const std::string& path) {
  return ::chdir(path.c_str()) == 0;
}

// stat follows links, so a link whose target is gone counts as missing.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FindNameIgnoringCase(const std::string& folder, std::string_view name,
                                 size_t maxEntries) {
  // Folds only A to Z, so the bytes of multi-byte UTF-8 characters must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto equal = [&](std::string_view a) {
    if (a.size() != name.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (lower(a[i]) != lower(name[i])) return false;
    return true;
  };
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return {};
  std::string found;
  // The first match in directory order wins, and "." and ".." count towards maxEntries.
  for (size_t n = 0; n < maxEntries && found.empty(); ++n) {
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    if (equal(entry->d_name)) found = entry->d_name;
  }
  ::closedir(dir);
  return found;
}

std::string ExecutableDirectory() {
  // Worked out on the first call and kept for the life of the process, even when empty.
  static const std::string folder = [] {
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string();
    // readlink adds no terminator, so n sets the length.
    std::string path(buf.data(), size_t(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash ? slash : 1);
  }();
  return folder;
}

std::string FindDataFile(std::string_view relative) {
  while (relative.size() > 2 && relative.substr(0, 2) == "./") relative.remove_prefix(2);
  // An absolute path is returned without checking that it exists.
  if (!relative.empty() && relative[0] == '/') return std::string(relative);
  const std::string here = "./" + std::string(relative);
  if (relative.empty() || FileExists(here)) return here;
  const std::string exe = ExecutableDirectory();
  if (exe.empty()) return here;
  // For a program in /usr/bin, "pict/a.png" is tried in /usr/bin/pict first, then under the share
  // folder next to bin.
  for (const char* base : {"/", "/../share/tessarine/"}) {
    const std::string candidate = exe + base + std::string(relative);
    if (FileExists(candidate)) return candidate;
  }
  return here;
}

}  // namespace tess
