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

// Why a polygon group is drawn in the neutral grey rather than from its material: the pixel
// program would draw it black. A drawing rule only; the model and the files written from it
// keep what was read.
enum class GreyReason {
  kNone,              // drawn from its material
  kNoMaterial,        // the group's material id matches no material
  kNoColour,          // the material has no diffuse colour (all four components 0), no texture
  kTextureUnmatched,  // it has no colour, and its texture name matches no texture
  kImageMissing,      // it has no colour, and its texture's image did not load
};
inline constexpr float kNeutralGrey[4] = {0.75f, 0.75f, 0.75f, 1.0f};

// Why material number materialIndex (-1: the group's id matched none) is drawn grey, given
// which entries of CModel.textures have a loaded image (null: all of them).
GreyReason GreyReasonOf(const CModel& model, int materialIndex,
                        const std::vector<bool>* imageLoaded);

struct CGpuMaterial {
  // Copies of the CMaterial colours; zero when the group's material is not found.
  float diffuse[4] = {0, 0, 0, 0};
  float ambient[4] = {0, 0, 0, 0};
  float emission[4] = {0, 0, 0, 0};
  float specular[4] = {0, 0, 0, 0};
  // Entry of CModel.textures (and of the renderer's texture lists), or -1 for none. The entry
  // may still be empty on the device when its image did not load.
  int textureIndex = -1;
  // When not kNone the group is drawn in kNeutralGrey, untextured.
  GreyReason grey = GreyReason::kNone;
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
  // made; false only when model is null. imageLoaded tells which entries of CModel.textures
  // have an image on the device (null: all of them), for the grey of GreyReason.
  bool Build(const CModel* model, const std::vector<bool>* imageLoaded = nullptr);

  // The 48-byte image of the material constants: ambient, diffuse, specular (no emission);
  // the diffuse is kNeutralGrey for a material drawn grey.
  static void WriteMaterialImage(const CGpuMaterial& material, unsigned char* image);
  // The 16,384-byte palette image for mesh meshIndex at the last evaluated pose.
  void WritePaletteImage(int meshIndex, unsigned char* image) const;

  int TotalDroppedTriangles() const;

  TextBuffer modelId;
  std::vector<CGpuMeshData> meshes;  // one per entry of CModel.geometries
  int textureCount = 0;              // entries of CModel.textures
};

// Builds the mesh data of one geometry (used by Build).
void BuildMeshData(const CModel& model, const CGeometry& geometry, CGpuMeshData& mesh,
                   const std::vector<bool>* imageLoaded = nullptr);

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
