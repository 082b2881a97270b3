// The glTF import: small hand-made files for what exporters rarely write, bad input, and the
// tool on glTF files.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "anim/skinning_reference.h"
#include "formats/ani.h"
#include "formats/mdl.h"
#include "gltf/gltf.h"
#include "platform/files.h"
#include "platform/text.h"
#include "render/gpu_model_data.h"
#include "scene/mat4.h"
#include "scene/place.h"

namespace tess {
namespace {

const std::string kDir = std::string(TESS_FIXTURES) + "/gltf/";

struct V3 {
  double x, y, z;
};
// A glTF (Y up) point in the viewer's Z-up world.
V3 Up(double x, double y, double z) {
  return {x, -z, y};
}

std::string Fixture(const std::string& name) {
  return *ReadWholeFile(kDir + name);
}

// Every drawn vertex of every geometry, skinned on the CPU at the clock as the viewer draws.
std::vector<std::vector<V3>> Posed(const CModel& model, uint32_t ticks, int animation = 0) {
  CGpuModelData data;
  data.Build(&model);
  data.currentAnimation = animation;
  data.frameCounter.store(ticks);
  data.EvaluatePose();
  std::vector<std::vector<V3>> out;
  std::vector<unsigned char> block(kPaletteImageSize);
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    data.WritePaletteImage(static_cast<int>(m), block.data());
    out.emplace_back();
    for (const SkinVertex& v : data.meshes[m].vertices) {
      const SkinnedVertex s = SkinVertexReference(v, block.data());
      out.back().push_back({s.position[0], s.position[1], s.position[2]});
    }
  }
  return out;
}

#define EXPECT_NEAR3(a, b, tolerance)   \
  do {                                  \
    const V3 a_ = (a), b_ = (b);        \
    EXPECT_NEAR(a_.x, b_.x, tolerance); \
    EXPECT_NEAR(a_.y, b_.y, tolerance); \
    EXPECT_NEAR(a_.z, b_.z, tolerance); \
  } while (0)

std::string Messages(const Diagnostics& diag) {
  std::string s;
  for (const Diagnostic& d : diag.Messages()) s += d.reason + "\n";
  return s;
}

TEST(Gltf, QuantizedStridedAndSparseAttributes) {
  CModel model;
  Diagnostics diag;
  ASSERT_TRUE(LoadGltf(model, Utf8ToUtf16(kDir + "quantized_sparse.gltf"), &diag))
      << Messages(diag);
  EXPECT_EQ(Utf16ToUtf8(model.modelId.View()), "quantized_sparse");
  ASSERT_EQ(model.geometries.Count, 1);
  const CGeometry& g = *model.Geometry(0);
  EXPECT_EQ(g.vertexCount, 4);
  // SHORT positions as they are, scaled by their node; the sparse value replaces vertex 2.
  const auto posed = Posed(model, 0)[0];
  EXPECT_NEAR3(posed[0], Up(0, 0, 0), 1e-6);
  EXPECT_NEAR3(posed[1], Up(1, 0, 0), 1e-6);
  EXPECT_NEAR3(posed[2], Up(2, 2, 0), 1e-6);
  EXPECT_NEAR3(posed[3], Up(0, 1, 0), 1e-6);
  const CPolygonData& group = *g.polygonData.Ptr<CPolygonData>(0);
  const CFloatArray* normals = g.FindFloatArray(group.normalId.View());
  const CFloatArray* map = g.FindFloatArray(group.texIds.At<TextBuffer>(0)->View());
  ASSERT_TRUE(normals && map);
  // Normalized BYTE 127 is 1; normalized USHORT 65535 is 1, and v is flipped to run upwards.
  EXPECT_FLOAT_EQ(normals->elements->At<float>(3)[2], 1.0f);
  EXPECT_FLOAT_EQ(map->elements->At<float>(1)[0], 1.0f);
  EXPECT_FLOAT_EQ(map->elements->At<float>(1)[1], 1.0f);
  EXPECT_FLOAT_EQ(map->elements->At<float>(2)[1], 0.0f);
  std::vector<int> corners;
  for (int i = 0; i < group.vertexIndices.Count; ++i)
    corners.push_back(*group.vertexIndices.At<int32_t>(i));
  EXPECT_EQ(corners, (std::vector<int>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(group.normalIndices.Count, 6);
  EXPECT_EQ(group.texIndices.Count, 6);
}

TEST(Gltf, StepLinearAndCubicCurvesAsThePlayerShowsThem) {
  CModel model;
  Diagnostics diag;
  ASSERT_TRUE(LoadGltf(model, Utf8ToUtf16(kDir + "curves.gltf"), &diag)) << Messages(diag);
  ASSERT_EQ(model.animations.Count, 2);
  EXPECT_EQ(Utf16ToUtf8(model.Animation(0)->animationId.View()), "curves");
  EXPECT_EQ(Utf16ToUtf8(model.Animation(1)->animationId.View()), "animation1");
  // Every track lasts the whole clip, so that none restarts it early.
  const CAnimation& clip = *model.Animation(0);
  ASSERT_EQ(clip.tracks.Count, 3);
  for (int t = 0; t < clip.tracks.Count; ++t) {
    const CAnimationTrack& track = *clip.tracks.Ptr<CAnimationTrack>(t);
    EXPECT_FLOAT_EQ(*track.keyTimes.At<float>(track.keyTimes.Count - 1), 2.0f);
    EXPECT_EQ(track.keyTimes.Count, track.poseMatrices.Count);
  }
  // Vertex 1 of each triangle lies at (1, 0, 0) of its node; 50 ticks are one second. The
  // turner turns 180 degrees about Y over 2 seconds, so by t * 90 degrees; the grower's cubic
  // scale with out-tangent 3 is 0.5 + 0.125 * 3 + 0.5 * 2 = 1.875 at t = 0.5.
  auto turned = [](double t) { return Up(3 + std::cos(t * M_PI / 2), 0, -std::sin(t * M_PI / 2)); };
  struct Case {
    uint32_t ticks;
    V3 stepper, turner, grower;
  } cases[] = {
      {0, Up(1, 0, 0), turned(0), Up(7, 0, 0)},
      {25, Up(1, 0, 0), turned(0.5), Up(7.875, 0, 0)},
      // STEP holds its value up to the next key, with no ramp towards it.
      {49, Up(1, 0, 0), turned(0.98), Up(8, 0, 0)},
      {50, Up(2, 0, 0), turned(1), Up(8, 0, 0)},
      {99, Up(2, 0, 0), turned(1.98), Up(8, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ticks " + std::to_string(c.ticks));
    const auto posed = Posed(model, c.ticks);
    ASSERT_EQ(posed.size(), 3u);
    EXPECT_NEAR3(posed[0][1], c.stepper, 1e-3);
    EXPECT_NEAR3(posed[1][1], c.turner, 1e-3);
    EXPECT_NEAR3(posed[2][1], c.grower, 1e-3);
  }
}

// What the viewer shows of an imported model, it shows of the .mdl and .ani written from it,
// steps included: a key half a clock step before each jump must survive the files' decimals.
TEST(Gltf, WrittenModelAndAnimationPoseAsImported) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tess_gltf_files_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // gltfpack's grid places its mesh with a scale of 1/8191, which six decimals cannot hold.
  for (std::string file : {"curves.gltf", "skin.gltf", "grid_gltfpack.glb"}) {
    SCOPED_TRACE(file);
    const std::string name = file.substr(0, file.find('.'));
    CModel imported;
    Diagnostics diag;
    ASSERT_TRUE(LoadGltf(imported, Utf8ToUtf16(kDir + file), &diag)) << Messages(diag);
    const std::u16string mdl = Utf8ToUtf16((dir / name).string() + ".mdl");
    const std::u16string ani = Utf8ToUtf16((dir / name).string() + ".ani");
    ASSERT_TRUE(SaveMdl(imported, imported.modelId.View(), mdl));
    ASSERT_TRUE(SaveAni(imported, imported.modelId.View(), u"clip", ani));
    CModel read;
    ASSERT_TRUE(LoadMdl(read, mdl));
    ASSERT_TRUE(LoadAni(read, ani));
    for (uint32_t ticks : {0u, 25u, 49u, 50u, 51u, 99u}) {
      const auto a = Posed(imported, ticks), b = Posed(read, ticks);
      ASSERT_EQ(a.size(), b.size());
      for (size_t m = 0; m < a.size(); ++m)
        for (size_t v = 0; v < a[m].size(); ++v) EXPECT_NEAR3(a[m][v], b[m][v], 1e-4);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(Gltf, SkinWithOffsetBindAndSecondInfluenceSet) {
  CModel model;
  Diagnostics diag;
  ASSERT_TRUE(LoadGltf(model, Utf8ToUtf16(kDir + "skin.gltf"), &diag)) << Messages(diag);
  ASSERT_EQ(model.bones.Count, 2);
  EXPECT_EQ(Utf16ToUtf8(model.Bone(0)->boneName.View()), "root");
  EXPECT_EQ(model.Bone(1)->boneType, 2);
  // Vertex 3 follows both joints half and half: its second one came from WEIGHTS_1.
  const CGeometry& g = *model.Geometry(0);
  EXPECT_FLOAT_EQ(g.weights[3].slot[0].weight, 0.5f);
  EXPECT_FLOAT_EQ(g.weights[3].slot[1].weight, 0.5f);
  EXPECT_NE(g.weights[3].slot[0].boneIndex, g.weights[3].slot[1].boneIndex);
  // At rest the mesh lies where joint x inverse bind puts it, one unit along -X, and the
  // skinned mesh's own node (moved by 50) counts for nothing.
  auto rest = Posed(model, 0)[0];
  EXPECT_NEAR3(rest[0], Up(-1, 0, 0), 1e-5);
  EXPECT_NEAR3(rest[2], Up(-1, 2, 0), 1e-5);
  EXPECT_NEAR3(rest[3], Up(-1, 1.5, 0), 1e-5);
  // At t = 0.5 the tip has turned 45 degrees about Z around (0, 1, 0): the tip's vertex,
  // (-1, 1) from there, goes to (-sqrt 2, 0) from there.
  const double h = std::sqrt(0.5);
  auto bent = Posed(model, 25)[0];
  EXPECT_NEAR3(bent[0], Up(-1, 0, 0), 1e-4);
  EXPECT_NEAR3(bent[2], Up(-2 * h, 1, 0), 1e-4);
  // Half root, half tip: the average of (-1, 1.5) and the tip's turn of it.
  EXPECT_NEAR3(bent[3], Up((-1 - 1.5 * h) / 2, (1.5 + 1 - 0.5 * h) / 2, 0), 1e-4);
}

// posed_skin.gltf's mesh as glTF skins it, in the plane z = 0, at 0 or 50 ticks: each joint's
// world x inverse bind (a shift by -j along Y for joint j, or the identity without the file's
// inverse binds), blended by the vertex's weights. Joint mid stands turned 30 degrees, tip
// turns from 0 to 90 degrees over the first second.
V3 PosedChain(uint32_t ticks, int vertex, bool inverseBinds) {
  struct Turn {
    double angle, x, y;  // rotation about Z by angle, then a shift by (x, y)
    V3 Apply(double px, double py) const {
      return {std::cos(angle) * px - std::sin(angle) * py + x,
              std::sin(angle) * px + std::cos(angle) * py + y, 0};
    }
    Turn Then(const Turn& local) const {  // this x local
      const V3 at = Apply(local.x, local.y);
      return {angle + local.angle, at.x, at.y};
    }
  };
  const double positions[6][2] = {{0, 0}, {0, 0.5}, {0, 1}, {0, 1.5}, {0, 2}, {0.25, 2.5}};
  const struct {
    int joint[2];
    double weight[2];
  } skin[6] = {{{0, 0}, {1, 0}},       {{0, 1}, {0.5, 0.5}}, {{1, 0}, {1, 0}},
               {{1, 2}, {0.25, 0.75}}, {{2, 0}, {1, 0}},     {{2, 0}, {1, 0}}};
  const Turn root{0, 0, 0};
  const Turn mid = root.Then({M_PI / 6, 0, 1});
  const Turn world[3] = {root, mid, mid.Then({ticks * M_PI / 100, 0, 1})};
  V3 sum{0, 0, 0};
  for (int k = 0; k < 2; ++k) {
    const int j = skin[vertex].joint[k];
    const V3 p =
        world[j].Apply(positions[vertex][0], positions[vertex][1] - (inverseBinds ? j : 0));
    sum.x += skin[vertex].weight[k] * p.x;
    sum.y += skin[vertex].weight[k] * p.y;
  }
  return Up(sum.x, sum.y, 0);
}

// posed_skin.gltf's scene turns joint mid 30 degrees away from the pose its inverse binds were
// made in, and its clip moves only tip. The skeleton rests at the bind pose, a track holds mid's
// scene pose, and the posed mesh is glTF's skinning (joint world x inverse bind) at every key,
// also where a vertex blends two joints that move differently.
TEST(Gltf, SkinBoundInAnotherPoseRestsAtItsBindPose) {
  CModel model;
  Diagnostics diag;
  ASSERT_TRUE(LoadGltf(model, Utf8ToUtf16(kDir + "posed_skin.gltf"), &diag)) << Messages(diag);
  ASSERT_EQ(model.bones.Count, 3);
  EXPECT_EQ(diag.Count(DiagCode::kRestsAtBindPose), 1) << Messages(diag);
  const auto rest = scene::RestWorld(model);
  for (int b = 0; b < model.bones.Count; ++b) {
    const CBone* bone = model.Bone(b);
    SCOPED_TRACE(Utf16ToUtf8(bone->boneName.View()));
    const scene::Mat4 d = rest.at(bone) * scene::Mat4::FromFloats(bone->invBindMatrix);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(d(r, c), r == c ? 1.0 : 0.0, 1e-6);
  }
  const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
  const CAnimation& clip = *model.Animation(0);
  std::vector<std::string> held;
  for (int t = 0; t < clip.tracks.Count; ++t) {
    const CAnimationTrack& track = *clip.tracks.Ptr<CAnimationTrack>(t);
    const std::string target = Utf16ToUtf8(track.target.View());
    if (target != "mid") continue;
    held.push_back(target);
    ASSERT_EQ(track.keyTimes.Count, 2);
    EXPECT_FLOAT_EQ(*track.keyTimes.At<float>(1), 2.0f);
    for (int k = 0; k < 2; ++k) {
      const float* m = track.poseMatrices.At<float>(k);
      EXPECT_NEAR(m[0], c30, 1e-6);
      EXPECT_NEAR(m[4], s30, 1e-6);
      EXPECT_NEAR(m[7], 1.0, 1e-6);
    }
  }
  EXPECT_EQ(held, std::vector<std::string>{"mid"});

  for (uint32_t ticks : {0u, 50u}) {
    SCOPED_TRACE(ticks);
    const auto posed = Posed(model, ticks)[0];
    ASSERT_EQ(posed.size(), 6u);
    for (size_t v = 0; v < 6; ++v)
      EXPECT_NEAR3(posed[v], PosedChain(ticks, static_cast<int>(v), true), 1e-5);
  }
}

// shared_joints.gltf draws the same mesh again with a second skin over the same joints
// without inverse binds (identity), which differ from the first skin's by no common
// transform. The first skin's inverse binds stand, its mesh exactly as before; the second
// mesh is bent into the rest pose, exact wherever a vertex follows one joint, and said so.
TEST(Gltf, JointSharedBySkinsBoundApartKeepsTheFirstSkinsBind) {
  CModel model;
  Diagnostics diag;
  ASSERT_TRUE(LoadGltf(model, Utf8ToUtf16(kDir + "shared_joints.gltf"), &diag)) << Messages(diag);
  EXPECT_NE(Messages(diag).find("bent"), std::string::npos) << Messages(diag);
  ASSERT_EQ(model.geometries.Count, 2);
  for (uint32_t ticks : {0u, 50u}) {
    SCOPED_TRACE(ticks);
    const auto posed = Posed(model, ticks);
    for (size_t v = 0; v < 6; ++v) {
      EXPECT_NEAR3(posed[0][v], PosedChain(ticks, static_cast<int>(v), true), 1e-5);
      if (v != 1 && v != 3)
        EXPECT_NEAR3(posed[1][v], PosedChain(ticks, static_cast<int>(v), false), 1e-5);
    }
  }
}

TEST(Gltf, TextureInADataUriIsDrawnAndWrittenBesideTheModel) {
  CModel model;
  Diagnostics diag;
  ASSERT_TRUE(LoadGltf(model, Utf8ToUtf16(kDir + "textured.gltf"), &diag)) << Messages(diag);
  ASSERT_EQ(model.textures.Count, 1);
  const CTexture& texture = *model.Texture(0);
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels =
      stbi_load_from_memory(texture.embeddedImage.data(),
                            static_cast<int>(texture.embeddedImage.size()), &w, &h, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 4);
  stbi_image_free(pixels);
  ASSERT_EQ(model.materials.Count, 1);
  EXPECT_TRUE(model.Material(0)->textureName == texture.textureId);

  const auto dir =
      std::filesystem::temp_directory_path() / ("tess_gltf_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string mdl = (dir / "out.mdl").string();
  ASSERT_TRUE(WriteEmbeddedImages(model, Utf8ToUtf16(mdl), &diag)) << Messages(diag);
  EXPECT_EQ(Utf16ToUtf8(model.Texture(0)->textureName.View()), "out_0.png");
  EXPECT_EQ(*ReadWholeFile((dir / "out_0.png").string()),
            std::string(texture.embeddedImage.begin(), texture.embeddedImage.end()));
  std::filesystem::remove_all(dir);
}

// The texture's upper half is red, its lower half blue; the quad shows the middle of the
// upper half, so a renderer that read v the other way round would draw it blue.
TEST(Gltf, ToolRendersTheTextureTheRightWayUpAndConvertsWithIt) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tess_gltf_tool_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto run = [&](const std::string& args) {
    const std::string cmd = "cd '" + dir.string() + "' && '" + std::string(TESS_TOOL) + "' " +
                            args + " >out.txt 2>err.txt";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  auto colours = [&](const std::string& png) {
    int w = 0, h = 0, channels = 0;
    unsigned char* p = stbi_load((dir / png).string().c_str(), &w, &h, &channels, 3);
    int red = 0, blue = 0;
    for (int i = 0; p && i < w * h; ++i) {
      red += p[3 * i] > 150 && p[3 * i + 2] < 80;
      blue += p[3 * i + 2] > 150 && p[3 * i] < 80;
    }
    stbi_image_free(p);
    return std::make_pair(red, blue);
  };
  ASSERT_EQ(run("render '" + kDir + "textured.gltf' -o gltf.png --size 320x240"), 0)
      << *ReadWholeFile((dir / "err.txt").string());
  auto [red, blue] = colours("gltf.png");
  EXPECT_GT(red, 100);
  EXPECT_EQ(blue, 0);
  ASSERT_EQ(run("convert '" + kDir + "textured.gltf' -o textured.mdl"), 0)
      << *ReadWholeFile((dir / "err.txt").string());
  EXPECT_TRUE(FileExists((dir / "textured_0.png").string()));
  ASSERT_EQ(run("render textured.mdl -o mdl.png --size 320x240"), 0);
  EXPECT_EQ(colours("mdl.png"), colours("gltf.png"));
  std::filesystem::remove_all(dir);
}

TEST(Gltf, ModelWithoutAnimationsGetsOneEmptyAnimation) {
  CModel model;
  ASSERT_TRUE(ReadGltf(model, Fixture("quantized_sparse.gltf"), u"dir/q.glTF"));
  EXPECT_EQ(Utf16ToUtf8(model.modelId.View()), "q");
  ASSERT_EQ(model.animations.Count, 1);
  EXPECT_EQ(model.Animation(0)->tracks.Count, 0);
}

// What exporters write that is valid glTF though unusual: texture coordinates as VEC3, a
// texture transform choosing another coordinate set, indices made only of sparse values, and
// a buffer without uri that nothing reads.
TEST(Gltf, FilesAsExportersWriteThem) {
  CModel model;
  Diagnostics diag;
  ASSERT_TRUE(LoadGltf(model, Utf8ToUtf16(kDir + "as_exported.gltf"), &diag)) << Messages(diag);
  EXPECT_FALSE(diag.HasErrors());
  EXPECT_NE(Messages(diag).find("VEC3"), std::string::npos) << Messages(diag);
  ASSERT_EQ(model.geometries.Count, 1);
  const CGeometry& g = *model.Geometry(0);
  // The transformed material reads other coordinates, so its primitive has its own vertices.
  ASSERT_EQ(g.polygonData.Count, 2);
  EXPECT_EQ(g.vertexCount, 8);
  struct {
    int group;
    double u[4], v[4];  // per corner of the quad, in the model's v-up coordinates
  } expected[] = {
      // TEXCOORD_0 (VEC3): its first two values, v flipped.
      {0, {0, 1, 1, 0}, {1, 1, 0, 0}},
      // TEXCOORD_1 turned a quarter, scaled (2, 3), offset (0.5, 0.25):
      // u' = 3v + 0.5, v' = -2u + 0.25, then v flipped.
      {1, {0.5, 0.5, 3.5, 3.5}, {0.75, 2.75, 2.75, 0.75}},
  };
  for (const auto& e : expected) {
    const CPolygonData& group = *g.polygonData.Ptr<CPolygonData>(e.group);
    const CFloatArray* map = g.FindFloatArray(group.texIds.At<TextBuffer>(0)->View());
    ASSERT_TRUE(map);
    std::vector<int> corners;
    for (int i = 0; i < group.vertexIndices.Count; ++i)
      corners.push_back(*group.vertexIndices.At<int32_t>(i) - 4 * e.group);
    EXPECT_EQ(corners, (std::vector<int>{0, 1, 2, 0, 2, 3})) << e.group;
    for (int c = 0; c < 4; ++c) {
      const int t = *group.texIndices.At<int32_t>(c < 3 ? c : 5);
      EXPECT_NEAR(map->elements->At<float>(t)[0], e.u[c], 1e-6) << e.group << " " << c;
      EXPECT_NEAR(map->elements->At<float>(t)[1], e.v[c], 1e-6) << e.group << " " << c;
    }
  }
}

// The nearest of `to` for every point of `from`: the farthest such distance.
double Farthest(const std::vector<V3>& from, const std::vector<V3>& to) {
  double worst = 0;
  for (const V3& a : from) {
    double best = 1e30;
    for (const V3& b : to) best = std::min(best, std::hypot(a.x - b.x, a.y - b.y, a.z - b.z));
    worst = std::max(worst, best);
  }
  return worst;
}

// The grid compressed by gltf-transform (Draco; meshopt with quantization and filters) and by
// gltfpack (meshopt) draws as its uncompressed source, at rest and bent, within what their
// quantization keeps.
TEST(Gltf, CompressedGeometryDrawsAsItsSource) {
  CModel source;
  ASSERT_TRUE(LoadGltf(source, Utf8ToUtf16(kDir + "grid.glb")));
  for (const char* name : {"grid_draco.glb", "grid_meshopt.glb", "grid_gltfpack.glb"}) {
    CModel model;
    Diagnostics diag;
    ASSERT_TRUE(LoadGltf(model, Utf8ToUtf16(kDir + name), &diag)) << name << Messages(diag);
    EXPECT_FALSE(diag.HasErrors()) << name;
    ASSERT_EQ(model.geometries.Count, 1) << name;
    int corners = 0;
    for (int p = 0; p < model.Geometry(0)->polygonData.Count; ++p)
      corners += model.Geometry(0)->polygonData.Ptr<CPolygonData>(p)->vertexIndices.Count;
    EXPECT_EQ(corners, 6 * 6 * 6) << name;
    for (uint32_t ticks : {0u, 10u, 20u}) {
      const auto a = Posed(model, ticks)[0], b = Posed(source, ticks)[0];
      EXPECT_LT(Farthest(a, b), 2e-3) << name << " at " << ticks;
      EXPECT_LT(Farthest(b, a), 2e-3) << name << " at " << ticks;
    }
  }
}

// The JSON of a .glb with every `find` replaced, its binary chunk kept; empty when there is
// no `find`.
std::string EditGlb(const std::string& glb, const std::string& find, const std::string& replace) {
  uint32_t length;
  std::memcpy(&length, glb.data() + 12, 4);
  std::string json = glb.substr(20, length);
  size_t at = json.find(find);
  if (at == std::string::npos) return {};
  for (; at != std::string::npos; at = json.find(find, at + replace.size()))
    json.replace(at, find.size(), replace);
  while (json.size() % 4) json += ' ';
  const std::string rest = glb.substr(20 + length);
  auto u32 = [](size_t v) {
    const uint32_t x = static_cast<uint32_t>(v);
    return std::string(reinterpret_cast<const char*>(&x), 4);
  };
  return "glTF" + u32(2) + u32(20 + json.size() + rest.size()) + u32(json.size()) + "JSON" + json +
         rest;
}

// Compressed data that does not fit what the file declares, and required extensions that
// leave the geometry unreadable, refuse the file and say why.
TEST(Gltf, CompressedGeometryThatDoesNotFitIsRefused) {
  const std::string draco = Fixture("grid_draco.glb"), meshopt = Fixture("grid_meshopt.glb");
  struct Case {
    const std::string& file;
    std::string find, replace;
    const char* reason;
  } cases[] = {
      // The Draco data has 49 points and 72 triangles.
      {draco, R"("componentType":5126,"count":49,"max")",
       R"("componentType":5126,"count":50,"max")", "has 49 points"},
      {draco, R"("count":216})", R"("count":213})", "72 triangles"},
      {draco, R"("bufferView":2,"attributes")", R"("bufferView":1,"attributes")",
       "cannot be decoded"},
      {draco, R"({"POSITION":0,)", R"({"POSITION":9,)", "no attribute 9"},
      {draco, "KHR_draco_mesh_compression", "EXT_packed", "stored with the extension EXT_packed"},
      // A view that would decode to more than the file may take; one too short for its count;
      // damaged data; a mode that does not exist.
      {meshopt, R"("byteOffset":0,"byteLength":8,)", R"("byteOffset":0,"byteLength":4000000000,)",
       "size allows"},
      {meshopt, R"("byteStride":2,"count":216)", R"("byteStride":2,"count":300)", "do not fit"},
      {meshopt, R"("byteOffset":104,"byteLength":95)", R"("byteOffset":104,"byteLength":40)",
       "damaged"},
      {meshopt, R"("mode":"TRIANGLES")", R"("mode":"STRIPS")", "STRIPS"},
      // A meshopt extension this import does not read: the views read the fallback buffer,
      // which has no data.
      {meshopt, "EXT_meshopt_compression", "KHR_meshopt_compression",
       "has no data (the file requires KHR_meshopt_compression, which is not read)"},
  };
  for (const Case& c : cases) {
    const std::string bytes = EditGlb(c.file, c.find, c.replace);
    ASSERT_FALSE(bytes.empty()) << c.find;
    CModel model;
    Diagnostics diag;
    EXPECT_EQ(ReadGltf(model, bytes, u"edited.glb", &diag).code, LoadCode::kRefused) << c.reason;
    EXPECT_TRUE(diag.Has(DiagCode::kRefused)) << c.reason;
    // No code tells the checks that refuse apart; the reason says which one did.
    EXPECT_NE(Messages(diag).find(c.reason), std::string::npos) << c.reason << "\n"
                                                                << Messages(diag);
    EXPECT_EQ(model.geometries.Count + model.rootBones.Count, 0) << c.reason;
  }
}

// Valid content the viewer does not show is skipped with a warning; the model still opens.
TEST(Gltf, WhatIsNotShownIsSkippedWithAWarning) {
  const std::string base = Fixture("quantized_sparse.gltf");
  struct Case {
    std::string find, replace;
    const char* warning;
  } cases[] = {
      {R"("indices": 3
    })",
       R"("indices": 3, "targets": [{"POSITION": 0}]
    })",
       "morph targets are ignored"},
      {R"("scene": 0,)", R"("scene": 0, "cameras": [{"type": "perspective",
         "perspective": {"yfov": 1, "znear": 0.1}}],)",
       "camera"},
      {R"("extensionsUsed": [)", R"("extensionsUsed": ["KHR_lights_punctual",)", "lights"},
      {R"("indices": 3
    })",
       R"("indices": 3
    }, {"attributes": {"POSITION": 0}, "mode": 1})",
       "points and lines"},
      {R"("scenes": [)", R"("scenes": [{"nodes": []}, )", "scene 0 is shown"},
      // A buffer without uri (its data meant to come by other means) reads as zeros.
      {R"("uri": "data:application/octet-stream;base64,)", R"("nouri": ")", "has no data"},
  };
  for (const Case& c : cases) {
    const size_t at = base.find(c.find);
    ASSERT_NE(at, std::string::npos) << c.find;
    std::string text = base;
    text.replace(at, c.find.size(), c.replace);
    CModel model;
    Diagnostics diag;
    EXPECT_TRUE(ReadGltf(model, text, u"ignored.gltf", &diag)) << c.warning << Messages(diag);
    EXPECT_NE(Messages(diag).find(c.warning), std::string::npos) << c.warning << Messages(diag);
    EXPECT_FALSE(diag.HasErrors());
  }
}

