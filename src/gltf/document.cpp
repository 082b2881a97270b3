/*
 * Turns the bytes of a .gltf or .glb into a tinygltf model. ReadDocument checks the size, the
 * container and the JSON nesting first, then runs tinygltf with callbacks that share one Reading:
 * they let it read regular files below one folder, write nothing and keep images encoded. When
 * tinygltf refuses, or a .glb has a later buffer without a uri, the JSON is rewritten and read a
 * second time, and the changes are undone in the resulting model. The messages of the attempt that
 * counts go to the diagnostics line by line.
 */
#include "gltf/document.h"

#include <sys/stat.h>
#include <new>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tess::gltf {
namespace {

constexpr uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr uint32_t kChunkJson = 0x4E4F534A;
constexpr uint32_t kChunkBin = 0x004E4942;
// Magic, version and total length, four bytes each; a chunk header is the chunk's length and then
// its type.
constexpr size_t kGlbHeader = 12;
constexpr size_t kChunkHeader = 8;

// Puts the value together lowest byte first, so neither the machine's byte order nor p's alignment
// matters: 02 00 00 00 gives 2. The caller must have made sure that four bytes are there.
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
      // Steps over the escaped character, so that \" does not end the string. A backslash at the
      // very end just ends the loop.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The limit is tested only when a new maximum is reached. With a limit of 2, the third
      // bracket of [[[ returns 3 at once; the caller only needs to see that it is above the limit.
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
  // Must be the model tinygltf is filling, because KeepImage looks up the image's buffer view and
  // buffer in it.
  tinygltf::Model* model = nullptr;
  std::string refused;  // why the last external URI was refused
};

bool Exists(const std::string& path, void* user) {
  auto* r = static_cast<Reading*>(user);
  // tinygltf tries the base folder and then the current directory; only the first counts.
  if (path.compare(0, r->prefix.size(), r->prefix) != 0) return false;
  // The part behind the prefix is judged on its own: with dir "/m", the path "/m/../b.bin" leaves
  // "../b.bin", which is refused before the disk is touched.
  const std::string problem = UriProblem(std::string_view(path).substr(r->prefix.size()));
  if (!problem.empty()) {
    // The callback can only answer yes or no, so the reason waits here until ReadDocument adds it
    // to the error.
    r->refused = problem;
    return false;
  }
  // A folder or a pipe of that name counts as absent; opening a pipe could wait forever for a
  // writer.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Takes the place of tinygltf's own path expansion (~ and variables), so that the path Exists
// approved is the one ReadFile opens.
std::string SamePath(const std::string& path, void*) {
  return path;
}

bool ReadFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void*) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (err) *err += "cannot open " + path + "\n";
    return false;
  }
  // The open file is asked, not the path, so kind and size belong to the file that is then read
  // even if the path has come to name another.
  struct stat st;
  bool ok = ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<uint64_t>(st.st_size) <= UINT32_MAX;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    // An empty file succeeds without a read. Otherwise fewer bytes than the size promised, as when
    // the file shrinks meanwhile, count as a failure.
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
  // For an image in a buffer view, bytes and size are worked out anew from the view and replace
  // what tinygltf passed. Both indices are tested before use, and either one out of range leaves
  // buffer null.
  if (image->bufferView >= 0) {
    const auto& views = r->model->bufferViews;
    const tinygltf::BufferView* view =
        static_cast<size_t>(image->bufferView) < views.size() ? &views[image->bufferView] : nullptr;
    const tinygltf::Buffer* buffer =
        view && view->buffer >= 0 && static_cast<size_t>(view->buffer) < r->model->buffers.size()
            ? &r->model->buffers[view->buffer]
            : nullptr;
    // The offset is tested first so that the subtraction cannot wrap. With 100 bytes of data and
    // an offset of 90, a length of 10 passes and 11 fails. The INT_MAX test keeps the cast to int
    // below exact.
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
  // Tells Builder::TextureOfImage that the vector holds a whole encoded file and not pixels.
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
      diag->Error(DiagCode::kMalformed, file, 0, line);
    else
      diag->Warn(DiagCode::kFileReader, file, 0, line);
  }
}

