// Documents of the plain kind (node transforms as one matrix, triangles, phong or lambert,
// one whole-matrix channel per animated node) convert to exactly the bytes they always have:
// the .mdl and the first animation's .ani of each are held byte for byte. Small ones are
// kept as files in tests/fixtures/golden; the bundled sample (1.7 MB) by length and digest.
//
// After a deliberate change of what these documents convert to, TESS_UPDATE_GOLDEN=1 rewrites
// the files and prints the sample's new digests; say in the change why the bytes moved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "anim/pose.h"
#include "app/document.h"
#include "platform/files.h"

namespace tess {
namespace {

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

struct Converted {
  std::string mdl, ani;
};

// What `tessarine-tool convert DOC -o X --ani-out X` writes.
Converted Convert(const std::string& doc, const std::filesystem::path& dir) {
  CModel model;
  Diagnostics diag;
  EXPECT_TRUE(OpenModelInto(model, doc, {}, &diag).ok()) << doc;
  const std::string mdl = (dir / "out.mdl").string(), ani = (dir / "out.ani").string();
  EXPECT_TRUE(SaveModel(&model, mdl, &diag, doc).ok()) << doc;
  EXPECT_TRUE(SaveAnimation(&model, 0, ani, u"", &diag).ok()) << doc;
  Converted out;
  out.mdl = ReadWholeFile(mdl).value_or("");
  out.ani = ReadWholeFile(ani).value_or("");
  return out;
}

class ColladaGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tess_golden_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A converted file against its golden; a differing one is kept beside the tests as
  // golden-out/NAME to compare with.
  void Hold(const std::string& name, const std::string& bytes) {
    const std::string golden = std::string(TESS_FIXTURES) + "/golden/" + name;
    if (std::getenv("TESS_UPDATE_GOLDEN")) {
      ASSERT_TRUE(WriteFileAtomically(golden, bytes));
      return;
    }
    const auto want = ReadWholeFile(golden);
    ASSERT_TRUE(want) << "no golden " << golden;
    if (*want == bytes) return;
    std::filesystem::create_directories("golden-out");
    (void)WriteFileAtomically("golden-out/" + name, bytes);
    ADD_FAILURE() << name << " differs from " << golden << "; written to "
                  << std::filesystem::absolute("golden-out/" + name);
  }

  std::filesystem::path dir_;
};

TEST_F(ColladaGolden, SmallDocumentsConvertToTheirFiles) {
  const std::string corpus = TESS_CORPUS;
  const struct {
    std::string doc, name;
  } documents[] = {
      {std::string(TESS_FIXTURES) + "/collada/base.dae", "base"},
      // A plain node without sid above the joints, animated: a bone of the tree outside the
      // palette (empty name, identity inverse bind); its track stays and reaches no bone.
      {std::string(TESS_FIXTURES) + "/collada/armature_node.dae", "armature_node"},
      // Channels that move nothing drawn (a target that names no node, a bone no skin uses, a
      // node without a mesh): each a track of its own, keys as written.
      {std::string(TESS_FIXTURES) + "/collada/idle_channels.dae", "idle_channels"},
      // Joints standing elsewhere than in the bind pose, no animation: they keep their
      // matrices, and the clip has no tracks.
      {std::string(TESS_FIXTURES) + "/collada/posed_skin.dae", "posed_skin"},
      {corpus + "/box-nested-b280/box_nested_animation.dae", "box_nested_animation"},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.doc);
    if (!FileExists(d.doc)) continue;  // the corpus lives beside the checkout
    const Converted c = Convert(d.doc, dir_);
    Hold(d.name + ".mdl", c.mdl);
    Hold(d.name + ".ani", c.ani);
  }
}

// The skinning palette of a document's first animation at a clock value, row-vector host
// matrices of the palette's nodes in order, rounded to six decimals as `pose` prints them.
std::vector<std::array<float, 16>> Palette(const std::string& doc, uint32_t ticks) {
  CModel model;
  EXPECT_TRUE(OpenModelInto(model, doc, {}, nullptr).ok()) << doc;
  CGpuPose pose;
  pose.BuildNodes(model);
  for (int a = 0; a < model.animations.Count; ++a) pose.BuildAnimation(model, a);
  pose.frameCounter.store(ticks);
  pose.EvaluatePose();
  std::vector<std::array<float, 16>> out;
  for (int i = 0; i < pose.skinNodes.Count; ++i) {
    std::array<float, 16> m;
    for (int e = 0; e < 16; ++e) m[e] = std::round(pose.SkinNode(i)->skinMatrix.m[e] * 1e6f) / 1e6f;
    out.push_back(m);
  }
  return out;
}

