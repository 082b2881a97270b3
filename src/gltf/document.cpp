#include "gltf/document.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

namespace tess::gltf {
namespace {

constexpr uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr uint32_t kChunkJson = 0x4E4F534A;
constexpr uint32_t kChunkBin = 0x004E4942;
constexpr size_t kGlbHeader = 12;
constexpr size_t kChunkHeader = 8;

uint32_t ReadU32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The deepest nesting of arrays and objects, strings skipped; stops counting past limit.
int JsonDepth(std::string_view json, int limit) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// What the file callbacks and the image callback share.
struct Reading {
  std::string dir;     // external files are read from here only
  std::string prefix;  // dir + '/'
  tinygltf::Model* model = nullptr;
  std::string refused;  // why the last external URI was refused
};

bool Exists(const std::string& path, void* user) {
  auto* r = static_cast<Reading*>(user);
  // tinygltf tries the base folder and then the current directory; only the first counts.
  if (path.compare(0, r->prefix.size(), r->prefix) != 0) return false;
  const std::string problem = UriProblem(std::string_view(path).substr(r->prefix.size()));
  if (!problem.empty()) {
    r->refused = problem;
    return false;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string SamePath(const std::string& path, void*) {
  return path;
}

bool ReadFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void*) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (err) *err += "cannot open " + path + "\n";
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<uint64_t>(st.st_size) <= UINT32_MAX;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    ok = out->empty() || std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  std::fclose(f);
  if (!ok && err) *err += "cannot read " + path + " (or it is not a regular file under 4 GB)\n";
  return ok;
}

bool NoWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "the import writes no files\n";
  return false;
}

// Keeps an image's encoded bytes; decoding is the renderer's. tinygltf hands over a pointer
// into a buffer view without checking the view against its buffer, so that is checked here.
bool KeepImage(tinygltf::Image* image, const int index, std::string* err, std::string*, int, int,
               const unsigned char* bytes, int size, void* user) {
  auto* r = static_cast<Reading*>(user);
  if (image->bufferView >= 0) {
    const auto& views = r->model->bufferViews;
    const tinygltf::BufferView* view =
        static_cast<size_t>(image->bufferView) < views.size() ? &views[image->bufferView] : nullptr;
    const tinygltf::Buffer* buffer =
        view && view->buffer >= 0 && static_cast<size_t>(view->buffer) < r->model->buffers.size()
            ? &r->model->buffers[view->buffer]
            : nullptr;
    if (!buffer || view->byteOffset > buffer->data.size() ||
        view->byteLength > buffer->data.size() - view->byteOffset ||
        view->byteLength > static_cast<size_t>(INT_MAX)) {
      if (err)
        *err += "image " + std::to_string(index) + ": its buffer view lies outside its buffer\n";
      return false;
    }
    bytes = buffer->data.data() + view->byteOffset;
    size = static_cast<int>(view->byteLength);
  }
  if (size < 0) size = 0;
  image->image.assign(bytes, bytes + size);
  image->as_is = true;
  return true;
}

// tinygltf's messages are lines; each becomes one diagnostic.
void Report(Diagnostics* diag, const std::string& file, const std::string& text, bool error) {
  if (!diag) return;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (error)
      diag->Error(file, 0, line);
    else
      diag->Warn(file, 0, line);
  }
}

// The container's lengths, checked by subtraction so that no sum can wrap. Sets the JSON
// chunk and the length tinygltf is to be given (the header's, trailing bytes cut off).
std::string CheckGlb(std::string_view bytes, std::string_view* json, size_t* length) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kGlbHeader + kChunkHeader) return "the .glb file is shorter than its header";
  if (ReadU32(p + 4) != 2)
    return "the .glb container is version " + std::to_string(ReadU32(p + 4)) + ", not 2";
  const size_t total = ReadU32(p + 8);
  if (total > bytes.size())
    return "the .glb header gives a length of " + std::to_string(total) +
           " bytes, but the file has " + std::to_string(bytes.size());
  if (total < kGlbHeader + kChunkHeader)
    return "the .glb header's length leaves no room for a chunk";
  const size_t jsonLength = ReadU32(p + 12);
  if (ReadU32(p + 16) != kChunkJson) return "the first chunk of the .glb file is not JSON";
  if (jsonLength > total - kGlbHeader - kChunkHeader)
    return "the .glb JSON chunk's length (" + std::to_string(jsonLength) +
           ") runs past the end of the file";
  size_t rest = total - kGlbHeader - kChunkHeader - jsonLength;
  if (rest > 0) {
    const unsigned char* bin = p + kGlbHeader + kChunkHeader + jsonLength;
    if (rest < kChunkHeader) return "the .glb file ends inside a chunk header";
    const size_t binLength = ReadU32(bin);
    if (binLength > rest - kChunkHeader)
      return "the .glb binary chunk's length (" + std::to_string(binLength) +
             ") runs past the end of the file";
    if (ReadU32(bin + 4) != kChunkBin)
      return "the second chunk of the .glb file is not its binary chunk";
  }
  *json = bytes.substr(kGlbHeader + kChunkHeader, jsonLength);
  *length = total;
  return {};
}

}  // namespace

