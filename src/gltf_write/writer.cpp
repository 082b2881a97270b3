#include "gltf_write/writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "anim/pose.h"
#include "gltf_write/trs.h"
#include "model/file_kinds.h"
#include "model/texture_path.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/png.h"
#include "platform/text.h"
#include "scene/mat4.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace tess {

// RFC 3986: everything but the unreserved characters is escaped (also '/', since the files
// written lie beside the .gltf).
std::string PercentEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

using json = nlohmann::ordered_json;
using scene::Mat4;

constexpr int kFloat = 5126, kUByte = 5121, kUShort = 5123, kUInt = 5125;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;
// Relative tolerances, as fractions of the model's size.
constexpr double kShearLimit = 1e-5;
constexpr double kBlendLimit = 1e-4;  // what the player may see between glTF and its blend
constexpr int kMaxSplits = 8;         // halvings of one key interval

Mat4 Transposed(const Mat4& a) {
  Mat4 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t(r, c) = a(c, r);
  return t;
}

// A host matrix of the pose (row vectors) as the model's (column vectors).
Mat4 ModelOf(const Matrix4& host) {
  return Transposed(Mat4::FromFloats(host.m));
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StemOf(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (a.empty() || b.empty()) return false;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsPng(const std::string& b) {
  return b.size() > 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}
bool IsJpeg(const std::string& b) {
  return b.size() > 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
         static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF;
}

// Makes names unique by a numbered suffix; empty names get the fallback first.
class UniqueNames {
 public:
  std::string Take(std::string name, const std::string& fallback) {
    if (name.empty()) name = fallback;
    std::string candidate = name;
    for (int n = 1; taken_.count(candidate); ++n) candidate = name + "_" + std::to_string(n);
    taken_.insert(candidate);
    return candidate;
  }

 private:
  std::set<std::string> taken_;
};

struct NodeInfo {
  const CGpuNode* node = nullptr;
  int gltf = -1;       // index in the glTF nodes
  int parent = -1;     // index in infos, -1 for a child of the model's root node
  Mat4 x;              // the node's rest frame: world = skin matrix . x
  Mat4 a, b;           // local = a . pose . b
  bool usable = true;  // joint . inverse bind is invertible
  Mat4 rest;           // local transform at rest
  bool animated = false;
  // A bone whose poses or blends between keys T.R.S cannot hold is written as two nodes: the
  // outer one (gltf) holds T.R.S, the inner one (joint, its only child) a turn; together they
  // give the local matrix exactly (gltfw::SplitTrs). joint == gltf otherwise.
  bool split = false;
  int joint = -1;
};

// A node's keys in one animation: strictly increasing times and the local matrices there.
struct NodeKeys {
  std::vector<double> times;
  std::vector<Mat4> locals;
};

struct VertexKey {
  int p, n, t, c;
  bool operator==(const VertexKey& o) const { return p == o.p && n == o.n && t == o.t && c == o.c; }
};

// The binary buffer as blocks that stay where they are: growing it copies nothing, and the
// file is written from the blocks as they stand. Capacity reserved but not yet written costs
// no memory the system has to provide.
class BinaryBuffer {
 public:
  void Reserve(size_t bytes) { blockSize_ = std::max(bytes, kMinBlock); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void PadTo4() {
    static const char kZeros[4] = {0, 0, 0, 0};
    Append(kZeros, (4 - size_ % 4) % 4);
  }
  void Append(const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
      if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(bytes, blockSize_));
      }
      std::string& block = blocks_.back();
      const size_t n = std::min(bytes, block.capacity() - block.size());
      block.append(p, n);
      p += n;
      bytes -= n;
      size_ += n;
    }
  }
  void AddPieces(std::vector<std::string_view>* pieces) const {
    for (const std::string& block : blocks_) pieces->push_back(block);
  }

 private:
  static constexpr size_t kMinBlock = size_t{1} << 20;
  std::vector<std::string> blocks_;
  size_t size_ = 0;
  size_t blockSize_ = kMinBlock;
};

class Writer {
 public:
  Writer(const CModel& model, const std::string& path, const GltfWriteOptions& options,
         Diagnostics* diag)
      : model_(model), path_(path), options_(options), diag_(diag) {
    glb_ = FileKindOf(path) == FileKind::kGlb;
    folder_ = FolderOf(path);
    sourceFolder_ = options.sourcePath.empty() ? std::string(".") : FolderOf(options.sourcePath);
    unit_ = std::isfinite(options.metresPerUnit) && options.metresPerUnit > 0
                ? options.metresPerUnit
                : 1.0;
  }

  bool Run();

 private:
  void Warn(DiagCode code, const std::string& reason) {
    if (diag_) diag_->Warn(code, path_, 0, reason);
  }
  bool Fail(const std::string& file, const std::string& reason) {
    if (diag_) diag_->Error(DiagCode::kWriteFailed, file, 0, reason);
    return false;
  }

  int AddView(const void* data, size_t bytes, int target);
  int AddAccessor(const void* data, size_t count, int componentType, const char* type,
                  size_t componentSize, int components, int target, bool withBounds = false);
  void MeasureSize();
  void BuildNodes();
  std::map<int, NodeKeys> KeysOf(const CAnimation& animation);
  // Every animation's keys, by model animation index: read once for planning and writing.
  std::vector<std::map<int, NodeKeys>> keys_;
  void PlanSplitNodes();
  static gltfw::SplitTrs RestOf(const NodeInfo& node);
  int MaterialFor(int materialIndex, bool vertexColours, bool texCoords);
  int TextureFor(int textureIndex, bool* hasAlpha);
  void BuildMeshes();
  void BuildAnimations();
  bool WriteFiles();
  bool ForbiddenTarget(const std::string& target);

  const CModel& model_;
  std::string path_;
  GltfWriteOptions options_;
  Diagnostics* diag_;
  bool glb_ = true;
  std::string folder_, sourceFolder_;
  double unit_ = 1.0;
  double size_ = 1.0;

  CGpuPose pose_;
  std::vector<NodeInfo> infos_;
  std::unordered_map<const CGpuNode*, int> infoOf_;
  int rootNode_ = 0;

  json nodes_ = json::array(), meshes_ = json::array(), skins_ = json::array();
  json materials_ = json::array(), textures_ = json::array(), images_ = json::array();
  json animations_ = json::array(), accessors_ = json::array(), views_ = json::array();
  std::vector<int> sceneNodes_;
  BinaryBuffer bin_;
  UniqueNames nodeNames_, meshNames_, materialNames_, animationNames_, imageFiles_;
  std::map<std::tuple<int, bool, bool>, int> materialOf_;
  std::map<int, std::pair<int, bool>> textureOf_;  // model texture -> (glTF texture, alpha)
  int sampler_ = -1;
  // Keys the writer may add between the model's own, over the whole file, so that a hostile
  // track cannot make the file 256 times its size.
  size_t splitBudget_ = 1000000;
  // Images beside a .gltf: file name and bytes.
  std::vector<std::pair<std::string, std::string>> imageFilesOut_;
};

