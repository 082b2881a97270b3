// tessarine-tool info: what a model holds, and what the viewer cannot show as it stands.
#include <cstdio>
#include <string>
#include <vector>

#include "anim/pose.h"
#include "app/document.h"
#include "formats/ani.h"
#include "load.h"
#include "model/texture_path.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "render/framing.h"
#include "render/gpu_model.h"
#include "render/gpu_model_data.h"
#include "tool.h"

namespace tool {
namespace {

// Loads one model, reads an .ani file into it when asked, and reports what it holds on standard
// output. RunInfo checks the arguments, fills a CModel and a Diagnostics, and gives the model to
// an Inspector, which only reads it. The counts, warnings, load diagnostics and optional animated
// bounds then go to either PrintJson or PrintText. Usage errors return 2, a failed load 1, and a
// printed report 0 even when it holds warnings. The Inspector keeps a reference to the model, so
// the model must outlive it.
const char kUsage[] =
    "usage: tessarine-tool info FILE [--model FILE.mdl] [--json]\n"
    "\n"
    "Loads FILE (.dae, .gltf, .glb, .vrm or .mdl) and prints its model id, the counts of\n"
    "geometries, vertices, triangles, materials, textures, bones, root bones, animations,\n"
    "tracks and keys, and warnings about data the viewer cannot show correctly. An .ani FILE\n"
    "is read into the model given with --model, as the viewer appends an animation to the open\n"
    "model.\n"
    "\n"
    "  --model FILE.mdl  the model an .ani file belongs to\n"
    "  --json            print one JSON object instead of text\n";

// Limits what Add stores, not what is counted: 205 findings give 200 entries and then one line
// saying "5 further warnings left out".
constexpr size_t kMaxWarnings = 200;

// The totals are long long because they are sums over many lists, and PrintText prints them with
// %lld.
struct Counts {
  std::string modelId;
  long long geometries = 0, vertices = 0, triangles = 0, materials = 0, textures = 0, bones = 0,
            rootBones = 0, animations = 0, tracks = 0, keys = 0;
};

std::string Utf8(const tess::TextBuffer& t) {
  return tess::Utf16ToUtf8(t.View());
}
// Adds the outer quotes only. Quotes inside the name stay as they are, and Json escapes them when
// the warning goes into JSON output.
std::string Quote(const tess::TextBuffer& t) {
  std::string quoted(1, '"');
  quoted += Utf8(t);
  quoted += '"';
  return quoted;
}

// Count and Warnings do not depend on each other. Warnings appends to warnings_ without clearing
// it, so call it once per Inspector, or the entries repeat.
class Inspector {
 public:
  // Texture names resolve against folder, as the viewer's do when it opens the model there.
  Inspector(const tess::CModel& m, std::string folder) : m_(m), folder_(std::move(folder)) {}

  Counts Count() const {
    Counts c;
    c.modelId = Utf8(m_.modelId);
    c.geometries = m_.geometries.Count;
    for (int g = 0; g < m_.geometries.Count; ++g) {
      const tess::CGeometry* geo = m_.Geometry(g);
      c.vertices += geo->vertexCount;
      // Three indices make one triangle, so a group of 36 indices adds 12. The integer division
      // drops an incomplete triangle at the end.
      for (int p = 0; p < geo->polygonData.Count; ++p)
        c.triangles += geo->polygonData.Ptr<tess::CPolygonData>(p)->vertexIndices.Count / 3;
    }
    c.materials = m_.materials.Count;
    c.textures = m_.textures.Count;
    c.bones = m_.bones.Count;
    c.rootBones = m_.rootBones.Count;
    c.animations = m_.animations.Count;
    for (int a = 0; a < m_.animations.Count; ++a) {
      const tess::CAnimation* anim = m_.Animation(a);
      c.tracks += anim->tracks.Count;
      // Keys are counted by their times: two tracks with 10 and 5 key times add 15 keys.
      for (int t = 0; t < anim->tracks.Count; ++t)
        c.keys += anim->tracks.Ptr<tess::CAnimationTrack>(t)->keyTimes.Count;
    }
    return c;
  }

