// glTF export: transforms taken apart as glTF holds them, round trips that keep the pose, and
// the files written for the edge cases a converter meets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "anim/skinning_reference.h"
#include "app/document.h"
#include "collada/collada.h"
#include "gltf/gltf.h"
#include "gltf_write/trs.h"
#include "gltf_write/writer.h"
#include "platform/files.h"
#include "platform/text.h"
#include "render/gpu_model_data.h"
#include "render_test_support.h"

namespace tess {
namespace {

using scene::Mat4;

TEST(GltfTrs, DecomposesWhatTrsHoldsAndNearestOtherwise) {
  struct Case {
    const char* what;
    Mat4 m;
    bool exact;
  };
  const Mat4 turn = scene::Rotation(1, 2, 3, 73);
  Mat4 shear;
  shear(0, 1) = 0.5;
  const Case cases[] = {
      {"identity", Mat4(), true},
      {"translation, rotation, scale",
       scene::Translation(1, -2, 3) * turn * scene::Scaling(2, 3, 0.5), true},
      {"mirrored", turn * scene::Scaling(-1, 1, 1), true},
      {"half turn", scene::Rotation(0, 1, 0, 180), true},
      {"sheared", turn * shear, false},
  };
  for (const Case& c : cases) {
    const gltfw::Trs trs = gltfw::Decompose(c.m);
    const double gap = gltfw::Distance(gltfw::Compose(trs), c.m, 1.0);
    if (c.exact) {
      EXPECT_LT(gap, 1e-12) << c.what;
    } else {
      EXPECT_GT(gap, 0.01) << c.what;
      EXPECT_LT(gap, 0.5) << c.what;  // nearest, not anything
    }
    const double n = std::sqrt(trs.r[0] * trs.r[0] + trs.r[1] * trs.r[1] + trs.r[2] * trs.r[2] +
                               trs.r[3] * trs.r[3]);
    EXPECT_NEAR(n, 1.0, 1e-12) << c.what;
  }

  double previous[4] = {0, 0, 0, 1};
  double q[4] = {0, 0, -0.1, -0.995};
  gltfw::SameHemisphere(previous, q);
  EXPECT_GT(q[3], 0);
  // Slerp halfway between a rotation and itself turned a quarter about Z.
  gltfw::Trs a, b;
  b.r[2] = std::sqrt(0.5);
  b.r[3] = std::sqrt(0.5);
  const gltfw::Trs mid = gltfw::Interpolate(a, b, 0.5);
  EXPECT_LT(gltfw::Distance(gltfw::Compose(mid), scene::Rotation(0, 0, 1, 45), 1.0), 1e-12);
}

// Two nodes hold what one T.R.S cannot: shear, and the player's element-wise blend of two
// turns, which shrinks the plane of the turn. Axes left open follow the previous key's.
TEST(GltfTrs, SplitNodesHoldEveryMatrix) {
  Mat4 shear;
  shear(0, 1) = 0.5;
  const Mat4 a = scene::Rotation(1, 2, 3, 10), b = scene::Rotation(-2, 1, 0.5, 70);
  const Mat4 mirrored = scene::Scaling(-1, 1, 1);
  const struct {
    const char* what;
    Mat4 m;
  } cases[] = {
      {"turn", a},
      {"sheared", scene::Translation(1, 2, 3) * a * shear},
      {"blend of two turns", scene::Lerp(a, b, 0.5)},
      {"blend of two mirrored turns", scene::Lerp(a * mirrored, b * mirrored, 0.3)},
      {"uneven scale", b * scene::Scaling(1, 2, 3)},
  };
  const double previous[4] = {0.1, 0.2, 0.3, std::sqrt(1 - 0.14)};
  for (const auto& c : cases) {
    const gltfw::SplitTrs split = gltfw::DecomposeSplit(c.m, previous);
    // Exact but for the float poses' rounding, which the axes do not follow.
    EXPECT_LT(gltfw::Distance(gltfw::ComposeSplit(split), c.m, 1.0), 1e-5) << c.what;
  }
  // A turn leaves the axes open: they stay the previous key's.
  const gltfw::SplitTrs turn = gltfw::DecomposeSplit(a, previous);
  EXPECT_TRUE(turn.axesOpen);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(turn.v[i], previous[i]);
  // Halfway between two keys glTF gives the player's blend exactly when the blend is a key.
  const gltfw::SplitTrs k0 = gltfw::DecomposeSplit(a, previous);
  const gltfw::SplitTrs k1 = gltfw::DecomposeSplit(scene::Lerp(a, b, 0.5), k0.v);
  EXPECT_FALSE(k1.axesOpen);
  EXPECT_LT(gltfw::Distance(gltfw::ComposeSplit(gltfw::InterpolateSplit(k0, k1, 1.0)),
                            scene::Lerp(a, b, 0.5), 1.0),
            1e-9);
}

// The position of every drawn triangle corner as the viewer draws it: `animation` at `time`
// (rest when animation < 0), positions divided by `scale`. data is the model's drawable form,
// not yet evaluated for a rest pose.
std::vector<std::array<double, 3>> PosedCorners(CGpuModelData& data, int animation, float time,
                                                double scale = 1.0) {
  if (animation >= 0) {
    data.currentAnimation = animation;
    data.frameCounter.store(0);
    if (data.EvaluatePose()) {
      const CGpuAnimation* clip = data.Animation(animation);
      for (int i = 0; i < data.rootNodes.Count; ++i) data.ResetNode(data.RootNode(i));
      for (int t = 0; t < clip->tracks.Count; ++t) {
        const CGpuTrack* track = clip->Track(t);
        if (track->targetNode) track->targetNode->localMatrix = data.SampleTrack(time, *track);
      }
      for (int i = 0; i < data.rootNodes.Count; ++i) data.UpdateNode(data.RootNode(i));
    }
  }
  std::vector<std::array<double, 3>> out;
  std::vector<unsigned char> block(kPaletteImageSize);
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    data.WritePaletteImage(static_cast<int>(m), block.data());
    for (const auto& list : data.meshes[m].indexLists) {
      for (uint32_t v : list) {
        const SkinnedVertex s = SkinVertexReference(data.meshes[m].vertices[v], block.data());
        out.push_back({s.position[0] / s.position[3] / scale, s.position[1] / s.position[3] / scale,
                       s.position[2] / s.position[3] / scale});
      }
    }
  }
  return out;
}

double Size(const std::vector<std::array<double, 3>>& corners) {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const auto& c : corners)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], c[static_cast<size_t>(k)]);
      hi[k] = std::max(hi[k], c[static_cast<size_t>(k)]);
    }
  return corners.empty() ? 1.0 : std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
}