int Writer::AddView(const void* data, size_t bytes, int target) {
  bin_.PadTo4();
  json view = {{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", bytes}};
  if (target) view["target"] = target;
  bin_.Append(data, bytes);
  views_.push_back(std::move(view));
  return static_cast<int>(views_.size()) - 1;
}

int Writer::AddAccessor(const void* data, size_t count, int componentType, const char* type,
                        size_t componentSize, int components, int target, bool withBounds) {
  const int view = AddView(data, count * componentSize * static_cast<size_t>(components), target);
  json accessor = {
      {"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}};
  if (withBounds && componentType == kFloat && count > 0) {
    const float* f = static_cast<const float*>(data);
    std::vector<double> lo(static_cast<size_t>(components), INFINITY),
        hi(static_cast<size_t>(components), -INFINITY);
    for (size_t i = 0; i < count; ++i) {
      for (int c = 0; c < components; ++c) {
        const double v = f[i * static_cast<size_t>(components) + static_cast<size_t>(c)];
        lo[static_cast<size_t>(c)] = std::min(lo[static_cast<size_t>(c)], v);
        hi[static_cast<size_t>(c)] = std::max(hi[static_cast<size_t>(c)], v);
      }
    }
    accessor["min"] = lo;
    accessor["max"] = hi;
  }
  accessors_.push_back(std::move(accessor));
  return static_cast<int>(accessors_.size()) - 1;
}

// The diagonal of the box the drawn positions fill at rest, through their bind shapes.
void Writer::MeasureSize() {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (int g = 0; g < model_.geometries.Count; ++g) {
    const CGeometry* geometry = model_.Geometry(g);
    if (!geometry) continue;
    const Mat4 shape = Mat4::FromFloats(geometry->bindShapeMatrix);
    for (int f = 0; f < geometry->floatArrays.Count; ++f) {
      const CFloatArray* array = geometry->floatArrays.Ptr<CFloatArray>(f);
      if (!array || !array->elements || array->Stride() != 3) continue;
      // Positions only: the arrays the groups name as vertexId.
      bool positions = false;
      for (int p = 0; p < geometry->polygonData.Count && !positions; ++p) {
        const CPolygonData* group = geometry->polygonData.Ptr<CPolygonData>(p);
        positions = group && group->vertexId == array->floatArrayId;
      }
      if (!positions) continue;
      const float* data = reinterpret_cast<const float*>(array->elements->Data());
      for (int i = 0; i < array->elements->Count; ++i) {
        const scene::Vec3 v =
            scene::TransformPoint(shape, {data[3 * i], data[3 * i + 1], data[3 * i + 2]});
        const double c[3] = {v.x, v.y, v.z};
        if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) continue;
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], c[k]);
          hi[k] = std::max(hi[k], c[k]);
        }
      }
    }
  }
  size_ = lo[0] <= hi[0] ? std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]) : 0.0;
  if (!(size_ > 0) || !std::isfinite(size_)) size_ = 1.0;
}

// The glTF nodes: one under the model's root node for every node of the pose's tree, in the
// order the player walks it, and for every skinning bone outside the tree. A node's local
// transform is chosen so that its world transform is its skinning matrix times its rest frame
// x: then the joint's matrix times the inverse bind x^-1 . bind shape is exactly what the
// player applies, for any inverse bind matrices the source gave.
void Writer::BuildNodes() {
  pose_.BuildNodes(model_);
  std::vector<std::pair<const CGpuNode*, int>> stack;  // node, parent info
  for (int i = pose_.rootNodes.Count - 1; i >= 0; --i) stack.push_back({pose_.RootNode(i), -1});
  int shared = 0;
  std::vector<std::pair<const CGpuNode*, int>> order;
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    if (infoOf_.count(node)) {
      ++shared;
      continue;
    }
    NodeInfo info;
    info.node = node;
    info.parent = parent;
    infoOf_[node] = static_cast<int>(infos_.size());
    infos_.push_back(info);
    const int self = static_cast<int>(infos_.size()) - 1;
    for (int c = node->children.Count - 1; c >= 0; --c) stack.push_back({node->Child(c), self});
  }
  for (int k = 0; k < pose_.skinNodes.Count; ++k) {
    const CGpuNode* node = pose_.SkinNode(k);
    if (infoOf_.count(node)) continue;
    NodeInfo info;
    info.node = node;
    infoOf_[node] = static_cast<int>(infos_.size());
    infos_.push_back(info);
  }
  if (shared)
    Warn(DiagCode::kSharedBonesWrittenOnce,
         std::to_string(shared) + " bone(s) with more than one parent written once");

  int unusable = 0;
  for (NodeInfo& info : infos_) {
    const Mat4 xParent = info.parent >= 0 ? infos_[static_cast<size_t>(info.parent)].x : Mat4();
    const Mat4 joint = ModelOf(info.node->jointMatrix);
    const Mat4 inverseBind = ModelOf(info.node->invBindMatrix);
    bool ok = false;
    const Mat4 rest = xParent * joint;
    Inverse(rest, &ok);
    info.x = ok && IsFinite(rest) ? rest : xParent;
    bool invertible = false;
    const Mat4 jointBindInverse = Inverse(joint * inverseBind, &invertible);
    const Mat4 xParentInverse = Inverse(xParent);
    info.usable =
        invertible && IsFinite(jointBindInverse) && IsFinite(joint) && IsFinite(inverseBind);
    if (!info.usable) ++unusable;
    // S = S_parent . (J . IBM)^-1 . L . IBM, and world = S . x, so
    // local = x_parent^-1 . (J . IBM)^-1 . L . IBM . x.
    info.a = xParentInverse * jointBindInverse;
    info.b = inverseBind * info.x;
    info.rest = info.usable ? info.a * joint * info.b : Inverse(xParent) * info.x;
  }
  if (unusable)
    Warn(DiagCode::kBonesWrittenAtRest,
         std::to_string(unusable) +
             " bone(s) whose joint and inverse bind matrices have no inverse: written at rest");

  PlanSplitNodes();

  // The model's root node turns Z up to Y up and scales to metres.
  const double h = std::sqrt(0.5);
  json root = {{"name", nodeNames_.Take(Utf16ToUtf8(model_.modelId.View()), "model")}};
  root["rotation"] = {-h, 0.0, 0.0, h};
  if (unit_ != 1.0) root["scale"] = {unit_, unit_, unit_};
  nodes_.push_back(root);
  rootNode_ = 0;
  sceneNodes_.push_back(0);
  for (NodeInfo& info : infos_) {
    info.gltf = static_cast<int>(nodes_.size());
    nodes_.push_back(json::object());
    if (info.split) {
      info.joint = static_cast<int>(nodes_.size());
      nodes_.push_back(json::object());
      nodes_[static_cast<size_t>(info.gltf)]["children"] = json::array({info.joint});
    } else {
      info.joint = info.gltf;
    }
  }
  for (size_t i = 0; i < infos_.size(); ++i) {
    const NodeInfo& info = infos_[i];
    const int parent =
        info.parent >= 0 ? infos_[static_cast<size_t>(info.parent)].joint : rootNode_;
    json& parentNode = nodes_[static_cast<size_t>(parent)];
    if (!parentNode.contains("children")) parentNode["children"] = json::array();
    parentNode["children"].push_back(info.gltf);
  }
}