// Positions that are not finite numbers (assimp's BoxWithInfinites) would leave nothing to
// frame or draw: they read as 0 with a warning, and the rest of the mesh is drawn as stored.
TEST(Gltf, VertexValuesThatAreNotFiniteReadAsZero) {
  // Corner 2 is (+inf, 1, NaN).
  const std::string text = R"({"asset": {"version": "2.0"}, "scene": 0,
    "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
    "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
    "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"}],
    "bufferViews": [{"buffer": 0, "byteLength": 36}],
    "buffers": [{"byteLength": 36, "uri":
      "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAACAfwAAgD8AAMB/"}]})";
  CModel model;
  Diagnostics diag;
  ASSERT_TRUE(ReadGltf(model, text, u"infinite.gltf", &diag)) << Messages(diag);
  EXPECT_EQ(diag.Count(DiagCode::kNonFiniteValue), 1) << Messages(diag);
  const std::vector<std::vector<V3>> posed = Posed(model, 0);
  ASSERT_EQ(posed.size(), 1u);
  ASSERT_EQ(posed[0].size(), 3u);
  EXPECT_NEAR3(posed[0][1], Up(1, 0, 0), 1e-6);
  EXPECT_NEAR3(posed[0][2], Up(0, 1, 0), 1e-6);
}

