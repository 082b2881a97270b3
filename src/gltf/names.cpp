/*
 * Chooses unique identifiers: the constructor counts the file's names, and Take keeps a usable one
 * or numbers a fallback until it is free.
 */
#include "gltf/names.h"

namespace tess::gltf {

NameSet::NameSet(const std::vector<std::string>& names) {
  for (const std::string& n : names) ++count_[n];
}

std::string NameSet::Take(const std::string& name, const std::string& fallback) {
  // Texts of the records hold at most 1023 UTF-16 units; 1000 bytes always fit.
  const auto given = count_.find(name);
  bool usable = !name.empty() && name.size() <= 1000 && given != count_.end() && given->second == 1;
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7f) usable = false;
  const std::string base = usable ? name : fallback;
  std::string candidate = base;
  // Avoids names still to come as well as those taken. With "node3" in use, "node3_2" is tried
  // next.
  for (int k = 2; taken_.count(candidate) || (candidate != name && count_.count(candidate)); ++k)
    candidate = base + "_" + std::to_string(k);
  taken_.insert(candidate);
  return candidate;
}

}  // namespace tess::gltf