// The track the player applies to each node (the last one that names it) as strictly
// increasing key times and local matrices; keys with a time that is not finite, negative or
// not increasing, or a pose that is not finite, are dropped.
std::map<int, NodeKeys> Writer::KeysOf(const CAnimation& animation) {
  std::map<int, const CAnimationTrack*> trackOf;
  for (int t = 0; t < animation.tracks.Count; ++t) {
    const CAnimationTrack* track = animation.tracks.Ptr<CAnimationTrack>(t);
    if (!track) continue;
    const CGpuNode* node = pose_.FindTrackTarget(track->target.c_str());
    if (!node) continue;
    const int info = infoOf_[node];
    if (!infos_[static_cast<size_t>(info)].usable) continue;
    trackOf[info] = track;
  }
  std::map<int, NodeKeys> keysOf;
  for (auto [info, track] : trackOf) {
    const NodeInfo& node = infos_[static_cast<size_t>(info)];
    const int count = std::min(track->keyTimes.Count, track->poseMatrices.Count);
    NodeKeys keys;
    for (int k = 0; k < count; ++k) {
      const float time = *track->keyTimes.At<const float>(k);
      if (!std::isfinite(time) || time < 0.0f || (!keys.times.empty() && time <= keys.times.back()))
        continue;
      const Mat4 pose = Mat4::FromFloats(track->poseMatrices.At<const float>(k));
      if (!IsFinite(pose)) continue;
      keys.times.push_back(time);
      keys.locals.push_back(node.a * pose * node.b);
    }
    if (!keys.times.empty()) keysOf[info] = std::move(keys);
  }
  return keysOf;
}

// The last time before t that the player shows: it reads its clock in whole steps of 1e-4 s
// (as floats, and so does this).
double LastClockBefore(double t) {
  const float key = static_cast<float>(t);
  if (!(key > 0.0001f) || !(key < 214748.0f)) return 0.0;
  int32_t step = static_cast<int32_t>(key * 10000.0f);
  float clock = static_cast<float>(step) / 10000.0f;
  while (step > 0 && !(clock < key)) clock = static_cast<float>(--step) / 10000.0f;
  return clock;
}

// A node's rest transform, split as its keys are.
gltfw::SplitTrs Writer::RestOf(const NodeInfo& node) {
  static const double kIdentity[4] = {0, 0, 0, 1};
  if (node.split) return gltfw::DecomposeSplit(node.rest, kIdentity);
  gltfw::SplitTrs rest;
  rest.outer = gltfw::Decompose(node.rest);
  return rest;
}

// The bones that need two nodes: those with a pose T.R.S cannot hold (shear), or whose blend
// halfway between two keys has a part T.R.S cannot hold (a limb that shrinks across the axis
// it turns about, as the player blends key matrices element by element).
void Writer::PlanSplitNodes() {
  auto beyondTrs = [&](const Mat4& m) {
    // The part of the symmetric factor P off its diagonal is what T.R.S misses; to second
    // order it is G_ij / (s_i + s_j), G = M^T M and s_i its columns' lengths. Far below the
    // limit that settles it without the decomposition (turns and most blends of turns).
    double g[3][3], length[3];
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j)
        g[i][j] = g[j][i] = m(0, i) * m(0, j) + m(1, i) * m(1, j) + m(2, i) * m(2, j);
    for (int j = 0; j < 3; ++j) length[j] = std::sqrt(g[j][j]);
    double column = 0;
    for (int j = 0; j < 3; ++j) {
      double sq = 0;
      for (int i = 0; i < 3; ++i) {
        if (i == j) continue;
        const double off = g[i][j] / std::max(length[i] + length[j], 1e-300);
        sq += off * off;
      }
      column = std::max(column, std::sqrt(sq));
    }
    if (std::sqrt(3.0) * column * size_ < 0.25 * kShearLimit * size_) return false;
    return gltfw::Distance(gltfw::Compose(gltfw::Decompose(m)), m, size_) > kShearLimit * size_;
  };
  keys_.resize(static_cast<size_t>(std::max(0, model_.animations.Count)));
  for (int a = 0; a < model_.animations.Count; ++a) {
    const CAnimation* animation = model_.Animation(a);
    if (!animation) continue;
    keys_[static_cast<size_t>(a)] = KeysOf(*animation);
    for (const auto& [info, keys] : keys_[static_cast<size_t>(a)]) {
      NodeInfo& node = infos_[static_cast<size_t>(info)];
      if (node.split) continue;
      bool split = beyondTrs(node.rest);
      for (size_t k = 0; k < keys.locals.size() && !split; ++k) {
        split = beyondTrs(keys.locals[k]) ||
                (k > 0 && beyondTrs(scene::Lerp(keys.locals[k - 1], keys.locals[k], 0.5)));
      }
      node.split = split;
    }
  }
}

static void WriteTrs(json& node, const gltfw::Trs& trs);

// Node transforms are written after the animations, which decide whether a node may hold a
// matrix (an animated one may not; one whose rest T.R.S cannot hold is split, see
// PlanSplitNodes).
static void WriteNodeTransform(json& node, const Mat4& m, bool animated, double size) {
  const gltfw::Trs trs = gltfw::Decompose(m);
  if (!animated && gltfw::Distance(gltfw::Compose(trs), m, size) > kShearLimit * size) {
    std::vector<double> column(16);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) column[static_cast<size_t>(4 * c + r)] = m(r, c);
    node["matrix"] = column;
    return;
  }
  WriteTrs(node, trs);
}

static void WriteTrs(json& node, const gltfw::Trs& trs) {
  if (trs.t[0] != 0 || trs.t[1] != 0 || trs.t[2] != 0)
    node["translation"] = {trs.t[0], trs.t[1], trs.t[2]};
  if (trs.r[3] != 1) node["rotation"] = {trs.r[0], trs.r[1], trs.r[2], trs.r[3]};
  if (trs.s[0] != 1 || trs.s[1] != 1 || trs.s[2] != 1)
    node["scale"] = {trs.s[0], trs.s[1], trs.s[2]};
}

