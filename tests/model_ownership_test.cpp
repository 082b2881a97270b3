// Who owns the model's records: typed lists, moving a model, emptying it, and what a failed
// load leaves behind. Run under AddressSanitizer, these also catch a record freed twice or
// never.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "app/document.h"
#include "collada/collada.h"
#include "formats/ani.h"
#include "formats/mdl.h"
#include "gltf/gltf.h"
#include "model/model.h"
#include "model/record_list.h"
#include "platform/files.h"

// A test-only allocation fault: once armed, the global operator new of this test program
// throws std::bad_alloc for the allocation after the next n, once, as when one large block
// cannot be had. (Failing every allocation from then on would also fail the destructors of
// libraries that allocate while they free, which end the program by design.) Sanitizers bring
// their own operator new, so there the test that uses it is left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESS_CAN_FAIL_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TESS_CAN_FAIL_ALLOCATIONS 0
#endif
#endif
#ifndef TESS_CAN_FAIL_ALLOCATIONS
#define TESS_CAN_FAIL_ALLOCATIONS 1
#endif

#if TESS_CAN_FAIL_ALLOCATIONS
namespace {
thread_local long allocationsLeft = -1;  // -1: disarmed
void FailAllocationAfter(long n) {
  allocationsLeft = n;
}
void StopFailingAllocations() {
  allocationsLeft = -1;
}
}  // namespace