// A few bytes can name a large mesh (an accessor of zeros) and many nodes that draw it: what
// the import builds is bounded by the file's size, not by how often it repeats itself.
TEST(Gltf, RepeatedReferencesCannotTakeUnboundedMemory) {
  auto file = [](int nodes) {
    std::string json = R"({"asset":{"version":"2.0"},)"
                       R"("accessors":[{"componentType":5126,"count":65536,"type":"VEC3"}],)"
                       R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[)";
    for (int i = 0; i < nodes; ++i) json += std::string(i ? "," : "") + R"({"mesh":0})";
    return json + "]}";
  };
  CModel few;
  ASSERT_TRUE(ReadGltf(few, file(2), u"few.gltf"));
  EXPECT_EQ(few.geometries.Count, 2);
  CModel many;
  Diagnostics diag;
  EXPECT_FALSE(ReadGltf(many, file(1000), u"many.gltf", &diag));
  EXPECT_NE(Messages(diag).find("so many nodes"), std::string::npos) << Messages(diag);
  EXPECT_EQ(many.geometries.Count, 0);
}

// The little-endian bytes of a .glb around the given JSON and binary chunk.
std::string Glb(const std::string& json, const std::string& bin, uint32_t jsonLength,
                uint32_t binLength, uint32_t total) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  std::string out = "glTF" + u32(2) + u32(total) + u32(jsonLength) + "JSON" + json;
  if (!bin.empty()) out += u32(binLength) + std::string("BIN\0", 4) + bin;
  return out;
}