int Writer::TextureFor(int textureIndex, bool* hasAlpha) {
  auto found = textureOf_.find(textureIndex);
  if (found != textureOf_.end()) {
    *hasAlpha = found->second.second;
    return found->second.first;
  }
  const CTexture* texture = model_.Texture(textureIndex);
  std::string bytes, name;
  if (!texture->embeddedImage.empty()) {
    bytes.assign(texture->embeddedImage.begin(), texture->embeddedImage.end());
    name = StemOf(BaseNameOf(path_)) + "_" + std::to_string(textureIndex);
  } else {
    const std::string file = ResolveTexturePath(sourceFolder_, texture->textureName.View());
    std::optional<std::string> read;
    if (!file.empty()) read = ReadWholeFile(file);
    if (read) bytes = std::move(*read);
    if (!read) {
      Warn(DiagCode::kTextureImageFileMissing, "texture " + Utf16ToUtf8(texture->textureId.View()) +
                                                   ": no image '" +
                                                   Utf16ToUtf8(texture->textureName.View()) +
                                                   "'; its materials are written without it");
      textureOf_[textureIndex] = {-1, false};
      return -1;
    }
    name = StemOf(BaseNameOf(file));
  }
  const char* mime = "image/png";
  const char* ext = ".png";
  bool alpha = false;
  if (IsJpeg(bytes)) {
    mime = "image/jpeg";
    ext = ".jpg";
  } else if (IsPng(bytes)) {
    // Colour type (byte 25): 4 grey with alpha, 6 RGBA; a tRNS chunk also gives alpha.
    alpha = bytes.size() > 25 &&
            (bytes[25] == 4 || bytes[25] == 6 || bytes.find("tRNS") != std::string::npos);
  } else {
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels =
        bytes.size() < 0x7fffffff
            ? stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                    static_cast<int>(bytes.size()), &w, &h, &channels, 0)
            : nullptr;
    if (!pixels) {
      Warn(DiagCode::kImage,
           "texture " + Utf16ToUtf8(texture->textureId.View()) +
               ": its image cannot be decoded; its materials are written without it");
      textureOf_[textureIndex] = {-1, false};
      return -1;
    }
    std::string png;
    EncodePng(pixels, w, h, channels, &png);
    stbi_image_free(pixels);
    alpha = channels == 2 || channels == 4;
    bytes.swap(png);
  }
  json image = json::object();
  if (glb_) {
    image["bufferView"] = AddView(bytes.data(), bytes.size(), 0);
    image["mimeType"] = mime;
  } else {
    const std::string file = imageFiles_.Take(name + ext, "image" + std::string(ext));
    image["uri"] = PercentEncode(file);
    imageFilesOut_.push_back({file, std::move(bytes)});
  }
  images_.push_back(image);
  if (sampler_ < 0) sampler_ = 0;
  textures_.push_back({{"sampler", 0}, {"source", images_.size() - 1}});
  const int index = static_cast<int>(textures_.size()) - 1;
  textureOf_[textureIndex] = {index, alpha};
  *hasAlpha = alpha;
  return index;
}

// A material as the viewer draws it: the diffuse colour (or the texture) as base colour,
// alpha below 1 blended, a texture with alpha cut at 0.5 as the renderer discards it; matte.
int Writer::MaterialFor(int materialIndex, bool vertexColours, bool texCoords) {
  const auto key = std::make_tuple(materialIndex, vertexColours, texCoords);
  auto found = materialOf_.find(key);
  if (found != materialOf_.end()) return found->second;
  const CMaterial* m = materialIndex >= 0 ? model_.Material(materialIndex) : nullptr;
  double base[4] = {0.75, 0.75, 0.75, 1.0};  // the viewer's neutral grey
  int texture = -1;
  bool alpha = false;
  std::string name = "default";
  if (m) {
    name = Utf16ToUtf8(m->materialName.View());
    bool coloured = false;
    for (float c : m->diffuse) coloured = coloured || c != 0.0f;
    const int t = model_.FindTextureIndexOfMaterial(materialIndex);
    // A group without texture coordinates is drawn with the image's corner texel in the
    // viewer; glTF asks for coordinates with every texture, so such a group goes without.
    if (!m->textureName.Empty() && t >= 0 && texCoords) texture = TextureFor(t, &alpha);
    if (coloured) {
      for (int i = 0; i < 4; ++i) base[i] = std::clamp(double{m->diffuse[i]}, 0.0, 1.0);
    }
    if (texture >= 0) {
      // The image is the colour; an alpha the material states still applies.
      base[0] = base[1] = base[2] = 1.0;
      if (!coloured) base[3] = 1.0;
    }
    if (vertexColours && texture < 0 && base[0] == 0 && base[1] == 0 && base[2] == 0) {
      // A black material shows its vertex colours in the viewer; glTF multiplies them.
      base[0] = base[1] = base[2] = 1.0;
      name += "-vertex-colours";
    }
  }
  json pbr = {{"baseColorFactor", {base[0], base[1], base[2], base[3]}},
              {"metallicFactor", 0.0},
              {"roughnessFactor", 1.0}};
  if (texture >= 0) pbr["baseColorTexture"] = {{"index", texture}};
  json material = {{"name", materialNames_.Take(name, "material")}, {"pbrMetallicRoughness", pbr}};
  if (m) {
    const double e[3] = {std::clamp(double{m->emission[0]}, 0.0, 1.0),
                         std::clamp(double{m->emission[1]}, 0.0, 1.0),
                         std::clamp(double{m->emission[2]}, 0.0, 1.0)};
    if (e[0] > 0 || e[1] > 0 || e[2] > 0) material["emissiveFactor"] = {e[0], e[1], e[2]};
  }
  if (base[3] < 1.0) {
    material["alphaMode"] = "BLEND";
  } else if (alpha) {
    material["alphaMode"] = "MASK";
    material["alphaCutoff"] = 0.5;
  }
  materials_.push_back(material);
  const int index = static_cast<int>(materials_.size()) - 1;
  materialOf_[key] = index;
  return index;
}

// One joint's share of a vertex.
struct Influence {
  double weight;
  int joint;
};

// Sorts the few influences of a vertex, keeping the order of those that compare equal (as
// std::sort does for so few).
template <typename T, typename Less>
void InsertionSort(T* items, size_t count, Less less) {
  for (size_t i = 1; i < count; ++i) {
    const T item = items[i];
    size_t j = i;
    for (; j > 0 && less(item, items[j - 1]); --j) items[j] = items[j - 1];
    items[j] = item;
  }
}

struct FloatSource {
  const float* data = nullptr;
  int count = 0;
  int stride = 0;
  bool Found() const { return data != nullptr; }
  bool Holds(int i) const { return i >= 0 && i < count; }
  const float* Tuple(int i) const { return data + static_cast<size_t>(i) * stride; }
};

FloatSource SourceOf(const CGeometry& geometry, const TextBuffer& id, int need) {
  FloatSource s;
  const CFloatArray* array = geometry.FindFloatArray(id.View());
  if (!array || !array->elements || array->Stride() < need || array->elements->Count <= 0) return s;
  s.data = reinterpret_cast<const float*>(array->elements->Data());
  s.count = array->elements->Count;
  s.stride = array->Stride();
  return s;
}

// One vertex table per geometry and set of source arrays: the groups that read the same
// arrays share their vertices (one per distinct combination of indices), each group with
// its own indices.
struct GroupSources {
  FloatSource position, normal, colour, tex;
  bool SameArrays(const GroupSources& o) const {
    return position.data == o.position.data && normal.data == o.normal.data &&
           colour.data == o.colour.data && tex.data == o.tex.data;
  }
};

struct Table {
  GroupSources s;
  bool normals = false, tex = false, colours = false;
  std::vector<VertexKey> vertices;
  std::vector<std::pair<int, std::vector<uint32_t>>> groups;  // material, indices
  // Open addressing over the vertices, probed linearly: a vertex's index + 1, 0 for none.
  // Kept at most half full.
  std::vector<uint32_t> slots;

  // The vertex of key, added when new.
  uint32_t VertexOf(const VertexKey& key) {
    if (2 * (vertices.size() + 1) > slots.size()) Grow();
    const size_t mask = slots.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
      if (slots[i] == 0) {
        vertices.push_back(key);
        slots[i] = static_cast<uint32_t>(vertices.size());
        return slots[i] - 1;
      }
      if (vertices[slots[i] - 1] == key) return slots[i] - 1;
    }
  }

 private:
  static size_t Hash(const VertexKey& k) {
    uint64_t h = static_cast<uint32_t>(k.p) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint32_t>(k.n) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<uint32_t>(k.t) * 0x165667B19E3779F9ull;
    h ^= static_cast<uint32_t>(k.c) * 0x27D4EB2F165667C5ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  void Grow() {
    slots.assign(std::max<size_t>(1024, 2 * slots.size()), 0);
    const size_t mask = slots.size() - 1;
    for (size_t v = 0; v < vertices.size(); ++v) {
      size_t i = Hash(vertices[v]) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = static_cast<uint32_t>(v + 1);
    }
  }
};