// The largest gap between the two models' drawn corners over rest, every key time of every
// animation of `a` (matched in `b` by name) and midway between them, as a fraction of a's size.
double LargestPoseGap(const CModel& a, const CModel& b, double scaleOfB) {
  CGpuModelData da, db;
  da.Build(&a);
  db.Build(&b);
  const auto restA = PosedCorners(da, -1, 0), restB = PosedCorners(db, -1, 0, scaleOfB);
  if (restA.size() != restB.size()) return INFINITY;
  const double size = Size(restA);
  double largest = 0;
  auto compare = [&](const auto& x, const auto& y) {
    for (size_t i = 0; i < x.size(); ++i)
      largest = std::max(
          largest, std::hypot(x[i][0] - y[i][0], x[i][1] - y[i][1], x[i][2] - y[i][2]) / size);
  };
  compare(restA, restB);
  for (int i = 0; i < a.animations.Count; ++i) {
    int j = -1;
    for (int k = 0; k < b.animations.Count; ++k)
      if (b.Animation(k)->animationId == a.Animation(i)->animationId) j = k;
    if (j < 0) return INFINITY;
    std::vector<float> times;
    for (int t = 0; t < a.Animation(i)->tracks.Count; ++t) {
      const CAnimationTrack* track = a.Animation(i)->tracks.Ptr<CAnimationTrack>(t);
      for (int k = 0; k < track->keyTimes.Count; ++k)
        times.push_back(*track->keyTimes.At<const float>(k));
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    for (size_t k = 1, keys = times.size(); k < keys; ++k)
      times.push_back(0.5f * (times[k - 1] + times[k]));
    // Half a clock step on, where the clock shows the key itself.
    for (float time : times)
      compare(PosedCorners(da, i, time + 0.00005f), PosedCorners(db, j, time + 0.00005f, scaleOfB));
  }
  return largest;
}

class GltfWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tess_gltfw_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }

  // The JSON of a written .glb or .gltf.
  nlohmann::json Json(const std::string& path) {
    const std::string bytes = *ReadWholeFile(path);
    if (bytes.compare(0, 4, "glTF") != 0) return nlohmann::json::parse(bytes);
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 12, 4);
    return nlohmann::json::parse(bytes.substr(20, length));
  }

  std::filesystem::path dir_;
};

