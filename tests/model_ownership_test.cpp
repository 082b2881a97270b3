// Who owns the model's records: typed lists, moving a model, emptying it, and what a failed
// load leaves behind. Run under AddressSanitizer, these also catch a record freed twice or
// never.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/document.h"
#include "collada/collada.h"
#include "formats/ani.h"
#include "formats/mdl.h"
#include "gltf/gltf.h"
#include "model/model.h"
#include "model/record_list.h"
#include "platform/files.h"

namespace tess {
namespace {

const std::string kFormats = std::string(TESS_FIXTURES) + "/formats/";

struct Counted {
  explicit Counted(int v) : value(v) { ++alive; }
  ~Counted() { --alive; }
  int value;
  static int alive;
};
int Counted::alive = 0;

TEST(RecordList, OwningListsDestroyEachRecordOnceAndHandThemOver) {
  {
    COwnedList<Counted> list;
    for (int i = 0; i < 3; ++i) list.AppendPtr(new Counted(i));
    list.Add(std::make_unique<Counted>(3));
    EXPECT_EQ(Counted::alive, 4);
    // Still an array of pointer records, byte for byte.
    EXPECT_EQ(list.RecordSize(), int(sizeof(void*)));
    EXPECT_EQ(list.Records().Ptr<Counted>(2), list[2]);

    auto taken = list.TakeAll();
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(list.Capacity(), 100);
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[3]->value, 3);
    EXPECT_EQ(Counted::alive, 4);
    taken.resize(2);
    EXPECT_EQ(Counted::alive, 2);
    for (auto& t : taken) list.Add(std::move(t));
    list.Clear();
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(list.Capacity(), 100);

    for (int i = 0; i < 150; ++i) list.AppendPtr(new Counted(i));
    COwnedList<Counted> moved(std::move(list));
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(list.Capacity(), 100);
    EXPECT_EQ(moved.Count, 150);
    EXPECT_EQ(moved.Capacity(), 200);
    EXPECT_EQ(moved[149]->value, 149);

    COwnedList<Counted> other;
    other.AppendPtr(new Counted(-1));
    other = std::move(moved);  // what other held goes
    EXPECT_EQ(Counted::alive, 150);
    EXPECT_EQ(other[0]->value, 0);
    list.AppendPtr(new Counted(7));  // a moved-from list is a new one
    EXPECT_EQ(list[0]->value, 7);
  }
  EXPECT_EQ(Counted::alive, 0);