void Writer::BuildMeshes() {
  int badNormals = 0;
  for (int g = 0; g < model_.geometries.Count; ++g) {
    const CGeometry* geometry = model_.Geometry(g);
    if (!geometry) continue;
    int positionTuples = 0;
    for (int p = 0; p < geometry->polygonData.Count; ++p) {
      const CPolygonData* group = geometry->polygonData.Ptr<CPolygonData>(p);
      if (group)
        positionTuples = std::max(positionTuples, SourceOf(*geometry, group->vertexId, 3).count);
    }
    const int slots = std::max(0, std::min(geometry->vertexCount, positionTuples));
    std::vector<Table> tables;
    for (int p = 0; p < geometry->polygonData.Count; ++p) {
      const CPolygonData* group = geometry->polygonData.Ptr<CPolygonData>(p);
      GroupSources s;
      if (!group) continue;
      s.position = SourceOf(*geometry, group->vertexId, 3);
      if (!s.position.Found()) continue;
      s.normal = SourceOf(*geometry, group->normalId, 3);
      s.colour = SourceOf(*geometry, group->colorId, 4);
      // The viewer adds every set it finds; the files it reads give one.
      for (int t = 0; t < group->texIds.Count && !s.tex.Found(); ++t)
        s.tex = SourceOf(*geometry, *group->texIds.At<TextBuffer>(t), 2);
      const int32_t* vi = reinterpret_cast<const int32_t*>(group->vertexIndices.Data());
      const int32_t* ni = reinterpret_cast<const int32_t*>(group->normalIndices.Data());
      const int32_t* ci = reinterpret_cast<const int32_t*>(group->colorIndices.Data());
      const int32_t* ti = reinterpret_cast<const int32_t*>(group->texIndices.Data());
      auto usable = [&](int i) {
        const int v = vi[i];
        if (v < 0 || v >= slots || !s.position.Holds(v)) return false;
        const float* q = s.position.Tuple(v);
        if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2])) return false;
        if (s.normal.Found() && (i >= group->normalIndices.Count || !s.normal.Holds(ni[i])))
          return false;
        if (s.colour.Found() && (i >= group->colorIndices.Count || !s.colour.Holds(ci[i])))
          return false;
        if (s.tex.Found() && (i >= group->texIndices.Count || !s.tex.Holds(ti[i]))) return false;
        return true;
      };
      size_t tableIndex = 0;
      for (; tableIndex < tables.size(); ++tableIndex) {
        if (tables[tableIndex].s.SameArrays(s)) break;
      }
      if (tableIndex == tables.size()) {
        tables.emplace_back();
        tables.back().s = s;
        tables.back().normals = s.normal.Found();
        tables.back().tex = s.tex.Found();
        tables.back().colours = s.colour.Found();
      }
      Table& table = tables[tableIndex];
      std::vector<uint32_t> indices;
      const int corners = group->vertexIndices.Count;
      for (int first = 0; first + 3 <= corners; first += 3) {
        if (!usable(first) || !usable(first + 1) || !usable(first + 2)) continue;
        for (int i = first; i < first + 3; ++i) {
          const VertexKey key{vi[i], s.normal.Found() ? ni[i] : -1, s.tex.Found() ? ti[i] : -1,
                              s.colour.Found() ? ci[i] : -1};
          indices.push_back(table.VertexOf(key));
        }
      }
      if (indices.empty()) continue;
      const int material = MaterialFor(model_.FindMaterialIndex(group->materialId.View()),
                                       s.colour.Found(), s.tex.Found());
      table.groups.push_back({material, std::move(indices)});
    }

    bool any = false;
    for (const Table& t : tables) any = any || !t.groups.empty();
    if (!any) continue;
    const bool skinned = geometry->weights != nullptr && geometry->weightsSize > 0;
    const int weightRows = skinned ? geometry->weightsSize : 0;
    const int joints = std::min(pose_.skinNodes.Count, kPaletteEntries);
    // The glTF joint of each palette entry: a palette entry past the skinning bones, or
    // one whose bone is written at rest, is identity, for which the model's root joint (0)
    // stands.
    std::vector<int> jointOfEntry(static_cast<size_t>(std::max(0, joints)));
    for (int entry = 0; entry < joints; ++entry)
      jointOfEntry[static_cast<size_t>(entry)] =
          infos_[static_cast<size_t>(infoOf_[pose_.SkinNode(entry)])].usable ? entry + 1 : 0;
    json primitives = json::array();
    for (Table& table : tables) {
      if (table.groups.empty()) continue;
      const size_t n = table.vertices.size();
      std::vector<float> position(n * 3), normal, tex, colour, weights0, weights1;
      std::vector<uint16_t> joints0, joints1;
      if (table.normals) normal.resize(n * 3);
      if (table.tex) tex.resize(n * 2);
      if (table.colours) colour.resize(n * 4);
      const GroupSources& s = table.s;
      bool eight = false;
      if (skinned) {
        weights0.assign(n * 4, 0.0f);
        weights1.assign(n * 4, 0.0f);
        joints0.assign(n * 4, 0);
        joints1.assign(n * 4, 0);
      }
      for (size_t v = 0; v < n; ++v) {
        const VertexKey& k = table.vertices[v];
        std::memcpy(&position[v * 3], s.position.Tuple(k.p), 12);
        if (table.normals) {
          const float* q = s.normal.Tuple(k.n);
          const double len = std::hypot(double{q[0]}, double{q[1]}, double{q[2]});
          if (std::isfinite(len) && len > 1e-12) {
            for (int c = 0; c < 3; ++c) normal[v * 3 + c] = static_cast<float>(q[c] / len);
          } else {
            normal[v * 3 + 2] = 1.0f;
            ++badNormals;
          }
        }
        if (table.tex) {
          const float* q = s.tex.Tuple(k.t);
          tex[v * 2] = std::isfinite(q[0]) ? q[0] : 0.0f;
          tex[v * 2 + 1] = std::isfinite(q[1]) ? 1.0f - q[1] : 0.0f;
        }
        if (table.colours) {
          const float* q = s.colour.Tuple(k.c);
          for (int c = 0; c < 4; ++c)
            colour[v * 4 + c] = std::isfinite(q[c]) ? std::clamp(q[c], 0.0f, 1.0f) : 1.0f;
        }
        if (!skinned) continue;
        // The influences the vertex program counts: weight saturated, above 1e-7, bone index
        // truncated after adding 1e-4 within the palette. A palette entry past the skinning
        // bones is identity: the model's root joint (0) stands for it. Summed by joint, in
        // the order of the joints.
        Influence sorted[kWeightSlots];
        size_t count = 0;
        if (k.p < weightRows) {
          const CWeightRow& row = geometry->weights[k.p];
          for (const CVertexWeight& slot : row.slot) {
            float w = slot.weight;
            if (!(w > 0.0f)) continue;
            w = std::min(w, 1.0f);
            if (!(w > 1e-7f)) continue;
            const float index = std::trunc(slot.boneIndex + 0.0001f);
            if (!std::isfinite(index) || index < 0.0f || index >= 255.0f) continue;
            const int entry = static_cast<int>(index);
            const int joint = entry < joints ? jointOfEntry[static_cast<size_t>(entry)] : 0;
            size_t j = 0;
            while (j < count && sorted[j].joint != joint) ++j;
            if (j == count) sorted[count++] = {0.0, joint};
            sorted[j].weight += w;
          }
        }
        InsertionSort(sorted, count,
                      [](const Influence& a, const Influence& b) { return a.joint < b.joint; });
        // Weights that do not sum to 1 are scaled to 1: the viewer's perspective divide
        // does the same to the weighted sum.
        if (count == 0) sorted[count++] = {1.0, 0};
        InsertionSort(sorted, count,
                      [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
        count = std::min<size_t>(count, 8);
        double kept = 0;
        for (size_t i = 0; i < count; ++i) kept += sorted[i].weight;
        // Weights as floats summing to 1: the largest takes what rounding leaves.
        float written[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        float rest = 1.0f;
        for (size_t i = 1; i < count; ++i) {
          written[i] = static_cast<float>(sorted[i].weight / kept);
          rest -= written[i];
        }
        written[0] = rest;
        for (size_t i = 0; i < count; ++i) {
          if (i < 4) {
            weights0[v * 4 + i] = written[i];
            joints0[v * 4 + i] = static_cast<uint16_t>(sorted[i].joint);
          } else {
            weights1[v * 4 + i - 4] = written[i];
            joints1[v * 4 + i - 4] = static_cast<uint16_t>(sorted[i].joint);
            eight = true;
          }
        }
      }
      json attributes = json::object();
      attributes["POSITION"] =
          AddAccessor(position.data(), n, kFloat, "VEC3", 4, 3, kArrayBuffer, true);
      if (table.normals)
        attributes["NORMAL"] = AddAccessor(normal.data(), n, kFloat, "VEC3", 4, 3, kArrayBuffer);
      if (table.tex)
        attributes["TEXCOORD_0"] = AddAccessor(tex.data(), n, kFloat, "VEC2", 4, 2, kArrayBuffer);
      if (table.colours)
        attributes["COLOR_0"] = AddAccessor(colour.data(), n, kFloat, "VEC4", 4, 4, kArrayBuffer);
      if (skinned) {
        const bool bytes = joints + 1 <= 256;
        auto addJoints = [&](const std::vector<uint16_t>& j) {
          if (!bytes) return AddAccessor(j.data(), n, kUShort, "VEC4", 2, 4, kArrayBuffer);
          std::vector<uint8_t> small(j.begin(), j.end());
          return AddAccessor(small.data(), n, kUByte, "VEC4", 1, 4, kArrayBuffer);
        };
        attributes["JOINTS_0"] = addJoints(joints0);
        attributes["WEIGHTS_0"] =
            AddAccessor(weights0.data(), n, kFloat, "VEC4", 4, 4, kArrayBuffer);
        if (eight) {
          attributes["JOINTS_1"] = addJoints(joints1);
          attributes["WEIGHTS_1"] =
              AddAccessor(weights1.data(), n, kFloat, "VEC4", 4, 4, kArrayBuffer);
        }
      }
      for (auto& [material, indices] : table.groups) {
        int accessor;
        if (n > 65535) {
          accessor = AddAccessor(indices.data(), indices.size(), kUInt, "SCALAR", 4, 1,
                                 kElementArrayBuffer);
        } else {
          std::vector<uint16_t> small(indices.begin(), indices.end());
          accessor =
              AddAccessor(small.data(), small.size(), kUShort, "SCALAR", 2, 1, kElementArrayBuffer);
        }
        primitives.push_back(
            {{"attributes", attributes}, {"indices", accessor}, {"material", material}});
      }
    }
    const std::string name = Utf16ToUtf8(geometry->geometryId.View());
    meshes_.push_back(
        {{"name", meshNames_.Take(name, "mesh")}, {"primitives", std::move(primitives)}});
    json node = {{"name", nodeNames_.Take(name, "mesh")}, {"mesh", meshes_.size() - 1}};
    Mat4 shape = Mat4::FromFloats(geometry->bindShapeMatrix);
    if (!IsFinite(shape)) {
      Warn(DiagCode::kNonFiniteMatrix,
           "geometry " + name + ": its bind-shape matrix is not finite; written as identity");
      shape = Mat4();
    }
    if (skinned) {
      // Joint 0 is the model's root node (for vertices no bone moves), then the skinning bones
      // in palette order; inverse binds x^-1 . bind shape (the root's: the bind shape).
      std::vector<int> jointNodes{rootNode_};
      std::vector<float> inverseBinds(16 * static_cast<size_t>(joints + 1));
      // glTF requires inverse binds to be affine, their last row exactly 0 0 0 1; a bind
      // shape that carries rounding there (1.0000001) is written as the row it means.
      auto put = [&](size_t j, const Mat4& m) {
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) {
            double v = m(r, c);
            if (r == 3 && std::abs(v - (c == 3 ? 1.0 : 0.0)) < 1e-5) v = c == 3 ? 1.0 : 0.0;
            inverseBinds[16 * j + static_cast<size_t>(4 * c + r)] = static_cast<float>(v);
          }
      };
      put(0, shape);
      for (int k = 0; k < joints; ++k) {
        const NodeInfo& info = infos_[static_cast<size_t>(infoOf_[pose_.SkinNode(k)])];
        jointNodes.push_back(info.joint);
        put(static_cast<size_t>(k + 1), Inverse(info.x) * shape);
      }
      const int ibm = AddAccessor(inverseBinds.data(), jointNodes.size(), kFloat, "MAT4", 4, 16, 0);
      skins_.push_back({{"name", node["name"]},
                        {"inverseBindMatrices", ibm},
                        {"skeleton", rootNode_},
                        {"joints", jointNodes}});
      node["skin"] = skins_.size() - 1;
    } else {
      // A mesh without skin is drawn through its bind shape; the root's turn and scale are
      // applied here as the node is not under the root.
      const double h = std::sqrt(0.5);
      const Mat4 turn = scene::FromQuaternion(-h, 0, 0, h) * scene::Scaling(unit_, unit_, unit_);
      const Mat4 m = turn * shape;
      std::vector<double> column(16);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) column[static_cast<size_t>(4 * c + r)] = m(r, c);
      node["matrix"] = column;
    }
    nodes_.push_back(node);
    sceneNodes_.push_back(static_cast<int>(nodes_.size()) - 1);
  }
  if (badNormals)
    Warn(DiagCode::kNormalsReplaced,
         std::to_string(badNormals) + " zero or non-finite normal(s) written as +Z");
}

