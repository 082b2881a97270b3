/*
 * Checks how a model in memory becomes drawable data and how that data is posed and skinned. The
 * helpers assemble small geometries whose float values spell out their own tuple and component,
 * Build turns them into vertices, index lists and materials, and the tests compare these with
 * values worked out by hand. The skinning tests feed hand-made palette blocks to the CPU skinning
 * function, while the corpus test runs the whole path: load, build, set the clock, evaluate the
 * pose, write the palette, skin. The last tests run the command-line tool as a child process and
 * read its output and exit status. Tests that need a corpus document skip themselves when it is
 * absent.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "anim/matrix.h"
#include "anim/skinning_reference.h"
#include "collada/collada.h"
#include "render/gpu_model_data.h"

namespace tess {
namespace {

// Adds a float array of the given id, with one record of stride floats (4 bytes each) per tuple.
// The geometry receives the array by pointer and nothing here deletes it, so the returned pointer
// is only for looking at it.
CFloatArray* AddArray(CGeometry& geometry, const char* id, int stride,
                      const std::vector<float>& values) {
  auto* array = new CFloatArray;
  array->floatArrayId.Assign(Ascii16(id));
  array->elements = new CRecordArray(stride * 4);
  // The bound leaves out a last tuple that is not full: 7 values at stride 3 give two records, and
  // the seventh value is never read as the start of a third.
  for (size_t i = 0; i + stride <= values.size(); i += stride) array->elements->Append(&values[i]);
  geometry.floatArrays.AppendPtr(array);
  return array;
}

// Tuple i of an array made by Tuples(n, stride, base) holds base + 10 * i + component.
std::vector<float> Tuples(int count, int stride, float base = 0) {
  // With at most 4 components per tuple, the step of 10 keeps all values of one array distinct,
  // and the different fractions in AddGeometry tell the arrays apart. Tuple 5 of Tuples(8, 3,
  // 0.5f) is 50.5, 51.5, 52.5. These values are exact in a float, so tests can compare them with
  // EXPECT_EQ.
  std::vector<float> v;
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < stride; ++c) v.push_back(base + 10.0f * i + c);
  return v;
}

// Filled by position in braces, so the order of the fields matters to each caller; trailing fields
// may be left out. {{0, 1, 2}} is one triangle with positions from "pos" and nothing else.
struct GroupSpec {
  std::vector<int> positions = {}, normals = {}, colors = {}, texCoords = {};
  const char* material = "";
  const char* vertexId = "pos";
  std::vector<const char*> texIds = {};
};

// Turns a spec into a polygon group of the geometry. The normal and colour ids are set only when
// their index lists have entries, and they must match the ids AddGeometry uses.
CPolygonData* AddGroup(CGeometry& geometry, const GroupSpec& spec) {
  auto* group = new CPolygonData;
  group->materialId.Assign(Ascii16(spec.material));
  group->vertexId.Assign(Ascii16(spec.vertexId));
  if (!spec.normals.empty()) group->normalId.Assign(u"nor");
  if (!spec.colors.empty()) group->colorId.Assign(u"col");
  for (int i : spec.positions) group->vertexIndices.AppendValue(i);
  for (int i : spec.normals) group->normalIndices.AppendValue(i);
  for (int i : spec.colors) group->colorIndices.AppendValue(i);
  for (int i : spec.texCoords) group->texIndices.AppendValue(i);
  // Texture ids are added whether or not there are texture indices, which lets a case name a set
  // and give it no index list.
  for (const char* id : spec.texIds) group->texIds.AppendValue(TextBuffer(Ascii16(id)));
  geometry.polygonData.AppendPtr(group);
  return group;
}

// A geometry with 8 positions, 8 normals, 8 colours and 8 texture coordinates.
CGeometry* AddGeometry(CModel& model, int vertexCount = 8) {
  // The vertex count is independent of the 8 tuples in each array, so a test can claim fewer, far
  // more or a negative number.
  auto* geometry = new CGeometry;
  geometry->vertexCount = vertexCount;
  AddArray(*geometry, "pos", 3, Tuples(8, 3));
  AddArray(*geometry, "nor", 3, Tuples(8, 3, 0.5f));
  AddArray(*geometry, "col", 4, Tuples(8, 4, 0.25f));
  AddArray(*geometry, "uv", 2, Tuples(8, 2, 0.125f));
  model.geometries.AppendPtr(geometry);
  return geometry;
}

// Compares exactly, against the same formula as Tuples: for tuple 5, base 0.5 and count 3 it wants
// 50.5, 51.5 and 52.5.
void ExpectTuple(const float* got, int count, int tuple, float base) {
  for (int c = 0; c < count; ++c) EXPECT_EQ(got[c], base + 10.0f * tuple + c) << "component " << c;
}

TEST(GpuModelData, TriangleLayoutAndIndices) {
  CModel model;
  CGeometry* geometry = AddGeometry(model);
  // Each attribute has its own index list, so the corners mix tuples: corner 1 takes position 1,
  // normal 6, colour 2 and texture coordinate 4. The built vertex sits in the slot of its position
  // index.
  AddGroup(*geometry, {{0, 1, 2}, {5, 6, 7}, {3, 2, 1}, {4, 4, 4}, "", "pos", {"uv"}});
  CGpuModelData data;
  ASSERT_TRUE(data.Build(&model));
  ASSERT_EQ(data.meshes.size(), 1u);
  const CGpuMeshData& mesh = data.meshes[0];
  // The slots follow the positions of the geometry, 8 here, although the triangle names only three
  // of them.
  ASSERT_EQ(mesh.VertexCount(), 8);
  EXPECT_EQ(mesh.indexLists[0], (std::vector<uint32_t>{0, 1, 2}));
  for (int corner = 0; corner < 3; ++corner) {
    SCOPED_TRACE(corner);
    const SkinVertex& v = mesh.vertices[corner];
    ExpectTuple(v.position, 3, corner, 0);
    ExpectTuple(v.normal, 3, 5 + corner, 0.5f);
    // The colour indices run 3, 2, 1, so corner 0 expects tuple 3 and corner 2 expects tuple 1.
    ExpectTuple(v.color, 4, 3 - corner, 0.25f);
    ExpectTuple(v.texCoord, 2, 4, 0.125f);
  }
  // Slots no corner used stay zero.
  const SkinVertex zero{};
  // Normal 7 was used by corner 2, but that does not fill slot 7; only a position index chooses a
  // slot. The comparison covers the whole vertex, influences included.
  EXPECT_EQ(std::memcmp(&mesh.vertices[7], &zero, sizeof zero), 0);
  EXPECT_EQ(mesh.droppedTriangles, 0);
}

TEST(GpuModelData, LaterCornersWinAndTextureSetsAreSummed) {
  CModel model;
  CGeometry* geometry = AddGeometry(model);
  AddArray(*geometry, "uvA", 2, {0, 0, 0.25f, 0.5f});
  AddArray(*geometry, "uvB", 2, {0, 0, 0.5f, 0.25f});
  AddGroup(*geometry, {{4, 0, 1}, {}, {}, {0, 0, 0}, "", "pos", {"uv"}});
  // Position 4 is shared by both groups. The first gives it tuple 0 of "uv", (0.125, 1.125); the
  // second replaces that with the sum of tuple 1 of its sets, (0.25, 0.5) + (0.5, 0.25) = (0.75,
  // 0.75). The id "missing" matches no array and adds nothing.
  AddGroup(*geometry, {{2, 3, 4}, {}, {}, {1, 1, 1}, "", "pos", {"uvA", "missing", "uvB"}});
  CGpuModelData data;
  data.Build(&model);
  const CGpuMeshData& mesh = data.meshes[0];
  EXPECT_EQ(mesh.vertices[4].texCoord[0], 0.75f);
  EXPECT_EQ(mesh.vertices[4].texCoord[1], 0.75f);
  EXPECT_EQ(mesh.vertices[0].texCoord[0], 0.125f);  // first group, not overwritten
  // A set id without an array does not cost the group its triangle, unlike an index outside an
  // array that exists.
  EXPECT_EQ(mesh.indexLists[1], (std::vector<uint32_t>{2, 3, 4}));
}

TEST(GpuModelData, WeightsAreCopiedSlotBySlotWithThePosition) {
  CModel model;
  CGeometry* skinned = AddGeometry(model);
  skinned->CreateWeights(2);  // rows for positions 0 and 1 only
  // Slots 0 to 4 of row 1 get bones 3 to 7 with weights 0.5 down to 0.1. They add up to 1.5, so a
  // build that normalised the weights would fail the comparison below.
  for (int s = 0; s < 5; ++s)
    skinned->weights[1].slot[s] = {static_cast<float>(s + 3), 0.1f * (5 - s)};
  AddGroup(*skinned, {{0, 1, 2}});
  CGeometry* rigid = AddGeometry(model);
  AddGroup(*rigid, {{0, 1, 2}});
  CGpuModelData data;
  data.Build(&model);
  const SkinVertex& v1 = data.meshes[0].vertices[1];
  for (int s = 0; s < 8; ++s) {
    EXPECT_EQ(v1.influences[s].boneIndex, skinned->weights[1].slot[s].boneIndex) << s;
    EXPECT_EQ(v1.influences[s].weight, skinned->weights[1].slot[s].weight) << s;
  }
  // A row at or beyond weightsSize, and a geometry without weights, give no influences.
  for (const SkinVertex* v : {&data.meshes[0].vertices[2], &data.meshes[1].vertices[1]})
    for (const SkinInfluence& influence : v->influences) {
      // Vertex 2 of the first mesh lies just past its two weight rows, and the second mesh has no
      // rows at all; both must come out zeroed, not read from beyond the rows.
      EXPECT_EQ(influence.boneIndex, 0.0f);
      EXPECT_EQ(influence.weight, 0.0f);
    }
}

TEST(GpuModelData, UntrustedIndicesDropTheirWholeTriangle) {
  struct Case {
    const char* name;
    GroupSpec bad;  // the second triangle of the group; the first is always good
  } cases[] = {
      {"negative position", {{1, -1, 2}}},
      {"position beyond vertexCount", {{1, 6, 2}}},
      {"position beyond its array", {{1, 7, 2}, {}, {}, {}, "", "short"}},
      {"normal beyond its array", {{1, 2, 3}, {0, 8, 1}}},
      {"normal list shorter", {{1, 2, 3}, {0, 1}}},
      {"negative colour", {{1, 2, 3}, {}, {0, 1, -5}}},
      {"texture index beyond one of the sets",
       {{1, 2, 3}, {}, {}, {0, 1, 3}, "", "pos", {"uv", "uv4"}}},
      {"texture index list shorter", {{1, 2, 3}, {}, {}, {}, "", "pos", {"uv"}}},
  };
  // Each case builds a fresh geometry with one good triangle and one bad one, so exactly one drop
  // is expected and the good triangle must survive it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CModel model;
    // Six vertices over arrays of 8 tuples: position 6 exists in "pos" but is past the vertex
    // count, which is what the second case relies on.
    CGeometry* geometry = AddGeometry(model, 6);
    AddArray(*geometry, "short", 3, Tuples(7, 3));
    // Three tuples only. Index 3 is valid in "uv" and past the end of "uv4", so one failing set is
    // enough to drop the triangle, while the good triangle's 0, 1, 2 fit both sets.
    AddArray(*geometry, "uv4", 2, Tuples(3, 2));
    GroupSpec spec = c.bad;
    // Puts the good triangle's indices in front, only in lists the case uses. The short normal
    // list {0, 1} becomes 0, 1, 2, 0, 1: five entries for six corners, so the shortage falls on
    // the second triangle.
    auto prepend = [](std::vector<int>& list, bool used) {
      if (used) list.insert(list.begin(), {0, 1, 2});
    };
    prepend(spec.normals, !spec.normals.empty());
    prepend(spec.colors, !spec.colors.empty());
    // Keyed on the set ids rather than on the index list, so the case with a set but no indices
    // gets three entries for the good triangle and none for the bad one.
    prepend(spec.texCoords, !spec.texIds.empty());
    prepend(spec.positions, true);
    AddGroup(*geometry, spec);
    CGpuModelData data;
    data.Build(&model);
    const CGpuMeshData& mesh = data.meshes[0];
    EXPECT_EQ(mesh.droppedTriangles, 1);
    EXPECT_EQ(data.TotalDroppedTriangles(), 1);
    EXPECT_EQ(mesh.indexLists[0], (std::vector<uint32_t>{0, 1, 2}));
    // The dropped triangle wrote nothing: slot 3 was only named by it (or by nobody).
    EXPECT_EQ(mesh.vertices[3].position[0], 0.0f);
    // The rule drawing depends on: no index may point past the vertex list, whatever the model
    // held.
    for (uint32_t index : mesh.indexLists[0]) EXPECT_LT(index, mesh.vertices.size());
  }
}

TEST(GpuModelData, UntrustedCountsAndMissingArrays) {
  CModel model;
  // The claimed count must not set the size of the vertex list; the result expected below is the 8
  // tuples the position array really holds.
  CGeometry* huge = AddGeometry(model, 2'000'000'000);
  AddGroup(*huge, {{0, 1, 7, 1, 2}});  // two trailing corners make no triangle
  // A negative count is expected to act as zero, which leaves no slot for any corner, so the one
  // triangle is dropped.
  CGeometry* negative = AddGeometry(model, -5);
  AddGroup(*negative, {{0, 1, 2}});
  CGeometry* noPositions = AddGeometry(model);
  AddGroup(*noPositions, {{0, 1, 2}, {}, {}, {}, "", "nothing"});
  AddGroup(*noPositions, {{0, 1, 2}, {}, {}, {}, "", "uv"});  // stride 2 cannot hold positions
  AddGroup(*noPositions, {{3, 4, 5}});
  CGpuModelData data;
  ASSERT_TRUE(data.Build(&model));
  EXPECT_EQ(data.meshes[0].VertexCount(), 8);
  EXPECT_EQ(data.meshes[0].IndexCount(0), 3);
  EXPECT_EQ(data.meshes[1].VertexCount(), 0);
  EXPECT_EQ(data.meshes[1].droppedTriangles, 1);
  const CGpuMeshData& mesh = data.meshes[2];
  EXPECT_EQ(mesh.skippedGroups, 2);
  // A skipped group still keeps its place with an empty index list and a material entry, so group
  // numbers stay the same in the model, the index lists and the materials.
  ASSERT_EQ(mesh.GroupCount(), 3);
  EXPECT_TRUE(mesh.indexLists[0].empty());
  EXPECT_TRUE(mesh.indexLists[1].empty());
  EXPECT_EQ(mesh.indexLists[2], (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(mesh.materials.size(), 3u);

  // No model is a failure, while a model without geometry builds successfully into no meshes.
  CGpuModelData none;
  EXPECT_FALSE(none.Build(nullptr));
  CModel empty;
  EXPECT_TRUE(none.Build(&empty));
  EXPECT_TRUE(none.meshes.empty());
}

TEST(GpuModelData, MaterialsAndTheirImage) {
  CModel model;
  auto addTexture = [&](const char* id) {
    auto* t = new CTexture;
    t->textureId.Assign(Ascii16(id));
    model.textures.AppendPtr(t);
  };
  addTexture("texA");
  addTexture("texB");
  auto addMaterial = [&](const char* name, const char* texture, float base) {
    auto* m = new CMaterial;
    m->materialName.Assign(Ascii16(name));
    m->textureName.Assign(Ascii16(texture));
    // Each colour gets its own range of tens, so a mix-up shows in the value: base 100 gives
    // diffuse 100 to 103, ambient 110 to 113, emission 120 to 123 and specular 130 to 133.
    for (int c = 0; c < 4; ++c) {
      m->diffuse[c] = base + c;
      m->ambient[c] = base + 10 + c;
      m->emission[c] = base + 20 + c;
      m->specular[c] = base + 30 + c;
    }
    model.materials.AppendPtr(m);
  };
  addMaterial("usesB", "texB", 100);
  addMaterial("noSuchTexture", "texZ", 200);
  CGeometry* geometry = AddGeometry(model);
  AddGroup(*geometry, {{0, 1, 2}, {}, {}, {}, "usesB"});
  AddGroup(*geometry, {{0, 1, 2}, {}, {}, {}, "noSuchTexture"});
  AddGroup(*geometry, {{0, 1, 2}, {}, {}, {}, "unknown"});
  CGpuModelData data;
  data.Build(&model);
  EXPECT_EQ(data.textureCount, 2);
  const std::vector<CGpuMaterial>& materials = data.meshes[0].materials;
  // The index is the texture's place in the model's list: "texB" was added second, hence 1. An
  // unmatched name gives -1 but leaves the material's colours in place, and an unknown material
  // gives -1 with zero colours.
  EXPECT_EQ(materials[0].textureIndex, 1);
  EXPECT_EQ(materials[1].textureIndex, -1);
  EXPECT_EQ(materials[1].diffuse[2], 202.0f);
  EXPECT_EQ(materials[2].textureIndex, -1);
  EXPECT_EQ(materials[2].diffuse[0], 0.0f);
  EXPECT_EQ(materials[2].specular[3], 0.0f);

  unsigned char image[kMaterialImageSize];
  CGpuModelData::WriteMaterialImage(materials[0], image);
  float floats[12];
  std::memcpy(floats, image, sizeof floats);
  // The image starts with ambient, then diffuse, then specular, four floats each; the emission
  // values do not appear in these 48 bytes.
  const float want[12] = {110, 111, 112, 113, 100, 101, 102, 103, 130, 131, 132, 133};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(floats[i], want[i]) << i;
}

// Groups the pixel program would draw black are drawn in the neutral grey; the model keeps
// what was read, and a colour the material was given, black included, is drawn as it is.
TEST(GpuModelData, GroupsThatWouldDrawBlackAreDrawnGrey) {
  CModel model;
  for (const char* id : {"present", "missing"}) {
    auto* t = new CTexture;
    t->textureId.Assign(Ascii16(id));
    model.textures.AppendPtr(t);
  }
  // A zero diffuse counts as no colour only when its alpha is zero too: {0, 0, 0, 1} is drawn
  // black, and {0.9, 0.1, 0.1, 0} is kept although its alpha is zero.
  struct Case {
    const char* material;  // "" for a group whose material matches nothing
    const char* texture;
    std::array<float, 4> diffuse;
    GreyReason grey;
  } cases[] = {
      {"", "", {0, 0, 0, 0}, GreyReason::kNoMaterial},
      {"nothing", "", {0, 0, 0, 0}, GreyReason::kNoColour},
      {"unmatched", "nosuch", {0, 0, 0, 0}, GreyReason::kTextureUnmatched},
      {"imageMissing", "missing", {0, 0, 0, 0}, GreyReason::kImageMissing},
      {"imagePresent", "present", {0, 0, 0, 0}, GreyReason::kNone},
      {"colourWithoutImage", "missing", {0.2f, 0.6f, 0.2f, 1}, GreyReason::kNone},
      {"black", "", {0, 0, 0, 1}, GreyReason::kNone},
      {"invisible", "", {0.9f, 0.1f, 0.1f, 0}, GreyReason::kNone},
  };
  CGeometry* geometry = AddGeometry(model);
  for (const Case& c : cases) {
    // The first case adds no material, so its group, named "lost", finds none. From then on a
    // case's number is one higher than its material's number in the model.
    if (*c.material) {
      auto* m = new CMaterial;
      m->materialName.Assign(Ascii16(c.material));
      m->textureName.Assign(Ascii16(c.texture));
      std::copy(c.diffuse.begin(), c.diffuse.end(), m->diffuse);
      model.materials.AppendPtr(m);
    }
    AddGroup(*geometry, {{0, 1, 2}, {}, {}, {}, *c.material ? c.material : "lost"});
  }
  // One flag per texture in the model's order: "present" has its image, "missing" does not.
  const std::vector<bool> loaded = {true, false};
  CGpuModelData data;
  data.Build(&model, &loaded);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const CGpuMaterial& material = data.meshes[0].materials[i];
    EXPECT_EQ(material.grey, c.grey) << c.material;
    unsigned char image[kMaterialImageSize];
    CGpuModelData::WriteMaterialImage(material, image);
    float diffuse[4];
    // The diffuse colour starts at byte 16, after the four ambient floats.
    std::memcpy(diffuse, image + 16, sizeof diffuse);
    for (int k = 0; k < 4; ++k) {
      // The grey is put in only when the image is written; the built material keeps the colour
      // that was read, which the next check confirms.
      EXPECT_EQ(diffuse[k], c.grey == GreyReason::kNone ? c.diffuse[k] : kNeutralGrey[k])
          << c.material << " " << k;
      EXPECT_EQ(material.diffuse[k], c.diffuse[k]) << c.material << " keeps its copy";
    }
  }
  // Without word of the device, every named texture counts as loaded.
  data.Build(&model);
  // Group 3 is "imageMissing": its texture is known to the model, so without the flags there is no
  // reason to draw it grey.
  EXPECT_EQ(data.meshes[0].materials[3].grey, GreyReason::kNone);
  // Material 2 of the model is also "imageMissing", since the first case made no material.
  EXPECT_EQ(model.Material(2)->diffuse[0], 0.0f);
}

// A palette block with the given bind shape (model order) and bone matrices (host order).
std::vector<unsigned char> Block(const Matrix4& modelBindShape, const std::vector<Matrix4>& bones) {
  std::vector<unsigned char> block(kPaletteBlockSize);
  // The first 64 bytes hold the bind shape, and bone k follows at 64 + 64 * k, so bone 2 starts at
  // byte 192. Bones are transposed on the way in, and those not given are filled with the
  // identity.
  CGpuPose::WriteBindShape(MatrixTranspose(modelBindShape), block.data());
  for (size_t k = 0; k < 255; ++k) {
    const Matrix4 m = MatrixTranspose(k < bones.size() ? bones[k] : MatrixIdentity());
    std::memcpy(block.data() + 64 + 64 * k, m.m, 64);
  }
  return block;
}

TEST(SkinningReference, InfluencesAsTheVertexProgramReadsThem) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Bone k translates by (k + 1, 0, 0); bone 254 by (1000, 0, 0).
  std::vector<Matrix4> bones;
  // Each bone has its own x shift, so the resulting x tells which bone was used: x 3 means bone 2.
  for (int k = 0; k < 255; ++k) bones.push_back(MatrixTranslation(k == 254 ? 1000 : k + 1, 0, 0));
  // The bind shape lifts every point by 10 in z (column-vector form in the model).
  const std::vector<unsigned char> block =
      Block(MatrixTranspose(MatrixTranslation(0, 0, 10)), bones);
  // In the case of two weights, x is 0.5 * 1 + 0.7 * 2 = 1.9, z is 10 * 1.2 = 12 and w is 1.2. The
  // index cases rest on a small offset added before truncation towards zero: 1.99995 reaches 2,
  // 254.99995 reaches 255 and is out of range, and -1 ends between -1 and 0 and so becomes 0.
  struct Case {
    const char* name;
    std::vector<SkinInfluence> influences;
    bool skinned;
    float x, z, w;  // expected position of the vertex at (0, 0, 0)
  } cases[] = {
      {"no influence: bind shape only", {}, false, 0, 10, 1},
      {"one full influence", {{2, 1}}, true, 3, 10, 1},
      {"weights are not normalised", {{0, 0.5f}, {1, 0.7f}}, true, 0.5f + 1.4f, 12, 1.2f},
      {"weight saturates at 1", {{0, 3}}, true, 1, 10, 1},
      {"weight at the threshold is skipped", {{0, 1e-7f}}, false, 0, 10, 1},
      {"negative and NaN weights are skipped", {{0, -1}, {1, nan}}, false, 0, 10, 1},
      {"index just below an integer truncates up", {{1.99995f, 1}}, true, 3, 10, 1},
      {"index 254 is the last entry", {{254, 1}}, true, 1000, 10, 1},
      {"index 255 is skipped", {{255, 1}, {254.99995f, 1}}, false, 0, 10, 1},
      {"index -1.5 truncates to -1 and is skipped", {{-1.5f, 1}}, false, 0, 10, 1},
      {"index -1 truncates to 0 after the offset", {{-1, 1}}, true, 1, 10, 1},
      {"non-finite indices are skipped",
       {{nan, 1}, {inf, 1}, {-inf, 1}, {1e30f, 1}},
       false,
       0,
       10,
       1},
      {"empty slots between influences", {{0, 0}, {0, 0}, {3, 1}}, true, 4, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from zeros matters: slots the case does not fill have weight 0 and take no part.
    SkinVertex v{};
    v.normal[2] = 1;
    for (size_t s = 0; s < c.influences.size(); ++s) v.influences[s] = c.influences[s];
    const SkinnedVertex out = SkinVertexReference(v, block.data());
    EXPECT_EQ(out.skinned, c.skinned);
    EXPECT_NEAR(out.position[0], c.x, 1e-4f);
    EXPECT_NEAR(out.position[1], 0.0f, 1e-6f);
    EXPECT_NEAR(out.position[2], c.z, 1e-4f);
    EXPECT_NEAR(out.position[3], c.w, 1e-6f);
  }
}

TEST(SkinningReference, NormalTakesTheTranslationWithW1) {
  // The vertex program gives the normal w = 1, so bone translations reach it.
  const std::vector<unsigned char> block = Block(MatrixIdentity(), {MatrixTranslation(0, 5, 0)});
  // Bone 0 moves by 5 in y. With w = 0 the normal would stay (1, 0, 0), so the 5 expected below
  // shows that the translation was applied.
  SkinVertex v{};
  v.normal[0] = 1;
  v.influences[0] = {0, 1};
  const SkinnedVertex out = SkinVertexReference(v, block.data());
  EXPECT_EQ(out.normal[0], 1.0f);
  EXPECT_EQ(out.normal[1], 5.0f);
}

// Every drawn vertex of the model skinned on the CPU at the current pose.
struct Skinned {
  // Both lists have one entry per drawn vertex, by mesh and then by slot, so entry v of two calls
  // on the same built data is the same vertex and can be compared.
  std::vector<std::array<float, 4>> positions;
  std::vector<float> weightSums;
};
// Writes each mesh's palette from the current node matrices, so the caller must have evaluated the
// pose first.
Skinned SkinAll(const CGpuModelData& data) {
  Skinned out;
  std::vector<unsigned char> block(kPaletteImageSize);
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    data.WritePaletteImage(static_cast<int>(m), block.data());
    // Marking the used slots skins a shared vertex once and leaves out slots no triangle names;
    // those are zero and would pull the measured box towards the origin.
    std::vector<bool> used(data.meshes[m].vertices.size());
    for (const auto& list : data.meshes[m].indexLists)
      for (uint32_t i : list) used[i] = true;
    for (size_t v = 0; v < used.size(); ++v) {
      if (!used[v]) continue;
      const SkinVertex& vertex = data.meshes[m].vertices[v];
      const SkinnedVertex s = SkinVertexReference(vertex, block.data());
      out.positions.push_back({s.position[0], s.position[1], s.position[2], s.position[3]});
      float sum = 0;
      // Follows the skinning rule for weights: those at or below the threshold are skipped and the
      // others are capped at 1. An unskinned vertex takes only the bind shape, so its expected w
      // is 1.
      for (const SkinInfluence& influence : vertex.influences)
        if (influence.weight > 1e-7f) sum += std::min(influence.weight, 1.0f);
      out.weightSums.push_back(s.skinned ? sum : 1.0f);
    }
  }
  return out;
}

TEST(GpuModelDataCorpus, SkinnedDocumentsStayNearTheirRestShape) {
  const char* documents[] = {"thinmatrix-cowboy/model.dae",
                             "box-nested-b280/box_nested_animation.dae"};
  for (const char* name : documents) {
    SCOPED_TRACE(name);
    const std::string path = std::string(TESS_CORPUS) + "/" + name;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not present: " << path;
    CModel model;
    ASSERT_TRUE(LoadCollada(model, Utf8ToUtf16(path)));
    CGpuModelData data;
    ASSERT_TRUE(data.Build(&model));
    ASSERT_GT(data.skinNodes.Count, 0);
    ASSERT_GT(data.animations.Count, 0);
    EXPECT_EQ(data.TotalDroppedTriangles(), 0);

    // Nothing playing: the bind pose, every skinning matrix identity.
    data.currentAnimation = data.animations.Count;
    EXPECT_FALSE(data.EvaluatePose());
    for (int k = 0; k < data.skinNodes.Count; ++k)
      for (int i = 0; i < 16; ++i)
        ASSERT_EQ(data.SkinNode(k)->skinMatrix.m[i], (i % 5 == 0) ? 1.0f : 0.0f);
    const Skinned rest = SkinAll(data);
    ASSERT_FALSE(rest.positions.empty());
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const auto& p : rest.positions)
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], p[c]);
        hi[c] = std::max(hi[c], p[c]);
      }
    // Twice the diagonal: room for a rotation about a joint outside the mesh.
    const float size = 2 * std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    ASSERT_GT(size, 0.0f);

    // Playing: every vertex stays within a box two diagonals around the rest shape, and the
    // skinning matrices stay affine in the row-vector convention (w is the sum of weights); a
    // transposed convention breaks both.
    data.currentAnimation = 0;
    float moved = 0;
    for (uint32_t ticks : {0u, 7u, 19u, 33u, 50u, 71u, 100u, 133u}) {
      SCOPED_TRACE(ticks);
      // The clock has to be set before EvaluatePose, which takes the time of the pose from it.
      data.frameCounter = ticks;
      ASSERT_TRUE(data.EvaluatePose());
      const Skinned posed = SkinAll(data);
      ASSERT_EQ(posed.positions.size(), rest.positions.size());
      for (size_t v = 0; v < posed.positions.size(); ++v) {
        const auto& p = posed.positions[v];
        for (int c = 0; c < 3; ++c) {
          ASSERT_GE(p[c], lo[c] - size) << "vertex " << v;
          ASSERT_LE(p[c], hi[c] + size) << "vertex " << v;
          moved = std::max(moved, std::fabs(p[c] - rest.positions[v][c]));
        }
        // With affine matrices every influence adds its weight to w, so w equals the sum worked
        // out by SkinAll.
        ASSERT_NEAR(p[3], posed.weightSums[v], 1e-3f) << "vertex " << v;
      }
    }
    EXPECT_GT(moved, 1e-3f * size);  // the clip does move the mesh

    // A second build replaces the first instead of appending to it.
    const int skinNodes = data.skinNodes.Count, animations = data.animations.Count;
    const size_t meshes = data.meshes.size();
    ASSERT_TRUE(data.Build(&model));
    EXPECT_EQ(data.skinNodes.Count, skinNodes);
    EXPECT_EQ(data.animations.Count, animations);
    EXPECT_EQ(data.meshes.size(), meshes);
    // Build also puts the clock back to 0, whatever tick the loop above set last.
    EXPECT_EQ(data.frameCounter.load(), 0u);

    AnimatedBounds bounds;
    ASSERT_TRUE(ComputeAnimatedBounds(model, &bounds));
    EXPECT_GT(bounds.poses, 1);
    for (int c = 0; c < 3; ++c) {
      EXPECT_LE(bounds.min[c], bounds.max[c]);
      // The animated bounds cover poses the loop above did not sample, so they are held to the
      // same margin around the rest box, not to the sampled positions.
      EXPECT_GE(bounds.min[c], lo[c] - size);
      EXPECT_LE(bounds.max[c], hi[c] + size);
    }
  }
}

// Runs the tool through the shell, which is why callers put paths in single quotes. Returns what
// it wrote to standard output; its error output is discarded. The status is the exit code, or -1
// if the pipe could not be opened or the process did not exit normally.
std::string RunTool(const std::string& arguments, int* status) {
  const std::string command = std::string(TESS_TOOL) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // Closing waits for the child and gives its wait status, so it comes after the output has been
  // read to its end.
  const int rc = pipe ? pclose(pipe) : -1;
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(PoseTool, PrintsOneLinePerSkinNodeAndTheClock) {
  const std::string path = std::string(TESS_CORPUS) + "/box-nested-b280/box_nested_animation.dae";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not present: " << path;
  int status = 0;
  // 100000 ticks are far past the clip's end: the evaluation resets the clock.
  const std::string out = RunTool("pose '" + path + "' --ticks 100000", &status);
  EXPECT_EQ(status, 0);
  const size_t tab = out.find('\t');
  ASSERT_NE(tab, std::string::npos);
  // A line is the node's name, a tab and 16 numbers, hence 15 spaces and 16 decimal points. This
  // document has one skin node, so only the clock line may follow the first newline.
  EXPECT_EQ(out.substr(0, tab), "Armature_Bone");
  const size_t newline = out.find('\n');
  const std::string floats = out.substr(tab + 1, newline - tab - 1);
  EXPECT_EQ(std::count(floats.begin(), floats.end(), ' '), 15);
  EXPECT_EQ(std::count(floats.begin(), floats.end(), '.'), 16);
  EXPECT_EQ(out.substr(newline + 1), "frameCounter 0\n");

  // An animation number that selects no clip is not an error: the tool prints the bind pose, whose
  // matrix begins like the identity, and exits with 0.
  const std::string resting = RunTool("pose '" + path + "' --animation 5", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(resting.find("\t1.000000 0.000000 0.000000 0.000000 0.000000 1.000000"),
            std::string::npos);
  EXPECT_NE(resting.find("frameCounter 0\n"), std::string::npos);

  // Exit status 2 stands for a command line that cannot be understood, 1 for a file that cannot be
  // loaded; either way nothing goes to standard output. 4294967296 is 2^32, one more than a 32-bit
  // tick count can hold.
  struct Bad {
    const char* arguments;
    int status;
  } bad[] = {
      {"pose", 2},
      {"pose x.dae --ticks", 2},
      {"pose x.dae --ticks -1", 2},
      {"pose x.dae --ticks 4294967296", 2},
      {"pose x.dae --animation two", 2},
      {"pose x.dae --frobnicate", 2},
      {"pose /nonexistent/model.dae", 1},
      {"pose /nonexistent/model.mdl", 1},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(RunTool(b.arguments, &status), "") << b.arguments;
    EXPECT_EQ(status, b.status) << b.arguments;
  }
  // The model itself loads here, so the status comes from the missing clip file alone.
  RunTool("pose '" + path + "' --ani /nonexistent/clip.ani", &status);
  EXPECT_EQ(status, 1);
}

TEST(PoseTool, ModelAndAnimationFiles) {
  const std::string dir = std::string(TESS_FIXTURES) + "/formats/";
  int status = 0;
  // 12 ticks are 0.24 of a 0.5 clip moving the arm from x 0 to 1.5; its rest is x 2.
  const std::string out = RunTool(
      "pose '" + dir + "small.mdl' --ani '" + dir + "small.ani' --ticks 12 --animation 0", &status);
  EXPECT_EQ(status, 0);
  // The arm is at 0.24 / 0.5 * 1.5 = 0.72; taking away its rest position 2 gives the -1.28 in the
  // fourth row, where the translation stands. The clip has not ended at tick 12, so the clock
  // keeps its value.
  EXPECT_EQ(out,
            "root_id\t1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 "
            "0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000\n"
            "arm_id\t1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 "
            "0.000000 0.000000 1.000000 0.000000 -1.280000 0.000000 0.000000 1.000000\n"
            "frameCounter 12\n");
}

TEST(PoseTool, InfoGivesTheAnimatedBounds) {
  const std::string path = std::string(TESS_CORPUS) + "/box-nested-b280/box_nested_animation.dae";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not present: " << path;
  int status = 0;
  const std::string out = RunTool("info '" + path + "'", &status);
  EXPECT_EQ(status, 0);
  const size_t at = out.find("animated bounds: ");
  ASSERT_NE(at, std::string::npos) << out;
  float v[6];
  // All six numbers must be read before any of them is used; v[0] to v[2] are the minimum and v[3]
  // to v[5] the maximum.
  ASSERT_EQ(std::sscanf(out.c_str() + at, "animated bounds: %f %f %f to %f %f %f", &v[0], &v[1],
                        &v[2], &v[3], &v[4], &v[5]),
            6);
  // The one-bone cube turns about a joint away from its centre: wider than its 2-unit rest box.
  for (int c = 0; c < 3; ++c) EXPECT_LT(v[c], v[c + 3]);
  EXPECT_GT(v[3] - v[0], 2.0f);
}

}  // namespace
}  // namespace tess
