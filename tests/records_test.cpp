/*
 * Checks the record store and the model data built on it. The array tests append fixed-size
 * records and compare count, capacity and raw bytes, since the unused tail must stay zero and one
 * record must stay spare. The weight tests insert bone influences into a row of eight slots sorted
 * by strength. The model tests fill a model with heap objects, look them up by text or index, and
 * then let the model's destructor free a graph in which bones are shared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model/model.h"
#include "model/record_array.h"

namespace tess {
namespace {

// Tells whether the buffer is zero from the given record up to the capacity, so it also reads the
// records past Count that Get refuses to hand out.
bool ZeroFrom(const CRecordArray& a, int firstRecord) {
  const unsigned char* d = a.Data();
  size_t from = static_cast<size_t>(firstRecord) * a.RecordSize();
  size_t to = static_cast<size_t>(a.Capacity()) * a.RecordSize();
  for (size_t i = from; i < to; ++i)
    if (d[i] != 0) return false;
  return true;
}

TEST(RecordArray, GrowsByHundredOneRecordBeforeFull) {
  CRecordArray a(4);
  EXPECT_EQ(a.Count, 0);
  EXPECT_EQ(a.Capacity(), 100);
  // The buffer already has room for 100 records, but Get goes by Count, so an empty array has no
  // record 0.
  EXPECT_EQ(a.Get(0), nullptr);
  for (int32_t i = 0; i < 300; ++i) {
    a.AppendValue(i);
    int n = i + 1;
    // capacity after n appends: 100 up to 99 records, 200 up to 199, ...
    EXPECT_EQ(a.Capacity(), (n / 100 + 1) * 100) << n;
    EXPECT_LT(a.Count, a.Capacity());
  }
  for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(*a.At<int32_t>(i), i);
  // After 300 appends the capacity is 400, so the records 300 to 399 are checked here.
  EXPECT_TRUE(ZeroFrom(a, a.Count));
}

TEST(RecordArray, GetOutsideTheRecordsIsNull) {
  CRecordArray a(8);
  double v = 1.5;
  for (int i = 0; i < 3; ++i) a.AppendValue(v);
  EXPECT_EQ(a.Get(-1), nullptr);
  // Records 3 and 8 lie inside the allocated 100 but past Count, and so are refused like a
  // negative index.
  EXPECT_EQ(a.Get(3), nullptr);
  EXPECT_EQ(a.Get(8), nullptr);
  // The smallest int is written as a difference because 2147483648 on its own does not fit an int.
  // Multiplying this index by the record size before the range check would overflow.
  EXPECT_EQ(a.Get(-2147483647 - 1), nullptr);
  ASSERT_NE(a.Get(2), nullptr);
  EXPECT_EQ(*a.At<double>(2), 1.5);
}

TEST(RecordArray, ClearStartsOverFromAZeroBuffer) {
  CRecordArray a(4);
  for (int32_t i = 1; i <= 250; ++i) a.AppendValue(i);
  a.Clear();
  EXPECT_EQ(a.Count, 0);
  // The 250 records had raised the capacity to 300; Clear goes back to the starting size and does
  // not keep the larger buffer.
  EXPECT_EQ(a.Capacity(), 100);
  EXPECT_EQ(a.Get(0), nullptr);
  a.AppendValue(int32_t{42});
  EXPECT_EQ(*a.At<int32_t>(0), 42);
  // Only record 0 is in use, so any left-over of the earlier 250 values would show from record 1
  // on.
  EXPECT_TRUE(ZeroFrom(a, 1));
}

TEST(RecordArray, ReserveKeepsTheInvariantAndAvoidsRegrowth) {
  struct Case {
    // The second number counts records to come, on top of the existing ones: 150 + 10 = 160 needs
    // 200. Reserving exactly 100 gives 200, because one record must stay spare, and a negative
    // number changes nothing.
    int existing, reserve, capacity;
  } cases[] = {{0, 0, 100},   {0, 99, 100},   {0, 100, 200},
               {0, 250, 300}, {150, 10, 200}, {5, -1, 100}};
  for (const Case& c : cases) {
    CRecordArray a(4);
    for (int32_t i = 0; i < c.existing; ++i) a.AppendValue(i);
    a.Reserve(c.reserve);
    EXPECT_EQ(a.Capacity(), c.capacity) << c.reserve;
    for (int32_t i = 0; i < c.existing; ++i) ASSERT_EQ(*a.At<int32_t>(i), i);
  }
  CRecordArray a(12);
  a.Reserve(1000);
  const unsigned char* buffer = a.Data();
  float t[3] = {1, 2, 3};
  for (int i = 0; i < 1000; ++i) a.Append(t);
  EXPECT_EQ(a.Data(), buffer);  // filled without a copy
  EXPECT_EQ(a.Capacity(), 1100);
  // Record 1001 still fits: the next growth is due only when the count reaches 1100.
  a.Append(t);
  EXPECT_EQ(a.Capacity(), 1100);
}

TEST(RecordArray, AppendingManyAtOnceEndsAsAppendingOneByOne) {
  for (int existing : {0, 7, 99, 150}) {
    // The counts sit on both sides of the growth step: 7 + 92 = 99 stays at a capacity of 100,
    // while 7 + 93 = 100 moves to 200.
    for (int count : {0, 1, 92, 93, 250}) {
      SCOPED_TRACE(std::to_string(existing) + " + " + std::to_string(count));
      CRecordArray one(8), many(8);
      std::vector<int32_t> values;
      for (int32_t i = 0; i < 2 * (existing + count); ++i) values.push_back(i * 3);
      // A record is 8 bytes, which is two of these integers, so record i starts at value 2 * i.
      for (int i = 0; i < existing + count; ++i) one.Append(&values[2 * static_cast<size_t>(i)]);
      for (int i = 0; i < existing; ++i) many.Append(&values[2 * static_cast<size_t>(i)]);
      many.AppendRecords(values.data() + 2 * existing, count);
      ASSERT_EQ(many.Count, one.Count);
      EXPECT_EQ(many.Capacity(), one.Capacity());
      if (one.Count > 0) {
        EXPECT_EQ(std::memcmp(many.Data(), one.Data(), 8 * static_cast<size_t>(one.Count)), 0);
      }
    }
  }
}

TEST(RecordArray, LargeRecordsKeepTheirBytes) {
  CRecordArray texts(sizeof(TextBuffer));
  CRecordArray matrices(64);
  // 150 records pass the growth at 100, so the early ones must survive the move to a larger
  // buffer. The text and the matrix are locals of the loop body, so the arrays must hold copies.
  for (int i = 0; i < 150; ++i) {
    TextBuffer t(Ascii16("name" + std::to_string(i)));
    texts.Append(&t);
    float m[16];
    for (int k = 0; k < 16; ++k) m[k] = static_cast<float>(i * 16 + k);
    matrices.Append(m);
  }
  EXPECT_TRUE(texts.At<TextBuffer>(149)->Equals(u"name149"));
  EXPECT_TRUE(texts.At<TextBuffer>(0)->Equals(u"name0"));
  // Record 120 was filled with 120 * 16 + k, so its last float is 1935, which a float holds
  // exactly.
  EXPECT_EQ(matrices.At<float>(120)[15], 120 * 16 + 15.0f);
}

// Turns the slots into pairs of bone index and weight, which can be compared and printed as a
// whole.
std::vector<std::pair<float, float>> Row(const CWeightRow& row) {
  std::vector<std::pair<float, float>> out;
  for (const auto& s : row.slot) out.push_back({s.boneIndex, s.weight});
  return out;
}

TEST(Weights, InsertKeepsTheStrongestEightInOrder) {
  CWeightRow row{};
  CGeometry::InsertWeight(row, 1, 0.5f);
  CGeometry::InsertWeight(row, 2, 0.3f);
  CGeometry::InsertWeight(row, 3, 0.7f);
  EXPECT_EQ(Row(row)[0], std::make_pair(3.0f, 0.7f));
  EXPECT_EQ(Row(row)[1], std::make_pair(1.0f, 0.5f));
  EXPECT_EQ(Row(row)[2], std::make_pair(2.0f, 0.3f));
  EXPECT_EQ(Row(row)[3], std::make_pair(0.0f, 0.0f));

  CWeightRow full{};
  // The weights run from 0.9 down to 0.2, so all eight slots are taken and already in order.
  for (int i = 0; i < 8; ++i) CGeometry::InsertWeight(full, i, 0.9f - 0.1f * i);
  auto before = Row(full);
  CGeometry::InsertWeight(full, 50, 0.05f);  // weaker than all eight
  EXPECT_EQ(Row(full), before);
  CGeometry::InsertWeight(full, 60, 0.95f);  // pushes the weakest out
  EXPECT_EQ(Row(full)[0], std::make_pair(60.0f, 0.95f));
  // Each influence moved down one slot: the former seventh is now the last, and bone 7 with 0.2
  // has dropped out.
  EXPECT_EQ(Row(full)[7], before[6]);

  // Ties within 0.000001 go after the existing influence.
  CWeightRow tie{};
  CGeometry::InsertWeight(tie, 1, 0.5f);
  CGeometry::InsertWeight(tie, 2, 0.5000005f);
  EXPECT_EQ(Row(tie)[0].first, 1.0f);
  EXPECT_EQ(Row(tie)[1].first, 2.0f);

  // A weight must be greater than 0.000001 to enter even an empty row; the limit itself is still
  // too small.
  for (float w : {0.0f, 0.0000005f, 0.000001f, -1.0f}) {
    CWeightRow fresh{};
    CGeometry::InsertWeight(fresh, 7, w);
    EXPECT_EQ(Row(fresh), Row(CWeightRow{})) << w;
  }
}

TEST(Model, LookUpsScanInOrderAndMatchEmptyTexts) {
  CModel m;
  EXPECT_TRUE(m.modelId.Empty());
  auto* first = new CMaterial();  // empty name, empty texture name
  auto* second = new CMaterial();
  second->materialName.Assign(u"skin");
  second->textureName.Assign(u"t1");
  m.materials.AppendPtr(first);
  m.materials.AppendPtr(second);
  auto* t0 = new CTexture();
  t0->textureId.Assign(u"t1");
  auto* t1 = new CTexture();  // empty id
  m.textures.AppendPtr(t0);
  m.textures.AppendPtr(t1);
  // An empty text is a valid key and matches the first object whose name was left empty.
  EXPECT_EQ(m.FindMaterial(u""), first);
  EXPECT_EQ(m.FindMaterialIndex(u"skin"), 1);
  // The comparison is case-sensitive, so "Skin" does not find "skin".
  EXPECT_EQ(m.FindMaterialIndex(u"Skin"), -1);
  // Two steps: material 1 names the texture "t1", and the texture with that id is at index 0. An
  // index outside the materials gives -1.
  EXPECT_EQ(m.FindTextureIndexOfMaterial(1), 0);
  EXPECT_EQ(m.FindTextureIndexOfMaterial(0), 1);  // empty name matches the empty id
  EXPECT_EQ(m.FindTextureIndexOfMaterial(-1), -1);
  EXPECT_EQ(m.FindTextureIndexOfMaterial(2), -1);

  auto* b0 = new CBone();
  auto* b1 = new CBone();
  b1->boneName.Assign(u"b");
  b1->boneId.Assign(u"id");
  m.bones.AppendPtr(b0);
  m.bones.AppendPtr(b1);
  // Null is treated differently from an empty text: it finds nothing, even though b0 has an empty
  // name.
  EXPECT_EQ(m.FindBoneByName(nullptr), nullptr);
  EXPECT_EQ(m.FindBoneById(nullptr), nullptr);
  EXPECT_EQ(m.FindGeometry(nullptr), nullptr);
  EXPECT_EQ(m.FindBoneByName(u""), b0);
  EXPECT_EQ(m.FindBoneById(u"id"), b1);
  // The list of geometries is still empty here; the same call succeeds once an unnamed one has
  // been added.
  EXPECT_EQ(m.FindGeometry(u""), nullptr);
  auto* g = new CGeometry();
  m.geometries.AppendPtr(g);
  EXPECT_EQ(m.FindGeometry(u""), g);
  EXPECT_TRUE(IsIdentity(g->bindShapeMatrix));
  EXPECT_TRUE(IsIdentity(b0->jointMatrix));
  EXPECT_TRUE(IsIdentity(b0->invBindMatrix));
}

// Run under AddressSanitizer, these catch a bone freed twice or not at all.
TEST(Model, SharedBonesAreDestroyedOnce) {
  auto m = std::make_unique<CModel>();
  auto* root = new CBone();
  auto* listed = new CBone();
  auto* treeOnly = new CBone();
  root->children.AppendPtr(listed);
  root->children.AppendPtr(treeOnly);
  listed->children.AppendPtr(treeOnly);  // reachable twice
  listed->parent = root;
  m->rootBones.AppendPtr(root);
  m->bones.AppendPtr(root);
  m->bones.AppendPtr(listed);
  // The same bone twice in the list, on top of being a child of the root. Deleting list entries
  // one by one would free it twice.
  m->bones.AppendPtr(listed);
  auto* geo = new CGeometry();
  geo->CreateWeights(4);
  auto* fa = new CFloatArray();
  fa->elements = new CRecordArray(12);
  geo->floatArrays.AppendPtr(fa);
  geo->polygonData.AppendPtr(new CPolygonData());
  m->geometries.AppendPtr(geo);
  auto* anim = new CAnimation();
  auto* track = new CAnimationTrack();
  // The track points to a bone that the model also reaches through its lists, so destroying the
  // track must not destroy the bone.
  track->targetBone = listed;
  anim->tracks.AppendPtr(track);
  m->animations.AppendPtr(anim);
  m.reset();
  // The checks are the destructors run by the reset above; this line only states that reaching it
  // counts as a pass.
  SUCCEED();
}

}  // namespace
}  // namespace tess