  // LookForImages has to run first, because Material reads imageLoads_ and imagePaths_, which are
  // empty until then.
  std::vector<std::string> Warnings() {
    LookForImages();
    for (int i = 0; i < m_.materials.Count; ++i) Material(i);
    for (int g = 0; g < m_.geometries.Count; ++g) GroupMaterials(*m_.Geometry(g));
    // Pushed directly rather than through Add: the list is full by now, so Add would only raise
    // dropped_ and the summary would be lost.
    if (dropped_ > 0) warnings_.push_back(std::to_string(dropped_) + " further warnings left out");
    return warnings_;
  }

 private:
  // Once the cap is reached the text is thrown away and only the number of lost warnings is kept,
  // which bounds the output for a badly broken model.
  void Add(std::string w) {
    if (warnings_.size() < kMaxWarnings)
      warnings_.push_back(std::move(w));
    else
      ++dropped_;
  }

  // Which textures the viewer would load: the image is found and can be decoded.
  void LookForImages() {
    // Both vectors run parallel to the model's textures. A texture skipped below keeps false and
    // an empty path, so it counts as not loadable.
    imageLoads_.assign(static_cast<size_t>(m_.textures.Count), false);
    imagePaths_.assign(imageLoads_.size(), std::string());
    for (int t = 0; t < m_.textures.Count; ++t) {
      const tess::CTexture* texture = m_.Texture(t);
      if (!texture || texture->textureName.Empty()) continue;
      imagePaths_[t] = tess::ResolveTexturePath(folder_, texture->textureName.View());
      // An empty path means the name did not resolve to a file; the && then skips the attempt to
      // read it. Material uses the stored path to tell a missing image from an unreadable one.
      imageLoads_[t] = !imagePaths_[t].empty() && tess::CanReadTextureImage(imagePaths_[t]);
    }
  }

  // Why a material is drawn in the neutral grey instead of black.
  void Material(int i) {
    const tess::CMaterial* mat = m_.Material(i);
    const std::string mw = "material " + Quote(mat->materialName);
    // GreyReasonOf gets the results of LookForImages, so its answer takes into account whether the
    // image files can be read.
    const tess::GreyReason grey = tess::GreyReasonOf(m_, i, &imageLoads_);
    // Empty for a material that is not drawn grey. The default case needs this, since a texture
    // name without a match is worth a warning even then.
    const char* drawn = grey == tess::GreyReason::kNone ? "" : ", so it is drawn grey";
    switch (grey) {
      case tess::GreyReason::kNoColour:
        Add(mw + " has no diffuse colour and no texture, so it is drawn grey");
        break;
      case tess::GreyReason::kImageMissing: {
        // The result is used as an index without a check for -1, so this case relies on
        // kImageMissing being given only when the material has a matching texture.
        const int t = m_.FindTextureIndexOfMaterial(i);
        const std::string& path = imagePaths_[static_cast<size_t>(t)];
        const tess::TextBuffer& file = m_.Texture(t)->textureName;
        // The ending depends on how far the lookup got: the texture has no file name, the name did
        // not resolve, or the resolved file could not be decoded. Only the last one shows the full
        // path.
        Add(mw + " has no diffuse colour and the image of its texture " + Quote(mat->textureName) +
            " " +
            (file.Empty()   ? std::string("names no file")
             : path.empty() ? "is missing (" + Quote(file) + ")"
                            : "cannot be read (\"" + path + "\")") +
            drawn);
        break;
      }
      default:
        // A negative index means no texture matches. A material without a texture name is left
        // out, as there is nothing to match.
        if (!mat->textureName.Empty() && m_.FindTextureIndexOfMaterial(i) < 0)
          Add(mw + ": texture " + Quote(mat->textureName) + " matches no texture" + drawn);
        break;
    }
  }