void Writer::BuildAnimations() {
  for (int a = 0; a < model_.animations.Count; ++a) {
    const CAnimation* animation = model_.Animation(a);
    if (!animation) continue;
    const std::string name = Utf16ToUtf8(animation->animationId.View());
    json channels = json::array(), samplers = json::array();
    for (const auto& [info, keys] : keys_[static_cast<size_t>(a)]) {
      NodeInfo& node = infos_[static_cast<size_t>(info)];
      const std::vector<double>& times = keys.times;
      const std::vector<Mat4>& locals = keys.locals;
      // Keys glTF interpolates as the player blends: halve an interval while glTF's middle
      // strays from the element-wise blend. A split node holds every key and blend exactly;
      // a single one is measured against the nearest T.R.S of the blend, as what the blend
      // holds beyond it no key of that node can give.
      std::vector<double> outTimes;
      std::vector<gltfw::SplitTrs> out;
      // A split node's axes V (see gltfw::SplitTrs) follow the key before, but at a key that
      // leaves them open (a turn without stretch: every source key of a turning bone) they
      // are those of the blend after it. The axes then swing just before a key, where glTF's
      // product of the two nodes does not depend on them, and not just after it.
      static const double kIdentity[4] = {0, 0, 0, 1};
      std::vector<std::array<double, 4>> axesAt(node.split ? times.size() : 0);
      std::vector<bool> swingBefore(axesAt.size(), false);
      for (size_t k = 0; k < axesAt.size(); ++k) {
        const double* before = k > 0 ? axesAt[k - 1].data() : kIdentity;
        gltfw::SplitTrs chosen = gltfw::DecomposeSplit(locals[k], before);
        if (k + 1 < times.size() && chosen.axesOpen) {
          chosen = gltfw::DecomposeSplit(scene::Lerp(locals[k], locals[k + 1], 0.5), before);
          swingBefore[k] = k > 0;
        }
        std::copy(chosen.v, chosen.v + 4, axesAt[k].begin());
      }
      // A key on the hemispheres of `previous`; a split node's axes those of `axes` or, when
      // that is null, of `previous`.
      auto decompose = [&](const Mat4& m, const gltfw::SplitTrs& previous, const double* axes) {
        gltfw::SplitTrs key;
        if (node.split) {
          key = gltfw::DecomposeSplit(m, axes ? axes : previous.v);
          gltfw::SameHemisphere(previous.v, key.v);
        } else {
          key.outer = gltfw::Decompose(m);
        }
        gltfw::SameHemisphere(previous.outer.r, key.outer.r);
        return key;
      };
      const double blendLimit = kBlendLimit * size_;
      // Adds the keys after t0 up to t1 (whose key a1 is): a0 is the last key written.
      std::function<void(double, const Mat4&, gltfw::SplitTrs, double, const Mat4&, gltfw::SplitTrs,
                         int)>
          fill = [&](double t0, const Mat4& m0, gltfw::SplitTrs a0, double t1, const Mat4& m1,
                     gltfw::SplitTrs a1, int depth) {
            const Mat4 mid = scene::Lerp(m0, m1, 0.5);
            gltfw::SplitTrs aMid;
            if (!node.split) aMid = decompose(mid, a0, nullptr);
            const Mat4 between = gltfw::ComposeSplit(gltfw::InterpolateSplit(a0, a1, 0.5));
            const Mat4 reachable = node.split ? mid : gltfw::Compose(aMid.outer);
            if (depth < kMaxSplits && splitBudget_ > 0 &&
                static_cast<float>(t0) < static_cast<float>(t1) &&
                gltfw::Distance(between, reachable, size_) > blendLimit) {
              const double tm = 0.5 * (t0 + t1);
              if (static_cast<float>(tm) > static_cast<float>(t0) &&
                  static_cast<float>(tm) < static_cast<float>(t1)) {
                --splitBudget_;
                if (node.split) aMid = decompose(mid, a0, nullptr);
                fill(t0, m0, a0, tm, mid, aMid, depth + 1);
                gltfw::SameHemisphere(out.back().outer.r, a1.outer.r);
                gltfw::SameHemisphere(out.back().v, a1.v);
                fill(tm, mid, out.back(), t1, m1, a1, depth + 1);
                return;
              }
            }
            outTimes.push_back(t1);
            out.push_back(a1);
          };
      static const gltfw::SplitTrs kNone;
      outTimes.push_back(times[0]);
      out.push_back(decompose(locals[0], kNone, node.split ? axesAt[0].data() : nullptr));
      for (size_t k = 1; k < times.size(); ++k) {
        const double* axes = node.split ? axesAt[k].data() : nullptr;
        if (node.split && swingBefore[k]) {
          // The swing of the axes gets the end of the interval after the last clock value
          // before the key, which the player never shows (it reads its clock in steps of
          // 1e-4 s); glTF's product of the two nodes is the same all through it.
          const double start = LastClockBefore(times[k]);
          if (start > times[k - 1] && static_cast<float>(start) < static_cast<float>(times[k])) {
            const Mat4 at = scene::Lerp(locals[k - 1], locals[k],
                                        (start - times[k - 1]) / (times[k] - times[k - 1]));
            fill(times[k - 1], locals[k - 1], out.back(), start, at,
                 decompose(at, out.back(), nullptr), 0);
            out.push_back(decompose(locals[k], out.back(), axes));
            outTimes.push_back(times[k]);
            continue;
          }
        }
        fill(times[k - 1], locals[k - 1], out.back(), times[k], locals[k],
             decompose(locals[k], out.back(), axes), 0);
      }
      node.animated = true;

      const gltfw::SplitTrs rest = RestOf(node);
      const size_t n = outTimes.size();
      std::vector<float> input(n), t(n * 3), r(n * 4), s(n * 3), v(n * 4);
      bool moveT = false, moveR = false, moveS = false, moveV = false;
      for (size_t k = 0; k < n; ++k) {
        input[k] = static_cast<float>(outTimes[k]);
        const gltfw::Trs& o = out[k].outer;
        for (int c = 0; c < 3; ++c) {
          t[k * 3 + c] = static_cast<float>(o.t[c]);
          s[k * 3 + c] = static_cast<float>(o.s[c]);
          moveT = moveT || std::fabs(o.t[c] - rest.outer.t[c]) > 1e-7 * size_;
          moveS = moveS || std::fabs(o.s[c] - rest.outer.s[c]) > 1e-7;
        }
        double d = 0, dv = 0;
        for (int c = 0; c < 4; ++c) {
          r[k * 4 + c] = static_cast<float>(o.r[c]);
          // The inner node turns by V's conjugate.
          v[k * 4 + c] = static_cast<float>(c < 3 ? -out[k].v[c] : out[k].v[c]);
          d += o.r[c] * rest.outer.r[c];
          dv += out[k].v[c] * rest.v[c];
        }
        moveR = moveR || std::fabs(d) < 1 - 1e-12;
        moveV = moveV || std::fabs(dv) < 1 - 1e-12;
      }
      if (!moveT && !moveS) moveR = true;  // every node the animation names gets a channel
      const int inputAccessor = AddAccessor(input.data(), n, kFloat, "SCALAR", 4, 1, 0, true);
      auto channel = [&](int target, const char* path, const std::vector<float>& values,
                         const char* type, int components) {
        const int output = AddAccessor(values.data(), n, kFloat, type, 4, components, 0);
        samplers.push_back(
            {{"input", inputAccessor}, {"interpolation", "LINEAR"}, {"output", output}});
        channels.push_back(
            {{"sampler", samplers.size() - 1}, {"target", {{"node", target}, {"path", path}}}});
      };
      if (moveT) channel(node.gltf, "translation", t, "VEC3", 3);
      if (moveR) channel(node.gltf, "rotation", r, "VEC4", 4);
      if (moveS) channel(node.gltf, "scale", s, "VEC3", 3);
      if (moveV) channel(node.joint, "rotation", v, "VEC4", 4);
    }
    if (channels.empty()) {
      Warn(DiagCode::kAnimationNotWritten,
           "animation '" + name + "' moves no bone: not written (glTF has no empty animation)");
      continue;
    }
    animations_.push_back({{"name", animationNames_.Take(name, "animation" + std::to_string(a))},
                           {"channels", channels},
                           {"samplers", samplers}});
  }
}