  Counted kept(1);
  {
    CRefList<Counted> refs;
    refs.AppendPtr(&kept);
    refs.AppendPtr(&kept);
    CRefList<Counted> moved(std::move(refs));
    EXPECT_EQ(moved[1], &kept);
    moved.Clear();
  }
  EXPECT_EQ(Counted::alive, 1);
}

TEST(RecordArray, MovingTakesTheRecordsAndLeavesANewArray) {
  CRecordArray a(4);
  for (int32_t i = 0; i < 250; ++i) a.AppendValue(i);
  CRecordArray b(std::move(a));
  EXPECT_EQ(a.Count, 0);
  EXPECT_EQ(a.Capacity(), 100);
  EXPECT_EQ(a.RecordSize(), 4);
  EXPECT_EQ(a.Get(0), nullptr);
  ASSERT_EQ(b.Count, 250);
  EXPECT_EQ(b.Capacity(), 300);
  EXPECT_EQ(*b.At<int32_t>(249), 249);

  CRecordArray c(16);
  const double pair[2] = {1.0, 2.0};
  c.Append(pair);
  c = std::move(b);
  EXPECT_EQ(c.RecordSize(), 4);
  EXPECT_EQ(*c.At<int32_t>(7), 7);
  a.AppendValue(int32_t{5});
  EXPECT_EQ(*a.At<int32_t>(0), 5);
}

// A model with a record of every kind: bones shared between rootBones, bones and children,
// one bone reachable only through the tree, one that is its own child.
void FillByHand(CModel& m, const char16_t* id) {
  m.modelId.Assign(id);
  auto* root = new CBone();
  auto* listed = new CBone();
  auto* treeOnly = new CBone();
  auto* loop = new CBone();
  root->boneId.Assign(u"root");
  listed->boneId.Assign(u"listed");
  root->children.AppendPtr(listed);
  root->children.AppendPtr(treeOnly);
  listed->children.AppendPtr(treeOnly);
  listed->parent = root;
  loop->children.AppendPtr(loop);
  m.rootBones.AppendPtr(root);
  m.rootBones.AppendPtr(loop);
  m.bones.AppendPtr(root);
  m.bones.AppendPtr(listed);
  auto* geo = new CGeometry();
  geo->geometryId.Assign(u"geo");
  geo->CreateWeights(4);
  auto* fa = new CFloatArray();
  fa->elements = new CRecordArray(12);
  geo->floatArrays.AppendPtr(fa);
  geo->polygonData.AppendPtr(new CPolygonData());
  m.geometries.AppendPtr(geo);
  m.materials.AppendPtr(new CMaterial());
  m.textures.AppendPtr(new CTexture());
  auto* anim = new CAnimation();
  auto* track = new CAnimationTrack();
  track->targetBone = listed;
  anim->tracks.AppendPtr(track);
  m.animations.AppendPtr(anim);
}

void ExpectNew(const CModel& m) {
  EXPECT_TRUE(m.Empty());
  for (int capacity : {m.geometries.Capacity(), m.materials.Capacity(), m.textures.Capacity(),
                       m.rootBones.Capacity(), m.bones.Capacity(), m.animations.Capacity()})
    EXPECT_EQ(capacity, 100);
}

TEST(ModelOwnership, MovingTakesEveryRecordAndLeavesTheSourceEmpty) {
  CModel a;
  FillByHand(a, u"first");
  CGeometry* geo = a.Geometry(0);
  CBone* listed = a.Bone(1);
  CModel b(std::move(a));
  ExpectNew(a);
  // The records themselves stay where they are: pointers into the model hold.
  EXPECT_EQ(b.modelId.View(), u"first");
  EXPECT_EQ(b.FindGeometry(u"geo"), geo);
  EXPECT_EQ(b.FindBoneById(u"listed"), listed);
  EXPECT_EQ(b.RootBone(0)->children.Ptr(0), listed);
  EXPECT_EQ(b.Animation(0)->tracks.Ptr(0)->targetBone, listed);

  // The emptied source takes a model again; assigning it over b destroys what b held.
  FillByHand(a, u"second");
  b = std::move(a);
  ExpectNew(a);
  EXPECT_EQ(b.modelId.View(), u"second");
  EXPECT_EQ(b.rootBones.Count, 2);
}

TEST(ModelOwnership, AMovedModelWritesAsTheOneItCameFrom) {
  CModel read;
  ASSERT_TRUE(LoadMdl(read, Utf8ToUtf16(kFormats + "small.mdl")));
  ASSERT_TRUE(LoadAni(read, Utf8ToUtf16(kFormats + "small.ani")));
  const std::string mdl = WriteMdl(read, read.modelId.View());
  const std::string ani = WriteAni(read, read.modelId.View(), u"wave");
  ASSERT_FALSE(mdl.empty());

  CModel moved(std::move(read));
  EXPECT_EQ(WriteMdl(moved, moved.modelId.View()), mdl);
  EXPECT_EQ(WriteAni(moved, moved.modelId.View(), u"wave"), ani);
  CModel assigned;
  FillByHand(assigned, u"other");
  assigned = std::move(moved);
  EXPECT_EQ(WriteMdl(assigned, assigned.modelId.View()), mdl);
}

TEST(ModelOwnership, ResetEmptiesAndTheModelFillsAgain) {
  CModel m;
  FillByHand(m, u"hand");
  m.Reset();
  ExpectNew(m);
  m.Reset();  // an empty model resets too
  ExpectNew(m);

  ASSERT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl")));
  CModel fresh;
  ASSERT_TRUE(LoadMdl(fresh, Utf8ToUtf16(kFormats + "small.mdl")));
  EXPECT_EQ(WriteMdl(m, m.modelId.View()), WriteMdl(fresh, fresh.modelId.View()));
  m.Reset();
  ExpectNew(m);
}

// A model loader fills an empty model and leaves it empty when it fails, whether it fails
// before reading anything or halfway through building; an animation loader leaves the model
// as it was.
TEST(ModelOwnership, FailedLoadsLeaveTheModelAsBefore) {
  // Nodes nested past the bound: refused once part of the model is built.
  std::string deep = "<COLLADA><library_visual_scenes><visual_scene id=\"s\">";
  for (int i = 0; i <= kMaxBoneDepth; ++i) deep += "<node id=\"n" + std::to_string(i) + "\">";
  for (int i = 0; i <= kMaxBoneDepth; ++i) deep += "</node>";
  deep +=
      "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/>"
      "</scene></COLLADA>";
  // A mesh whose positions name an accessor the file lacks.
  const std::string gltf =
      R"({"asset":{"version":"2.0"},"materials":[{}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":5},"material":0}]}],)"
      R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
  const auto cycle = ReadWholeFile(kFormats + "cycle.mdl");
  ASSERT_TRUE(cycle);
  const struct {
    const char* what;
    std::function<bool(CModel&, Diagnostics*)> load;
  } models[] = {
      {"mdl bone cycle", [&](CModel& m, Diagnostics* d) { return ReadMdl(m, *cycle, d); }},
      {"mdl missing",
       [](CModel& m, Diagnostics* d) { return LoadMdl(m, u"/nonexistent/x.mdl", d); }},
      {"dae too deep",
       [&](CModel& m, Diagnostics* d) { return ReadCollada(m, deep, u"deep.dae", u".dae", d); }},
      {"dae not XML",
       [](CModel& m, Diagnostics* d) {
         return ReadCollada(m, "<COLLADA>\n<asset>", u"cut.dae", u".dae", d);
       }},
      {"gltf missing accessor",
       [&](CModel& m, Diagnostics* d) { return ReadGltf(m, gltf, u"bad.gltf", d); }},
      {"gltf not JSON", [](CModel& m, Diagnostics* d) { return ReadGltf(m, "{", u"x.gltf", d); }},
      {"document", [](CModel& m, Diagnostics* d) {
         return OpenModelInto(m, kFormats + "cycle.mdl", {}, d).ok();
       }}};
  for (const auto& c : models) {
    CModel m;
    Diagnostics diag;
    EXPECT_FALSE(c.load(m, &diag)) << c.what;
    EXPECT_TRUE(diag.HasErrors()) << c.what;
    ExpectNew(m);
    EXPECT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl"))) << c.what;
  }

  CModel m;
  ASSERT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl")));
  ASSERT_TRUE(LoadAni(m, Utf8ToUtf16(kFormats + "small.ani")));
  const std::string before = WriteMdl(m, m.modelId.View());
  std::string other = *ReadWholeFile(kFormats + "small.ani");
  other.replace(other.find("m1"), 2, "m2");
  EXPECT_FALSE(ReadAni(m, other));
  EXPECT_FALSE(OpenAnimation(&m, kFormats + "missing.ani", nullptr).ok());
  EXPECT_EQ(m.animations.Count, 1);
  EXPECT_EQ(WriteMdl(m, m.modelId.View()), before);
}

}  // namespace
}  // namespace tess