// .dae -> .glb -> .mdl/.ani, and .glb -> .glb, each keep the drawn pose at rest, at every key
// time and midway between key times to 1e-4 of the model's size.
TEST_F(GltfWrite, RoundTripsKeepThePose) {
  struct Source {
    std::string path;
    std::vector<std::string> animations;
  };
  const std::string fixtures = TESS_FIXTURES;
  const std::string corpus = TESS_CORPUS;
  std::vector<Source> sources = {
      {fixtures + "/formats/small.mdl", {fixtures + "/formats/small.ani"}},
      {fixtures + "/gltf/skin.gltf", {}},
      {fixtures + "/gltf/curves.gltf", {}},
      {std::string(TESS_SOURCE_DIR) + "/assets/model/pavo1.43a.dae", {}},
  };
  for (const char* doc :
       {"/box-nested-b280/box_nested_animation.dae", "/thinmatrix-cowboy/model.dae"})
    if (FileExists(corpus + doc)) sources.push_back({corpus + doc, {}});

  for (const Source& source : sources) {
    SCOPED_TRACE(source.path);
    CModel original;
    Diagnostics diag;
    ASSERT_TRUE(OpenModelInto(original, source.path, source.animations, &diag).ok());
    const double unit = original.metresPerUnit;

    ASSERT_TRUE(SaveModel(&original, At("a.glb"), &diag, source.path).ok());
    CModel glb;
    ASSERT_TRUE(OpenModelInto(glb, At("a.glb"), {}, &diag).ok());
    EXPECT_LE(LargestPoseGap(original, glb, unit), 1e-4);

    ASSERT_TRUE(SaveModel(&glb, At("b.glb"), &diag, At("a.glb")).ok());
    CModel again;
    ASSERT_TRUE(OpenModelInto(again, At("b.glb"), {}, &diag).ok());
    EXPECT_LE(LargestPoseGap(glb, again, 1.0), 1e-4);

    ASSERT_TRUE(SaveModel(&glb, At("c.mdl"), &diag, At("a.glb")).ok());
    std::vector<std::string> anis;
    for (int i = 0; i < glb.animations.Count; ++i) {
      anis.push_back(At("c" + std::to_string(i) + ".ani"));
      ASSERT_TRUE(
          SaveAnimation(&glb, i, anis.back(), glb.Animation(i)->animationId.View(), &diag).ok());
    }
    CModel mdl;
    ASSERT_TRUE(OpenModelInto(mdl, At("c.mdl"), anis, &diag).ok());
    EXPECT_LE(LargestPoseGap(original, mdl, unit), 1e-4);
  }
}