TEST(Gltf, GlbContainerWithHonestAndLyingLengths) {
  std::string json =
      R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":12}],"bufferViews":[{"buffer":0,"byteLength":12}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":1,"type":"VEC3"}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}]})";
  while (json.size() % 4) json += ' ';
  const std::string bin(12, '\0');
  const uint32_t j = static_cast<uint32_t>(json.size());
  const uint32_t total = 12 + 8 + j + 8 + 12;
  {
    CModel model;
    Diagnostics diag;
    EXPECT_TRUE(ReadGltf(model, Glb(json, bin, j, 12, total), u"a.glb", &diag)) << Messages(diag);
    EXPECT_EQ(model.geometries.Count, 1);
  }
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"total past the file", Glb(json, bin, j, 12, total + 4)},
      {"JSON chunk past the file", Glb(json, bin, total, 12, total)},
      {"binary chunk past the file", Glb(json, bin, j, 16, total)},
      {"binary chunk 8 bytes long", Glb(json, bin, j, 12 + 8, total)},
      {"cut inside a chunk header", Glb(json, "", j, 0, total).substr(0, 20 + j) + "abc"},
      {"header only", std::string("glTF\2\0\0\0\14\0\0\0", 12)},
      {"buffer larger than the binary chunk",
       Glb(std::string(json).replace(json.find("12}"), 2, "16"), bin, j, 12, total)},
  };
  for (const Case& c : cases) {
    CModel model;
    Diagnostics diag;
    EXPECT_EQ(ReadGltf(model, c.bytes, u"a.glb", &diag).code, LoadCode::kMalformed) << c.name;
    EXPECT_TRUE(diag.Has(DiagCode::kMalformed)) << c.name;
    EXPECT_EQ(model.geometries.Count + model.rootBones.Count, 0) << c.name;
  }
}

