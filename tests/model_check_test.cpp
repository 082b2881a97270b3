// The model check: each rule found by its code on a small model that breaks it, and nothing
// found on models the loaders build from good files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "app/document.h"
#include "formats/mdl.h"
#include "model/check.h"
#include "model/model.h"

namespace tess {
namespace {

// The distinct rules found.
std::set<DiagCode> Rules(const std::vector<ModelFinding>& findings) {
  // A set drops repeats and order, so a case states which rules fire, not how often or in what
  // sequence.
  std::set<DiagCode> rules;
  for (const ModelFinding& f : findings) rules.insert(f.rule);
  return rules;
}

// The same pointer goes on both lists: its place in bones is the index that weights name, and
// rootBones makes it a root of the tree. Calls in order therefore give indices 0, 1, 2 and so on.
CBone* AddBone(CModel& model, const std::u16string& id) {
  auto* bone = new CBone();
  bone->boneId.Assign(id);
  model.bones.AppendPtr(bone);
  model.rootBones.AppendPtr(bone);
  return bone;
}

// One skinned triangle over three positions, its weights naming `bone`.
CGeometry* AddTriangle(CModel& model, float bone) {
  auto* g = new CGeometry();
  g->geometryId.Assign(u"tri");
  auto* positions = new CFloatArray();
  positions->floatArrayId.Assign(u"pos");
  // A record is 12 bytes, three 4-byte floats, so each Append below copies one whole position.
  positions->elements = new CRecordArray(12);
  const float p[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (const auto& v : p) positions->elements->Append(v);
  g->floatArrays.AppendPtr(positions);
  auto* group = new CPolygonData();
  // The group finds its positions by this id, so it must match the floatArrayId given above.
  group->vertexId.Assign(u"pos");
  for (int32_t i : {0, 1, 2}) group->vertexIndices.AppendValue(i);
  g->polygonData.AppendPtr(group);
  g->vertexCount = 3;
  // One row per vertex, made before the loop fills them; corners 0 to 2 then each have a row.
  g->CreateWeights(3);
  // The bone index is stored as a float beside its weight, and the full weight of 1 sits in the
  // first slot.
  for (int r = 0; r < 3; ++r) g->weights[r].slot[0] = {bone, 1.0f};
  model.geometries.AppendPtr(g);
  return g;
}

// A clip of one track that moves bone through the same pose at each of times.
void AddTrack(CModel& model, CBone* bone, std::initializer_list<float> times, const float* pose16) {
  auto* animation = new CAnimation();
  auto* track = new CAnimationTrack();
  // The target is given both by id and by pointer; cases that need a lost target must undo both.
  track->target = bone->boneId;
  track->targetBone = bone;
  for (float t : times) {
    track->keyTimes.AppendValue(t);
    // Each key time gets its own 16-float pose, which keeps the two arrays equal in length.
    track->poseMatrices.Append(pose16);
  }
  animation->tracks.AppendPtr(track);
  model.animations.AppendPtr(animation);
}

TEST(ModelCheck, EachRuleIsFoundByItsCode) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(CModel&)> build;
    // The complete set expected: an extra rule fails the case just as a missing one does.
    std::set<DiagCode> rules;
    bool error;
  };
  const Case cases[] = {
      {"bones past the palette",
       [](CModel& m) {
         // Indices run from 0 to 299, so the 260 named by the weights is a listed bone and the
         // index rule stays quiet.
         for (int i = 0; i < 300; ++i) AddBone(m, u"b" + Utf8ToUtf16(std::to_string(i)));
         AddTriangle(m, 260);
       },
       {DiagCode::kPaletteOverflow},
       false},
      {"an influence on no bone",
       [](CModel& m) {
         AddBone(m, u"only");
         // With one bone listed, 0 is the only valid index.
         AddTriangle(m, 3);
       },
       {DiagCode::kBoneIndexOutOfRange},
       false},
      {"a corner outside its array",
       [](CModel& m) {
         AddBone(m, u"only");
         // The weights name bone 0, which exists, so the only flaw is the last corner, changed
         // below from 2 to 7 while the positions end at 2.
         CGeometry* g = AddTriangle(m, 0);
         *g->polygonData.Ptr<CPolygonData>(0)->vertexIndices.At<int32_t>(2) = 7;
       },
       {DiagCode::kIndexOutOfRange},
       false},
      {"a joint matrix with a NaN",
       [nan](CModel& m) { AddBone(m, u"a")->jointMatrix[5] = nan; },
       {DiagCode::kNonFiniteMatrix},
       false},
      {"a bind shape at infinity",
       [](CModel& m) {
         AddBone(m, u"a");
         // Infinity breaks the same rule as NaN, so a test for NaN alone would not be enough.
         AddTriangle(m, 0)->bindShapeMatrix[3] = std::numeric_limits<float>::infinity();
       },
       {DiagCode::kNonFiniteMatrix},
       false},
      {"a pose with a NaN",
       [nan](CModel& m) {
         float pose[16] = {};
         // The zeros in the rest of the pose are finite; this one element is what breaks the rule.
         pose[0] = nan;
         AddTrack(m, AddBone(m, u"a"), {0.0f}, pose);
       },
       {DiagCode::kNonFiniteMatrix},
       false},
      {"fewer weight rows than vertices",
       [](CModel& m) {
         AddBone(m, u"a");
         // Only the stated size shrinks, from 3 to 2, leaving rows 0 and 1 to count.
         AddTriangle(m, 0)->weightsSize = 2;
       },
       // The third corner then names a row that is not there.
       {DiagCode::kWeightRowsShort, DiagCode::kIndexOutOfRange},
       false},
      {"corners that are no whole triangle",
       [](CModel& m) {
         AddBone(m, u"a");
         CGeometry* g = AddTriangle(m, 0);
         // The fourth corner reuses position 0, which is in range, so only the count is wrong: 4
         // is not a multiple of 3.
         g->polygonData.Ptr<CPolygonData>(0)->vertexIndices.AppendValue(int32_t{0});
       },
       {DiagCode::kCornerCount},
       false},
      {"normals that name no array",
       [](CModel& m) {
         AddBone(m, u"a");
         CPolygonData* group = AddTriangle(m, 0)->polygonData.Ptr<CPolygonData>(0);
         group->normalId.Assign(u"gone");
         // Three normal indices match the three corners, leaving the unknown array id as the only
         // flaw.
         for (int32_t i : {0, 1, 2}) group->normalIndices.AppendValue(i);
       },
       {DiagCode::kArrayUnusable},
       false},
      {"key times that go back",
       [](CModel& m) {
         const float pose[16] = {};
         AddTrack(m, AddBone(m, u"a"), {1.0f, 0.5f}, pose);
       },
       {DiagCode::kKeyTimesUnordered},
       false},
      {"a track whose target is no bone of the list or the tree",
       [](CModel& m) {
         const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
         AddTrack(m, AddBone(m, u"a"), {0.0f}, pose);
         auto* track = m.Animation(0)->tracks.Ptr<CAnimationTrack>(0);
         track->target.Assign(u"IK_Target");
         // Cleared along with the id, so that neither leads back to bone a.
         track->targetBone = nullptr;
       },
       {DiagCode::kTrackTargetMissing},
       false},
      {"two bones of one id",
       [](CModel& m) {
         AddBone(m, u"twin");
         AddBone(m, u"twin");
       },
       {DiagCode::kDuplicateBoneId},
       false},
      {"a bone its own ancestor",
       [](CModel& m) {
         CBone* a = AddBone(m, u"a");
         auto* b = new CBone();
         b->boneId.Assign(u"b");
         // The two links close a loop: a holds b, and b holds a.
         a->children.AppendPtr(b);
         b->children.AppendPtr(a);
         m.bones.AppendPtr(b);
       },
       {DiagCode::kTreeUnbounded},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CModel model;
    c.build(model);
    const auto findings = CheckModel(model);
    // Stops the test on a mismatch. Since no case expects an empty set, passing here also means
    // findings[0] exists below.
    ASSERT_EQ(Rules(findings), c.rules);
    EXPECT_EQ(findings[0].error, c.error);
    EXPECT_EQ(HasErrors(findings), c.error);
  }
  // A track on a bone of the tree outside the list moves that bone and its children: fine.
  {
    CModel model;
    auto* armature = new CBone();
    armature->boneId.Assign(u"Armature");
    // The bone joins rootBones only, so it has no index in the bone list.
    model.rootBones.AppendPtr(armature);
    const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    AddTrack(model, armature, {0.0f}, pose);
    // With the pointer gone, only the target id can lead the check to the bone, through the tree.
    model.Animation(0)->tracks.Ptr<CAnimationTrack>(0)->targetBone = nullptr;
    EXPECT_TRUE(CheckModel(model).empty());
  }
}

TEST(ModelCheck, FindingsOfOneRuleAreCapped) {
  CModel model;
  // The count is built from the cap, so the list overflows it whatever its value.
  for (int i = 0; i < kFindingsPerRule + 5; ++i) {
    AddBone(model, u"twin");
    AddBone(model, u"twin");
  }
  const auto findings = CheckModel(model);
  // 45 repeats: the first 20 spelled out, one more sums up the rest.
  ASSERT_EQ(findings.size(), size_t(kFindingsPerRule + 1));
  EXPECT_EQ(findings.back().rule, DiagCode::kDuplicateBoneId);
  // The message must give the number left out. For a cap of 20 the loop adds 50 bones, 49 of them
  // repeat the first, and 49 - 20 leaves 29.
  EXPECT_NE(findings.back().message.find(
                std::to_string(2 * (kFindingsPerRule + 5) - 1 - kFindingsPerRule)),
            std::string::npos);
}

TEST(ModelCheck, ModelsFromGoodFilesBreakNoRule) {
  for (const std::string& doc : {std::string(TESS_SOURCE_DIR) + "/assets/model/pavo1.43a.dae",
                                 std::string(TESS_FIXTURES) + "/collada/base.dae"}) {
    SCOPED_TRACE(doc);
    CModel model;
    Diagnostics diag;
    ASSERT_TRUE(OpenModelInto(model, doc, {}, &diag).ok());
    // The check is run again on the finished model, so a finding of any severity fails the test,
    // not just one that stops a load.
    EXPECT_TRUE(CheckModel(model).empty());
  }
}

// Loaders run the check: its findings arrive among their warnings, by code, and the model is
// handed out all the same.
TEST(ModelCheck, LoadersReportFindingsByCode) {
  CModel written;
  for (int i = 0; i < 300; ++i) {
    const std::u16string id = u"b" + Utf8ToUtf16(std::to_string(i));
    AddBone(written, id)->boneName.Assign(id);
  }
  AddTriangle(written, 260);
  // The flawed model goes through MDL text, so the finding below comes from the reader's own run
  // of the check.
  const std::string text = WriteMdl(written, u"m");
  CModel read;
  Diagnostics diag;
  ASSERT_TRUE(ReadMdl(read, text, &diag).ok());
  // One finding covers the whole model, not one for each bone past the palette.
  EXPECT_EQ(diag.Count(DiagCode::kPaletteOverflow), 1);
  EXPECT_EQ(read.bones.Count, 300);
}

}  // namespace
}  // namespace tess