// The container's lengths, checked by subtraction so that no sum can wrap. Sets the JSON
// chunk and the length tinygltf is to be given (the header's, trailing bytes cut off).
std::string CheckGlb(std::string_view bytes, std::string_view* json, size_t* length) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // Twenty bytes, which also covers the reads at fixed places below, the last of them at p + 16.
  if (bytes.size() < kGlbHeader + kChunkHeader) return "the .glb file is shorter than its header";
  if (ReadU32(p + 4) != 2)
    return "the .glb container is version " + std::to_string(ReadU32(p + 4)) + ", not 2";
  // From here on total, not the size of the file, is the limit: a file of 120 bytes whose header
  // says 100 is treated as having 100.
  const size_t total = ReadU32(p + 8);
  if (total > bytes.size())
    return "the .glb header gives a length of " + std::to_string(total) +
           " bytes, but the file has " + std::to_string(bytes.size());
  if (total < kGlbHeader + kChunkHeader)
    return "the .glb header's length leaves no room for a chunk";
  const size_t jsonLength = ReadU32(p + 12);
  if (ReadU32(p + 16) != kChunkJson) return "the first chunk of the .glb file is not JSON";
  // total is at least 20 here, so the right side cannot wrap; with a total of 100 the JSON may
  // have up to 80 bytes.
  if (jsonLength > total - kGlbHeader - kChunkHeader)
    return "the .glb JSON chunk's length (" + std::to_string(jsonLength) +
           ") runs past the end of the file";
  size_t rest = total - kGlbHeader - kChunkHeader - jsonLength;
  // No bytes left means a .glb without a binary chunk, which is allowed. With a total of 100 and
  // 60 bytes of JSON, 20 are left, so the binary chunk may have up to 12 behind its header.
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

// What tinygltf 2.7 refuses although glTF allows it, changed in the JSON before it reads
// the file again: a buffer without `uri` (other than a .glb's binary chunk) gets a one-byte
// stand-in that is emptied afterwards, and a primitive's indices accessor without a buffer
// view (zeros, or data a compression extension holds) is taken out and put back afterwards.
struct Rewrite {
  std::string json;
  // Positions in the JSON's buffers array. They hold for the model too, since the rewrite neither
  // adds nor removes buffers.
  std::vector<size_t> datalessBuffers;
  struct Indices {
    size_t mesh, primitive;
    int accessor;
  };
  std::vector<Indices> indices;
};

