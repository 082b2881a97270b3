/*
 * Converts a CModel into arrays that can be uploaded as they stand, and measures the animated
 * result on the CPU. CGpuModelData::Build makes one mesh per geometry through BuildMeshData, then
 * fills the inherited pose data with nodes and animations. BuildMeshData reads the model's arrays
 * through Source, whose range tests decide which triangles survive, while GreyReasonOf decides
 * which groups lose their own colour. The palette image depends on a pose evaluated earlier.
 * ComputeAnimatedBounds runs this whole chain on data of its own.
 */
#include "render/gpu_model_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anim/skinning_reference.h"

namespace tess {

namespace {

// A float array usable for `need` floats a tuple, or an empty source.
struct Source {
  // Points into the model's own array; a Source owns nothing and must not outlive the geometry.
  const float* data = nullptr;
  int count = 0;
  int stride = 0;

  bool Found() const { return data != nullptr; }
  bool Holds(int index) const { return index >= 0 && index < count; }
  // The index must have passed Holds. The product is formed in size_t so that it cannot overflow
  // an int. With a stride of 4, tuple 2 starts at float 8.
  const float* Tuple(int index) const { return data + static_cast<size_t>(index) * stride; }
};

// An unknown id, a stride below need and an array without elements all give the same empty source.
// A wider stride is accepted: with need 3 and stride 4, the first three floats of a tuple are
// used.
Source FindSource(const CGeometry& geometry, const TextBuffer& id, int need) {
  const CFloatArray* array = geometry.FindFloatArray(id.View());
  Source s;
  if (!array || !array->elements || array->Stride() < need || array->elements->Count <= 0) return s;
  s.data = reinterpret_cast<const float*>(array->elements->Data());
  s.count = array->elements->Count;
  s.stride = array->Stride();
  return s;
}

const int32_t* Indices(const CRecordArray& list) {
  return reinterpret_cast<const int32_t*>(list.Data());
}

CGpuMaterial MakeMaterial(const CModel& model, const CPolygonData& group,
                          const std::vector<bool>* imageLoaded) {
  CGpuMaterial material;
  const int index = model.FindMaterialIndex(group.materialId.View());
  // Set before the early return, so that a group without a material still carries its reason along
  // with the zero colours.
  material.grey = GreyReasonOf(model, index, imageLoaded);
  if (index < 0) return material;
  const CMaterial* m = model.Material(index);
  const int t = model.FindTextureIndexOfMaterial(index);
  // Kept whether or not the image loaded; the texture list on the device then holds 0 at this
  // index.
  if (t >= 0 && t < model.textures.Count) material.textureIndex = t;
  std::memcpy(material.diffuse, m->diffuse, sizeof material.diffuse);
  std::memcpy(material.ambient, m->ambient, sizeof material.ambient);
  std::memcpy(material.emission, m->emission, sizeof material.emission);
  std::memcpy(material.specular, m->specular, sizeof material.specular);
  return material;
}

}  // namespace

// The tests run in order and the first that applies decides. A diffuse of 0 0 0 1 gives kNone
// before any texture is looked at, so a coloured material whose image is missing keeps its colour.
// A diffuse of 0 0 0 0 with no texture name gives kNoColour.
GreyReason GreyReasonOf(const CModel& model, int materialIndex,
                        const std::vector<bool>* imageLoaded) {
  const CMaterial* m = materialIndex >= 0 && materialIndex < model.materials.Count
                           ? model.Material(materialIndex)
                           : nullptr;
  if (!m) return GreyReason::kNoMaterial;
  // Any component set, alpha included, is a colour the material was given: black (0 0 0 1)
  // is drawn black, and a colour with alpha 0 stays invisible as it always was.
  for (float c : m->diffuse)
    if (c != 0.0f) return GreyReason::kNone;
  if (m->textureName.Empty()) return GreyReason::kNoColour;
  const int t = model.FindTextureIndexOfMaterial(materialIndex);
  if (t < 0) return GreyReason::kTextureUnmatched;
  // An index past the end of the list counts as not loaded.
  if (imageLoaded && (static_cast<size_t>(t) >= imageLoaded->size() || !(*imageLoaded)[t]))
    return GreyReason::kImageMissing;
  return GreyReason::kNone;
}

void BuildMeshData(const CModel& model, const CGeometry& geometry, CGpuMeshData& mesh,
                   const std::vector<bool>* imageLoaded) {
  mesh.bindShapeMatrix = MatrixTranspose(MatrixFromFloats(geometry.bindShapeMatrix));

  // The file's vertex count is not trusted: never more slots than position tuples.
  int positionTuples = 0;
  // Groups may name different position arrays, so the longest one sets the limit here, and usable
  // checks the group's own array as well.
  for (int g = 0; g < geometry.polygonData.Count; ++g) {
    const CPolygonData* group = geometry.polygonData.Ptr<CPolygonData>(g);
    if (group)
      positionTuples = std::max(positionTuples, FindSource(geometry, group->vertexId, 3).count);
  }
  // A vertex count of 500 with 120 position tuples gives 120 slots; a negative count gives none.
  const int slots = std::max(0, std::min(geometry.vertexCount, positionTuples));
  mesh.vertices.assign(static_cast<size_t>(slots), SkinVertex{});
  // Positions from this row on keep the influences of a default SkinVertex.
  const int weightRows = geometry.weights ? std::max(0, geometry.weightsSize) : 0;

  for (int g = 0; g < geometry.polygonData.Count; ++g) {
    const CPolygonData* group = geometry.polygonData.Ptr<CPolygonData>(g);
    // Both lists grow before the group can be skipped, which keeps their entries in step with
    // polygonData.
    mesh.indexLists.emplace_back();
    mesh.materials.push_back(group ? MakeMaterial(model, *group, imageLoaded) : CGpuMaterial{});
    const Source position = group ? FindSource(geometry, group->vertexId, 3) : Source{};
    if (!position.Found()) {
      ++mesh.skippedGroups;
      continue;
    }
    const Source normal = FindSource(geometry, group->normalId, 3);
    const Source color = FindSource(geometry, group->colorId, 4);
    std::vector<Source> texSets;
    for (int s = 0; s < group->texIds.Count; ++s) {
      // Sets without a usable array are left out. Those that remain share the one index list,
      // texIndices.
      const Source set = FindSource(geometry, *group->texIds.At<TextBuffer>(s), 2);
      if (set.Found()) texSets.push_back(set);
    }
    const int corners = group->vertexIndices.Count;
    const int32_t* vi = Indices(group->vertexIndices);
    const int32_t* ni = Indices(group->normalIndices);
    const int32_t* ci = Indices(group->colorIndices);
    const int32_t* ti = Indices(group->texIndices);

    // A corner is usable when every index it needs lies inside its array.
    auto usable = [&](int i) {
      const int p = vi[i];
      // Both limits are needed: slots may come from another group's longer array, or from a vertex
      // count smaller than this array.
      if (p < 0 || p >= slots || !position.Holds(p)) return false;
      // Where the array exists, an index into it becomes compulsory; where it does not, the corner
      // passes without one. The list's length is tested before ni[i] is read.
      if (normal.Found() && (i >= group->normalIndices.Count || !normal.Holds(ni[i]))) return false;
      if (color.Found() && (i >= group->colorIndices.Count || !color.Holds(ci[i]))) return false;
      if (!texSets.empty()) {
        if (i >= group->texIndices.Count) return false;
        for (const Source& set : texSets)
          if (!set.Holds(ti[i])) return false;
      }
      return true;
    };

    std::vector<uint32_t>& indices = mesh.indexLists.back();
    // Rounds down to whole triangles. With 11 corners, room is made for 9 indices and the loop
    // below ends after the triangle starting at 6.
    indices.reserve(static_cast<size_t>(corners - corners % 3));
    for (int first = 0; first + 3 <= corners; first += 3) {
      // All three corners are tested before one is written, so a dropped triangle leaves neither a
      // vertex nor an index behind.
      if (!usable(first) || !usable(first + 1) || !usable(first + 2)) {
        ++mesh.droppedTriangles;
        continue;
      }
      for (int i = first; i < first + 3; ++i) {
        const int p = vi[i];
        SkinVertex v{};
        std::memcpy(v.position, position.Tuple(p), sizeof v.position);
        if (p < weightRows) {
          const CWeightRow& row = geometry.weights[p];
          for (int s = 0; s < kWeightSlots; ++s)
            v.influences[s] = {row.slot[s].boneIndex, row.slot[s].weight};
        }
        if (normal.Found()) std::memcpy(v.normal, normal.Tuple(ni[i]), sizeof v.normal);
        if (color.Found()) std::memcpy(v.color, color.Tuple(ci[i]), sizeof v.color);
        // The coordinates of all sets are added together: (0.25, 0.5) and (0.5, 0.25) give (0.75,
        // 0.75).
        for (const Source& set : texSets) {
          const float* uv = set.Tuple(ti[i]);
          v.texCoord[0] += uv[0];
          v.texCoord[1] += uv[1];
        }
        // The slot is the position's index. When several corners share a position, the last one
        // read supplies its normal, colour and texture coordinates.
        mesh.vertices[static_cast<size_t>(p)] = v;
        indices.push_back(static_cast<uint32_t>(p));
      }
    }
  }
}

bool CGpuModelData::Build(const CModel* model, const std::vector<bool>* imageLoaded) {
  if (!model) return false;
  Clear();
  // Emptied before the resize, which alone would keep old entries, and BuildMeshData appends to
  // the lists it is given.
  meshes.clear();
  modelId = model->modelId;
  textureCount = model->textures.Count;
  meshes.resize(static_cast<size_t>(model->geometries.Count));
  for (int g = 0; g < model->geometries.Count; ++g) {
    CGpuMeshData& mesh = meshes[static_cast<size_t>(g)];
    // A missing geometry still gets an empty mesh with this matrix, so mesh numbers equal geometry
    // numbers.
    mesh.bindShapeMatrix = MatrixIdentity();
    if (const CGeometry* geometry = model->Geometry(g))
      BuildMeshData(*model, *geometry, mesh, imageLoaded);
  }
  // The nodes come before the animations, whose tracks point at a target node.
  BuildNodes(*model);
  for (int a = 0; a < model->animations.Count; ++a) BuildAnimation(*model, a);
  return true;
}

void CGpuModelData::WriteMaterialImage(const CGpuMaterial& material, unsigned char* image) {
  std::memcpy(image, material.ambient, 16);
  // Only the written image turns grey; the material keeps its own diffuse.
  std::memcpy(image + 16, material.grey == GreyReason::kNone ? material.diffuse : kNeutralGrey, 16);
  std::memcpy(image + 32, material.specular, 16);
}

// A mesh number out of range is no error: it gets the palette with an identity bind shape.
void CGpuModelData::WritePaletteImage(int meshIndex, unsigned char* image) const {
  const bool valid = meshIndex >= 0 && meshIndex < static_cast<int>(meshes.size());
  BuildPaletteBlock(
      valid ? meshes[static_cast<size_t>(meshIndex)].bindShapeMatrix : MatrixIdentity(), image);
}

int CGpuModelData::TotalDroppedTriangles() const {
  int total = 0;
  for (const CGpuMeshData& mesh : meshes) total += mesh.droppedTriangles;
  return total;
}

// Skins the drawn vertices one by one at up to 32 key times, so the cost grows with vertices times
// poses. A wider reach between two of those times is not seen.
bool ComputeAnimatedBounds(const CModel& model, AnimatedBounds* bounds) {
  CGpuModelData data;
  data.Build(&model);

  // Clock values at the key times of the first animation; at most kMaxPoses of them.
  constexpr size_t kMaxPoses = 32;
  std::vector<uint32_t> ticks;
  if (const CGpuAnimation* animation = data.Animation(0)) {
    std::vector<float> times;
    for (int t = 0; t < animation->tracks.Count; ++t) {
      const CGpuTrack* track = animation->Track(t);
      // A track without a target node moves nothing, so its key times are not counted.
      if (!track->targetNode) continue;
      for (int k = 0; k < track->keyTimes.Count; ++k) {
        const float time = *track->keyTimes.At<const float>(k);
        // NaN fails these comparisons and so never reaches the sort, whose ordering it would
        // break.
        if (time >= 0.0f && time <= 214748.0f) times.push_back(time);
      }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    const size_t picks = std::min(times.size(), kMaxPoses);
    for (size_t i = 0; i < picks; ++i) {
      // Spreads the picks evenly from first to last. With 100 times and 32 picks, pick 1 takes
      // entry 3 and pick 31 takes entry 99; with 32 times or fewer, all are taken. A single pick
      // avoids dividing by zero.
      const float time = times[picks > 1 ? i * (times.size() - 1) / (picks - 1) : 0];
      ticks.push_back(static_cast<uint32_t>(std::floor(time * kTicksPerUnit)));
    }
  }
  if (ticks.empty()) ticks.push_back(0);

  // A slot that no triangle uses may still hold its zero position, which would pull the origin
  // into the box.
  std::vector<std::vector<bool>> used(data.meshes.size());
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    used[m].assign(data.meshes[m].vertices.size(), false);
    for (const auto& list : data.meshes[m].indexLists)
      for (uint32_t index : list) used[m][index] = true;
  }

  AnimatedBounds b{{INFINITY, INFINITY, INFINITY},
                   {-INFINITY, -INFINITY, -INFINITY},
                   0,
                   data.TotalDroppedTriangles()};
  bool any = false;
  std::vector<unsigned char> block(kPaletteImageSize);
  for (uint32_t tick : ticks) {
    // Animation and clock must be set before EvaluatePose, and the pose evaluated before the
    // palette is written.
    data.currentAnimation = 0;
    data.frameCounter.store(tick);
    data.EvaluatePose();
    ++b.poses;
    for (size_t m = 0; m < data.meshes.size(); ++m) {
      data.WritePaletteImage(static_cast<int>(m), block.data());
      const std::vector<SkinVertex>& vertices = data.meshes[m].vertices;
      for (size_t v = 0; v < vertices.size(); ++v) {
        if (!used[m][v]) continue;
        const SkinnedVertex s = SkinVertexReference(vertices[v], block.data());
        // One infinite coordinate would stretch the box for good, so the whole vertex is left out.
        if (!std::isfinite(s.position[0]) || !std::isfinite(s.position[1]) ||
            !std::isfinite(s.position[2]))
          continue;
        for (int c = 0; c < 3; ++c) {
          b.min[c] = std::min(b.min[c], s.position[c]);
          b.max[c] = std::max(b.max[c], s.position[c]);
        }
        any = true;
      }
    }
  }
  // Replaces the inverted infinite limits with zeros; the counts of poses and dropped triangles
  // stay as they are.
  if (!any) {
    for (int c = 0; c < 3; ++c) b.min[c] = b.max[c] = 0.0f;
  }
  if (bounds) *bounds = b;
  return any;
}

}  // namespace tess