// Each case edits the quantized fixture's text (find -> replace) into a file that must be
// refused with a reason, leaving the model empty.
TEST(Gltf, BadInputIsRefusedWithAReason) {
  const std::string base = Fixture("quantized_sparse.gltf");
  struct Case {
    std::string find, replace;
    const char* reason;  // which check refuses, as no code tells them apart
    LoadCode code = LoadCode::kRefused;
  } cases[] = {
      {R"("count": 4,
   "type": "VEC3")",
       R"("count": 400,
   "type": "VEC3")",
       "run past the end"},
      {R"("count": 4,
   "type": "VEC3")",
       R"("count": 4611686018427387904,
   "type": "VEC3")",
       "more than can be held"},
      {R"("count": 6,)", R"("count": 6, "byteOffset": 4294967295,)", "run past the end"},
      {R"("byteLength": 32,)", R"("byteLength": 3200,)", "outside its buffer"},
      {R"("count": 1,)", R"("count": 9,)", "sparse"},
      {R"("bufferView": 4,)", R"("bufferView": 99,)", "does not exist"},
      // Indices read from the sparse values' bytes: 200, 0, 200, ... for 4 vertices.
      {R"("bufferView": 5,)", R"("bufferView": 2,)", "past its 4 vertices"},
      {R"("componentType": 5121,
   "count": 6)",
       R"("componentType": 5126,
   "count": 6)",
       "unsigned"},
      {"data:application/octet-stream;base64,", "data:application/octet-stream;base64,@@@@",
       "decode", LoadCode::kMalformed},
      {"data:application/octet-stream;base64,", "data:application/octet-stream,", "not base64",
       LoadCode::kMalformed},
      {"data:application/octet-stream;base64,", "../../", "leaves the file's folder",
       LoadCode::kMalformed},
      {"data:application/octet-stream;base64,", "/etc/", "absolute", LoadCode::kMalformed},
      {"data:application/octet-stream;base64,", "https://example.invalid/", "never fetched",
       LoadCode::kMalformed},
      {R"("asset": {)",
       R"("asset": {"extras": )" + std::string(70, '[') + std::string(70, ']') + ",",
       "nests deeper"},
      {R"("version": "2.0")", R"("version": "1.0")", "only glTF 2", LoadCode::kUnsupported},
      {R"("mesh": 0,)", R"("mesh": 0, "children": [0],)", "its own child"},
      {R"("nodes": [
  {)",
       R"("nodes": [
  {"name": "a", "children": [2]}, {"name": "b", "children": [2]}, {"name": "c"}, {)",
       "child of both"},
      {"{", "[", "JSON", LoadCode::kMalformed},
  };
  for (const Case& c : cases) {
    const size_t at = base.find(c.find);
    ASSERT_NE(at, std::string::npos) << c.find;
    std::string text = base;
    text.replace(at, c.find.size(), c.replace);
    CModel model;
    Diagnostics diag;
    const LoadResult r = ReadGltf(model, text, Utf8ToUtf16(kDir + "bad.gltf"), &diag);
    EXPECT_EQ(LoadCodeName(r.code), LoadCodeName(c.code)) << c.reason;
    EXPECT_TRUE(diag.Has(DiagCodeOf(c.code))) << c.reason;
    std::string messages = Messages(diag);
    for (char& ch : messages) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string reason = c.reason;
    for (char& ch : reason) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(messages.find(reason), std::string::npos) << c.reason << "\n" << Messages(diag);
    EXPECT_EQ(model.geometries.Count + model.rootBones.Count + model.animations.Count, 0);
  }
}

}  // namespace
}  // namespace tess