// False means that there is nothing to read a second time: the text is no JSON object, nothing in
// it needed changing, or the result cannot be written out. The outcome of the first attempt then
// stands.
bool RewriteJson(std::string_view text, bool binary, bool hasBinChunk, Rewrite& out) {
  // The last argument turns exceptions off, so a syntax error gives a discarded value instead.
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  bool changed = false;
  auto buffers = j.find("buffers");
  if (buffers != j.end() && buffers->is_array()) {
    for (size_t i = 0; i < buffers->size(); ++i) {
      nlohmann::json& b = (*buffers)[i];
      if (!b.is_object() || (b.contains("uri") && b["uri"].is_string())) continue;
      // This buffer takes its bytes from the binary chunk, so a missing uri is correct there.
      if (binary && i == 0 && hasBinChunk) continue;
      b["uri"] = "data:application/octet-stream;base64,AA==";
      // tinygltf compares the decoded size of a data URI with byteLength, so the two must agree.
      // The length the file declared is not kept.
      b["byteLength"] = 1;
      out.datalessBuffers.push_back(i);
      changed = true;
    }
  }
  // One entry for each accessor, at the accessor's own position; an entry that is not an object
  // counts as false and is left for tinygltf to judge.
  std::vector<char> viewless;
  auto accessors = j.find("accessors");
  if (accessors != j.end() && accessors->is_array())
    for (const nlohmann::json& a : *accessors)
      viewless.push_back(a.is_object() && !a.contains("bufferView"));
  auto meshes = j.find("meshes");
  if (meshes != j.end() && meshes->is_array()) {
    for (size_t m = 0; m < meshes->size(); ++m) {
      nlohmann::json& mesh = (*meshes)[m];
      if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array())
        continue;
      nlohmann::json& primitives = mesh["primitives"];
      for (size_t p = 0; p < primitives.size(); ++p) {
        nlohmann::json& prim = primitives[p];
        if (!prim.is_object() || !prim.contains("indices") || !prim["indices"].is_number_integer())
          continue;
        const int64_t a = prim["indices"].get<int64_t>();
        // If accessor 0 has a buffer view and accessor 1 has none, viewless is {0, 1}: indices 1
        // is taken out, while 0, 2 and -1 stay as they are.
        if (a < 0 || static_cast<uint64_t>(a) >= viewless.size() || !viewless[size_t(a)]) continue;
        out.indices.push_back({m, p, static_cast<int>(a)});
        prim.erase("indices");
        changed = true;
      }
    }
  }
  if (!changed) return false;
  try {
    out.json = j.dump();  // throws on strings that are not UTF-8
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// A .glb container around new JSON and the original's binary chunk (checked by CheckGlb).
std::string Reassemble(std::string_view glb, size_t length, std::string_view oldJson,
                       std::string json) {
  while (json.size() % 4 != 0) json += ' ';
  // Everything between the old JSON chunk and the header's length moves over unchanged, the binary
  // chunk's own header included.
  const size_t restAt = kGlbHeader + kChunkHeader + oldJson.size();
  const std::string_view rest = glb.substr(restAt, length - restAt);
  // json is padded by now: 61 characters count as 64, which keeps the next chunk on a multiple of
  // four bytes as the format asks.
  const size_t total = kGlbHeader + kChunkHeader + json.size() + rest.size();
  std::string out;
  out.reserve(total);
  // The reverse of ReadU32, lowest byte first: 20 is written as 14 00 00 00.
  auto u32 = [&](uint64_t v) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  u32(kGlbMagic);
  u32(2);
  u32(total);
  u32(json.size());
  u32(kChunkJson);
  out += json;
  out += rest;
  return out;
}

}  // namespace

std::string UriProblem(std::string_view uri) {
  if (uri.empty()) return "an empty URI";
  // tinygltf decodes the data URIs it recognises and takes others for file names, so one that
  // arrives here has a form it did not accept.
  if (uri.rfind("data:", 0) == 0)
    return "a data URI that is not base64 or of a media type that is not read";
  // A scheme: letters, digits, '+', '-', '.' up to a ':' (a one-letter one is a drive).
  size_t colon = uri.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    // Any other character before the colon rules a scheme out: "a/b:c.bin" fails at the slash and
    // goes on as a relative path.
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
  // Splits at both kinds of slash and compares whole segments: "a/..b" passes, while "a/../b.bin"
  // is refused although it would end up inside the folder.
  while (start <= uri.size()) {
    size_t end = uri.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = uri.size();
    if (uri.substr(start, end - start) == "..") return "a path that leaves the file's folder";
    start = end + 1;
  }
  return {};
}

