/*
 * Implements the model's ownership and lookups, along with the matrix, skin weight and bone tree
 * helpers. A CModel frees its bones itself, because several lists may point to the same bone;
 * destruction and move assignment both go through Reset, which calls DestroyBones for that. The
 * finders scan their lists from the front, so the first of several equal names or ids wins.
 */
#include "model/model.h"

#include "model/bone_walk.h"

#include <cstring>
#include <new>
#include <vector>

namespace tess {

void SetIdentity(float* m) {
  // The diagonal of a 4x4 matrix lies at indices 0, 5, 10 and 15, the multiples of 5.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Compares exactly, without a tolerance: a matrix with rounding error or a NaN in it is not an
// identity.
bool IsIdentity(const float* m) {
  for (int i = 0; i < 16; ++i)
    if (m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
  return true;
}

CGeometry::CGeometry() {
  SetIdentity(bindShapeMatrix);
}

CGeometry::~CGeometry() {
  delete[] weights;
}

CFloatArray* CGeometry::FindFloatArray(std::u16string_view id) const {
  for (int i = 0; i < floatArrays.Count; ++i) {
    CFloatArray* a = floatArrays.Ptr<CFloatArray>(i);
    if (a->floatArrayId.Equals(id)) return a;
  }
  return nullptr;
}

void CGeometry::CreateWeights(int rows) {
  delete[] weights;
  // Cleared before the allocation, so that if new throws, the destructor does not delete the old
  // array a second time. The size is set only once the new rows exist.
  weights = nullptr;
  weightsSize = 0;
  if (rows <= 0) return;
  weights = new CWeightRow[static_cast<size_t>(rows)]();
  weightsSize = rows;
}

// Keeps a vertex's slots sorted from heaviest to lightest. Adding 0.4 to 0.5, 0.3 puts it in the
// second slot and moves 0.3 down one; whatever was in the last slot drops out. A weight no heavier
// than any slot is discarded.
void CGeometry::InsertWeight(CWeightRow& vertex, int boneIndex, float weight) {
  int at = -1;
  for (int i = 0; i < kWeightSlots; ++i) {
    // The small margin puts a weight equal to an earlier one behind it, and keeps a zero weight
    // from taking an empty slot of weight zero.
    if (weight > vertex.slot[i].weight + 0.000001f) {
      at = i;
      break;
    }
  }
  if (at < 0) return;
  for (int i = kWeightSlots - 1; i > at; --i) vertex.slot[i] = vertex.slot[i - 1];
  vertex.slot[at].boneIndex = static_cast<float>(boneIndex);
  vertex.slot[at].weight = weight;
}

CBone::CBone() {
  SetIdentity(jointMatrix);
  SetIdentity(invBindMatrix);
}

CModel::~CModel() {
  Reset();
}

CModel::CModel(CModel&& other) noexcept
    : modelId(other.modelId),
      metresPerUnit(other.metresPerUnit),
      geometries(std::move(other.geometries)),
      materials(std::move(other.materials)),
      textures(std::move(other.textures)),
      rootBones(std::move(other.rootBones)),
      bones(std::move(other.bones)),
      animations(std::move(other.animations)) {
  // The id and the scale are copied rather than moved, so the source is set back to its defaults
  // by hand.
  other.modelId = TextBuffer();
  other.metresPerUnit = 1.0;
}

CModel& CModel::operator=(CModel&& other) noexcept {
  // Without this test, Reset would destroy the very content that is about to be moved.
  if (this == &other) return *this;
  // Must come before the lists are replaced: DestroyBones finds the old bones through them, and
  // once they are overwritten those bones could no longer be freed.
  Reset();
  modelId = other.modelId;
  other.modelId = TextBuffer();
  metresPerUnit = other.metresPerUnit;
  other.metresPerUnit = 1.0;
  geometries = std::move(other.geometries);
  materials = std::move(other.materials);
  textures = std::move(other.textures);
  rootBones = std::move(other.rootBones);
  bones = std::move(other.bones);
  animations = std::move(other.animations);
  return *this;
}

void CModel::Reset() {
  geometries.Clear();
  materials.Clear();
  textures.Clear();
  DestroyBones();
  animations.Clear();
  modelId = TextBuffer();
  metresPerUnit = 1.0;
}

void CModel::DestroyBones() {
  // Shared between rootBones, bones and children: each distinct bone once. The lists are
  // emptied first, so nothing refers to a destroyed bone while the rest go. A model is also
  // destroyed while a load that ran out of memory unwinds: when the heap cannot hold even the
  // list of bones, they are left allocated rather than ending the program.
  std::vector<CBone*> distinct;
  // If Distinct throws, the assignment never happens and distinct stays empty, so the lists are
  // still cleared and the loop below deletes nothing.
  try {
    distinct = BoneWalker().Distinct(rootBones, bones);
  } catch (const std::bad_alloc&) {
  }
  rootBones.Clear();
  bones.Clear();
  for (CBone* b : distinct) delete b;
}

bool CModel::Empty() const {
  return modelId.Empty() && geometries.Count == 0 && materials.Count == 0 && textures.Count == 0 &&
         rootBones.Count == 0 && bones.Count == 0 && animations.Count == 0;
}

CMaterial* CModel::FindMaterial(std::u16string_view name) const {
  for (int i = 0; i < materials.Count; ++i)
    if (Material(i)->materialName.Equals(name)) return Material(i);
  return nullptr;
}

int CModel::FindMaterialIndex(std::u16string_view name) const {
  for (int i = 0; i < materials.Count; ++i)
    if (Material(i)->materialName.Equals(name)) return i;
  return -1;
}

// Goes from the material's textureName to the texture with that textureId. The result is -1 both
// when there is no such material and when no texture matches.
int CModel::FindTextureIndexOfMaterial(int materialIndex) const {
  CMaterial* m = Material(materialIndex);
  if (!m) return -1;
  for (int i = 0; i < textures.Count; ++i)
    if (Texture(i)->textureId == m->textureName) return i;
  return -1;
}

// Searches the flat bones list only, without descending from rootBones; a null name finds nothing.
CBone* CModel::FindBoneByName(const char16_t* name) const {
  if (!name) return nullptr;
  std::u16string_view n(name);
  for (int i = 0; i < bones.Count; ++i)
    if (Bone(i)->boneName.Equals(n)) return Bone(i);
  return nullptr;
}

CBone* CModel::FindBoneById(const char16_t* id) const {
  if (!id) return nullptr;
  std::u16string_view n(id);
  for (int i = 0; i < bones.Count; ++i)
    if (Bone(i)->boneId.Equals(n)) return Bone(i);
  return nullptr;
}

CGeometry* CModel::FindGeometry(const char16_t* id) const {
  if (!id) return nullptr;
  std::u16string_view n(id);
  for (int i = 0; i < geometries.Count; ++i)
    if (Geometry(i)->geometryId.Equals(n)) return Geometry(i);
  return nullptr;
}

// A limit that grows with the model: 100 bones allow 7400 steps, and a count of zero or below
// still allows 1000. Widening to size_t before multiplying keeps large counts from overflowing
// int.
size_t MaxTreeWalk(int boneCount) {
  return 64 * static_cast<size_t>(boneCount > 0 ? boneCount : 0) + 1000;
}

bool TreeWithinBounds(const CBoneList& roots, size_t limit) {
  bool deep = false;
  const bool ended =
      ConstBoneWalker().WalkAll(roots, limit, [&](const CBone*, const CBone*, int d) {
        // A bone at exactly kMaxBoneDepth is still accepted; the first one deeper makes the
        // visitor return false, which asks the walk to stop.
        deep = deep || d > kMaxBoneDepth;
        return !deep;
      });
  // Both conditions are needed: the walk has to finish within the limit, and no bone may lie too
  // deep.
  return ended && !deep;
}

}  // namespace tess
