/*
 * Turns a read scene into a model in two steps: the scene is first finished in place, then its
 * textures, materials, meshes, nodes and animations are copied over in that order. Animations come
 * last because each track looks up its bone among those already in model.bones. The node tree is
 * built in one pass that creates all bones and a second that links them by scene index, so a link
 * may point to a node that stands later in the list. Ownership of the bones passes to the model
 * only once every link is set.
 */
#include "scene/build.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scene/place.h"
#include "scene/rebind.h"

namespace tess::scene {
namespace {

// BuildGeometry copies slot s to slot s under a single bound, so rows of different length would be
// read or written past their end.
static_assert(kInfluenceSlots == kWeightSlots, "an influence row is a weight row");

// A size above 2147483647 is held at that value instead of turning negative in the cast.
int CountOf(size_t n) {
  return static_cast<int>(std::min<size_t>(n, 0x7fffffff));
}

template <class T>
void FillValues(CRecordArray& to, const std::vector<T>& from) {
  // AppendRecords is given only a pointer and a count, so nothing else here would catch an element
  // type of another size.
  static_assert(sizeof(T) == 4, "index records are 4 bytes");
  to.AppendRecords(from.data(), CountOf(from.size()));
}

std::unique_ptr<CGeometry> BuildGeometry(const Mesh& mesh) {
  auto g = std::make_unique<CGeometry>();
  g->geometryId.Assign(mesh.id);
  std::copy(mesh.bindShape.begin(), mesh.bindShape.end(), g->bindShapeMatrix);
  g->vertexCount = mesh.vertexCount;
  g->floatArrays.Reserve(CountOf(mesh.arrays.size()));
  for (const FloatArray& a : mesh.arrays) {
    CFloatArray* array = g->floatArrays.Add(std::make_unique<CFloatArray>());
    array->floatArrayId.Assign(a.id);
    // An array without a positive stride stays in the list with its id but gets no records, so the
    // other arrays keep the positions they have in the mesh.
    if (a.stride <= 0) continue;
    // A record is one whole tuple of floats: a stride of 3 makes records of 12 bytes. The count
    // passed next therefore has to be in tuples, not in floats.
    array->elements = new CRecordArray(a.stride * 4);
    array->elements->AppendRecords(a.values.data(), a.Count());
  }
  g->polygonData.Reserve(CountOf(mesh.groups.size()));
  for (const TriangleGroup& group : mesh.groups) {
    CPolygonData* data = g->polygonData.Add(std::make_unique<CPolygonData>());
    data->materialId.Assign(group.material);
    data->vertexId.Assign(group.vertexId);
    data->normalId.Assign(group.normalId);
    data->colorId.Assign(group.colorId);
    FillValues(data->vertexIndices, group.vertexIndices);
    FillValues(data->normalIndices, group.normalIndices);
    FillValues(data->texIndices, group.texIndices);
    FillValues(data->colorIndices, group.colorIndices);
    data->texIds.Reserve(CountOf(group.texIds.size()));
    for (const std::u16string& id : group.texIds) {
      const TextBuffer text(id);
      data->texIds.Append(&text);
    }
  }
  if (!mesh.influences.empty()) {
    g->CreateWeights(CountOf(mesh.influences.size()));
    // The bound is weightsSize, but r also indexes mesh.influences, so CreateWeights must not
    // leave more rows than it was asked for.
    for (int r = 0; r < g->weightsSize; ++r)
      for (int s = 0; s < kWeightSlots; ++s) {
        const Influence& in = mesh.influences[static_cast<size_t>(r)].slot[s];
        g->weights[r].slot[s] = {in.joint, in.weight};
      }
  }
  return g;
}

// The bones of every node that the model reaches (from the roots, the joints and their
// children), linked as the scene links them; the model takes them over once all are linked.
void BuildBones(const Scene& scene, CModel& model) {
  const size_t n = scene.nodes.size();
  // Tested on every index taken from the scene's lists before it is used, so a negative or too
  // large one is skipped instead of followed.
  auto valid = [&](int i) { return i >= 0 && static_cast<size_t>(i) < n; };
  std::vector<char> reached(n, 0);
  std::vector<int> pending(scene.roots.begin(), scene.roots.end());
  pending.insert(pending.end(), scene.joints.begin(), scene.joints.end());
  while (!pending.empty()) {
    const int i = pending.back();
    pending.pop_back();
    // The mark makes the walk end on a cycle of children, and gives a node that is both root and
    // joint a single bone.
    if (!valid(i) || reached[static_cast<size_t>(i)]) continue;
    reached[static_cast<size_t>(i)] = 1;
    for (int c : scene.nodes[static_cast<size_t>(i)].children) pending.push_back(c);
  }
  // Slot i belongs to node i, so scene indices serve directly as lookups. The slot of a node that
  // was not reached stays null.
  std::vector<std::unique_ptr<CBone>> bones(n);
  for (size_t i = 0; i < n; ++i) {
    if (!reached[i]) continue;
    const Node& node = scene.nodes[i];
    auto bone = std::make_unique<CBone>();
    bone->boneId.Assign(node.id);
    bone->boneName.Assign(node.name);
    std::copy(node.local.begin(), node.local.end(), bone->jointMatrix);
    std::copy(node.inverseBind.begin(), node.inverseBind.end(), bone->invBindMatrix);
    bone->boneType = node.kind;
    bone->children.Reserve(CountOf(node.children.size()));
    bones[i] = std::move(bone);
  }
  // If an allocation threw after linking had begun, the vector would delete bones that the model's
  // lists already point to. All room is therefore taken before the first link.
  model.rootBones.Reserve(CountOf(scene.roots.size()));
  model.bones.Reserve(CountOf(scene.joints.size()));
  // Nothing below allocates: every list has room for what it gets.
  for (size_t i = 0; i < n; ++i) {
    CBone* bone = bones[i].get();
    if (!bone) continue;
    const Node& node = scene.nodes[i];
    // The parent may be a node the walk never reached, as when a joint is listed without its
    // ancestors. Its slot is null then, and the bone is left without a parent.
    if (valid(node.parent)) bone->parent = bones[static_cast<size_t>(node.parent)].get();
    // The walk pushed every child of a reached node, so a valid child has a bone and no null
    // enters the list.
    for (int c : node.children)
      if (valid(c)) bone->children.AppendPtr(bones[static_cast<size_t>(c)].get());
  }
  for (int r : scene.roots)
    if (valid(r)) model.rootBones.AppendPtr(bones[static_cast<size_t>(r)].get());
  for (int j : scene.joints)
    if (valid(j)) model.bones.AppendPtr(bones[static_cast<size_t>(j)].get());
  for (auto& bone : bones) bone.release();  // the model owns every reached bone now
}

}  // namespace

void BuildModel(Scene&& scene, CModel& model) {
  // These three steps change the scene itself, so they have to come before anything is copied out
  // of it.
  HoldScenePose(scene);
  if (scene.upAxis == "Y_UP" || scene.upAxis == "X_UP") TurnScene(scene, UpAxisTurn(scene.upAxis));
  BakeFineBindShapes(scene);

  model.modelId.Assign(scene.id);
  model.metresPerUnit = scene.metresPerUnit;
  model.textures.Reserve(CountOf(scene.textures.size()));
  for (Texture& t : scene.textures) {
    CTexture* texture = model.textures.Add(std::make_unique<CTexture>());
    texture->textureId.Assign(t.id);
    texture->textureName.Assign(t.name);
    // The image is moved, not copied, which leaves the scene's texture without it; the scene
    // cannot be built from a second time.
    texture->embeddedImage = std::move(t.embeddedImage);
  }
  model.materials.Reserve(CountOf(scene.materials.size()));
  for (const Material& m : scene.materials) {
    CMaterial* material = model.materials.Add(std::make_unique<CMaterial>());
    material->materialName.Assign(m.name);
    material->textureName.Assign(m.texture);
    std::copy_n(m.diffuse, 4, material->diffuse);
    std::copy_n(m.ambient, 4, material->ambient);
    std::copy_n(m.emission, 4, material->emission);
    std::copy_n(m.specular, 4, material->specular);
  }
  model.geometries.Reserve(CountOf(scene.meshes.size()));
  for (const Mesh& mesh : scene.meshes) model.geometries.Add(BuildGeometry(mesh));
  BuildBones(scene, model);
  // A track's bone is the first skinning bone of its target's id.
  std::unordered_map<std::u16string_view, CBone*> boneById;
  // The map's keys only view the bones' id text, so no boneId may change while the map is in use.
  // emplace leaves an existing entry alone, which is how the first bone wins.
  for (int i = 0; i < model.bones.Count; ++i)
    if (CBone* bone = model.Bone(i)) boneById.emplace(bone->boneId.View(), bone);
  model.animations.Reserve(CountOf(scene.animations.size()));
  for (const Animation& a : scene.animations) {
    CAnimation* animation = model.animations.Add(std::make_unique<CAnimation>());
    animation->animationId.Assign(a.id);
    animation->tracks.Reserve(CountOf(a.tracks.size()));
    for (const Track& t : a.tracks) {
      CAnimationTrack* track = animation->tracks.Add(std::make_unique<CAnimationTrack>());
      track->target.Assign(t.target);
      auto bone = boneById.find(track->target.View());
      // A target that names no skinning bone gives a null bone, but the track is kept along with
      // its target text.
      track->targetBone = bone == boneById.end() ? nullptr : bone->second;
      // Times and poses are paired by index, so the longer list is cut: 10 times with 8 poses give
      // 8 keys.
      const size_t keys = std::min(t.times.size(), t.poses.size());
      track->keyTimes.AppendRecords(t.times.data(), CountOf(keys));
      track->poseMatrices.AppendRecords(t.poses.data(), CountOf(keys));
    }
  }
}

}  // namespace tess::scene