TEST_F(ColladaGolden, PlainDocumentsPoseByTheirOwnMatrices) {
  const std::string fixtures = std::string(TESS_FIXTURES) + "/collada/";
  using M = std::array<float, 16>;
  const M identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // At 0.4 the arm is 0.4 of the way to its quarter turn (blended element by element) about
  // its joint at x = 2. The armature above the joints, outside the palette, is 0.4 of the way
  // from z = 0.5 to 1 and carries both joints 0.2 up.
  const M arm{0.6f, 0.4f, 0, 0, -0.4f, 0.6f, 0, 0, 0, 0, 1, 0, 0.8f, -0.8f, 0, 1};
  const M raised{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.2f, 1};
  const M raisedArm{0.6f, 0.4f, 0, 0, -0.4f, 0.6f, 0, 0, 0, 0, 1, 0, 0.8f, -0.8f, 0.2f, 1};
  const struct {
    const char* doc;
    std::vector<M> palette;
  } cases[] = {
      {"armature_node.dae", {raised, raisedArm}},
      {"idle_channels.dae", {identity, arm}},
      // Joints at rest wherever the scene stands them: the mesh is drawn as bound.
      {"posed_skin.dae", {identity, identity}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(Palette(fixtures + c.doc, 20), c.palette);
  }
}

// An animated skeleton whose scene pose is not its bind pose: keys are movements away from the
// rest, so the joints rest at their bind pose and the clip draws what the document places (the
// root 0.25 up, the arm turned a quarter about its joint at x = 2), as other readers draw it.
TEST_F(ColladaGolden, AnimatedSkeletonPosedAwayFromItsBindDrawsAsTheDocumentPlacesIt) {
  const std::vector<std::array<float, 16>> palette =
      Palette(std::string(TESS_FIXTURES) + "/collada/posed_skin_animated.dae", 20);
  ASSERT_EQ(palette.size(), 2u);
  const struct {
    float x, y;
    int joint;
    float want[3];
  } corners[] = {{0, -0.5f, 0, {0, -0.5f, 0.25f}},
                 {0, 0.5f, 0, {0, 0.5f, 0.25f}},
                 {2, -0.5f, 1, {2.5f, 0, 0.25f}},
                 {2, 0.5f, 1, {1.5f, 0, 0.25f}}};
  for (const auto& c : corners) {
    const std::array<float, 16>& m = palette[static_cast<size_t>(c.joint)];
    for (int k = 0; k < 3; ++k)  // row vector (x, y, 0, 1) times the host matrix
      EXPECT_NEAR(c.x * m[k] + c.y * m[4 + k] + m[12 + k], c.want[k], 1e-5)
          << c.x << " " << c.y << " axis " << k;
  }
}

TEST_F(ColladaGolden, TheBundledSampleConvertsToItsDigest) {
  const Converted c = Convert(std::string(TESS_SOURCE_DIR) + "/assets/model/pavo1.43a.dae", dir_);
  if (std::getenv("TESS_UPDATE_GOLDEN")) {
    std::printf("pavo1.43a.mdl %zu %016llx\npavo1.43a.ani %zu %016llx\n", c.mdl.size(),
                static_cast<unsigned long long>(Fnv1a(c.mdl)), c.ani.size(),
                static_cast<unsigned long long>(Fnv1a(c.ani)));
    return;
  }
  EXPECT_EQ(c.mdl.size(), 1736319u);
  EXPECT_EQ(Fnv1a(c.mdl), 0x491072be4a0b7820ull);
  EXPECT_EQ(c.ani.size(), 382968u);
  EXPECT_EQ(Fnv1a(c.ani), 0x2eb00074ce718a4bull);
}

}  // namespace
}  // namespace tess
