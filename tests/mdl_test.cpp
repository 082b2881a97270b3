/*
 * Checks the MDL text format in both directions: models built by hand are written out, and texts
 * from a fixture or from small builders are read back and inspected field by field. BuildSmall and
 * the fixture small.mdl describe the same model, so the write tests, read tests and file tests
 * lean on one another and the two must be changed together. Several tests write, read and write
 * again, using the writer's output as the means of comparing two models. The later tests give the
 * reader malformed, truncated or oversized input, then cover saving and loading through a
 * temporary directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/mdl.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tess {
namespace {

using namespace std::string_literals;

// Ends in a slash because file names are appended to it directly.
const std::string kFixtures = std::string(TESS_FIXTURES) + "/formats/";

// A missing file is reported under its name and gives an empty string, so the calling test carries
// on and fails its own checks. EXPECT is used because a gtest ASSERT cannot return from a function
// that has a result.
std::string Fixture(const std::string& name) {
  auto data = ReadWholeFile(kFixtures + name);
  EXPECT_TRUE(data) << name;
  return data ? *data : std::string();
}

// Lines joined with CR LF, as files are written.
std::string CrLf(const std::vector<std::string>& lines) {
  // The last line gets an ending as well, so a trailing "" in the list stands for one more empty
  // line in the text.
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Undoes CrLf: empty lines in between are kept, but a final CR LF adds no extra empty entry. For
// "a\r\n\r\n" the result is "a" and "". A last line without an ending is still returned, because
// pos then moves past the end of the text.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// A bone that is not listed stays out of m.bones, so the caller has to link it to a parent or add
// it to rootBones, or the model cannot reach it.
CBone* AddBone(CModel& m, const char* name, const char* id, int type, bool listed) {
  CBone* b = new CBone();
  b->boneName.Assign(Ascii16(name));
  b->boneId.Assign(Ascii16(id));
  b->boneType = type;
  if (listed) m.bones.AppendPtr(b);
  return b;
}

// Sets both directions, which the tests check separately: the parent's child list and the child's
// parent pointer. It does not look for cycles, and one test uses that to build one.
void Link(CBone* parent, CBone* child) {
  parent->children.AppendPtr(child);
  child->parent = parent;
}

// The model that tests/fixtures/formats/small.mdl holds, built by hand.
void BuildSmall(CModel& m) {
  // Every value here appears in small.mdl, and the byte comparison in the write test fails if
  // either side changes alone.
  m.modelId.Assign(u"m1");
  auto* mat = new CMaterial();
  mat->materialName.Assign(u"mat");
  // Refers to the texture's textureId, "tex", and not to its textureName, "img.png". The read test
  // relies on this match when it looks up the texture index of material 0.
  mat->textureName.Assign(u"tex");
  // The components differ from one another so that swapped channels or swapped colour lines would
  // show. Emission is not set here, and the read test expects its last component to be 0.
  float diffuse[4] = {1, 0.5f, 0.25f, 1};
  float ambient[4] = {0, 0, 0, 1};
  float specular[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  std::copy(diffuse, diffuse + 4, mat->diffuse);
  std::copy(ambient, ambient + 4, mat->ambient);
  std::copy(specular, specular + 4, mat->specular);
  m.materials.AppendPtr(mat);
  auto* tex = new CTexture();
  tex->textureId.Assign(u"tex");
  tex->textureName.Assign(u"img.png");
  m.textures.AppendPtr(tex);

  auto* geo = new CGeometry();
  geo->geometryId.Assign(u"geo");
  geo->vertexCount = 3;
  auto* pos = new CFloatArray();
  pos->floatArrayId.Assign(u"pos");
  // The argument is the record size in bytes: 12 for three floats of a position, and 8 below for
  // the two floats of a texture coordinate.
  pos->elements = new CRecordArray(12);
  float p[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, -0.5f}};
  for (auto& t : p) pos->elements->Append(t);
  geo->floatArrays.AppendPtr(pos);
  auto* uv = new CFloatArray();
  uv->floatArrayId.Assign(u"uv");
  uv->elements = new CRecordArray(8);
  float t[2] = {0.25f, 0.75f};
  uv->elements->Append(t);
  geo->floatArrays.AppendPtr(uv);
  auto* poly = new CPolygonData();
  poly->materialId.Assign(u"mat");
  // Names the float array that the vertex indices point into, by its id.
  poly->vertexId.Assign(u"pos");
  for (int32_t i : {0, 1, 2}) poly->vertexIndices.AppendValue(i);
  // All three corners use index 0 because the uv array holds a single record.
  for (int32_t i : {0, 0, 0}) poly->texIndices.AppendValue(i);
  TextBuffer uvId(u"uv");
  poly->texIds.Append(&uvId);
  geo->polygonData.AppendPtr(poly);
  // Makes one row for each of the three vertices. The third row gets no weights, which lets the
  // read test see what unfilled slots turn into.
  geo->CreateWeights(3);
  CGeometry::InsertWeight(geo->weights[0], 0, 1.0f);
  // The weaker weight goes in first on purpose. Insertion keeps the strongest in front, so bone 1
  // with 0.75 ends up in slot 0, as the read test expects.
  CGeometry::InsertWeight(geo->weights[1], 0, 0.25f);
  CGeometry::InsertWeight(geo->weights[1], 1, 0.75f);
  m.geometries.AppendPtr(geo);

  CBone* root = AddBone(m, "root", "root_id", 2, true);
  CBone* arm = AddBone(m, "arm", "arm_id", 2, true);
  // A single changed matrix entry, at an index that would move if the matrix were written or read
  // transposed.
  arm->jointMatrix[3] = 2.0f;
  // Left out of the bone list, so it can be reached only as a child of arm. That covers bones
  // which exist in the tree alone.
  CBone* hand = AddBone(m, "hand", "hand_id", 1, false);
  Link(root, arm);
  Link(arm, hand);
  // The same pointer that is already in m.bones, not a second bone. The reader has to restore this
  // sharing.
  m.rootBones.AppendPtr(root);
}

// Compares the whole text, so line order, spacing, number format and line endings are all fixed by
// this one check.
TEST(MdlWrite, LaysTheFileOutByteForByte) {
  CModel m;
  BuildSmall(m);
  EXPECT_EQ(WriteMdl(m, u"m1"), Fixture("small.mdl"));
}

// The id in the file comes from the argument of WriteMdl, as the model's own modelId is unset
// here. After the bone array tag come three empty lines: the empty list of bone names, then the
// two that close the file.
TEST(MdlWrite, EmptyModelEndsWithTwoEmptyLinesToo) {
  CModel m;
  EXPECT_EQ(WriteMdl(m, u"empty"),
            CrLf({"[MODEL_ID]", "empty", "",
                  "/////////////////////////// material //////////////////////////", "",
                  "/////////////////////////// texture //////////////////////////", "",
                  "/////////////////////////// geometry //////////////////////////", "",
                  "/////////////////////////// bone //////////////////////////", "", "<BONE_ARRAY>",
                  "", "", ""}));
  CModel back;
  ASSERT_TRUE(ReadMdl(back, WriteMdl(m, u"empty")));
  EXPECT_TRUE(back.modelId.Equals(u"empty"));
  EXPECT_EQ(back.geometries.Count + back.materials.Count + back.textures.Count + back.bones.Count +
                back.rootBones.Count,
            0);
}

// A missing elements pointer is written as stride 1 and count 0, and comes back as a real but
// empty array of 4-byte records. The reader therefore never leaves the pointer null for these two
// arrays.
TEST(MdlWrite, FloatArrayWithoutElementsReadsBackAsEmptyOneFloatArray) {
  CModel m;
  auto* geo = new CGeometry();
  auto* none = new CFloatArray();
  none->floatArrayId.Assign(u"none");
  geo->floatArrays.AppendPtr(none);
  auto* single = new CFloatArray();  // stride 1 with data: its values are not written
  single->floatArrayId.Assign(u"single");
  single->elements = new CRecordArray(4);
  float v = 7;
  single->elements->Append(&v);
  geo->floatArrays.AppendPtr(single);
  m.geometries.AppendPtr(geo);
  std::string first = WriteMdl(m, u"m");
  EXPECT_NE(first.find("<FLOAT_ARRAY_ID>none\r\n<FLOAT_ARRAY_FLOAT_COUNT>1\r\n"
                       "<FLOAT_ARRAY_COUNT>0\r\n<FLOAT_ARRAY>\r\n\r\n"),
            std::string::npos);
  // The count line still says 1 although the data line is empty, so a reader cannot take the count
  // as proof that numbers follow.
  EXPECT_NE(first.find("<FLOAT_ARRAY_COUNT>1\r\n<FLOAT_ARRAY>\r\n\r\n"), std::string::npos);

  CModel back;
  ASSERT_TRUE(ReadMdl(back, first));
  CGeometry* g = back.Geometry(0);
  ASSERT_EQ(g->floatArrays.Count, 2);
  for (int i = 0; i < 2; ++i) {
    // Both arrays come back with no records, including the one whose count was 1, because stride 1
    // data is not kept.
    CRecordArray* e = g->floatArrays.Ptr<CFloatArray>(i)->elements;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->RecordSize(), 4);
    EXPECT_EQ(e->Count, 0);
  }
  // The first text is not compared with the second, since the count of "single" falls from 1 to 0
  // on the way. From the second text on, another read and write must change nothing.
  std::string second = WriteMdl(back, u"m");
  CModel again;
  ASSERT_TRUE(ReadMdl(again, second));
  EXPECT_EQ(WriteMdl(again, u"m"), second);
}

// Writing, reading and writing again changes nothing but the weights line, whose bone
// indices grow by 0.00001 per read.
TEST(MdlRoundTrip, OnlyTheWeightBoneIndicesDrift) {
  CModel m;
  BuildSmall(m);
  std::string first = WriteMdl(m, u"m1");
  CModel back;
  ASSERT_TRUE(ReadMdl(back, first));
  std::string second = WriteMdl(back, u"m1");
  std::vector<std::string> a = SplitLines(first), b = SplitLines(second);
  ASSERT_EQ(a.size(), b.size());
  // Counts changed lines, so that the check at the end demands exactly one: none would mean the
  // drift is gone, and more would mean that something else changed too.
  int differing = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++differing;
    // The line after this tag holds the weights, so the check proves that the changed line is the
    // weights line and no other.
    ASSERT_EQ(a[i - 1], "<APPLY_BONE_NUM>8");
    std::vector<float> va, vb;
    for (const std::string* s : {&a[i], &b[i]}) {
      auto& out = s == &a[i] ? va : vb;
      size_t p = 0;
      while (p < s->size()) {
        // Each number has to be followed by a space, the last one too; stepping over that final
        // space brings p to the end of the line and stops the loop.
        size_t q = s->find(' ', p);
        out.push_back(std::stof(s->substr(p, q - p)));
        p = q + 1;
      }
    }
    // 3 vertices x 8 slots x 2 numbers, a bone index and a weight for each slot.
    ASSERT_EQ(va.size(), 48u);
    ASSERT_EQ(vb.size(), 48u);
    // Even positions hold bone indices, which may drift, and odd positions hold weights, which
    // must stay the same.
    for (size_t k = 0; k < va.size(); ++k)
      EXPECT_NEAR(vb[k] - va[k], k % 2 == 0 ? 0.00001f : 0.0f, 1e-6f) << k;
  }
  EXPECT_EQ(differing, 1);
}

TEST(MdlRead, RebuildsTheRecordsAndSharesListedBones) {
  CModel m;
  ASSERT_TRUE(ReadMdl(m, Fixture("small.mdl")));
  EXPECT_TRUE(m.modelId.Equals(u"m1"));
  ASSERT_EQ(m.materials.Count, 1);
  CMaterial* mat = m.Material(0);
  EXPECT_FLOAT_EQ(mat->diffuse[2], 0.25f);
  EXPECT_FLOAT_EQ(mat->specular[3], 0.4f);  // the file lists emission last
  EXPECT_FLOAT_EQ(mat->emission[3], 0.0f);
  // Material 0 names "tex", which is the id of texture 0, so the link by name survives the file.
  EXPECT_EQ(m.FindTextureIndexOfMaterial(0), 0);

  CGeometry* geo = m.Geometry(0);
  ASSERT_NE(geo, nullptr);
  CFloatArray* pos = geo->FindFloatArray(u"pos");
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->elements->RecordSize(), 12);
  EXPECT_EQ(pos->elements->Count, 3);
  // The z value of the third position, the only negative number among the vertices.
  EXPECT_FLOAT_EQ(pos->elements->At<float>(2)[2], -0.5f);
  CPolygonData* poly = geo->polygonData.Ptr<CPolygonData>(0);
  EXPECT_EQ(poly->vertexIndices.Count, 3);
  EXPECT_EQ(poly->normalIndices.Count, 0);
  ASSERT_EQ(poly->texIds.Count, 1);
  EXPECT_TRUE(poly->texIds.At<TextBuffer>(0)->Equals(u"uv"));
  ASSERT_EQ(geo->weightsSize, 3);
  // Slot 0 holds bone 1 because 0.75 beats 0.25, and reading adds 0.00001 to the index: 1 becomes
  // 1.00001.
  EXPECT_FLOAT_EQ(geo->weights[1].slot[0].boneIndex, 1.00001f);
  EXPECT_FLOAT_EQ(geo->weights[1].slot[0].weight, 0.75f);
  // Vertex 2 never had a weight, yet all eight of its slots are in the file, so even an unused
  // slot gets the added 0.00001.
  EXPECT_FLOAT_EQ(geo->weights[2].slot[7].boneIndex, 0.00001f);

  // Root and arm only; hand is in the file as a child but not in its bone array.
  ASSERT_EQ(m.bones.Count, 2);
  ASSERT_EQ(m.rootBones.Count, 1);
  CBone* root = m.RootBone(0);
  // Compares pointers: the tree and the bone list must share one object, or a change made through
  // one would not be seen through the other.
  EXPECT_EQ(root, m.Bone(0));
  ASSERT_EQ(root->children.Count, 1);
  CBone* arm = root->children.Ptr<CBone>(0);
  EXPECT_EQ(arm, m.Bone(1));
  EXPECT_EQ(arm->parent, root);
  EXPECT_FLOAT_EQ(arm->jointMatrix[3], 2.0f);
  ASSERT_EQ(arm->children.Count, 1);
  CBone* hand = arm->children.Ptr<CBone>(0);
  EXPECT_EQ(m.FindBoneByName(u"hand"), nullptr);  // in the tree only
  EXPECT_TRUE(hand->boneId.Equals(u"hand_id"));
  EXPECT_EQ(hand->boneType, 1);
  EXPECT_EQ(hand->parent, arm);
}

// Strips each CR from the fixture and expects the same model. Both results are written with the
// same id, so comparing the two texts covers everything that the writer puts out.
TEST(MdlRead, LoneLineFeedsReadLikeCrLf) {
  std::string crlf = Fixture("small.mdl");
  std::string lf;
  for (char c : crlf)
    if (c != '\r') lf.push_back(c);
  CModel a, b;
  ASSERT_TRUE(ReadMdl(a, crlf));
  ASSERT_TRUE(ReadMdl(b, lf));
  EXPECT_EQ(WriteMdl(a, u"x"), WriteMdl(b, u"x"));
}

// Names are stored as code page 932 bytes, not as UTF-8. A space ends a name when it is read, so
// the material name comes back with its first character only.
TEST(MdlRead, NamesKeepCodePage932CharactersAndLoseWhatFollowsASpace) {
  CModel m;
  m.modelId.Assign(u"モデル");
  auto* mat = new CMaterial();
  mat->materialName.Assign(u"肌 色");
  m.materials.AppendPtr(mat);
  std::string text = WriteMdl(m, m.modelId.View());
  EXPECT_NE(text.find(Utf16ToCp932(u"モデル")), std::string::npos);
  CModel back;
  ASSERT_TRUE(ReadMdl(back, text));
  EXPECT_TRUE(back.modelId.Equals(u"モデル"));
  EXPECT_TRUE(back.Material(0)->materialName.Equals(u"肌"));
}

// Builds a file with one geometry and two weight rows. The count per row and the data line are
// separate arguments so that they can contradict each other. There is no model id or section
// heading, and the reader has to accept that.
std::string WeightsFile(int perRow, const std::string& data) {
  return CrLf({"<GEOMETRY_BEGIN>", "<WEIGHTS_BEGIN>", "<WEIGHTS_SIZE>2",
               "<APPLY_BONE_NUM>" + std::to_string(perRow), data, "<WEIGHTS_END>",
               "<GEOMETRY_END>"});
}

// Whatever count per row the file gives, memory holds eight slots a row. Slots within the file's
// count are read and get the added 0.00001, even when their numbers are missing, while slots
// beyond it stay exactly 0. With a count of 3 and no data, slot 2 is 0.00001 and slot 3 is 0.
TEST(MdlRead, WeightRowsAlwaysHaveEightSlots) {
  struct Case {
    int perRow;
    std::string data;
    // slot (row, index) -> expected bone index and weight
    std::vector<std::tuple<int, int, float, float>> expect;
  };
  const Case cases[] = {
      // two pairs a row: the other six slots stay zero
      {2,
       "1 0.5 2 0.5 3 1 4 0",
       {{0, 0, 1.00001f, 0.5f},
        {0, 1, 2.00001f, 0.5f},
        {0, 2, 0, 0},
        {1, 0, 3.00001f, 1},
        {1, 7, 0, 0}}},
      // ten pairs a row: the last two are read and dropped
      {10,
       "0 1 1 1 2 1 3 1 4 1 5 1 6 1 7 1 8 1 9 1  10 1 11 1 12 1 13 1 14 1 15 1 16 1 17 1 18 1 19 1",
       {{0, 7, 7.00001f, 1}, {1, 0, 10.00001f, 1}, {1, 7, 17.00001f, 1}}},
      // a short line: missing numbers read as 0, so bone indices as 0.00001
      {8,
       "5 0.5 6",
       {{0, 0, 5.00001f, 0.5f}, {0, 1, 6.00001f, 0}, {0, 2, 0.00001f, 0}, {1, 7, 0.00001f, 0}}},
      {3, "", {{0, 0, 0.00001f, 0}, {1, 2, 0.00001f, 0}, {1, 3, 0, 0}}},
  };
  for (const Case& c : cases) {
    CModel m;
    ASSERT_TRUE(ReadMdl(m, WeightsFile(c.perRow, c.data))) << c.perRow;
    CGeometry* g = m.Geometry(0);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->weightsSize, 2);
    // The rows follow one another on a single data line, so row 1 begins at number 2 x perRow.
    // With two pairs a row that is the fifth number, giving bone 3 with weight 1.
    for (auto [row, slot, bone, weight] : c.expect) {
      EXPECT_FLOAT_EQ(g->weights[row].slot[slot].boneIndex, bone) << c.perRow << " " << row << slot;
      EXPECT_FLOAT_EQ(g->weights[row].slot[slot].weight, weight) << c.perRow << " " << row << slot;
    }
  }
}

TEST(MdlRead, CountsAndLinesThatDisagree) {
  // A zero count's empty data line is skipped as an ordinary line; an index line takes the
  // tokens present whatever the count says; float arrays take exactly stride x count numbers.
  CModel m;
  // The first float array has a data line ahead of its stride and count, which must leave no
  // records behind. The second data line then supplies the six numbers asked for, with zeros in
  // place of the missing two.
  ASSERT_TRUE(ReadMdl(m, CrLf({"<GEOMETRY_BEGIN>",
                               "<POLYGON_DATA_BEGIN>",
                               "<VERTEX_INDEX_COUNT>0",
                               "",
                               "<NORMAL_INDEX_COUNT>2",
                               "4 5 6 7 ",
                               "<TEX_INDEX_COUNT>100",
                               "1 ",
                               "<POLYGON_DATA_END>",
                               "<FLOAT_ARRAY_BEGIN>",
                               "<FLOAT_ARRAY>",
                               "1 2 3",
                               "<FLOAT_ARRAY_FLOAT_COUNT>3",
                               "<FLOAT_ARRAY_COUNT>2",
                               "<FLOAT_ARRAY>",
                               "1 2 3 4 ",
                               "<FLOAT_ARRAY_END>",
                               "<FLOAT_ARRAY_BEGIN>",
                               "<FLOAT_ARRAY_FLOAT_COUNT>2",
                               "<FLOAT_ARRAY_COUNT>1",
                               "<FLOAT_ARRAY>",
                               "1 2 3 4",
                               "<FLOAT_ARRAY_END>",
                               "<GEOMETRY_END>"})));
  CGeometry* g = m.Geometry(0);
  ASSERT_NE(g, nullptr);
  CPolygonData* p = g->polygonData.Ptr<CPolygonData>(0);
  EXPECT_EQ(p->vertexIndices.Count, 0);
  // Four tokens are present, so four are kept although the count says 2. Just below, a count of
  // 100 with one token gives one index.
  EXPECT_EQ(p->normalIndices.Count, 4);
  EXPECT_EQ(*p->normalIndices.At<int32_t>(3), 7);
  EXPECT_EQ(p->texIndices.Count, 1);
  ASSERT_EQ(g->floatArrays.Count, 2);
  CRecordArray* e = g->floatArrays.Ptr<CFloatArray>(0)->elements;
  ASSERT_EQ(e->Count, 2);
  // Stride 3 and count 2 split "1 2 3 4" into (1, 2, 3) and (4, 0, 0).
  EXPECT_FLOAT_EQ(e->At<float>(1)[0], 4.0f);
  EXPECT_FLOAT_EQ(e->At<float>(1)[2], 0.0f);
  // Stride 2 and count 1 use up "1 2", and the rest of the line is ignored.
  EXPECT_EQ(g->floatArrays.Ptr<CFloatArray>(1)->elements->Count, 1);
}

TEST(MdlRead, BoneFieldsBeforeTheNameAndUnnamedBlocks) {
  CModel m;
  // Id, type and matrix come before the name, and the name is what ties the block to the listed
  // bone, so the reader has to hold on to those fields until then. The child has no name at all
  // and begins straight at its id; the tabs in front of its tags do not matter.
  ASSERT_TRUE(ReadMdl(m, CrLf({"<BONE_ARRAY>", "a ", "<BONE>", "<BONE_ID>early", "<BONE_TYPE>2",
                               "<JOINT_MATRIX>", "1 2 3", "<BONE_NAME>a", "<CHILD_COUNT>1",
                               "\t\t<BONE_ID>anonymous", "\t\t<CHILD_COUNT>0", "<BONE_END>"})));
  CBone* a = m.Bone(0);
  ASSERT_EQ(m.rootBones.Count, 1);
  EXPECT_EQ(m.RootBone(0), a);
  EXPECT_TRUE(a->boneId.Equals(u"early"));
  EXPECT_EQ(a->boneType, 2);
  EXPECT_FLOAT_EQ(a->jointMatrix[2], 3.0f);
  EXPECT_FLOAT_EQ(a->jointMatrix[15], 0.0f);  // a short matrix line fills with zeros
  // The child count makes the following lines a child of a, although no name marks where it
  // starts.
  ASSERT_EQ(a->children.Count, 1);
  EXPECT_TRUE(a->children.Ptr<CBone>(0)->boneId.Equals(u"anonymous"));
  EXPECT_TRUE(a->children.Ptr<CBone>(0)->boneName.Empty());
}

TEST(MdlRead, BlocksCutOffByTheEndOfTheFileAreDropped) {
  std::string full = Fixture("small.mdl");
  // Cut inside the geometry: the material and texture stay, the geometry goes.
  CModel m;
  // Geometry is cut just before its weights end tag, so neither end tag is seen. Blocks already
  // closed are kept, and the load still succeeds.
  ASSERT_TRUE(ReadMdl(m, full.substr(0, full.find("<WEIGHTS_END>"))));
  EXPECT_EQ(m.materials.Count, 1);
  EXPECT_EQ(m.textures.Count, 1);
  EXPECT_EQ(m.geometries.Count, 0);
  // Cut inside the grandchild: the root keeps its place, the unfinished child is not linked.
  CModel b;
  // The cut comes where hand would begin, so arm is still waiting for its child and is itself
  // unfinished.
  ASSERT_TRUE(ReadMdl(b, full.substr(0, full.find("<BONE_NAME>hand"))));
  ASSERT_EQ(b.rootBones.Count, 1);
  EXPECT_EQ(b.RootBone(0)->children.Count, 0);
  // A child gets its parent pointer before its own block is complete, but joins the parent's child
  // list only afterwards. Here arm points to root while root has no children.
  EXPECT_EQ(b.Bone(1)->parent, b.RootBone(0));
  EXPECT_EQ(b.Bone(1)->children.Count, 0);
  // Every prefix of the file loads without fault.
  for (size_t n = 0; n < full.size(); n += 7) {
    // The cut moves on by seven bytes at a time and so lands inside tags and numbers as well as
    // between lines. Each length starts with a new model.
    CModel p;
    EXPECT_TRUE(ReadMdl(p, full.substr(0, n))) << n;
  }
}

// Builds one block in which each bone holds the next as its only child, giving a tree exactly that
// many bones deep. Nested(3) writes b0, b1 and b2 with child counts 1, 1 and 0.
std::string Nested(int levels) {
  std::string text = "<BONE>\n";
  for (int i = 0; i < levels; ++i)
    text += "<BONE_NAME>b" + std::to_string(i) + "\n<CHILD_COUNT>" + (i + 1 < levels ? "1" : "0") +
            "\n";
  return text;
}

// Lists levels + 1 bones and makes each one name the next as its child three times. Listed bones
// are shared, so the file stays small while the number of paths through the tree triples at each
// level: with 20 levels, 21 bones give 3^20, about 3.5 billion, paths to the last one.
std::string Exploding(int levels) {
  std::string text = "<BONE_ARRAY>\n";
  for (int i = 0; i <= levels; ++i) text += "a" + std::to_string(i) + " ";
  text += "\n";
  for (int i = 0; i < levels; ++i) {
    std::string child = "a" + std::to_string(i + 1);
    text += "<BONE>\n<BONE_NAME>a" + std::to_string(i) + "\n<CHILD_COUNT>3\n";
    for (int k = 0; k < 3; ++k) text += "<BONE_NAME>" + child + "\n<CHILD_COUNT>0\n";
  }
  return text;
}

// Each block is only two bones deep, but it links listed bones that later blocks extend, so the
// finished chain is as deep as the number of bones. A depth check that looks at one block at a
// time would not notice it.
std::string ChainAcrossBlocks(int bones) {
  std::string text = "<BONE_ARRAY>\n";
  for (int i = 0; i < bones; ++i) text += "c" + std::to_string(i) + " ";
  text += "\n";
  for (int i = 0; i + 1 < bones; ++i)
    text += "<BONE>\n<BONE_NAME>c" + std::to_string(i) + "\n<CHILD_COUNT>1\n<BONE_NAME>c" +
            std::to_string(i + 1) + "\n<CHILD_COUNT>0\n";
  return text;
}

// Counts far beyond the data are refused where honouring them would need huge storage, and
// tolerated where the tokens present set the size. Depth is limited to 1000 levels, with a case on
// either side of the limit, and cycles are refused even when no single block contains one.
TEST(MdlRead, HostileFilesAreRefusedAndLeaveTheModelEmpty) {
  // Put in front of each case so that something valid has been read before the trouble starts. A
  // refusal must then clear it, and a successful load must keep it.
  const std::string material = "<MATERIAL_BEGIN>\n<MATERIAL_END>\n";
  struct Case {
    const char* what;
    // A std::string, because the noise case contains a zero byte; its s suffix keeps the bytes
    // after it, which a plain literal would lose.
    std::string text;
    bool loads;
  } cases[] = {
      {"huge float array count",
       material + "<GEOMETRY_BEGIN>\n<FLOAT_ARRAY_BEGIN>\n<FLOAT_ARRAY_FLOAT_COUNT>4\n"
                  "<FLOAT_ARRAY_COUNT>2000000000\n<FLOAT_ARRAY>\n1 2 3\n<FLOAT_ARRAY_END>\n"
                  "<GEOMETRY_END>\n",
       false},
      {"float array count overflowing 32 bits",
       material + "<GEOMETRY_BEGIN>\n<FLOAT_ARRAY_BEGIN>\n<FLOAT_ARRAY_FLOAT_COUNT>2147483647\n"
                  "<FLOAT_ARRAY_COUNT>2147483647\n<FLOAT_ARRAY>\n1\n<FLOAT_ARRAY_END>\n"
                  "<GEOMETRY_END>\n",
       true},  // an unsupported stride keeps nothing, so it asks for nothing
      {"huge weights size",
       material + "<GEOMETRY_BEGIN>\n<WEIGHTS_BEGIN>\n<WEIGHTS_SIZE>2147483647\n"
                  "<APPLY_BONE_NUM>8\n0 1\n<WEIGHTS_END>\n<GEOMETRY_END>\n",
       false},
      {"huge bones per row",
       material + "<GEOMETRY_BEGIN>\n<WEIGHTS_BEGIN>\n<WEIGHTS_SIZE>1\n"
                  "<APPLY_BONE_NUM>2147483647\n0 1\n<WEIGHTS_END>\n<GEOMETRY_END>\n",
       true},
      {"huge index and id counts",
       material + "<GEOMETRY_BEGIN>\n<POLYGON_DATA_BEGIN>\n<VERTEX_INDEX_COUNT>2147483647\n1 2\n"
                  "<TEX_ID_COUNT>2147483647\nuv\n<POLYGON_DATA_END>\n<GEOMETRY_END>\n",
       true},
      {"negative counts",
       material + "<GEOMETRY_BEGIN>\n<FLOAT_ARRAY_BEGIN>\n<FLOAT_ARRAY_FLOAT_COUNT>-3\n"
                  "<FLOAT_ARRAY_COUNT>-2\n<FLOAT_ARRAY>\n1\n<FLOAT_ARRAY_END>\n<WEIGHTS_BEGIN>\n"
                  "<WEIGHTS_SIZE>-1\n<APPLY_BONE_NUM>-8\n<WEIGHTS_END>\n<GEOMETRY_END>\n"
                  "<BONE>\n<BONE_NAME>x\n<CHILD_COUNT>-5\n",
       true},
      {"bone that is its own child",
       material + "<BONE_ARRAY>\na \n<BONE>\n<BONE_NAME>a\n<CHILD_COUNT>1\n<BONE_NAME>a\n"
                  "<CHILD_COUNT>0\n",
       false},
      {"cycle built across two root blocks",
       material + "<BONE_ARRAY>\na b \n<BONE>\n<BONE_NAME>a\n<CHILD_COUNT>1\n\t\t<BONE_NAME>b\n"
                  "\t\t<CHILD_COUNT>0\n<BONE>\n<BONE_NAME>b\n<CHILD_COUNT>1\n\t\t<BONE_NAME>a\n"
                  "\t\t<CHILD_COUNT>0\n",
       false},
      {"1000 levels", material + Nested(1000), true},
      {"1001 levels", material + Nested(1001), false},
      {"chain of 1100 deep built across blocks", material + ChainAcrossBlocks(1100), false},
      {"children listed three times at every level", material + Exploding(20), false},
      {"child count beyond the file", material + "<BONE>\n<BONE_NAME>r\n<CHILD_COUNT>2000000000\n",
       true},
      {"binary noise", material + "\0\xff<\x01>\r\r\n[[]]<<>>\t\n"s, true},
  };
  for (const Case& c : cases) {
    CModel m;
    Diagnostics diag;
    const LoadResult r = ReadMdl(m, c.text, &diag);
    const bool ok = r.ok();
    EXPECT_EQ(ok, c.loads) << c.what;
    if (!ok) {
      // Tells a deliberate refusal apart from other ways a load can fail.
      EXPECT_EQ(r.code, LoadCode::kRefused) << c.what;
    }
    if (ok) {
      EXPECT_EQ(m.materials.Count, 1) << c.what;
      // Whatever was read writes out and reads back.
      CModel again;
      // Odd input that is accepted must not yield a model which the writer or the reader then
      // rejects.
      EXPECT_TRUE(ReadMdl(again, WriteMdl(m, u"x"))) << c.what;
    } else {
      EXPECT_TRUE(diag.HasErrors()) << c.what;
      EXPECT_EQ(m.materials.Count + m.geometries.Count + m.bones.Count + m.rootBones.Count, 0)
          << c.what;
    }
  }
}

// Gives each test an empty directory of its own and removes it afterwards, so a test may count on
// seeing only the files it made.
class MdlFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs at the same time from sharing a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("tess_mdl_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left under the same name, since process ids are used
    // again.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::u16string Path(const std::string& name) const { return Utf8ToUtf16((dir_ / name).string()); }
  std::filesystem::path dir_;
};

TEST_F(MdlFiles, SaveAppendsTheExtensionOnlyWhenMissing) {
  CModel m;
  BuildSmall(m);
  ASSERT_TRUE(SaveMdl(m, u"m1", Path("a.mdl")));
  ASSERT_TRUE(SaveMdl(m, u"m1", Path("b")));
  // The extension check is case-sensitive: ".MDL" does not count as the extension, so the file
  // becomes c.MDL.mdl.
  ASSERT_TRUE(SaveMdl(m, u"m1", Path("c.MDL")));
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir_))
    names.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.mdl", "b.mdl", "c.MDL.mdl"}));
  // Saving has to give the same bytes as WriteMdl, with no conversion of line endings on the way.
  EXPECT_EQ(*ReadWholeFile((dir_ / "b.mdl").string()), Fixture("small.mdl"));
  CModel back;
  EXPECT_TRUE(LoadMdl(back, Path("a.mdl")));
  EXPECT_EQ(back.geometries.Count, 1);
}

TEST_F(MdlFiles, FailuresLeaveFilesAndModelsAlone) {
  CModel m;
  Diagnostics diag;
  EXPECT_FALSE(LoadMdl(m, Path("missing.mdl"), &diag));
  EXPECT_TRUE(diag.HasErrors());
  EXPECT_FALSE(LoadMdl(m, Utf8ToUtf16(dir_.string()), &diag));  // a directory
  // Neither failed load may leave anything behind in the model.
  EXPECT_TRUE(m.modelId.Empty());

  // A tree that cannot be written is refused before the good file is touched.
  const std::string good = "keep me";
  ASSERT_TRUE(WriteFileAtomically((dir_ / "x.mdl").string(), good));
  CModel cyclic;
  CBone* a = AddBone(cyclic, "a", "a", 0, true);
  CBone* b = AddBone(cyclic, "b", "b", 0, true);
  // The two links make a and b each other's child and parent, so a walk down from a would never
  // end.
  Link(a, b);
  Link(b, a);
  cyclic.rootBones.AppendPtr(a);
  // The target exists with known content, which shows whether a refused save has already
  // overwritten or emptied it.
  EXPECT_FALSE(SaveMdl(cyclic, u"c", Path("x.mdl")));
  // The parent directories do not exist, and a save fails instead of creating them.
  EXPECT_FALSE(SaveMdl(m, u"c", Path("no/such/dir/x.mdl")));
  EXPECT_EQ(*ReadWholeFile((dir_ / "x.mdl").string()), good);
  // One entry means that x.mdl is alone: the failed saves left no temporary file and no new
  // directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

}  // namespace
}  // namespace tess
