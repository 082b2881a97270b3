// Identifiers for the model's records from the names a glTF file gives (which may be missing,
// repeated or hold spaces).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tess::gltf {

class NameSet {
 public:
  // names: every name of the kind in the file, so that a repeated one is never used.
  explicit NameSet(const std::vector<std::string>& names);
  // The name when it is usable (non-empty, free of white space and control characters, not
  // too long, given once in the file), else the fallback; made unique among those taken.
  std::string Take(const std::string& name, const std::string& fallback);

 private:
  std::map<std::string, int> count_;
  std::set<std::string> taken_;
};

}  // namespace tess::gltf
