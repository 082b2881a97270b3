/*
 * Turns a texture name from a model into the path of a file that exists. ResolveTexturePath
 * derives the spellings the name may stand for and hands them to a Resolver in order of
 * preference. Run then adds shortened paths and probes the disk, first for exact names and then
 * ignoring the case of the file name. The order of the AddForm calls therefore decides which file
 * wins when several exist.
 */
#include "model/texture_path.h"

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace tess {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only s is folded to lower case, so prefix must be given in lower case.
bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The paths a "file:" URI may stand for, without the scheme.
std::vector<std::string> FileUriPaths(std::string_view uri) {
  // The caller has already matched the five characters of "file:"; a shorter string would make
  // substr throw.
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) != "//") return {std::string(rest)};  // file:/x, file:x
  rest.remove_prefix(2);
  std::vector<std::string> paths;
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos && (authority.empty() || authority == "localhost"))
    paths.emplace_back(rest.substr(slash));  // file:///x, file://localhost/x
  paths.emplace_back(rest);                  // file://..\x as some exporters write it
  return paths;
}

// Holds a view of the folder, not a copy, so the caller's string must outlive the resolver.
class Resolver {
 public:
  explicit Resolver(std::string_view folder)
      : folder_(folder == "." ? std::string_view() : folder) {}

  void AddForm(std::string path) {
    // Repeats are dropped and the first position kept, since many names give the same text in
    // several forms and each form costs look-ups.
    if (path.empty() || std::find(forms_.begin(), forms_.end(), path) != forms_.end()) return;
    forms_.push_back(std::move(path));
  }

  std::string Run() {
    std::vector<std::string> candidates = forms_;
    // Trailing parts of each path, longest first: a/b/c.png gives b/c.png, then c.png. Only
    // the last few folders, so a name made of slashes costs a bounded number of look-ups.
    constexpr size_t kTailFolders = 8;
    for (const std::string& form : forms_) {
      std::vector<size_t> slashes;
      for (size_t at = form.find('/'); at != std::string::npos; at = form.find('/', at + 1))
        slashes.push_back(at);
      // With 10 slashes first is 2, so the tails begin after the third slash and 8 of them are
      // tried.
      const size_t first = slashes.size() > kTailFolders ? slashes.size() - kTailFolders : 0;
      for (size_t k = first; k < slashes.size(); ++k) {
        std::string tail = form.substr(slashes[k] + 1);
        if (!tail.empty() &&
            std::find(candidates.begin(), candidates.end(), tail) == candidates.end())
          candidates.push_back(std::move(tail));
      }
    }
    for (const std::string& c : candidates)
      if (IsRegularFile(Place(c))) return Place(c);
    // Names written on Windows often differ in case from the file: the same candidates with
    // the file name compared without regard to case, in a bounded number of folders.
    constexpr int kListings = 8;
    int listings = 0;
    for (const std::string& c : candidates) {
      // "b/C.png" splits into the folder "b/" and the name "C.png"; the folder part must still
      // match exactly.
      const size_t slash = c.find_last_of('/');
      const std::string folder = slash == std::string::npos ? "" : c.substr(0, slash + 1);
      const std::string name = c.substr(folder.size());
      const std::string inFolder = folder.empty() ? std::string(folder_) : Place(folder);
      if (name.empty() || !IsDirectory(inFolder.empty() ? "." : inFolder)) continue;
      // Only folders that exist count towards the limit, and a folder shared by two candidates
      // counts twice.
      if (++listings > kListings) break;
      const std::string found = FindNameIgnoringCase(inFolder, name);
      if (!found.empty() && IsRegularFile(Place(folder + found))) return Place(folder + found);
    }
    return {};
  }

 private:
  std::string Place(const std::string& path) const {
    // Absolute paths are left alone; "C:/x" does not begin with a slash and so is placed under the
    // folder.
    if (path[0] == '/' || folder_.empty()) return path;
    std::string full(folder_);
    if (full.back() != '/') full += '/';
    return full + path;
  }

  std::string_view folder_;
  std::vector<std::string> forms_;
};

}  // namespace

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Zero means "copy this character as it is", which covers broken escapes and %00 alike. "%20"
    // gives 2 * 16 + 0 = 32, a space. Output is not scanned again, so "%2541" becomes "%41" and
    // stays so.
    const int value =
        s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0
            ? HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])
            : 0;
    if (value != 0) {
      out.push_back(static_cast<char>(value));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string ResolveTexturePath(std::string_view folder, std::u16string_view textureName) {
  const std::string name = Utf16ToUtf8(textureName);
  if (name.empty()) return {};
  Resolver resolver(folder);
  resolver.AddForm(name);
  std::vector<std::string> paths;
  if (StartsWithIgnoringCase(name, "file:"))
    paths = FileUriPaths(name);
  else
    paths.push_back(name);
  for (const std::string& p : paths) {
    // The undecoded text comes first, so a file whose real name contains "%20" is preferred.
    // Backslashes are replaced after decoding, which also turns an escaped one (%5C) into a slash.
    for (std::string form : {p, PercentDecode(p)}) {
      std::replace(form.begin(), form.end(), '\\', '/');
      resolver.AddForm(form);
    }
  }
  return resolver.Run();
}

}  // namespace tess
