/*
 * Lists folders with std::filesystem and builds the list of starting folders from those listings.
 * A folder that is absent or unreadable contributes no entries, and the caller is not told why.
 * FileSystemRoots gathers its candidates in a fixed order, partly through AddSubdirectories, and
 * then drops repeats.
 */
#include "platform/directory.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tess {

namespace fs = std::filesystem;

std::vector<DirectoryEntry> ListDirectory(const std::string& utf8Path) {
  std::vector<DirectoryEntry> out;
  std::error_code ec;
  fs::directory_iterator it(fs::path(utf8Path.empty() ? "." : utf8Path), ec);
  // A failed increment sets ec and ends the loop; the entries read so far are still returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    DirectoryEntry e;
    e.name = it->path().filename().string();
    if (e.name == "." || e.name == "..") continue;
    std::error_code tec;
    // Its own error code keeps a dangling link from ending the listing: the entry stays, with
    // isDirectory false.
    e.isDirectory = it->is_directory(tec);  // follows links, as a directory search does
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return out;
}

namespace {

void AddSubdirectories(const std::string& parent, std::vector<std::string>& out) {
  for (const DirectoryEntry& e : ListDirectory(parent))
    if (e.isDirectory) out.push_back(parent + "/" + e.name);
}

}  // namespace

std::vector<std::string> FileSystemRoots() {
  std::vector<std::string> roots{"/"};
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::error_code ec;
    if (fs::is_directory(home, ec)) roots.push_back(home);
  }
  AddSubdirectories("/media", roots);
  AddSubdirectories("/mnt", roots);
  // /run/media/<user>/<volume>
  for (const DirectoryEntry& user : ListDirectory("/run/media"))
    if (user.isDirectory) AddSubdirectories("/run/media/" + user.name, roots);
  std::vector<std::string> unique;
  // Compares by text and keeps the first occurrence: with HOME=/mnt/data, the /mnt scan's
  // /mnt/data is dropped.
  for (auto& r : roots)
    if (std::find(unique.begin(), unique.end(), r) == unique.end()) unique.push_back(r);
  return unique;
}

}  // namespace tess
