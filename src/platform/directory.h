// Directory listings and the file-system roots that stand in for drive letters.
#pragma once

#include <string>
#include <vector>

namespace tess {

struct DirectoryEntry {
  std::string name;  // UTF-8, as on disk
  bool isDirectory = false;
};

// The entries of a directory except "." and "..", sorted by name (byte order of the UTF-8
// names, which is code-point order). Empty when it cannot be read. Hidden entries are kept.
std::vector<DirectoryEntry> ListDirectory(const std::string& utf8Path);

// The roots a user works from: "/", the home folder, then the mounted volumes under /media,
// /mnt and /run/media (each a directory that exists), without repeats.
std::vector<std::string> FileSystemRoots();

}  // namespace tess
