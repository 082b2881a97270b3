// The in-memory model: what every loader fills and every writer and the renderer read.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "model/record_array.h"
#include "model/record_list.h"
#include "platform/text.h"

namespace tess {

// Matrices are 16 floats in the order of a COLLADA <matrix> text, row after row.
void SetIdentity(float* m16);
bool IsIdentity(const float* m16);

struct CMaterial {
  float diffuse[4] = {0, 0, 0, 0};
  float ambient[4] = {0, 0, 0, 0};
  float emission[4] = {0, 0, 0, 0};
  float specular[4] = {0, 0, 0, 0};
  TextBuffer materialName;
  TextBuffer textureName;
};

struct CTexture {
  TextBuffer textureId;
  TextBuffer textureName;
  // An image that came inside the source file (a glTF buffer or data URI), as encoded there
  // (PNG, JPEG ...); empty otherwise. Lives only in memory: the renderer decodes it in place
  // of loading textureName, and a converter writes it to a file that textureName then names.
  std::vector<unsigned char> embeddedImage;
};

struct CVertexWeight {
  float boneIndex = 0.0f;
  float weight = 0.0f;
};

// One row of the weight table: the 8 strongest influences of a vertex.
constexpr int kWeightSlots = 8;
struct CWeightRow {
  CVertexWeight slot[kWeightSlots];
};

struct CFloatArray {
  CFloatArray() = default;
  ~CFloatArray() { delete elements; }
  CFloatArray(const CFloatArray&) = delete;
  CFloatArray& operator=(const CFloatArray&) = delete;

  // Floats per tuple: the record size of elements / 4 (0 when elements is null).
  int Stride() const { return elements ? elements->RecordSize() / 4 : 0; }

  TextBuffer floatArrayId;
  CRecordArray* elements = nullptr;  // owned; null when the loader found no usable data
};

struct CPolygonData {
  TextBuffer materialId;
  TextBuffer vertexId;
  TextBuffer normalId;
  TextBuffer colorId;
  CRecordArray vertexIndices{4};
  CRecordArray normalIndices{4};
  CRecordArray texIndices{4};
  CRecordArray colorIndices{4};
  CRecordArray texIds{sizeof(TextBuffer)};  // whole text buffers, not pointers
};

struct CGeometry {
  CGeometry();
  ~CGeometry();
  CGeometry(const CGeometry&) = delete;
  CGeometry& operator=(const CGeometry&) = delete;

  CFloatArray* FindFloatArray(std::u16string_view id) const;
  // Creates a zero-filled table of rows (replacing any earlier one).
  void CreateWeights(int rows);
  // Keeps the 8 strongest influences of a row in descending order of weight.
  static void InsertWeight(CWeightRow& vertex, int boneIndex, float weight);

  TextBuffer geometryId;
  float bindShapeMatrix[16];
  int vertexCount = 0;
  COwnedList<CFloatArray> floatArrays;
  COwnedList<CPolygonData> polygonData;
  CWeightRow* weights = nullptr;  // weightsSize rows, or null without a skin
  int weightsSize = 0;
};

struct CBone {
  CBone();
  CBone(const CBone&) = delete;
  CBone& operator=(const CBone&) = delete;

  TextBuffer boneId;
  TextBuffer boneName;
  float jointMatrix[16];
  float invBindMatrix[16];
  CRefList<CBone> children;  // the model owns the bones (see CModel)
  CBone* parent = nullptr;   // not owned
  int boneType = 0;          // 0 other, 1 node, 2 joint
};

struct CAnimationTrack {
  TextBuffer target;
  CBone* targetBone = nullptr;  // not owned
  CRecordArray keyTimes{sizeof(float)};
  CRecordArray poseMatrices{16 * sizeof(float)};
};

struct CAnimation {
  CAnimation() = default;
  CAnimation(const CAnimation&) = delete;
  CAnimation& operator=(const CAnimation&) = delete;

  TextBuffer animationId;
  COwnedList<CAnimationTrack> tracks;
};

using CBoneList = CRefList<CBone>;

// Owns its geometries, materials, textures and animations through their lists, and every
// distinct bone reachable from rootBones, bones and the children of those bones: a bone may
// stand in several of these lists at once, none of which owns it alone, and the model destroys
// each once. Moving a model moves all of it (record addresses stay valid) and leaves the
// source empty; it is never copied.
class CModel {
 public:
  CModel() = default;
  ~CModel();
  CModel(const CModel&) = delete;
  CModel& operator=(const CModel&) = delete;
  CModel(CModel&& other) noexcept;
  CModel& operator=(CModel&& other) noexcept;

  // Destroys every record and returns to the state of a new model.
  void Reset();
  // True when the model holds nothing: no id, no record in any list.
  bool Empty() const;

  CMaterial* FindMaterial(std::u16string_view name) const;
  int FindMaterialIndex(std::u16string_view name) const;
  int FindTextureIndexOfMaterial(int materialIndex) const;
  CBone* FindBoneByName(const char16_t* name) const;
  CBone* FindBoneById(const char16_t* id) const;
  CGeometry* FindGeometry(const char16_t* id) const;

  CGeometry* Geometry(int i) const { return geometries.Ptr<CGeometry>(i); }
  CMaterial* Material(int i) const { return materials.Ptr<CMaterial>(i); }
  CTexture* Texture(int i) const { return textures.Ptr<CTexture>(i); }
  CBone* RootBone(int i) const { return rootBones.Ptr<CBone>(i); }
  CBone* Bone(int i) const { return bones.Ptr<CBone>(i); }
  CAnimation* Animation(int i) const { return animations.Ptr<CAnimation>(i); }

  TextBuffer modelId;
  // How long one unit of the model is in metres, as the document it was read from said (1
  // when it said nothing). Lives only in memory: a written model keeps the document's unit,
  // and writers that need metres (glTF) scale by this.
  double metresPerUnit = 1.0;
  COwnedList<CGeometry> geometries;
  COwnedList<CMaterial> materials;
  COwnedList<CTexture> textures;
  CBoneList rootBones;
  CBoneList bones;
  COwnedList<CAnimation> animations;

 private:
  void DestroyBones();
};

// Bounds on bone trees read from files, so that every walk over a tree is finite and its
// recursion shallow.
constexpr int kMaxBoneDepth = 1000;
// The largest number of node visits a walk of the whole tree may make.
size_t MaxTreeWalk(int boneCount);
// True when every walk of the tree from its roots is at most kMaxBoneDepth levels deep and
// visits at most `limit` nodes (a bone once per path that reaches it); a cycle fails.
bool TreeWithinBounds(const CBoneList& roots, size_t limit);

}  // namespace tess