void* operator new(std::size_t size) {
  if (allocationsLeft == 0) {
    allocationsLeft = -1;
    throw std::bad_alloc();
  }
  if (allocationsLeft > 0) --allocationsLeft;
  // The library's operator delete frees with free(), as its own operator new allocates.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
#endif

namespace tess {
namespace {

using namespace std::string_literals;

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

// Every loader's failure codes, and the loaders' contract: a failed load, whether it fails
// before reading anything or halfway through building, leaves the target as it was (here a
// model already holding small.mdl and its animation).
TEST(ModelOwnership, FailedLoadsReturnTheirCodeAndLeaveTheModelAsBefore) {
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
  std::string otherModel = *ReadWholeFile(kFormats + "small.ani");
  otherModel.replace(otherModel.find("m1"), 2, "m2");
  const std::u16string missing = u"/nonexistent/x";
  const std::u16string folder = Utf8ToUtf16(std::string(TESS_FIXTURES) + "/formats");
  const struct {
    const char* what;
    std::function<LoadResult(CModel&, Diagnostics*)> load;
    LoadCode code;
  } cases[] = {
      {"mdl missing", [&](CModel& m, Diagnostics* d) { return LoadMdl(m, missing + u".mdl", d); },
       LoadCode::kNotFound},
      {"mdl folder", [&](CModel& m, Diagnostics* d) { return LoadMdl(m, folder, d); },
       LoadCode::kUnreadable},
      {"mdl bone cycle", [&](CModel& m, Diagnostics* d) { return ReadMdl(m, *cycle, d); },
       LoadCode::kRefused},
      {"ani missing", [&](CModel& m, Diagnostics* d) { return LoadAni(m, missing + u".ani", d); },
       LoadCode::kNotFound},
      {"ani folder", [&](CModel& m, Diagnostics* d) { return LoadAni(m, folder, d); },
       LoadCode::kUnreadable},
      {"ani for another model",
       [&](CModel& m, Diagnostics* d) { return ReadAni(m, otherModel, d); }, LoadCode::kOtherModel},
      {"dae missing",
       [&](CModel& m, Diagnostics* d) { return LoadCollada(m, missing + u".dae", d); },
       LoadCode::kNotFound},
      {"dae folder", [&](CModel& m, Diagnostics* d) { return LoadCollada(m, folder, d); },
       LoadCode::kUnreadable},
      {"dae cut short",
       [](CModel& m, Diagnostics* d) {
         return ReadCollada(m, "<COLLADA>\n<asset>", u"cut.dae", d);
       },
       LoadCode::kMalformed},
      {"dae too deep",
       [&](CModel& m, Diagnostics* d) { return ReadCollada(m, deep, u"deep.dae", d); },
       LoadCode::kRefused},
      {"gltf missing", [&](CModel& m, Diagnostics* d) { return LoadGltf(m, missing + u".glb", d); },
       LoadCode::kNotFound},
      {"gltf folder", [&](CModel& m, Diagnostics* d) { return LoadGltf(m, folder, d); },
       LoadCode::kUnreadable},
      {"gltf not JSON", [](CModel& m, Diagnostics* d) { return ReadGltf(m, "{", u"x.gltf", d); },
       LoadCode::kMalformed},
      {"gltf cut glb",
       [](CModel& m, Diagnostics* d) { return ReadGltf(m, "glTF\x02\0\0\0"s, u"x.glb", d); },
       LoadCode::kMalformed},
      {"gltf version 1",
       [](CModel& m, Diagnostics* d) {
         return ReadGltf(m, R"({"asset":{"version":"1.0"}})", u"x.gltf", d);
       },
       LoadCode::kUnsupported},
      {"gltf missing accessor",
       [&](CModel& m, Diagnostics* d) { return ReadGltf(m, gltf, u"bad.gltf", d); },
       LoadCode::kRefused},
  };
  CModel m;
  ASSERT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl")));
  ASSERT_TRUE(LoadAni(m, Utf8ToUtf16(kFormats + "small.ani")));
  const std::string before = WriteMdl(m, m.modelId.View());
  const std::string beforeAni = WriteAni(m, m.modelId.View(), u"a");
  ASSERT_FALSE(m.Empty());
  for (const auto& c : cases) {
    Diagnostics diag;
    const LoadResult r = c.load(m, &diag);
    EXPECT_EQ(LoadCodeName(r.code), LoadCodeName(c.code)) << c.what;
    EXPECT_FALSE(r) << c.what;
    EXPECT_TRUE(diag.Has(DiagCodeOf(c.code))) << c.what;
    EXPECT_EQ(WriteMdl(m, m.modelId.View()), before) << c.what;
    EXPECT_EQ(m.animations.Count, 1) << c.what;
    EXPECT_EQ(WriteAni(m, m.modelId.View(), u"a"), beforeAni) << c.what;
  }
}

// The document controller keeps its own promise on top: a model opened into a caller's model
// leaves it empty when anything fails, and an animation for another model is told apart by
// its code.
TEST(ModelOwnership, DocumentOpensReportTheLoadersCode) {
  CModel m;
  Diagnostics diag;
  DocumentResult r = OpenModelInto(m, kFormats + "cycle.mdl", {}, &diag);
  EXPECT_EQ(r.error, DocumentError::kUnreadable);
  EXPECT_EQ(r.load, LoadCode::kRefused);
  EXPECT_TRUE(diag.Has(DiagCode::kRefused));
  ExpectNew(m);

  ASSERT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl")));
  const std::string before = WriteMdl(m, m.modelId.View());
  const std::string dir = ::testing::TempDir();
  std::string other = *ReadWholeFile(kFormats + "small.ani");
  other.replace(other.find("m1"), 2, "m2");
  ASSERT_TRUE(WriteFileAtomically(dir + "/other-model.ani", other));
  r = OpenAnimation(&m, dir + "/other-model.ani", nullptr);
  EXPECT_EQ(r.error, DocumentError::kOtherModel);
  EXPECT_EQ(r.load, LoadCode::kOtherModel);
  r = OpenAnimation(&m, kFormats + "missing.ani", nullptr);
  EXPECT_EQ(r.error, DocumentError::kNotFound);
  EXPECT_EQ(m.animations.Count, 0);
  EXPECT_EQ(WriteMdl(m, m.modelId.View()), before);
}

#if TESS_CAN_FAIL_ALLOCATIONS
// Every loader, with its n-th allocation failing, for n from the first allocation on until
// the load no longer allocates that often: each failure leaves the model as it was, and each
// is an out-of-memory (or, for glTF, a malformed file where the glTF library reports the
// failed allocation as a parse error).
TEST(ModelOwnership, LoadsThatRunOutOfMemoryLeaveTheModelAsBefore) {
  const std::string mdl = *ReadWholeFile(kFormats + "small.mdl");
  const std::string ani = *ReadWholeFile(kFormats + "small.ani");
  const std::string dae =
      "<COLLADA><library_visual_scenes><visual_scene id=\"s\"><node id=\"a\"><node id=\"b\"/>"
      "</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/>"
      "</scene></COLLADA>";
  const std::string gltf =
      R"({"asset":{"version":"2.0"},"nodes":[{"name":"a","children":[1]},{"name":"b"}],)"
      R"("scenes":[{"nodes":[0]}],"scene":0})";
  const struct {
    const char* what;
    std::function<LoadResult(CModel&)> load;
    bool malformedToo;
  } cases[] = {
      {"mdl", [&](CModel& m) { return ReadMdl(m, mdl, nullptr); }, false},
      {"ani", [&](CModel& m) { return ReadAni(m, ani, nullptr); }, false},
      {"dae", [&](CModel& m) { return ReadCollada(m, dae, u"m1.dae", nullptr); }, false},
      {"gltf", [&](CModel& m) { return ReadGltf(m, gltf, u"m1.gltf", nullptr); }, true},
  };
  for (const auto& c : cases) {
    CModel m;
    ASSERT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl")));
    const std::string before = WriteMdl(m, m.modelId.View());
    int outOfMemory = 0;
    bool loaded = false;
    for (long n = 0; n < 100000 && !loaded; n += 1 + n / 8) {
      FailAllocationAfter(n);
      const LoadResult r = c.load(m);
      // Still armed: the load made fewer than n allocations and succeeded.
      loaded = allocationsLeft >= 0;
      StopFailingAllocations();
      if (loaded) {
        EXPECT_TRUE(r) << c.what;
        break;
      }
      if (r.ok()) {
        // The failed allocation was caught and worked around inside: the load replaced the
        // model, which is put back for the next round.
        ASSERT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl")));
        continue;
      }
      outOfMemory += r.code == LoadCode::kOutOfMemory;
      if (r.code != LoadCode::kOutOfMemory) {
        EXPECT_TRUE(c.malformedToo && r.code == LoadCode::kMalformed)
            << c.what << " after " << n << ": " << LoadCodeName(r.code);
      }
      ASSERT_EQ(WriteMdl(m, m.modelId.View()), before) << c.what << " after " << n;
    }
    EXPECT_TRUE(loaded) << c.what;
    EXPECT_GT(outOfMemory, 0) << c.what;
  }
}
#endif

}  // namespace
}  // namespace tess