TEST_F(GltfWrite, EdgeCases) {
  // Names that are not valid text and repeat, a missing image, a bone-only model.
  {
    CModel model;
    model.modelId.Assign(std::u16string(u"bad\xD800name"));
    testing::AddMaterial(model, u"m", {0, 0, 0, 0}, u"tex");
    testing::AddTexture(model, u"tex", "not-there.png");
    const std::vector<testing::Vertex> tri = {{{0, 0, 0}, {0, 0, 1}, {0, 0}},
                                              {{1, 0, 0}, {0, 0, 1}, {1, 0}},
                                              {{0, 1, 0}, {0, 0, 1}, {0, 1}}};
    testing::AddMesh(model, tri, {0, 1, 2}, u"m")->geometryId.Assign(u"same");
    testing::AddMesh(model, tri, {0, 1, 2}, u"m")->geometryId.Assign(u"same");
    Diagnostics diag;
    ASSERT_TRUE(SaveGltf(model, At("names.gltf"), {}, &diag));
    EXPECT_EQ(diag.Count(DiagCode::kTextureImageFileMissing), 1);
    const nlohmann::json j = Json(At("names.gltf"));  // parses: the text is valid UTF-8
    EXPECT_EQ(j["nodes"][0]["name"], "bad\xEF\xBF\xBDname");
    EXPECT_NE(j["meshes"][0]["name"], j["meshes"][1]["name"]);
    EXPECT_FALSE(j["materials"][0]["pbrMetallicRoughness"].contains("baseColorTexture"));
    EXPECT_EQ(j["materials"][0]["pbrMetallicRoughness"]["metallicFactor"], 0.0);
    EXPECT_TRUE(FileExists(At("names.bin")));
    CModel back;
    EXPECT_TRUE(LoadGltf(back, Utf8ToUtf16(At("names.gltf"))));
  }
  // No geometry: the bones alone, a valid file the import reads.
  {
    CModel model;
    testing::AddTwoBoneBar(model, u"m");
    model.geometries.Clear();
    ASSERT_TRUE(SaveGltf(model, At("bones.glb"), {}, nullptr));
    const nlohmann::json j = Json(At("bones.glb"));
    EXPECT_FALSE(j.contains("meshes"));
    EXPECT_EQ(j["nodes"].size(), 3u);
    EXPECT_EQ(j["animations"].size(), 1u);
    CModel back;
    EXPECT_TRUE(LoadGltf(back, Utf8ToUtf16(At("bones.glb"))));
  }
  // More than 65,535 vertices: 32-bit indices.
  {
    CModel model;
    std::vector<testing::Vertex> vertices;
    std::vector<int> triangles;
    for (int i = 0; i < 70002; ++i) {
      vertices.push_back({{float(i), float(i % 7), 0}, {0, 0, 1}, {0, 0}});
      if (i % 3 == 2) triangles.insert(triangles.end(), {i - 2, i - 1, i});
    }
    testing::AddMaterial(model, u"m", {1, 1, 1, 1});
    testing::AddMesh(model, vertices, triangles, u"m");
    ASSERT_TRUE(SaveGltf(model, At("big.glb"), {}, nullptr));
    const nlohmann::json j = Json(At("big.glb"));
    const int indices = j["meshes"][0]["primitives"][0]["indices"];
    EXPECT_EQ(j["accessors"][indices]["componentType"], 5125);
    CModel back;
    ASSERT_TRUE(LoadGltf(back, Utf8ToUtf16(At("big.glb"))));
    EXPECT_EQ(back.Geometry(0)->vertexCount, 70002);
  }
  // Eight influences: the four strongest in JOINTS_0, weights summing to 1.
  {
    CModel model;
    testing::AddTwoBoneBar(model, u"m");
    CGeometry* g = model.Geometry(0);
    for (int s = 0; s < kWeightSlots; ++s) g->weights[0].slot[s] = {float(s % 2), 0.2f - 0.02f * s};
    ASSERT_TRUE(SaveGltf(model, At("eight.glb"), {}, nullptr));
    const nlohmann::json j = Json(At("eight.glb"));
    const auto& attributes = j["meshes"][0]["primitives"][0]["attributes"];
    // Same-bone slots merge: two joints remain, so no second set is needed here.
    EXPECT_FALSE(attributes.contains("JOINTS_1"));
    CModel back;
    ASSERT_TRUE(LoadGltf(back, Utf8ToUtf16(At("eight.glb"))));
    EXPECT_LE(LargestPoseGap(model, back, 1.0), 1e-4);
  }
  // Rounding in the last row of a bind shape: the inverse binds are written affine, as glTF
  // requires (last row exactly 0 0 0 1).
  {
    CModel model;
    testing::AddTwoBoneBar(model, u"m");
    model.Geometry(0)->bindShapeMatrix[12] = 1e-7f;
    model.Geometry(0)->bindShapeMatrix[15] = 1.0000001f;
    ASSERT_TRUE(SaveGltf(model, At("affine.gltf"), {}, nullptr));
    const nlohmann::json j = Json(At("affine.gltf"));
    const nlohmann::json& accessor =
        j["accessors"][j["skins"][0]["inverseBindMatrices"].get<int>()];
    const nlohmann::json& view = j["bufferViews"][accessor["bufferView"].get<int>()];
    const std::string bin = *ReadWholeFile(At("affine.bin"));
    const size_t at = view.value("byteOffset", size_t{0}) + accessor.value("byteOffset", size_t{0});
    const size_t count = accessor["count"];
    ASSERT_LE(at + 64 * count, bin.size());
    for (size_t m = 0; m < count; ++m) {
      float values[16];
      std::memcpy(values, bin.data() + at + 64 * m, sizeof values);
      // Column-major: the last row is elements 3, 7, 11 and 15.
      EXPECT_EQ(values[3], 0.0f);
      EXPECT_EQ(values[7], 0.0f);
      EXPECT_EQ(values[11], 0.0f);
      EXPECT_EQ(values[15], 1.0f);
    }
  }
  // A sheared pose, which no T.R.S holds, is written exactly through a second node.
  {
    CModel model;
    testing::AddTwoBoneBar(model, u"m");
    auto* track = model.Animation(0)->tracks.Ptr<CAnimationTrack>(0);
    float* pose = track->poseMatrices.At<float>(1);
    pose[1] = 0.5f;
    Diagnostics diag;
    ASSERT_TRUE(SaveGltf(model, At("shear.glb"), {}, &diag));
    EXPECT_TRUE(diag.Messages().empty());
    const nlohmann::json j = Json(At("shear.glb"));
    int inner = 0;
    for (const auto& node : j["nodes"]) inner += node.value("name", "").ends_with("_blend") ? 1 : 0;
    EXPECT_EQ(inner, 1);
    CModel back;
    ASSERT_TRUE(LoadGltf(back, Utf8ToUtf16(At("shear.glb"))));
    EXPECT_LE(LargestPoseGap(model, back, 1.0), 1e-4);
  }
}

