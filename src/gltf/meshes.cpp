// Meshes: primitives into scene meshes, one per mesh instance, placed by their node or bent by
// their skin.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <numeric>
#include <tuple>

#include "gltf/builder.h"
#include "gltf/compression.h"
#include "platform/text.h"
#include "scene/influences.h"
#include "scene/place.h"
#include "scene/rebind.h"

namespace tess::gltf {

using scene::Mat4;

namespace {

// The glTF primitive modes that form triangles. BuildMesh unrolls strips and fans into separate
// triangles and skips the other modes with a warning.
constexpr int kModeTriangles = 4, kModeStrip = 5, kModeFan = 6;

// Gives the accessor index, or -1 where the primitive lacks the attribute. BuildMesh tests for
// that with < 0 and also puts the -1 in its sharing key, so a primitive with normals and one
// without do not share vertices.
int Attribute(const tinygltf::Primitive& p, const std::string& name) {
  auto it = p.attributes.find(name);
  return it == p.attributes.end() ? -1 : it->second;
}

// Takes over the values and cuts them to whole elements: 10 values with a stride of 3 become 9.
// The stride must not be 0, since it divides.
void NewArray(scene::Mesh& mesh, const std::u16string& id, std::vector<float>&& values,
              int stride) {
  scene::FloatArray& a = mesh.arrays.emplace_back();
  a.id = id;
  a.stride = stride;
  a.values = std::move(values);
  a.values.resize(a.values.size() / static_cast<size_t>(stride) * static_cast<size_t>(stride));
}

// Corners count from the primitive's own first vertex, while the mesh's lists count over all its
// primitives, hence the base: corners 0, 1, 2 with base 24 are stored as 24, 25, 26.
void AppendIndices(std::vector<int>& list, const std::vector<uint32_t>& corners, uint32_t base) {
  list.reserve(list.size() + corners.size());
  for (uint32_t c : corners) list.push_back(static_cast<int32_t>(base + c));
}

// Compares the upper three rows with a tolerance relative to the largest entry of either matrix,
// taken apart for the translation and the 3x3 part so that a far-off position does not loosen the
// test of the rotation. Both sizes start at 1, which keeps the tolerance at 1e-4 or more; with a
// translation of 200 it is 0.02.
bool Close(const Mat4& a, const Mat4& b) {
  double scale = 1, translation = 1;
  for (int r = 0; r < 3; ++r) {
    translation = std::max({translation, std::abs(a(r, 3)), std::abs(b(r, 3))});
    for (int c = 0; c < 3; ++c) scale = std::max({scale, std::abs(a(r, c)), std::abs(b(r, c))});
  }
  for (int r = 0; r < 3; ++r) {
    if (std::abs(a(r, 3) - b(r, 3)) > 1e-4 * translation) return false;
    for (int c = 0; c < 3; ++c)
      if (std::abs(a(r, c) - b(r, c)) > 1e-4 * scale) return false;
  }
  return true;
}

}  // namespace

// Marks the nodes that a translation, rotation or scale channel moves, then carries the mark down
// the tree. Morph weight channels move no node and do not count. It needs parent_ and sceneOrder_,
// so ImportNodes must have run.
void Builder::FindAnimatedNodes() {
  const size_t n = doc_.nodes.size();
  animated_.assign(n, 0);
  for (const tinygltf::Animation& animation : doc_.animations)
    for (const tinygltf::AnimationChannel& channel : animation.channels)
      if (channel.target_node >= 0 && static_cast<size_t>(channel.target_node) < n &&
          (channel.target_path == "translation" || channel.target_path == "rotation" ||
           channel.target_path == "scale"))
        animated_[static_cast<size_t>(channel.target_node)] = 1;
  animatedAbove_.assign(n, 0);
  // sceneOrder_ lists a parent before its children, so the parent's entry is final when a child
  // reads it and one pass is enough. The entry covers the node itself as well as those above it.
  for (int i : sceneOrder_) {
    const int p = parent_[static_cast<size_t>(i)];
    animatedAbove_[static_cast<size_t>(i)] =
        animated_[static_cast<size_t>(i)] || (p >= 0 && animatedAbove_[static_cast<size_t>(p)]);
  }
}

// Walks the nodes twice: first to count how often each mesh is drawn, then to make one scene mesh
// per drawing node. Skinned meshes are placed at once and may rebind joints; the others wait in a
// list until RestSkinsAtBindPose has updated world_. The list holds indices, not pointers, because
// scene_.meshes still grows.
void Builder::ImportMeshInstances() {
  std::vector<std::string> names;
  for (const auto& m : doc_.meshes) names.push_back(m.name);
  geometryIds_ = std::make_unique<NameSet>(names);
  drawnBelow_.assign(doc_.nodes.size(), 0);

  // Meshes without a skin, placed once the skins have settled the skeleton's rest.
  // (node, index in scene_.meshes)
  std::vector<std::pair<int, size_t>> statics;
  // The last instance of a mesh takes its scene mesh; the others take copies.
  std::map<int, int> instancesLeft;
  // Counts with the same conditions as the loop below, so that a count reaches 0 exactly at the
  // last node that draws the mesh.
  for (int i : sceneOrder_) {
    const int mesh = doc_.nodes[static_cast<size_t>(i)].mesh;
    if (mesh >= 0 && static_cast<size_t>(mesh) < doc_.meshes.size()) ++instancesLeft[mesh];
  }
  for (int i : sceneOrder_) {
    const tinygltf::Node& node = doc_.nodes[static_cast<size_t>(i)];
    if (node.mesh < 0) continue;
    const std::string nodeId =
        Utf16ToUtf8(scene_.nodes[static_cast<size_t>(sceneNode_[static_cast<size_t>(i)])].id);
    // Such a node makes no mesh but may still have children or serve as a joint, so it is passed
    // over rather than ending the import.
    if (static_cast<size_t>(node.mesh) >= doc_.meshes.size()) {
      Warn(
          DiagCode::kReferenceMatchesNothing,
          "node " + nodeId + " names mesh " + std::to_string(node.mesh) + ", which does not exist");
      continue;
    }
    MeshData& data = Mesh(node.mesh);
    size_t corners = 0;
    for (const scene::TriangleGroup& group : data.mesh.groups)
      corners += group.vertexIndices.size();
    // An upper estimate per instance. The 12 floats are position 3, normal 3, texture coordinate 2
    // and colour 4; the 4 integers per corner are the vertex, normal, texture and colour index
    // lists. For 1000 vertices and 3000 corners that is 48000 bytes of floats, 48000 of indices,
    // and the influence rows.
    const size_t cost = static_cast<size_t>(data.mesh.vertexCount) *
                            (12 * sizeof(float) + sizeof(scene::InfluenceRow)) +
                        corners * 4 * sizeof(int32_t);
    // Tested before the copy is made, so a small file whose nodes repeat a large mesh is stopped
    // before the memory is taken. The subtraction below relies on the cost being within the
    // budget.
    if (cost > geometryBudget_)
      Refuse("mesh " + data.id +
             " is drawn by so many nodes that their meshes would "
             "take more memory than the file's size allows");
    geometryBudget_ -= cost;
    const bool last = --instancesLeft[node.mesh] == 0;
    const size_t g = scene_.meshes.size();
    // Moving empties data.mesh, which no later node needs. The joints and weights stay in data:
    // PlaceSkinnedMesh reads them just below, and again when it gathers the joints used by other
    // nodes with the same skin.
    scene_.meshes.push_back(last ? std::move(data.mesh) : data.mesh);
    // The first instance keeps the mesh's own id and later ones add their node's: "wheel" drawn by
    // nodes "a" and "b" gives "wheel" and "wheel-b". The empty name makes Take use its fallback.
    // The ids of the arrays inside stay the same in each copy.
    if (data.instances++ > 0)
      scene_.meshes[g].id = Utf8ToUtf16(geometryIds_->Take("", data.id + "-" + nodeId));

    bool skinned = node.skin >= 0;
    if (skinned && static_cast<size_t>(node.skin) >= doc_.skins.size()) {
      Warn(DiagCode::kReferenceMatchesNothing,
           "node " + nodeId + " names skin " + std::to_string(node.skin) +
               ", which does not exist; its mesh is drawn unskinned");
      skinned = false;
    } else if (skinned && data.joints.empty()) {
      Warn(DiagCode::kSkin, "node " + nodeId +
                                ": its mesh has no JOINTS_0 and WEIGHTS_0; it is drawn "
                                "unskinned");
      skinned = false;
    }
    // Set for the drawing node alone here; the last loop of this method passes it up to the
    // ancestors.
    drawnBelow_[static_cast<size_t>(i)] = 1;
    if (skinned)
      PlaceSkinnedMesh(i, scene_.meshes[g], data);
    else
      statics.push_back({i, g});
  }
  RestSkinsAtBindPose();
  // Meshes without a skin are placed from the rest the pose evaluation knows: one that moves
  // (its node or one above is animated, or rests at its bind pose) follows its node's bone.
  for (const auto& [i, g] : statics) {
    const size_t n = static_cast<size_t>(i);
    const Mat4& world = world_[n];
    // A mesh that stands still gets -1 and no bone, which spares the skeleton a joint for each
    // fixed node.
    const int joint =
        animatedAbove_[n] || restedAbove_[n] ? scene::MakeJoint(scene_, sceneNode_[n], world) : -1;
    scene::PlaceStaticMesh(scene_.meshes[g], world, joint);
  }
  // References returned by Mesh end here, so this must follow the last placement.
  meshes_.clear();
  // Going backwards meets children before their parents, so one pass lifts the mark to the root.
  // It also lifts the marks PlaceSkinnedMesh has set on joint nodes.
  for (auto it = sceneOrder_.rbegin(); it != sceneOrder_.rend(); ++it) {
    const int p = parent_[static_cast<size_t>(*it)];
    if (p >= 0 && drawnBelow_[static_cast<size_t>(*it)]) drawnBelow_[static_cast<size_t>(p)] = 1;
  }
}

// Lets the scene move rebound joints to their bind pose and then brings the import's own world_ in
// line with it. It runs once, after the last skinned mesh and before the first static one:
// earlier, joints could still be rebound; later, static meshes would be placed by the old rest.
void Builder::RestSkinsAtBindPose() {
  restedAbove_.assign(doc_.nodes.size(), 0);
  const int rebound =
      scene::RestAtBindPose(scene_, scene::RestWorld(scene_), scene::SceneSize(scene_));
  // With nothing moved, world_ from ImportNodes still holds and restedAbove_ stays all 0.
  if (rebound == 0) return;
  Warn(DiagCode::kRestsAtBindPose,
       "the scene poses " + std::to_string(rebound) +
           " joints away from their skins' bind pose: they rest at the bind pose and "
           "tracks hold the scene pose");
  std::set<int> rested;
  for (const scene::ScenePose& pose : scene_.scenePoses) rested.insert(pose.node);
  // Worked out anew, because the rest handed to RestAtBindPose above was that of the scene's own
  // pose.
  const scene::NodeWorlds world = scene::RestWorld(scene_);
  for (int i : sceneOrder_) {
    const size_t n = static_cast<size_t>(i);
    const int p = parent_[n];
    // Passed down from parent to child like animatedAbove_: a node below a joint that now rests
    // elsewhere moves when the tracks restore the scene pose, so its mesh needs a bone too.
    restedAbove_[n] =
        rested.count(sceneNode_[n]) || (p >= 0 && restedAbove_[static_cast<size_t>(p)]);
    auto w = world.find(sceneNode_[n]);
    if (w != world.end()) world_[n] = w->second;
  }
}

// Builds a mesh when it is first asked for and keeps it for later instances. The data is held by
// pointer, so a reference stays good while further meshes are built, which PlaceSkinnedMesh relies
// on when it calls this for other nodes.
Builder::MeshData& Builder::Mesh(int mesh) {
  std::unique_ptr<MeshData>& data = meshes_[mesh];
  if (!data) {
    data = std::make_unique<MeshData>();
    BuildMesh(mesh, *data);
  }
  return *data;
}

// Replaces NaN and infinities by 0 at the point of reading, since a single one would spread
// through normals, blends and sizes. Bad values are counted and reported in one warning, not one
// each.
void Builder::ReadVertexFloats(int accessor, int components, const std::string& what,
                               std::vector<float>& out) {
  accessors_.ReadFloats(accessor, components, what, out);
  size_t bad = 0;
  for (float& v : out)
    if (!std::isfinite(v)) {
      v = 0.0f;
      ++bad;
    }
  if (bad > 0)
    Warn(DiagCode::kNonFiniteValue, what + ": " + std::to_string(bad) + " of its " +
                                        std::to_string(out.size()) +
                                        " values are not finite numbers; they are read as 0");
}

// Joins the primitives of a glTF mesh into one set of arrays, with one triangle group for each
// primitive drawn. The arrays run in parallel: vertex v has its position, normal, texture
// coordinate, colour and influence slots at v times the stride of each, even where a primitive
// lacks the attribute. That is why the same corners and base serve for all index lists of a group.
void Builder::BuildMesh(int meshIndex, MeshData& data) {
  const tinygltf::Mesh& mesh = doc_.meshes[static_cast<size_t>(meshIndex)];
  data.id = geometryIds_->Take(mesh.name, "mesh" + std::to_string(meshIndex));
  scene::Mesh& g = data.mesh;
  const std::u16string id16 = Utf8ToUtf16(data.id);
  g.id = id16;
  const std::u16string positionsId = id16 + u"-positions", normalsId = id16 + u"-normals",
                       mapId = id16 + u"-map", coloursId = id16 + u"-colors";

  std::vector<float> positions, normals, map, colours, weights;
  std::vector<uint32_t> joints;
  std::vector<char> computeNormals;  // per vertex: its normal is made from the triangles
  // The arrays are filled for all vertices as they come; these flags tell at the end whether any
  // primitive really had the data, and an array without it is dropped.
  bool anyMap = false, anyColour = false, anySkin = false;
  // Every JOINTS_n/WEIGHTS_n set is read, up to kInfluenceSets; the placing keeps the 8
  // strongest influences of a vertex (scene/influences.h).
  int sets = 1;
  for (const tinygltf::Primitive& prim : mesh.primitives) {
    int n = 0;
    // Counts complete pairs from 0 up and stops at the first gap, so sets 0 and 2 without 1 count
    // as one.
    while (Attribute(prim, "JOINTS_" + std::to_string(n)) >= 0 &&
           Attribute(prim, "WEIGHTS_" + std::to_string(n)) >= 0)
      ++n;
    if (n > kInfluenceSets)
      Warn(DiagCode::kSkin, "mesh " + data.id + ": JOINTS_" + std::to_string(kInfluenceSets) +
                                " and further sets are not read");
    // Keeps the largest count seen, up to the limit: with a limit of at least 2, primitives with
    // 1, 2 and 0 sets leave 2. The lower bound is the running value, so it does not shrink.
    sets = std::clamp(n, sets, kInfluenceSets);
  }
  // One width for the whole mesh: 2 sets give 8 slots per vertex. Primitives with fewer sets leave
  // their spare slots at weight 0.
  const size_t slots = 4 * static_cast<size_t>(sets);
  // Primitives that share their attributes share their vertices.
  std::map<std::vector<int>, std::pair<uint32_t, uint32_t>> ranges;
  std::vector<float> values;
  std::vector<uint32_t> uints, corners;
  // The corners are kept relative to base, as in the group they come from.
  struct Pending {
    uint32_t base;
    std::vector<uint32_t> corners;
  };
  std::vector<Pending> flat;  // groups whose vertices need normals made

  const std::string where = "mesh " + data.id;
  if (!mesh.weights.empty()) Warn(DiagCode::kIgnored, where + ": morph target weights are ignored");
  for (size_t p = 0; p < mesh.primitives.size(); ++p) {
    const tinygltf::Primitive& prim = mesh.primitives[p];
    const std::string at = where + ", primitive " + std::to_string(p);
    // A negative mode means that none was given, for which glTF prescribes triangles.
    const int mode = prim.mode < 0 ? kModeTriangles : prim.mode;
    if (mode != kModeTriangles && mode != kModeStrip && mode != kModeFan) {
      Warn(DiagCode::kPrimitive,
           at + ": points and lines (mode " + std::to_string(mode) + ") are not drawn");
      continue;
    }
    if (!prim.targets.empty()) Warn(DiagCode::kIgnored, at + ": morph targets are ignored");
    // Such a primitive's plain accessors may not hold its geometry, so the import stops rather
    // than draw something wrong. Extensions that only alter surfaces are not in unreadRequired_.
    for (const auto& [name, value] : prim.extensions)
      if (unreadRequired_.count(name))
        Refuse(at + " is stored with the extension " + name +
               ", which the file requires and which is not read");
    // Must come before any attribute or index of this primitive is read: the decoded bytes are
    // handed to accessors_, and the reads below fetch them from there.
    if (prim.extensions.count(kDraco)) DecodeDracoPrimitive(prim, at);
    const int position = Attribute(prim, "POSITION");
    if (position < 0) {
      Warn(DiagCode::kPrimitive, at + " has no POSITION: skipped");
      continue;
    }
    const MaterialUse& material = Material(prim.material);
    const int normal = Attribute(prim, "NORMAL");
    const int texture = Attribute(prim, "TEXCOORD_" + std::to_string(material.texCoord));
    const int colour = Attribute(prim, "COLOR_0");
    // Without a texture the base colour factor is multiplied into the vertex colours below, and
    // MaterialName is told so.
    const bool colourVariant = colour >= 0 && !material.textured;
    // Everything that decides a vertex's stored values. The material counts only where it changes
    // them, by its colour factor or its texture transform; INT_MIN, which no material index
    // equals, stands for no effect. Two untextured primitives with the same COLOR_0 but materials
    // 0 and 1 therefore get vertices of their own. The first six places are fixed: the joint and
    // weight accessors are looked up from place 6 on.
    std::vector<int> key = {position,
                            normal,
                            texture,
                            colour,
                            colourVariant ? prim.material : INT_MIN,
                            material.transformed ? prim.material : INT_MIN};
    for (int set = 0; set < sets; ++set) {
      key.push_back(Attribute(prim, "JOINTS_" + std::to_string(set)));
      key.push_back(Attribute(prim, "WEIGHTS_" + std::to_string(set)));
    }
    auto found = ranges.find(key);
    uint32_t base = 0, count = 0;
    if (found != ranges.end()) {
      std::tie(base, count) = found->second;
    } else {
      ReadVertexFloats(position, 3, at + " POSITION", values);
      const size_t vertices = positions.size() / 3;
      const size_t n = values.size() / 3;
      // Holds the mesh to 134217727 vertices in total, so that the count fits vertexCount, an int.
      // The room left is on the right-hand side, where it cannot wrap, as earlier primitives
      // passed the same test.
      if (n > static_cast<size_t>(INT_MAX / 16) - vertices)
        Refuse(where + " has more vertices than can be held");
      base = static_cast<uint32_t>(vertices);
      count = static_cast<uint32_t>(n);
      // Copied at once, because the attribute reads below reuse the same buffer.
      positions.insert(positions.end(), values.begin(), values.end());
      // Appends one attribute for the n new vertices and tells whether the primitive had it. A
      // missing one is filled with zeros, which keeps the arrays parallel. Where the file gives
      // fewer components than the stride the rest become 1, and extra ones are dropped: an RGB
      // colour 0.2, 0.4, 0.6 gets alpha 1, and a VEC3 texture coordinate loses its third value.
      auto attribute = [&](int accessor, int components, const char* name, std::vector<float>& into,
                           int stride) {
        if (accessor < 0) {
          into.resize((vertices + n) * static_cast<size_t>(stride), 0.0f);
          return false;
        }
        ReadVertexFloats(accessor, components, at + " " + name, values);
        if (values.size() != n * static_cast<size_t>(components))
          Refuse(at + ": " + name + " has " + std::to_string(values.size() / components) +
                 " elements for " + std::to_string(n) + " positions");
        into.resize(vertices * static_cast<size_t>(stride), 0.0f);
        for (size_t v = 0; v < n; ++v) {
          for (int k = 0; k < stride; ++k)
            into.push_back(k < components ? values[v * static_cast<size_t>(components) + k] : 1.0f);
        }
        return true;
      };
      // Resizing gives the flag to the new vertices alone; those of earlier primitives keep
      // theirs.
      computeNormals.resize(vertices + n, normal < 0);
      attribute(normal, 3, "NORMAL", normals, 3);
      // Some exporters (assimp's) store texture coordinates as VEC3; the third is unused.
      const int mapComponents =
          texture >= 0 && Accessors::Components(accessors_.Get(texture, at + " TEXCOORD").type) == 3
              ? 3
              : 2;
      if (mapComponents == 3)
        Warn(DiagCode::kTexcoord,
             at + ": its texture coordinates are VEC3; the first two values are read");
      if (attribute(texture, mapComponents, "TEXCOORD", map, 2)) {
        anyMap = true;
        const double* t = material.transform;
        for (size_t v = vertices; v < vertices + n; ++v) {
          float* uv = &map[2 * v];
          // The transform is meant for glTF's own coordinates and so comes before the flip of v.
          // Both inputs are copied first, since uv[0] is overwritten before the second row needs
          // it. With a scale of 2 and no offset, (0.25, 0.5) becomes (0.5, 1) and, flipped, (0.5,
          // 0).
          if (material.transformed) {
            const double u = uv[0], w = uv[1];
            uv[0] = static_cast<float>(t[0] * u + t[1] * w + t[2]);
            uv[1] = static_cast<float>(t[3] * u + t[4] * w + t[5]);
          }
          // glTF's v runs down from the image's top; the model's, as COLLADA's, up from its
          // bottom.
          uv[1] = 1.0f - uv[1];
        }
      }
      const int colourComponents =
          colour >= 0 ? Accessors::Components(accessors_.Get(colour, at + " COLOR_0").type) : 4;
      if (attribute(colour, colourComponents == 3 ? 3 : 4, "COLOR_0", colours, 4)) {
        anyColour = true;
        // With vertex colours glTF draws colour x base colour factor.
        if (colourVariant)
          for (size_t v = vertices; v < vertices + n; ++v)
            for (int k = 0; k < 4; ++k) colours[4 * v + k] *= material.factor[k];
      }
      // Done whether or not the primitive is skinned, so that a skinned primitive after an
      // unskinned one still finds its slots at the right place. Weight 0 marks an empty slot.
      joints.resize((vertices + n) * slots, 0);
      weights.resize((vertices + n) * slots, 0.0f);
      for (int set = 0; set < sets; ++set) {
        // Read back from the key: set 0 is at places 6 and 7, set 1 at 8 and 9.
        const int j = key[6 + 2 * static_cast<size_t>(set)],
                  w = key[7 + 2 * static_cast<size_t>(set)];
        if (j < 0 || w < 0) continue;
        const std::string js = "JOINTS_" + std::to_string(set),
                          ws = "WEIGHTS_" + std::to_string(set);
        accessors_.ReadUints(j, 4, at + " " + js, uints);
        ReadVertexFloats(w, 4, at + " " + ws, values);
        if (uints.size() != 4 * n || values.size() != 4 * n)
          Refuse(at + ": " + js + " or " + ws + " do not have one element per position");
        for (size_t v = 0; v < n; ++v)
          for (int k = 0; k < 4; ++k) {
            // With 8 slots and 10 earlier vertices, value 3 of set 1 for vertex 2 goes to 12 * 8 +
            // 4 + 3 = 103.
            joints[(vertices + v) * slots + 4 * set + k] = uints[4 * v + k];
            weights[(vertices + v) * slots + 4 * set + k] = values[4 * v + k];
          }
        anySkin = true;
      }
      ranges.emplace(key, std::make_pair(base, count));
    }

    // Without indices the vertices are drawn in their order, as if the list were 0, 1, 2 and so
    // on.
    if (prim.indices >= 0) {
      accessors_.ReadUints(prim.indices, 1, at + " indices", uints);
    } else {
      uints.resize(count);
      std::iota(uints.begin(), uints.end(), 0u);
    }
    // Checked against this primitive's count before base is added. Later an index too large could
    // silently land on another primitive's vertices.
    for (uint32_t index : uints)
      if (index >= count)
        Refuse(at + ": index " + std::to_string(index) + " is past its " + std::to_string(count) +
               " vertices");
    corners.clear();
    if (mode == kModeTriangles) {
      if (uints.size() % 3 != 0)
        Warn(DiagCode::kPrimitive, at + ": " + std::to_string(uints.size()) +
                                       " indices are not whole triangles; the last " +
                                       std::to_string(uints.size() % 3) + " are left out");
      corners.assign(uints.begin(), uints.end() - static_cast<std::ptrdiff_t>(uints.size() % 3));
    } else {
      // Written as k + 2 < size because size - 2 would wrap for lists of fewer than two. Each odd
      // triangle of a strip swaps its first two corners to keep the facing: 0, 1, 2, 3 gives (0,
      // 1, 2) and (2, 1, 3). As a fan the same list gives (0, 1, 2) and (0, 2, 3).
      for (size_t k = 0; k + 2 < uints.size(); ++k) {
        if (mode == kModeFan)
          corners.insert(corners.end(), {uints[0], uints[k + 1], uints[k + 2]});
        else if (k % 2 == 0)
          corners.insert(corners.end(), {uints[k], uints[k + 1], uints[k + 2]});
        else
          corners.insert(corners.end(), {uints[k + 1], uints[k], uints[k + 2]});
      }
    }

    scene::TriangleGroup& group = g.groups.emplace_back();
    group.material = MaterialName(prim.material, colourVariant);
    group.vertexId = positionsId;
    group.normalId = normalsId;
    AppendIndices(group.vertexIndices, corners, base);
    AppendIndices(group.normalIndices, corners, base);
    // Tested per primitive, not by anyMap: a group without texture coordinates must not point at
    // the zeros that fill its place in the array.
    if (texture >= 0) {
      group.texIds.push_back(mapId);
      AppendIndices(group.texIndices, corners, base);
    }
    if (colour >= 0) {
      group.colorId = coloursId;
      AppendIndices(group.colorIndices, corners, base);
    }
    // Put off until all primitives are read, so that vertices shared by several of them gather the
    // triangles of each.
    if (normal < 0) flat.push_back({base, corners});
  }

  // Missing normals are made per vertex from the triangles around it, weighted by their area.
  for (const Pending& f : flat) {
    for (size_t c = 0; c + 2 < f.corners.size(); c += 3) {
      const size_t v[3] = {f.base + f.corners[c], f.base + f.corners[c + 1],
                           f.base + f.corners[c + 2]};
      const float* a = &positions[3 * v[0]];
      const float* b = &positions[3 * v[1]];
      const float* d = &positions[3 * v[2]];
      const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const float e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
      // The cross product is left at its length, twice the triangle's area, which is what gives
      // the weighting: legs of 3 and 4 at a right angle add a vector of length 12, legs of 1 and 1
      // one of length 1.
      const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
      for (size_t k : v)
        if (computeNormals[k])
          for (int x = 0; x < 3; ++x) normals[3 * k + x] += n[x];
    }
  }
  for (size_t k = 0; k < computeNormals.size(); ++k) {
    if (!computeNormals[k]) continue;
    float* n = &normals[3 * k];
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A vertex that no triangle uses, or whose triangles cancel out, has length 0 and keeps its
    // zero normal instead of being divided by it.
    if (length > 0 && std::isfinite(length))
      for (int x = 0; x < 3; ++x) n[x] /= length;
  }

  // Taken before the positions are moved away on the next line.
  g.vertexCount = static_cast<int>(positions.size() / 3);
  NewArray(g, positionsId, std::move(positions), 3);
  NewArray(g, normalsId, std::move(normals), 3);
  if (anyMap) NewArray(g, mapId, std::move(map), 2);
  if (anyColour) NewArray(g, coloursId, std::move(colours), 4);
  // Left empty otherwise, which is how ImportMeshInstances sees that a mesh cannot follow a skin.
  if (anySkin) {
    data.slots = slots;
    data.joints = std::move(joints);
    data.weights = std::move(weights);
  }
}

// Decodes a compressed primitive and gives the bytes to accessors_ under the accessors they stand
// for, so the rest of BuildMesh reads them like plain data. The extension must be present, as at()
// throws without it; BuildMesh checks that first.
void Builder::DecodeDracoPrimitive(const tinygltf::Primitive& prim, const std::string& at) {
  const tinygltf::Value& ext = prim.extensions.at(kDraco);
  const std::string what = at + " (" + kDraco + ")";
  if (!ext.IsObject() || !ext.Has("bufferView") || !ext.Get("bufferView").IsInt())
    Refuse(what + ": its extension names no buffer view");
  size_t size = 0;
  const unsigned char* bytes = accessors_.ViewBytes(ext.Get("bufferView").Get<int>(), &size, what);
  std::map<int, std::vector<unsigned char>> decoded;
  const std::string problem = DecodeDraco(doc_, prim, ext, bytes, size, decoded);
  if (!problem.empty()) Refuse(what + ": " + problem);
  for (auto& [accessor, data] : decoded) accessors_.Provide(accessor, std::move(data));
}

// Binds one instance to its skin in four steps: work out each joint's bind, choose a common bind
// shape, rebind the joints that may still change, and write the influences. If no common shape
// works, the vertices themselves are bent. settled_, rebound_ and skinUse_ last from call to call,
// so an earlier mesh limits what a later one may change and the order of the nodes matters.
void Builder::PlaceSkinnedMesh(int node, scene::Mesh& g, const MeshData& data) {
  const tinygltf::Skin& skin =
      doc_.skins[static_cast<size_t>(doc_.nodes[static_cast<size_t>(node)].skin)];
  const std::string where = "skin " + std::to_string(doc_.nodes[static_cast<size_t>(node)].skin);
  const size_t jointCount = skin.joints.size();
  std::vector<double> inverseBinds;
  if (skin.inverseBindMatrices >= 0) {
    accessors_.ReadDoubles(skin.inverseBindMatrices, 16, where + " inverse bind matrices",
                           inverseBinds);
    // Too few matrices would leave joints without one; surplus matrices are ignored. A skin that
    // gives none at all is bound with identity matrices, as glTF prescribes.
    if (inverseBinds.size() < 16 * jointCount)
      Refuse(where + " has " + std::to_string(inverseBinds.size() / 16) +
             " inverse bind matrices for " + std::to_string(jointCount) + " joints");
  }
  // A joint's bind: where the mesh lies at rest as that joint carries it, the bind shape
  // that makes the joint's skinning bone move the mesh exactly as the skin does. The pose walk
  // moves a point by rest-to-now x the bone's inverse bind X; while X is the inverse of the
  // joint's rest, the bind is rest x inverse bind; once a mesh has rebound the joint (below),
  // it is inverse(X) x inverse bind. A joint is settled once a placed mesh's vertices follow
  // it: its X then stays.
  std::vector<int> bones(jointCount, -1);  // indices in scene_.nodes
  std::vector<Mat4> inverseBind(jointCount), bind(jointCount);
  std::vector<char> claimed(jointCount, 0);
  for (size_t j = 0; j < jointCount; ++j) {
    const int joint = skin.joints[j];
    if (joint < 0 || static_cast<size_t>(joint) >= doc_.nodes.size())
      Refuse(where + ": joint " + std::to_string(j) + " names node " + std::to_string(joint) +
             ", which does not exist");
    const int bone = sceneNode_[static_cast<size_t>(joint)];
    if (bone < 0) {
      Warn(DiagCode::kSkin, where + ": joint node " + std::to_string(joint) +
                                " is not in the scene shown; vertices it moves stay in place");
      continue;
    }
    bones[j] = bone;
    if (!inverseBinds.empty()) {
      // The file stores columns one after another: the x translation of joint 1, row 0 and column
      // 3, is value 16 + 12 + 0 = 28.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) inverseBind[j](r, c) = inverseBinds[16 * j + 4 * c + r];
    }
    // Noted before this mesh settles joints of its own, so it means settled by an earlier mesh.
    claimed[j] = settled_.count(bone) > 0;
    bind[j] = rebound_.count(bone)
                  ? scene::Inverse(Mat4::FromFloats(
                        scene_.nodes[static_cast<size_t>(bone)].inverseBind.data())) *
                        inverseBind[j]
                  : world_[static_cast<size_t>(joint)] * inverseBind[j];
  }

  // Weights name only joints of the skin.
  const int rows = g.vertexCount;
  // Only slots with weight are checked, since an empty slot may hold any number. The loops below
  // index boneIndex by these joints and depend on this check.
  for (int r = 0; r < rows; ++r)
    for (size_t s = 0; s < data.slots; ++s) {
      const size_t k = static_cast<size_t>(r) * data.slots + s;
      const float w = data.weights[k];
      if (w > 0.0f && std::isfinite(w) && data.joints[k] >= jointCount)
        Refuse("mesh " + data.id + ": vertex " + std::to_string(r) + " names joint " +
               std::to_string(data.joints[k]) + " of " + where + ", which has " +
               std::to_string(jointCount));
    }
  // The joints that move vertices. A skin that several nodes draw is bound once for all of
  // them: its joints are judged over every joint that any of its meshes moves.
  const int skinIndex = doc_.nodes[static_cast<size_t>(node)].skin;
  // Found once per skin and kept, so each mesh drawn with the skin judges the same joints and
  // comes to the same bind shape.
  auto found = skinUse_.find(skinIndex);
  if (found == skinUse_.end()) {
    std::vector<char> all(jointCount, 0);
    for (int other : sceneOrder_) {
      const tinygltf::Node& n = doc_.nodes[static_cast<size_t>(other)];
      if (n.skin != skinIndex || n.mesh < 0 || static_cast<size_t>(n.mesh) >= doc_.meshes.size())
        continue;
      const MeshData& d = Mesh(n.mesh);
      for (size_t k = 0; k < d.weights.size() && k < d.joints.size(); ++k) {
        const float w = d.weights[k];
        const uint32_t joint = d.joints[k];
        // The other meshes have not been through the check above, hence the test against
        // jointCount. Requiring a bone means that a used joint has a valid entry in bones, which
        // the settling below needs.
        if (w > 0.0f && std::isfinite(w) && joint < jointCount && bones[joint] >= 0) all[joint] = 1;
      }
    }
    found = skinUse_.emplace(skinIndex, std::move(all)).first;
  }
  const std::vector<char>& used = found->second;

  // The bind shape: that of the first settled joint the mesh uses, else that of its first
  // joint. When every used joint's bind is that one, the joints keep their rest (as for a skin
  // whose inverse binds fit its rest pose). Otherwise the unsettled joints take inverse bind x
  // inverse(bind shape) as their X, and RestSkinsAtBindPose makes them rest at that bind pose:
  // exact at every time. Only where settled joints disagree with it (a joint shared by two
  // skins whose inverse binds for it differ; the first skin's stands, as in COLLADA, where a
  // joint shared by name keeps the first skin's inverse bind) can the mesh not be bound so;
  // then it is bent into its rest pose here, exact at rest and where a vertex follows one joint.
  int anchor = -1;
  // If joints 2 and 5 are used and an earlier skin settled 5, the anchor is 5: its bind can no
  // longer change, while that of joint 2 can. It stays -1 when no joint in the scene moves a
  // vertex.
  for (size_t j = 0; j < jointCount && anchor < 0; ++j)
    if (used[j] && claimed[j]) anchor = static_cast<int>(j);
  for (size_t j = 0; j < jointCount && anchor < 0; ++j)
    if (used[j]) anchor = static_cast<int>(j);
  // agree means that no used joint's bind differs from the shape, so nothing needs rebinding; fits
  // means that the mesh can be bound with this one shape. An unsettled joint that differs clears
  // agree but leaves fits, since it can still be changed.
  bool agree = true, fits = true;
  const Mat4 shape = anchor < 0 ? Mat4() : bind[static_cast<size_t>(anchor)];
  for (size_t j = 0; j < jointCount; ++j) {
    if (!used[j] || Close(bind[j], shape)) continue;
    agree = false;
    if (claimed[j]) fits = false;
  }
  std::vector<int> boneIndex(jointCount, -1);
  const Mat4 unshape = scene::Inverse(shape);
  for (size_t j = 0; j < jointCount; ++j) {
    const int bone = bones[j];
    if (bone < 0) continue;
    const int joint = skin.joints[j];
    // Done for each joint that is in the scene, used or not; a joint outside it keeps -1 and is
    // passed over in the loops below.
    boneIndex[j] = scene::MakeJoint(scene_, bone, world_[static_cast<size_t>(joint)]);
    scene_.nodes[static_cast<size_t>(bone)].kind = scene::Node::kJoint;
    drawnBelow_[static_cast<size_t>(joint)] = 1;
    if (agree || claimed[j] || !used[j]) continue;
    // Chosen so that inverse(X) x inverse bind comes out as the shape. With plain shifts along one
    // axis, an inverse bind of -5 and a shape of 2 give X = -7, and 7 - 5 = 2.
    const Mat4 rebound = inverseBind[j] * unshape;
    bool invertible = false;
    scene::Inverse(rebound, &invertible);
    // A singular X has no bind pose to rest at. The joint keeps its old bind and the mesh falls
    // back to being bent; joints already rebound in this loop stay so.
    if (!invertible || !scene::IsFinite(rebound)) {
      fits = false;
      continue;
    }
    rebound.ToFloats(scene_.nodes[static_cast<size_t>(bone)].inverseBind.data());
    // Tells later meshes to derive this joint's bind from the stored X instead of world_, which
    // still holds the old rest until RestSkinsAtBindPose. Setting bind[j] keeps the bending below
    // in step with the new X.
    rebound_.insert(bone);
    bind[j] = shape;
  }
  // Only after the loop above, and only for joints that move vertices: an unused joint stays free
  // for a later skin to rebind.
  for (size_t j = 0; j < jointCount; ++j)
    if (used[j]) settled_.insert(bones[j]);

  g.influences.assign(static_cast<size_t>(rows), scene::InfluenceRow{});
  std::vector<Influence> influences;
  long long overfull = 0, dropped = 0;
  // Weights are scaled to sum to 1, as glTF asks and other readers do: an exporter that
  // drops influences beyond four leaves sums below 1, which would pull vertices to the origin.
  for (int r = 0; r < rows; ++r) {
    // Summed over joints that have a bone, so these share the whole weight: 0.6, 0.2 and 0.2, with
    // the last joint outside the scene, sum to 0.8 and become 0.75 and 0.25.
    double sum = 0;
    for (size_t s = 0; s < data.slots; ++s) {
      const size_t k = static_cast<size_t>(r) * data.slots + s;
      const float w = data.weights[k];
      if (!(w > 0.0f) || !std::isfinite(w)) continue;
      if (boneIndex[data.joints[k]] >= 0) sum += w;
    }
    // A vertex with no usable weight keeps its empty influence row.
    if (!(sum > 0) || !std::isfinite(sum)) continue;
    influences.clear();
    for (size_t s = 0; s < data.slots; ++s) {
      const size_t k = static_cast<size_t>(r) * data.slots + s;
      const float w = data.weights[k];
      const uint32_t joint = data.joints[k];
      if (!(w > 0.0f) || !std::isfinite(w) || boneIndex[joint] < 0) continue;
      influences.push_back({boneIndex[joint], static_cast<float>(w / sum)});
    }
    if (const int lost = SetInfluences(g.influences[static_cast<size_t>(r)], influences)) {
      ++overfull;
      dropped += lost;
    }
  }
  if (overfull)
    Warn(DiagCode::kInfluencesDropped,
         DroppedInfluencesWarning("mesh " + data.id, overfull, dropped));

  if (anchor < 0) return;
  if (fits) {
    shape.ToFloats(g.bindShape.data());
    return;
  }
  // From here the vertices take the bind shapes into themselves, so g.bindShape is left alone;
  // setting it as well would apply a shape twice.
  Warn(DiagCode::kSkin,
       "mesh " + data.id + ": " + where +
           " cannot be bound where its joints rest (a joint an earlier skin binds in "
           "another pose, or a singular inverse bind); the mesh is bent into the rest "
           "pose when read, which can differ slightly in motion where joints blend");
  // Normals need the inverse transpose of the 3x3 part, without the translation, to stay
  // perpendicular to a surface that is scaled unevenly: with a scale of 2 along x, the normal (1,
  // 1, 0) becomes (0.5, 1, 0) before its length is restored.
  std::vector<Mat4> normalBind(jointCount);
  for (size_t j = 0; j < jointCount; ++j) {
    Mat4 m = bind[j];
    for (int k = 0; k < 3; ++k) m(k, 3) = 0;
    const Mat4 inv = scene::Inverse(m);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) normalBind[j](r, c) = inv(c, r);
  }
  // BuildMesh makes the positions the first array and the normals the second.
  for (size_t i = 0; i < 2 && i < g.arrays.size(); ++i) {
    scene::FloatArray& a = g.arrays[i];
    const bool isNormal = i == 1;
    if (a.stride <= 0) continue;
    for (int r = 0; r < a.Count() && r < rows; ++r) {
      float* v = &a.values[static_cast<size_t>(r) * static_cast<size_t>(a.stride)];
      scene::Vec3 sum;
      double total = 0;
      // Uses all the weights of the vertex, including any that SetInfluences dropped. Dividing by
      // their total below has the effect of scaling them to sum to 1.
      for (size_t s = 0; s < data.slots; ++s) {
        const size_t k = static_cast<size_t>(r) * data.slots + s;
        const float w = data.weights[k];
        if (!(w > 0.0f) || !std::isfinite(w) || data.joints[k] >= jointCount ||
            boneIndex[data.joints[k]] < 0)
          continue;
        const Mat4& m = isNormal ? normalBind[data.joints[k]] : bind[data.joints[k]];
        const scene::Vec3 p = scene::TransformPoint(m, {v[0], v[1], v[2]});
        sum.x += w * p.x;
        sum.y += w * p.y;
        sum.z += w * p.z;
        total += w;
      }
      // A vertex that follows no bone stays where the file puts it.
      if (total <= 0) continue;
      double x = sum.x / total, y = sum.y / total, z = sum.z / total;
      // Blending shortens normals: halves of (1, 0, 0) and (0, 1, 0) give a length of about 0.71.
      // One that cancels to 0 is left at 0.
      if (isNormal) {
        const double length = std::sqrt(x * x + y * y + z * z);
        if (length > 0) x /= length, y /= length, z /= length;
      }
      v[0] = static_cast<float>(x);
      v[1] = static_cast<float>(y);
      v[2] = static_cast<float>(z);
    }
  }
}

}  // namespace tess::gltf