std::string UriProblem(std::string_view uri) {
  if (uri.empty()) return "an empty URI";
  if (uri.rfind("data:", 0) == 0)
    return "a data URI that is not base64 or of a media type that is not read";
  // A scheme: letters, digits, '+', '-', '.' up to a ':' (a one-letter one is a drive).
  size_t colon = uri.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool scheme = std::isalpha(static_cast<unsigned char>(uri[0])) != 0;
    for (size_t i = 1; i < colon && scheme; ++i)
      scheme = std::isalnum(static_cast<unsigned char>(uri[i])) || uri[i] == '+' || uri[i] == '-' ||
               uri[i] == '.';
    if (scheme)
      return colon == 1 ? "an absolute path"
                        : "a URI with the scheme '" + std::string(uri.substr(0, colon)) +
                              ":', which is never fetched";
  }
  if (uri[0] == '/' || uri[0] == '\\') return "an absolute path";
  size_t start = 0;
  while (start <= uri.size()) {
    size_t end = uri.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = uri.size();
    if (uri.substr(start, end - start) == "..") return "a path that leaves the file's folder";
    start = end + 1;
  }
  return {};
}

bool ReadDocument(std::string_view bytes, const std::string& file, const std::string& dir,
                  tinygltf::Model& out, Diagnostics* diag) {
  auto fail = [&](const std::string& reason) {
    if (diag) diag->Error(file, 0, reason);
    return false;
  };
  if (bytes.size() > UINT32_MAX) return fail("the file is 4 GB or larger");
  const bool binary = bytes.size() >= 4 &&
                      ReadU32(reinterpret_cast<const unsigned char*>(bytes.data())) == kGlbMagic;
  std::string_view json = bytes;
  size_t length = bytes.size();
  if (binary) {
    std::string problem = CheckGlb(bytes, &json, &length);
    if (!problem.empty()) return fail(problem);
  }
  if (JsonDepth(json, kMaxJsonDepth) > kMaxJsonDepth)
    return fail("the JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");

  Reading reading;
  reading.dir = dir.empty() ? "." : dir;
  reading.prefix = reading.dir + "/";
  reading.model = &out;
  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks({&Exists, &SamePath, &ReadFile, &NoWrite, &reading});
  loader.SetImageLoader(&KeepImage, &reading);
  std::string err, warn;
  bool ok = false;
  try {
    if (binary)
      ok = loader.LoadBinaryFromMemory(&out, &err, &warn,
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<unsigned int>(length), reading.dir);
    else
      ok = loader.LoadASCIIFromString(&out, &err, &warn, bytes.data(),
                                      static_cast<unsigned int>(bytes.size()), reading.dir);
  } catch (const std::exception& e) {
    ok = false;
    err += std::string("the glTF reader stopped: ") + e.what() + "\n";
  }
  if (!ok && !reading.refused.empty())
    err += "an external file is not read: " + reading.refused + "\n";
  Report(diag, file, warn, false);
  if (!ok) {
    if (err.empty()) err = "the file cannot be read as glTF";
    Report(diag, file, err, true);
    return false;
  }
  // The reader notes some faults without failing (a .glb chunk's padding, for one).
  Report(diag, file, err, false);
  const std::string& version = out.asset.version;
  if (version.rfind("2.", 0) != 0 && version != "2")
    return fail("the file is glTF " + version + "; only glTF 2.x is read");
  return true;
}

}  // namespace tess::gltf