bool Writer::ForbiddenTarget(const std::string& target) {
  if (SameFile(target, options_.sourcePath) ||
      (!options_.sourcePath.empty() && target == options_.sourcePath)) {
    return !Fail(target, "would replace the file the model was read from");
  }
  return false;
}

bool Writer::WriteFiles() {
  json doc = json::object();
  doc["asset"] = {{"version", "2.0"}, {"generator", "Tessarine"}};
  doc["scene"] = 0;
  doc["scenes"] = json::array({{{"nodes", sceneNodes_}}});
  // The document takes the parts over: they are not used after this.
  doc["nodes"] = std::move(nodes_);
  if (!meshes_.empty()) doc["meshes"] = std::move(meshes_);
  if (!skins_.empty()) doc["skins"] = std::move(skins_);
  if (!materials_.empty()) doc["materials"] = std::move(materials_);
  if (!textures_.empty()) {
    doc["textures"] = std::move(textures_);
    doc["images"] = std::move(images_);
    doc["samplers"] = json::array(
        {{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}}});
  }
  if (!animations_.empty()) doc["animations"] = std::move(animations_);
  if (!accessors_.empty()) {
    doc["accessors"] = std::move(accessors_);
    doc["bufferViews"] = std::move(views_);
  }
  bin_.PadTo4();
  std::string why;
  if (glb_) {
    if (!bin_.empty()) doc["buffers"] = json::array({{{"byteLength", bin_.size()}}});
    std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    while (text.size() % 4) text.push_back(' ');
    std::string head, binHead;  // the file's header and the chunks' headers
    auto u32 = [](std::string& out, uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const size_t total = 12 + 8 + text.size() + (bin_.empty() ? 0 : 8 + bin_.size());
    if (total > 0xFFFFFFF0u) return Fail(path_, "the model is too large for a .glb (4 GB)");
    u32(head, 0x46546C67);
    u32(head, 2);
    u32(head, static_cast<uint32_t>(total));
    u32(head, static_cast<uint32_t>(text.size()));
    u32(head, 0x4E4F534A);
    std::vector<std::string_view> pieces{head, text};
    if (!bin_.empty()) {
      u32(binHead, static_cast<uint32_t>(bin_.size()));
      u32(binHead, 0x004E4942);
      pieces.push_back(binHead);
      bin_.AddPieces(&pieces);
    }
    if (ForbiddenTarget(path_)) return false;
    if (!WriteFileAtomically(path_, pieces, &why)) return Fail(path_, "cannot write: " + why);
    return true;
  }
  const std::string stem = StemOf(BaseNameOf(path_));
  const std::string prefix = folder_.empty() ? std::string() : folder_ + "/";
  if (!bin_.empty()) {
    const std::string binName = imageFiles_.Take(stem + ".bin", "model.bin");
    doc["buffers"] = json::array({{{"byteLength", bin_.size()}, {"uri", PercentEncode(binName)}}});
    const std::string binPath = prefix + binName;
    if (ForbiddenTarget(binPath)) return false;
    std::vector<std::string_view> pieces;
    bin_.AddPieces(&pieces);
    if (!WriteFileAtomically(binPath, pieces, &why)) return Fail(binPath, "cannot write: " + why);
  }
  for (const auto& [name, bytes] : imageFilesOut_) {
    const std::string imagePath = prefix + name;
    if (ForbiddenTarget(imagePath)) return false;
    if (!WriteFileAtomically(imagePath, bytes, &why))
      return Fail(imagePath, "cannot write: " + why);
  }
  const std::string text = doc.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
  if (ForbiddenTarget(path_)) return false;
  if (!WriteFileAtomically(path_, text, &why)) return Fail(path_, "cannot write: " + why);
  return true;
}