TEST_F(GltfWrite, NeverReplacesItsSource) {
  CModel model;
  testing::AddTwoBoneBar(model, u"m");
  ASSERT_TRUE(SaveGltf(model, At("in.glb"), {}, nullptr));
  const std::string before = *ReadWholeFile(At("in.glb"));
  std::filesystem::create_symlink(At("in.glb"), At("link.glb"));
  for (const char* target : {"in.glb", "link.glb"}) {
    GltfWriteOptions options;
    options.sourcePath = At("in.glb");
    Diagnostics diag;
    EXPECT_FALSE(SaveGltf(model, At(target), options, &diag)) << target;
    EXPECT_TRUE(diag.HasErrors());
  }
  EXPECT_EQ(*ReadWholeFile(At("in.glb")), before);
  // The document controller keeps a glTF name as typed.
  EXPECT_EQ(ModelSavePath("/x/a.GLB"), "/x/a.GLB");
  EXPECT_EQ(ModelSavePath("/x/a.gltf"), "/x/a.gltf");
  EXPECT_EQ(ModelSavePath("/x/a"), "/x/a.mdl");
}

TEST(GltfWriteUnit, TheModelKeepsTheColladaUnitForWriters) {
  struct Case {
    const char* asset;
    double metres;
  };
  const Case cases[] = {
      {"<unit name=\"centimeter\" meter=\"0.01\"/>", 0.01},
      {"<unit meter = '2.5' name='x'/>", 2.5},
      {"", 1.0},
      {"<unit meter=\"-3\"/>", 1.0},
      {"<unit meter=\"abc\"/>", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset);
    const std::string dae = std::string("<COLLADA><asset>") + c.asset + "</asset></COLLADA>";
    CModel model;
    ASSERT_TRUE(ReadCollada(model, dae, u"/nonexistent/u.dae"));
    EXPECT_DOUBLE_EQ(model.metresPerUnit, c.metres);
    CModel moved(std::move(model));
    EXPECT_DOUBLE_EQ(moved.metresPerUnit, c.metres);
    moved.Reset();
    EXPECT_DOUBLE_EQ(moved.metresPerUnit, 1.0);
  }
}

}  // namespace
}  // namespace tess
