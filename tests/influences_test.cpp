// The influence rule both imports share: at most 8 a vertex, the strongest kept and scaled to
// the whole weight read, rows that drop nothing exactly as read.
#include "scene/influences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gltf/gltf.h"
#include "platform/text.h"

namespace tess {
namespace {

// Each case feeds its influences to SetInfluences in the order listed, since that order settles
// ties. The second case has nine positive weights, yet expects a drop count of 0, so its tiny
// 0.0000005 must not count as a lost influence. In the unnormalised case 8 x 0.4 + 0.2 = 3.4 was
// read, and sharing that over the eight equal survivors gives 0.425 each.
TEST(Influences, RuleTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Influence> read;
    // Compared with the return value of SetInfluences; zeros, NaN and negatives must not be
    // counted in it.
    int dropped;
    std::vector<Influence> kept;  // slot by slot; empty: as InsertWeight leaves the row
  } cases[] = {
      {"eight odd weights stay as read",
       {{0, 0.123456789f},
        {1, 0.3f},
        {2, 0.0000123f},
        {3, 0.2f},
        {4, 0.1f},
        {5, 0.05f},
        {6, 0.15f},
        {7, 0.0765432f}},
       0,
       {}},
      {"zeros, NaN and negatives are no influences",
       {{0, 0.5f},
        {1, 0.0f},
        {2, nan},
        {3, -0.25f},
        {4, 0.1f},
        {5, 0.1f},
        {6, 0.1f},
        {7, 0.1f},
        {8, 0.05f},
        {9, 0.03f},
        {10, 0.02f},
        {11, 0.0000005f}},
       0,
       {}},
      {"ninth influence: the weakest goes, the rest scale to the whole",
       {{0, 0.1f},
        {1, 0.2f},
        {2, 0.05f},
        {3, 0.1f},
        {4, 0.1f},
        {5, 0.1f},
        {6, 0.1f},
        {7, 0.15f},
        {8, 0.1f}},
       1,
       {{1, 0.2f / 0.95f},
        {7, 0.15f / 0.95f},
        {0, 0.1f / 0.95f},
        {3, 0.1f / 0.95f},
        {4, 0.1f / 0.95f},
        {5, 0.1f / 0.95f},
        {6, 0.1f / 0.95f},
        {8, 0.1f / 0.95f}}},
      {"ties keep the ones read first",
       {{9, 0.1f},
        {8, 0.1f},
        {7, 0.1f},
        {6, 0.1f},
        {5, 0.1f},
        {4, 0.1f},
        {3, 0.1f},
        {2, 0.1f},
        {1, 0.1f},
        {0, 0.1f}},
       2,
       {{9, 0.125f},
        {8, 0.125f},
        {7, 0.125f},
        {6, 0.125f},
        {5, 0.125f},
        {4, 0.125f},
        {3, 0.125f},
        {2, 0.125f}}},
      {"an unnormalised source keeps its total",
       {{0, 0.4f},
        {1, 0.4f},
        {2, 0.4f},
        {3, 0.4f},
        {4, 0.4f},
        {5, 0.4f},
        {6, 0.4f},
        {7, 0.4f},
        {8, 0.2f},
        {9, 0.0f}},
       1,
       {{0, 0.425f},
        {1, 0.425f},
        {2, 0.425f},
        {3, 0.425f},
        {4, 0.425f},
        {5, 0.425f},
        {6, 0.425f},
        {7, 0.425f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::InfluenceRow row{};
    EXPECT_EQ(SetInfluences(row, c.read), c.dropped);
    // With nothing dropped the row must match one built by plain InsertInfluence calls in the same
    // order. Exact equality is meant here: even a rescale by a factor near 1 could change the last
    // bits.
    if (c.kept.empty()) {
      scene::InfluenceRow expected{};
      for (const Influence& i : c.read) scene::InsertInfluence(expected, i.bone, i.weight);
      for (int s = 0; s < kWeightSlots; ++s) {
        EXPECT_EQ(row.slot[s].joint, expected.slot[s].joint) << s;
        EXPECT_EQ(row.slot[s].weight, expected.slot[s].weight) << s;  // bit for bit
      }
      continue;
    }
    // Summed in double so that rounding in the test itself stays far below the 1e-6 tolerance.
    double sum = 0, read = 0;
    for (const Influence& i : c.read)
      if (i.weight > 0) read += i.weight;
    for (int s = 0; s < kWeightSlots; ++s) {
      // The row stores the joint as a float, hence the cast. The kept list is also the expected
      // slot order, strongest first and ties in reading order.
      EXPECT_EQ(row.slot[s].joint, static_cast<float>(c.kept[static_cast<size_t>(s)].bone)) << s;
      EXPECT_NEAR(row.slot[s].weight, c.kept[static_cast<size_t>(s)].weight, 1e-6) << s;
      sum += row.slot[s].weight;
    }
    EXPECT_NEAR(sum, read, 1e-6);
  }
}

// glTF reads every JOINTS/WEIGHTS set and drops past 8 by the same rule, with the same warning.
// (The COLLADA side: ColladaSkin.WeightsAndInverseBinds.)
TEST(Influences, GltfReadsEverySetAndKeepsTheStrongestEight) {
  CModel model;
  Diagnostics diag;
  ASSERT_TRUE(LoadGltf(
      model, Utf8ToUtf16(std::string(TESS_FIXTURES) + "/gltf/many_influences.gltf"), &diag));
  const CGeometry& g = *model.Geometry(0);
  ASSERT_EQ(g.weightsSize, 3);
  // Vertex 0: weights 1..10 over 55; joints 9 down to 2 are kept, scaled to sum to 1.
  double sum = 0;
  // Joint j has weight (j + 1) / 55, so the kept weights are 10 down to 3, which add up to 52.
  // Slot 0 is therefore j9 with 10/52 and slot 7 is j2 with 3/52.
  for (int s = 0; s < kWeightSlots; ++s) {
    const CWeightRow& r = g.weights[0];
    // Compared by name through the model's bone list, so the index stored in the slot must lead to
    // the right bone, not merely look plausible.
    EXPECT_EQ(Utf16ToUtf8(model.Bone(static_cast<int>(r.slot[s].boneIndex))->boneName.View()),
              "j" + std::to_string(9 - s));
    EXPECT_NEAR(r.slot[s].weight, (10.0 - s) / 52.0, 1e-6) << s;
    sum += r.slot[s].weight;
  }
  EXPECT_NEAR(sum, 1.0, 1e-6);
  // Vertex 1 dropped nothing: its eight equal weights stay as read.
  for (int s = 0; s < kWeightSlots; ++s) EXPECT_EQ(g.weights[1].slot[s].weight, 0.125f) << s;
  EXPECT_EQ(g.weights[2].slot[0].weight, 1.0f);
  std::string warnings;
  for (const Diagnostic& d : diag.Messages()) warnings += d.reason + "\n";
  // Vertex 0 alone is known here to lose influences, two of its ten, which agrees with the 1 and 2
  // passed in. On failure all collected warnings are printed.
  EXPECT_NE(warnings.find(DroppedInfluencesWarning("mesh tri", 1, 2)), std::string::npos)
      << warnings;
}

}  // namespace
}  // namespace tess