bool Writer::Run() {
  if (ForbiddenTarget(path_)) return false;
  if (!glb_) {
    // The .bin takes the .gltf's name; images are named after their source files.
    imageFiles_.Take(BaseNameOf(path_), "");
  }
  // The buffer holds about twice the model's arrays (split vertices, weights, indices) and
  // its poses once: its blocks are that large.
  size_t estimate = 0;
  for (int g = 0; g < model_.geometries.Count; ++g) {
    const CGeometry* geometry = model_.Geometry(g);
    if (!geometry) continue;
    for (int f = 0; f < geometry->floatArrays.Count; ++f) {
      const CFloatArray* array = geometry->floatArrays.Ptr<CFloatArray>(f);
      if (array && array->elements)
        estimate += 2 * static_cast<size_t>(array->elements->Count) * array->elements->RecordSize();
    }
    estimate += static_cast<size_t>(std::max(0, geometry->weightsSize)) * 40;
  }
  for (int a = 0; a < model_.animations.Count; ++a) {
    const CAnimation* animation = model_.Animation(a);
    for (int t = 0; animation && t < animation->tracks.Count; ++t)
      if (const auto* track = animation->tracks.Ptr<CAnimationTrack>(t))
        estimate += static_cast<size_t>(track->poseMatrices.Count) * 48;
  }
  bin_.Reserve(std::min<size_t>(estimate, size_t{1} << 31));
  MeasureSize();
  BuildNodes();
  BuildMeshes();
  BuildAnimations();
  for (const NodeInfo& info : infos_) {
    json& node = nodes_[static_cast<size_t>(info.gltf)];
    std::string name = Utf16ToUtf8(info.node->boneName.View());
    if (name.empty()) name = Utf16ToUtf8(info.node->boneId.View());
    node["name"] = nodeNames_.Take(name, "node" + std::to_string(info.gltf));
    if (!info.split) {
      WriteNodeTransform(node, info.rest, info.animated, size_);
      continue;
    }
    const gltfw::SplitTrs rest = RestOf(info);
    WriteTrs(node, rest.outer);
    json& inner = nodes_[static_cast<size_t>(info.joint)];
    inner["name"] = nodeNames_.Take(node["name"].get<std::string>() + "_blend", "");
    if (rest.v[3] != 1) inner["rotation"] = {-rest.v[0], -rest.v[1], -rest.v[2], rest.v[3]};
  }
  return WriteFiles();
}

}  // namespace

bool IsGltfPath(const std::string& utf8Path) {
  const FileKind kind = FileKindOf(utf8Path);
  return kind == FileKind::kGlb || kind == FileKind::kGltf;
}

bool SaveGltf(const CModel& model, const std::string& utf8Path, const GltfWriteOptions& options,
              Diagnostics* diag) {
  Writer writer(model, utf8Path, options, diag);
  return writer.Run();
}

}  // namespace tess