LoadCode ReadDocument(std::string_view bytes, const std::string& file, const std::string& dir,
                      tinygltf::Model& out, Diagnostics* diag) {
  auto fail = [&](const std::string& reason, LoadCode code = LoadCode::kMalformed) {
    if (diag) diag->Error(DiagCodeOf(code), file, 0, reason);
    return code;
  };
  // Comes first because the sizes are handed to tinygltf as unsigned int and must fit into 32
  // bits.
  if (bytes.size() > UINT32_MAX) return fail("the file is 4 GB or larger", LoadCode::kUnsupported);
  const bool binary = bytes.size() >= 4 &&
                      ReadU32(reinterpret_cast<const unsigned char*>(bytes.data())) == kGlbMagic;
  // For a .gltf the whole file is JSON; for a .glb, CheckGlb narrows json to its chunk and length
  // to the header's.
  std::string_view json = bytes;
  size_t length = bytes.size();
  if (binary) {
    std::string problem = CheckGlb(bytes, &json, &length);
    if (!problem.empty()) return fail(problem);
  }
  // Has to come before tinygltf and RewriteJson parse the text. A depth of 64 passes, 65 does not.
  if (JsonDepth(json, kMaxJsonDepth) > kMaxJsonDepth)
    return fail("the JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                LoadCode::kRefused);

  Reading reading;
  reading.dir = dir.empty() ? "." : dir;
  // Exists compares this with the paths tinygltf joins from reading.dir, so the prefix and the
  // folder passed to the loader must come from the same string.
  reading.prefix = reading.dir + "/";
  reading.model = &out;
  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks({&Exists, &SamePath, &ReadFile, &NoWrite, &reading});
  loader.SetImageLoader(&KeepImage, &reading);
  std::string err, warn;
  // Used for both attempts. An exception from the reader becomes a failed read with a message,
  // except for a lack of memory, which travels on to the caller.
  auto load = [&](std::string_view data, size_t size) {
    bool ok = false;
    try {
      if (binary)
        ok = loader.LoadBinaryFromMemory(&out, &err, &warn,
                                         reinterpret_cast<const unsigned char*>(data.data()),
                                         static_cast<unsigned int>(size), reading.dir);
      else
        ok = loader.LoadASCIIFromString(&out, &err, &warn, data.data(),
                                        static_cast<unsigned int>(size), reading.dir);
    } catch (const std::bad_alloc&) {
      throw;  // the load's guard reports it
    } catch (const std::exception& e) {
      ok = false;
      err += std::string("the glTF reader stopped: ") + e.what() + "\n";
    }
    return ok;
  };
  bool ok = load(bytes, length);
  // Only when tinygltf refuses (or, in a .glb, fills a buffer without uri from the binary
  // chunk) is the JSON read a second time, so valid files cost nothing more.
  bool datalessInGlb = false;
  // Starts at 1 because buffer 0 may rightly have no uri in a .glb.
  if (ok && binary)
    for (size_t i = 1; i < out.buffers.size(); ++i) datalessInGlb |= out.buffers[i].uri.empty();
  Rewrite rewrite;
  // The third argument is true when bytes remain behind the JSON chunk, which CheckGlb has shown
  // to be a binary chunk. For a .gltf, json is the whole file and it is false.
  if ((!ok || datalessInGlb) &&
      RewriteJson(json, binary, length > kGlbHeader + kChunkHeader + json.size(), rewrite)) {
    std::string again =
        binary ? Reassemble(bytes, length, json, std::move(rewrite.json)) : std::move(rewrite.json);
    // The first attempt may have left a half-filled model, messages and a refusal, and none of
    // them may mix with the second's. The model is assigned in place, so reading.model still
    // points at it.
    out = tinygltf::Model();
    err.clear();
    warn.clear();
    reading.refused.clear();
    ok = load(again, again.size());
    if (ok) {
      for (size_t i : rewrite.datalessBuffers)
        if (i < out.buffers.size()) {
          out.buffers[i].data.clear();
          out.buffers[i].uri.clear();
        }
      // The rewrite did not renumber the accessors, so the number from the file still names the
      // same one.
      for (const Rewrite::Indices& x : rewrite.indices)
        if (x.mesh < out.meshes.size() && x.primitive < out.meshes[x.mesh].primitives.size())
          out.meshes[x.mesh].primitives[x.primitive].indices = x.accessor;
    }
  }
  if (!ok && !reading.refused.empty())
    err += "an external file is not read: " + reading.refused + "\n";
  Report(diag, file, warn, false);
  if (!ok) {
    // Report writes nothing for an empty text, and a failure must not go without an error.
    if (err.empty()) err = "the file cannot be read as glTF";
    Report(diag, file, err, true);
    return LoadCode::kMalformed;
  }
  // The reader notes some faults without failing (a .glb chunk's padding, for one).
  Report(diag, file, err, false);
  // "2", "2.0" and "2.1" pass; "20.1" does not, because the dot has to follow the 2.
  const std::string& version = out.asset.version;
  if (version.rfind("2.", 0) != 0 && version != "2")
    return fail("the file is glTF " + version + "; only glTF 2.x is read", LoadCode::kUnsupported);
  return LoadCode::kOk;
}

}  // namespace tess::gltf
