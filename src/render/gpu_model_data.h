// The drawable model's device-independent data: everything the renderer uploads, built from
// a CModel in one pass that checks every index before it uses it. The renderer only uploads
// and draws; nothing here touches a graphics device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "anim/matrix.h"
#include "anim/pose.h"
#include "anim/skin_vertex.h"
#include "model/model.h"
#include "platform/text.h"

namespace tess {

constexpr size_t kMaterialImageSize = 48;  // ConstantBuffer2: Ambient, Diffuse, Specular
constexpr size_t kPaletteImageSize = kPaletteBlockSize;  // ConstantBuffer3

struct CGpuMaterial {
  float diffuse[4] = {0, 0, 0, 0};
  float ambient[4] = {0, 0, 0, 0};
  float emission[4] = {0, 0, 0, 0};
  float specular[4] = {0, 0, 0, 0};
  // Entry of CModel.textures (and of the renderer's texture lists), or -1 for none. The entry
  // may still be empty on the device when its image did not load.
  int textureIndex = -1;
};

// One geometry: one vertex per position, one index list and material per polygon group.
struct CGpuMeshData {
  std::vector<SkinVertex> vertices;
  // One per entry of polygonData, in order; a skipped group has an empty list.
  std::vector<std::vector<uint32_t>> indexLists;
  std::vector<CGpuMaterial> materials;  // one per entry of polygonData
  Matrix4 bindShapeMatrix;              // MatrixTranspose(CGeometry.bindShapeMatrix)
  int droppedTriangles = 0;             // triangles left out for an index outside its array
  int skippedGroups = 0;                // groups without a usable position array

  int VertexCount() const { return static_cast<int>(vertices.size()); }
  int GroupCount() const { return static_cast<int>(indexLists.size()); }
  int IndexCount(int group) const { return static_cast<int>(indexLists[group].size()); }
};

class CGpuModelData : public CGpuPose {
 public:
  // Builds meshes, nodes and animation copies from model, replacing what an earlier build
  // made; false only when model is null.
  bool Build(const CModel* model);

  // The 48-byte image of the material constants: ambient, diffuse, specular (no emission).
  static void WriteMaterialImage(const CGpuMaterial& material, unsigned char* image);
  // The 16,384-byte palette image for mesh meshIndex at the last evaluated pose.
  void WritePaletteImage(int meshIndex, unsigned char* image) const;

  int TotalDroppedTriangles() const;

  TextBuffer modelId;
  std::vector<CGpuMeshData> meshes;  // one per entry of CModel.geometries
  int textureCount = 0;              // entries of CModel.textures
};

// Builds the mesh data of one geometry (used by Build).
void BuildMeshData(const CModel& model, const CGeometry& geometry, CGpuMeshData& mesh);

// Bounds of the CPU-skinned positions of every mesh over the key times of the model's first
// animation (the bind pose when it has none). False, with zero bounds, when the model has no
// vertex to draw.
struct AnimatedBounds {
  float min[3];
  float max[3];
  int poses;             // clock values evaluated
  int droppedTriangles;  // left out of the drawable data for an index outside its array
};
bool ComputeAnimatedBounds(const CModel& model, AnimatedBounds* bounds);

}  // namespace tess