  // Each polygon group names its material by id, so one geometry can give several warnings. The
  // group number in the text counts from 0.
  void GroupMaterials(const tess::CGeometry& geo) {
    for (int p = 0; p < geo.polygonData.Count; ++p) {
      const tess::CPolygonData& poly = *geo.polygonData.Ptr<tess::CPolygonData>(p);
      if (m_.FindMaterialIndex(poly.materialId.View()) < 0)
        Add("geometry " + Quote(geo.geometryId) + ", polygon group " + std::to_string(p) +
            ": material " + Quote(poly.materialId) +
            " matches no material, so the group is drawn grey");
    }
  }

  const tess::CModel& m_;
  const std::string folder_;
  std::vector<bool> imageLoads_;
  std::vector<std::string> imagePaths_;
  std::vector<std::string> warnings_;
  size_t dropped_ = 0;
};

// A JSON string; invalid UTF-8 becomes U+FFFD so the output always parses.
std::string Json(const std::string& s) {
  std::string valid = tess::Utf16ToUtf8(tess::Utf8ToUtf16(s));
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative, pass
  // the c < 0x20 test below and be escaped as a control character.
  for (unsigned char c : valid) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// "x y z" of a bounds corner, each "%.6f".
std::string Corner(const float* v) {
  std::string out;
  for (int i = 0; i < 3; ++i) {
    if (i) out += ' ';
    tess::AppendFixed6(out, v[i]);
  }
  return out;
}

// Builds the whole object as one string and writes it at the end. The warnings and diagnostics
// arrays are present even when empty, while animatedBounds is left out when bounds is null.
void PrintJson(const std::string& file, const Counts& c, const std::vector<std::string>& warnings,
               const tess::Diagnostics& diag, const tess::AnimatedBounds* bounds) {
  std::string out = "{";
  out += "\"file\":" + Json(file);
  out += ",\"modelId\":" + Json(c.modelId);
  const std::pair<const char*, long long> numbers[] = {
      {"geometries", c.geometries}, {"vertices", c.vertices},
      {"triangles", c.triangles},   {"materials", c.materials},
      {"textures", c.textures},     {"bones", c.bones},
      {"rootBones", c.rootBones},   {"animations", c.animations},
      {"tracks", c.tracks},         {"keys", c.keys}};
  for (const auto& [name, value] : numbers)
    out += ",\"" + std::string(name) + "\":" + std::to_string(value);
  if (bounds) {
    // Turns the text from Corner into a JSON array: "1.000000 2.000000 3.000000" becomes
    // [1.000000,2.000000,3.000000]. It relies on Corner putting single spaces between the numbers.
    auto array = [](std::string corner) {
      for (char& ch : corner)
        if (ch == ' ') ch = ',';
      return "[" + corner + "]";
    };
    out += ",\"animatedBounds\":{\"min\":" + array(Corner(bounds->min)) +
           ",\"max\":" + array(Corner(bounds->max)) + "}";
  }
  out += ",\"warnings\":[";
  for (size_t i = 0; i < warnings.size(); ++i) {
    if (i) out += ',';
    out += Json(warnings[i]);
  }
  out += "],\"diagnostics\":[";
  bool first = true;
  for (const tess::Diagnostic& d : diag.Messages()) {
    out += first ? "{" : ",{";
    first = false;
    out += "\"kind\":";
    out += d.kind == tess::Diagnostic::Kind::kError ? "\"error\"" : "\"warning\"";
    out += ",\"file\":" + Json(d.file) + ",\"line\":" + std::to_string(d.line) +
           ",\"reason\":" + Json(d.reason) + "}";
  }
  out += "]}\n";
  // fputs rather than printf, because names and paths in the text may contain a percent sign.
  std::fputs(out.c_str(), stdout);
}

void PrintText(const Counts& c, const std::vector<std::string>& warnings,
               const tess::Diagnostics& diag, const tess::AnimatedBounds* bounds) {
  std::printf("model id: %s\n", c.modelId.c_str());
  const std::pair<const char*, long long> numbers[] = {
      {"geometries", c.geometries}, {"vertices", c.vertices},
      {"triangles", c.triangles},   {"materials", c.materials},
      {"textures", c.textures},     {"bones", c.bones},
      {"root bones", c.rootBones},  {"animations", c.animations},
      {"tracks", c.tracks},         {"keys", c.keys}};
  for (const auto& [name, value] : numbers) std::printf("%s: %lld\n", name, value);
  if (bounds)
    std::printf("animated bounds: %s to %s\n", Corner(bounds->min).c_str(),
                Corner(bounds->max).c_str());
  for (const std::string& w : warnings) std::printf("warning: %s\n", w.c_str());
  // Here the diagnostics are part of the report and go to standard output; after a failed load
  // RunInfo sends them to standard error instead.
  PrintDiagnostics(diag, stdout);
}

}  // namespace

int RunInfo(const Args& args) {
  tess::PrepareHeapForBatchWork();
  std::string file, modelFile;
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--model") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "tessarine-tool info: --model needs a file\n");
        return 2;
      }
      // Takes the next argument whatever it looks like, even one that begins with a dash. A
      // repeated --model replaces the earlier value.
      modelFile = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "tessarine-tool info: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else if (file.empty()) {
      file = a;
    } else {
      std::fprintf(stderr, "tessarine-tool info: more than one FILE\n%s", kUsage);
      return 2;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  // The two checks that follow make --model and an .ani file go together: each is refused without
  // the other.
  const bool isAni = tess::FileKindOf(file) == tess::FileKind::kAni;
  if (isAni && modelFile.empty()) {
    std::fprintf(stderr, "tessarine-tool info: an .ani file needs --model FILE.mdl\n");
    return 2;
  }
  if (!isAni && !modelFile.empty()) {
    std::fprintf(stderr, "tessarine-tool info: --model is for .ani files\n");
    return 2;
  }

  tess::CModel model;
  tess::Diagnostics diag;
  // The file that supplies the model, which is FILE itself unless FILE is an .ani. It also sets
  // the folder for texture lookup below.
  const std::string& modelPath = isAni ? modelFile : file;
  // On failure nothing is written to standard output, so a script reading the JSON gets no partial
  // object.
  if (!LoadModelFile(model, modelPath, &diag)) {
    PrintDiagnostics(diag, stderr);
    std::fprintf(stderr, "tessarine-tool info: cannot load %s\n", modelPath.c_str());
    return 1;
  }
  // Needs the model loaded above, since the animation is added to it. The same diag collects the
  // messages of both steps.
  if (isAni && !tess::OpenAnimation(&model, file, &diag).ok()) {
    PrintDiagnostics(diag, stderr);
    std::fprintf(stderr, "tessarine-tool info: cannot load %s\n", file.c_str());
    return 1;
  }
  Inspector inspector(model, tess::FolderOf(modelPath));
  Counts counts = inspector.Count();
  std::vector<std::string> warnings = inspector.Warnings();
  // The CPU-skinned positions over the first animation's keys, for framing a camera.
  tess::AnimatedBounds animated;
  bool hasBounds = tess::ComputeAnimatedBounds(model, &animated);
  if (!hasBounds && tess::HoldsOnlyClips(model)) {
    // A skeleton with its clips: the box its joints fill over the first clip.
    tess::CGpuModelData data;
    // The joint bounds are computed from this built data, so Build has to come first.
    data.Build(&model);
    tess::CJointBounds joints;
    hasBounds = tess::ComputeJointBounds(model, data, 0, &joints);
    // With hasBounds in the condition, nothing is copied when the joint bounds fail, and the
    // report then leaves the bounds out.
    for (int k = 0; k < 3 && hasBounds; ++k) {
      animated.min[k] = joints.box.min[k];
      animated.max[k] = joints.box.max[k];
    }
  }
  // Added after Warnings() has returned, so it does not count towards kMaxWarnings. It is tested
  // whether or not bounds were found.
  if (animated.droppedTriangles > 0)
    warnings.push_back(std::to_string(animated.droppedTriangles) +
                       " triangles are left out of the drawn model: an index lies outside its "
                       "array");
  if (json)
    PrintJson(file, counts, warnings, diag, hasBounds ? &animated : nullptr);
  else
    PrintText(counts, warnings, diag, hasBounds ? &animated : nullptr);
  return 0;
}

}  // namespace tool
