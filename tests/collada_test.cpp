// COLLADA import: small documents that each show one rule of the importers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "collada/collada.h"
#include "collada/numbers.h"
#include "collada_test_support.h"
#include "formats/mdl.h"
#include "platform/text.h"

namespace tess {
namespace {

using collada_test::AllWarnings;
using collada_test::Doc;
using collada_test::Ints;
using collada_test::Read;
using collada_test::U8;

// One rule for every loader: the file name without folder, and without a model file's
// extension in any case.
TEST(ModelIdOf, FromPath) {
  // The table fixes which endings count as a model file's: .dae, .vrm, .gltf and .mdl go, in any
  // letter case, while .ani and .collada stay. Only the ending at the very end is removed, so
  // "pavo1.43a.dae" keeps its inner dot and "b.mdl.bak" stays whole. ".dae" also stays, since
  // removing it would leave an empty id. Both slash directions end a folder.
  struct Case {
    std::u16string path, id;
  } cases[] = {
      {u"C:\\data\\a.dae", u"a"},
      {u"x/y.dae", u"y"},
      {u"pavo1.43a.dae", u"pavo1.43a"},
      {u"a.DAE", u"a"},
      {u"/m/Avatar.VRM", u"Avatar"},
      {u"scene.GlTf", u"scene"},
      {u"m\\b.mdl", u"b"},
      {u"b.mdl.bak", u"b.mdl.bak"},
      {u"dae", u"dae"},
      {u".dae", u".dae"},
      {u"/p/q.collada", u"q.collada"},
      {u"clip.ani", u"clip.ani"},
  };
  // The path is printed in UTF-8 on failure, so the failing row can be told from the others, which
  // share this one line.
  for (const Case& c : cases) EXPECT_EQ(ModelIdOf(c.path), c.id) << Utf16ToUtf8(c.path);
}

// Used by the materials test and by the diagnostics test, so an edit here can change the results
// of both. The chain that must resolve for m1 is: effect fx, texture "samp", sampler2D source
// "surf", the surface's init_from, then image img1. The spaces and line breaks around "img1" and
// "tex one.png" are deliberate, as both have to be trimmed.
const char* kEffects = R"(
<library_images>
  <image id="img1"><init_from>
     tex one.png
  </init_from></image>
</library_images>
<library_effects>
  <effect id="fx">
    <profile_COMMON>
      <newparam sid="surf"><surface type="2D"><init_from> img1 </init_from></surface></newparam>
      <newparam sid="samp"><sampler2D><source>surf</source></sampler2D></newparam>
      <technique sid="common">
        <lambert><diffuse><color>0.1 0.1 0.1 1</color></diffuse></lambert>
        <phong><diffuse><texture texture="samp" texcoord="UV"/></diffuse></phong>
        <phong><diffuse><color>0.8  0.2
          0.1</color></diffuse></phong>
      </technique>
    </profile_COMMON>
  </effect>
  <effect id="nochain">
    <profile_COMMON><technique sid="c"><lambert><diffuse><texture texture="missing"/></diffuse>
      <diffuse><color>0.5 0.25 0 1</color></diffuse></lambert></technique></profile_COMMON>
  </effect>
</library_effects>
<library_materials>
  <material id="m1"><instance_effect url="#fx"/></material>
  <material id="m2"><instance_effect url="xfx"/></material>
  <material id="m3"><instance_effect url="#nochain"/></material>
  <material id="m4"><instance_effect url="#x' or '1'='1"/></material>
  <material id="m5"><instance_effect url="#a'b"/></material>
  <material id="m6"/>
</library_materials>
)";

// Reads the images, effects and materials above and checks how they are joined: a material takes
// its texture and its colour from the effect its url names, and the texture is held as an image id
// rather than a file name. Materials keep document order, so index 0 is m1 and index 5 is m6.
TEST(ColladaMaterials, EffectsTexturesAndColours) {
  CModel m;
  ASSERT_TRUE(Read(m, Doc(kEffects)));
  // Counts are asserted before elements are used, because a failed ASSERT leaves the test at once
  // and the lookups below would otherwise index into an empty list.
  ASSERT_EQ(m.textures.Count, 1);
  EXPECT_EQ(U8(m.Texture(0)->textureId), "img1");
  // The texture keeps the id and the file name apart. Materials refer to the id, so trimming has
  // to work on both for the join to hold.
  EXPECT_EQ(U8(m.Texture(0)->textureName), "tex one.png");  // trimmed, inner space kept
  ASSERT_EQ(m.materials.Count, 6);

  CMaterial* m1 = m.Material(0);
  EXPECT_EQ(U8(m1->materialName), "m1");
  // The material's textureName is the image id found at the end of the newparam chain. The sampler
  // name "samp" and the file name "tex one.png" must not appear here.
  EXPECT_EQ(U8(m1->textureName), "img1");
  // phong is taken over lambert; three values take alpha 1.
  EXPECT_FLOAT_EQ(m1->diffuse[0], 0.8f);
  // The texture and the colour come from two different phong elements: the first has a texture and
  // no colour, the second a colour split over two lines. Reading must therefore go on past the
  // first phong, and any run of white space separates values.
  EXPECT_FLOAT_EQ(m1->diffuse[1], 0.2f);
  EXPECT_FLOAT_EQ(m1->diffuse[2], 0.1f);
  EXPECT_FLOAT_EQ(m1->diffuse[3], 1.0f);
  // Any first character of a url is dropped.
  EXPECT_EQ(U8(m.Material(1)->textureName), "img1");
  // A texture without a newparam chain: no texture, colour still read.
  EXPECT_TRUE(m.Material(2)->textureName.Empty());
  // The effect "nochain" has a second diffuse with the colour 0.5 0.25 0 1. The unresolved texture
  // in the first diffuse must not stop the search for it.
  EXPECT_FLOAT_EQ(m.Material(2)->diffuse[1], 0.25f);
  // Ids are compared, never spliced into a query.
  for (int i = 3; i < 6; ++i) {
    // Indices 3 to 5 are m4, m5 and m6. The first two have urls with quotes that match no effect,
    // and m6 has no instance_effect at all; the outcome is the same for the three.
    EXPECT_TRUE(m.Material(i)->textureName.Empty()) << i;
    // Without an effect the diffuse colour stays at zero, which tells these materials from m3,
    // whose colour is read although its texture is not found.
    EXPECT_FLOAT_EQ(m.Material(i)->diffuse[0], 0.0f) << i;
  }
  // Material 0 names "img1", which is the id of texture 0, so the lookup by id gives index 0.
  EXPECT_EQ(m.FindTextureIndexOfMaterial(0), 0);
}

// In the polylist the indices show which input they came from: in the first six corners a value is
// ten times the input's offset plus the corner's number, so 31 can only be offset 3, corner 1.
// Many of them point past the ends of their arrays, which means the reader must keep indices as
// written. The EXTRA input has no use of its own but widens the corner to six values.
const char* kMesh = R"(
<library_geometries>
  <geometry id="g1"><mesh>
    <source id="pos"><float_array id="pos-a" count="9">0 0 0  1 0 0
      0 1 0</float_array>
      <technique_common><accessor source="#pos-a" count="3" stride="3"/></technique_common></source>
    <source id="nrm"><float_array count="3">0 0 1</float_array>
      <technique_common><accessor stride="3"/></technique_common></source>
    <source id="uv0"><float_array count="4">0 0 1 1</float_array>
      <technique_common><accessor stride="2"/></technique_common></source>
    <source id="uv1"><float_array count="5">0 0 1 1</float_array>
      <technique_common><accessor stride="2"/></technique_common></source>
    <source id="col"><float_array count="4">1 0 0 1</float_array>
      <technique_common><accessor stride="4"/></technique_common></source>
    <vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>
    <triangles material="mat" count="1">
      <input semantic="VERTEX" source="#verts" offset="0"/>
      <p>9 9 9</p>
    </triangles>
    <polylist material="mat" count="2">
      <input semantic="VERTEX" source="#verts" offset="0"/>
      <input semantic="NORMAL" source="#nrm" offset="1"/>
      <input semantic="TEXCOORD" source="#uv0" offset="2" set="0"/>
      <input semantic="TEXCOORD" source="#uv1" offset="3" set="1"/>
      <input semantic="COLOR" source="#col" offset="4"/>
      <input semantic="EXTRA" source="#col" offset="5"/>
      <vcount>3 4</vcount>
      <p>0 10 20 30 40 99  1 11 21 31 41 99  2 12 22 32 42 99
         0 10 20 30 40 99  1 11 21 31 41 99  2 12 22 32 42 99  0 0 0 0 0 0
         1</p>
    </polylist>
  </mesh></geometry>
  <geometry id="tris"><mesh>
    <source id="p2"><float_array count="6">1 2 3 4 5</float_array>
      <technique_common><accessor stride="3"/></technique_common></source>
    <vertices id="v2"><input semantic="POSITION" source="#p2"/></vertices>
    <triangles><input semantic="VERTEX" source="#v2" offset="0"/>
      <input semantic="NORMAL" source="#v2" offset="1"/>
      <input semantic="TEXCOORD" source="#v2" offset="2"/><p>0 0 0 1 1 1 2 2 2</p></triangles>
    <triangles material="second"><input semantic="VERTEX" source="#v2" offset="0"/><p>2 1 0</p></triangles>
  </mesh></geometry>
  <geometry id="nomesh"><spline/></geometry>
</library_geometries>
)";

// Follows two meshes from their sources to triangle index lists. The first covers shared sources,
// several texture sets and a polygon with four corners; the second covers missing attributes and a
// float_array that is too short.
TEST(ColladaGeometry, SourcesAndPrimitives) {
  CModel m;
  ASSERT_TRUE(Read(m, Doc(kMesh)));
  ASSERT_EQ(m.geometries.Count, 2);  // the geometry without mesh is skipped
  CGeometry* g = m.Geometry(0);
  EXPECT_EQ(U8(g->geometryId), "g1");
  // Nine floats at stride 3 give three vertices.
  EXPECT_EQ(g->vertexCount, 3);
  ASSERT_EQ(g->floatArrays.Count, 5);
  // Positions are stored under the id of the vertices element, because that is what a VERTEX input
  // refers to. The id of the source itself, "pos", no longer finds anything.
  CFloatArray* pos = g->FindFloatArray(u"verts");
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(g->FindFloatArray(u"pos"), nullptr);
  ASSERT_EQ(pos->Stride(), 3);
  ASSERT_EQ(pos->elements->Count, 3);
  EXPECT_FLOAT_EQ(pos->elements->At<float>(2)[1], 1.0f);
  // uv1 declares 5 values and holds 4. A last pair that is not whole is dropped, so the integer
  // division gives 2 elements.
  EXPECT_EQ(g->FindFloatArray(u"uv1")->elements->Count, 2);  // count 5 / stride 2
  // The colours, used by the polylist, are grouped by 4.
  EXPECT_EQ(g->FindFloatArray(u"col")->Stride(), 4);

  // Triangles and polylist both, in document order; corner stride 6 from the largest offset.
  ASSERT_EQ(g->polygonData.Count, 2);
  // Index 1 is the polylist. The triangles element with "9 9 9" stands before it in the mesh and
  // takes index 0, although both name the material "mat".
  CPolygonData* p = g->polygonData.Ptr<CPolygonData>(1);
  EXPECT_EQ(U8(p->materialId), "mat");
  EXPECT_EQ(U8(p->vertexId), "verts");
  EXPECT_EQ(U8(p->normalId), "nrm");
  EXPECT_EQ(U8(p->colorId), "col");
  // The polylist has TEXCOORD inputs with set 0 and set 1. Set 1 is left out of texIds, but its
  // offset still counts towards the corner stride.
  ASSERT_EQ(p->texIds.Count, 1);  // the lowest set only
  EXPECT_EQ(U8(*p->texIds.At<TextBuffer>(0)), "uv0");
  // The quad becomes two triangles; the trailing lone value makes no corner.
  EXPECT_EQ(Ints(p->vertexIndices), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 2, 0}));
  // The p element holds 43 values: 43 / 6 gives 7 corners, 3 for the triangle and 4 for the quad,
  // with 1 value over. The quad's normals 10, 11, 12, 0 are fanned from its first corner into 10,
  // 11, 12 and 10, 12, 0. The other index lists are cut in the same way, so entry n of each
  // belongs to the same corner.
  EXPECT_EQ(Ints(p->normalIndices), (std::vector<int>{10, 11, 12, 10, 11, 12, 10, 12, 0}));
  EXPECT_EQ(Ints(p->texIndices), (std::vector<int>{20, 21, 22, 20, 21, 22, 20, 22, 0}));
  EXPECT_EQ(Ints(p->colorIndices), (std::vector<int>{40, 41, 42, 40, 41, 42, 40, 42, 0}));

  CGeometry* t = m.Geometry(1);
  // The source declares 6 values but its text holds 5. The count of 6 at stride 3 decides, giving
  // 2 vertices.
  EXPECT_EQ(t->vertexCount, 2);
  // A short float_array is padded with zeros up to its count.
  ASSERT_EQ(t->FindFloatArray(u"v2")->elements->Count, 2);
  // The text ends after 5, so the z of the second position is the padded value.
  EXPECT_FLOAT_EQ(t->FindFloatArray(u"v2")->elements->At<float>(1)[2], 0.0f);
  ASSERT_EQ(t->polygonData.Count, 2);
  CPolygonData* t0 = t->polygonData.Ptr<CPolygonData>(0);
  // Offsets 0, 1 and 2 give a stride of 3, so nine values make three corners. The three lists are
  // equal because each corner repeats its own number.
  EXPECT_EQ(Ints(t0->vertexIndices), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Ints(t0->normalIndices), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Ints(t0->texIndices), (std::vector<int>{0, 1, 2}));
  // A triangles element without a material attribute is kept, with an empty material id.
  EXPECT_TRUE(t0->materialId.Empty());
  EXPECT_EQ(Ints(t->polygonData.Ptr<CPolygonData>(1)->vertexIndices), (std::vector<int>{2, 1, 0}));
}

// A mesh of 4 positions and a skin over it.
std::string SkinnedMesh(const std::string& id, const std::string& skin) {
  // The positions are 12 floats at stride 3, which matches the count of 4 that Skin writes on its
  // vertex_weights. The skin text is inserted unchanged, so a caller can pass several controllers
  // or an edited one.
  return R"(<library_geometries><geometry id=")" + id +
         R"("><mesh><source id="p"><float_array count="12">0 0 0 1 0 0 0 1 0 0 0 1</float_array>
      <technique_common><accessor stride="3"/></technique_common></source>
      <vertices id="v"><input semantic="POSITION" source="#p"/></vertices></mesh></geometry>
      </library_geometries><library_controllers>)" +
         skin + "</library_controllers>";
}

// Builds one controller whose joints, weights and vertex data are given as plain text. The text in
// v is a list of pairs, joint index then index into weights, and vcount says how many pairs each
// vertex takes. The default bind matrix is a translation by 5, 6 and 7, seen at elements 3, 7 and
// 11.
std::string Skin(const std::string& mesh, const std::string& joints, int jointCount,
                 const std::string& weights, const std::string& vcount, const std::string& v,
                 const std::string& bind = "1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1") {
  // The inverse bind of joint j is a translation by j along x, so element 3 of a bone's matrix
  // tells which joint it was read from.
  std::string inv;
  for (int j = 0; j < jointCount; ++j)
    inv += "1 0 0 " + std::to_string(j) + " 0 1 0 0 0 0 1 0 0 0 0 1 ";
  // The counts on the joint names and the weights are larger than what the tests pass. Callers
  // therefore rely on the reader to cope with a declared count that does not fit the text.
  return "<controller id=\"c-" + mesh + "\"><skin source=\"#" + mesh + "\">" +
         "<bind_shape_matrix>" + bind + "</bind_shape_matrix>" +
         "<source id=\"j\"><Name_array count=\"9\">" + joints + "</Name_array></source>" +
         "<source id=\"ib\"><float_array count=\"" + std::to_string(16 * jointCount) + "\">" + inv +
         "</float_array></source>" + "<source id=\"w\"><float_array count=\"99\">" + weights +
         "</float_array></source>" +
         R"(<joints><input semantic="JOINT" source="#j"/><input semantic="INV_BIND_MATRIX" source="#ib"/></joints>
         <vertex_weights count="4"><input semantic="JOINT" source="#j" offset="0"/>
         <input semantic="WEIGHT" source="#w" offset="1"/>)" +
         "<vcount>" + vcount + "</vcount><v>" + v + "</v></vertex_weights></skin></controller>";
}

// Takes one skin through reading of names, inverse binds and weights. The four vertices differ in
// their number of influences, so that dropping, ordering, zero weights and an empty vertex are all
// seen in one model.
TEST(ColladaSkin, WeightsAndInverseBinds) {
  // Vertex 0: ten influences; vertex 1: two equal weights and a zero; vertex 3: nothing.
  std::string v0, w = "0 0.05 0.1 0.15 0.2 0.25 0.3 0.35 0.4 0.45 0.5 0.3";
  // Influence i uses joint i % 3 and weight index i, whose value is 0.05 * i. Weights thus rise
  // from 0.05 to 0.5 in the text, the reverse of the order expected in the slots.
  for (int i = 1; i <= 10; ++i) v0 += std::to_string(i % 3) + " " + std::to_string(i) + " ";
  // Vertex 1 has the pairs (2, 11), (1, 6) and (0, 0): weights 0.3, 0.3 and 0. Vertex 2 has the
  // one pair (0, 1), which is 0.05. Together with the ten of vertex 0 this matches the vcount "10
  // 3 1 0".
  std::string v = v0 + "2 11 1 6 0 0  0 1";
  CModel m;
  Diagnostics d;
  // The joint names are separated by a space and by a line break with a space, and must still come
  // out as three names.
  ASSERT_TRUE(Read(m, Doc(SkinnedMesh("body", Skin("body", "A B\n C", 3, w, "10 3 1 0", v))), &d));
  CGeometry* g = m.Geometry(0);
  EXPECT_FLOAT_EQ(g->bindShapeMatrix[3], 5.0f);
  EXPECT_FLOAT_EQ(g->bindShapeMatrix[11], 7.0f);
  ASSERT_EQ(m.bones.Count, 3);
  EXPECT_EQ(U8(m.Bone(2)->boneName), "C");
  EXPECT_FLOAT_EQ(m.Bone(2)->invBindMatrix[3], 2.0f);
  // The document has no visual scene. A bone made by a skin has its joint name, but its node id is
  // filled in when a node for it is read.
  EXPECT_TRUE(m.Bone(0)->boneId.Empty());
  ASSERT_EQ(g->weightsSize, 4);
  const CWeightRow& r0 = g->weights[0];
  // The eight largest of ten, largest first, as read: the vertex program divides by their
  // sum, so scaling them would change nothing drawn.
  for (int s = 0; s < 8; ++s) {
    // Slot s holds influence 10 - s. Slot 0 is influence 10 with weight 0.5 on joint 1, and slot 7
    // is influence 3 with 0.15 on joint 0. Influences 1 and 2, the smallest, are the ones dropped.
    EXPECT_FLOAT_EQ(r0.slot[s].weight, 0.5f - 0.05f * s) << s;
    EXPECT_FLOAT_EQ(r0.slot[s].boneIndex, static_cast<float>((10 - s) % 3)) << s;
  }
  const CWeightRow& r1 = g->weights[1];
  // Equal weights keep the order they have in the text, which makes the result of the sort
  // repeatable. An unstable sort could swap these two slots.
  EXPECT_FLOAT_EQ(r1.slot[0].boneIndex, 2.0f);  // 0.3 from "v" first ...
  EXPECT_FLOAT_EQ(r1.slot[1].boneIndex, 1.0f);  // ... then the equal 0.3
  EXPECT_FLOAT_EQ(r1.slot[2].weight, 0.0f);     // the zero weight is not stored
  EXPECT_FLOAT_EQ(g->weights[2].slot[0].weight, 0.05f);
  // A vertex with a vcount of 0 still has a row, so rows stay aligned with the vertex numbers.
  EXPECT_FLOAT_EQ(g->weights[3].slot[0].weight, 0.0f);
  // The excess is reported once and not once per influence; the message carries the number.
  EXPECT_EQ(d.Count(DiagCode::kInfluencesDropped), 1) << AllWarnings(d);
  // How many were dropped is part of what the warning tells.
  EXPECT_NE(AllWarnings(d).find("2 influences dropped"), std::string::npos) << AllWarnings(d);
}

// The second skin names C again and adds D. Bones are matched by joint name over the whole model,
// so the result is A, B, C, D, and each skin's own joint numbers have to be translated into that
// common list.
TEST(ColladaSkin, TwoControllersShareBonesByJointName) {
  std::string w = "0 1 0.5";
  std::string skins = Skin("g1", "A B C", 3, w, "1 1 1 1", "0 1 1 1 2 1 2 2") +
                      Skin("g2", "C D", 2, w, "1 1 1 1", "0 1 1 1 0 1 1 1");
  std::string doc = Doc(
      R"(<library_geometries><geometry id="g1"><mesh/></geometry><geometry id="g2"><mesh/></geometry></library_geometries><library_controllers>)" +
      skins + "</library_controllers>");
  CModel m;
  ASSERT_TRUE(Read(m, doc));
  ASSERT_EQ(m.bones.Count, 4);
  EXPECT_EQ(U8(m.Bone(3)->boneName), "D");
  // In the second skin C is joint 0, so its matrix there has 0 at element 3. The value 2 shows
  // that the first one was not overwritten.
  EXPECT_FLOAT_EQ(m.Bone(2)->invBindMatrix[3], 2.0f);  // C keeps the first skin's matrix
  CGeometry* g2 = m.Geometry(1);
  // Joint 0 of the second skin is bone 2, and joint 1 is bone 3. Storing the skin's own numbers
  // would bind this mesh to A and B.
  EXPECT_FLOAT_EQ(g2->weights[0].slot[0].boneIndex, 2.0f);  // C
  EXPECT_FLOAT_EQ(g2->weights[1].slot[0].boneIndex, 3.0f);  // D
  // The last pair of the first skin is (2, 2), and weight 2 in the list is 0.5. Reading the second
  // skin must leave the first geometry's rows alone.
  EXPECT_FLOAT_EQ(m.Geometry(0)->weights[3].slot[0].weight, 0.5f);
}

// Joints given as an IDREF_array are node ids, in a plain document as in one that holds
// other forms besides: an empty <trifans/> elsewhere changes nothing.
TEST(ColladaSkin, IdrefJointsAreNodeIdsInEveryDocument) {
  // The one weight is 1 at index 0. The pairs (0, 0) and (1, 0) give vertex 0 wholly to joint 0
  // and vertex 1 wholly to joint 1.
  std::string skin = Skin("g", "A B", 2, "1", "1 1 0 0", "0 0 1 0");
  const std::string names = "<Name_array count=\"9\">A B</Name_array>";
  // The text searched for must equal what Skin writes, character for character. If Skin changes
  // its markup, find returns npos and replace throws. The ids are listed as "b a", against the
  // nesting of the nodes, so that list order and tree order cannot be confused.
  skin.replace(skin.find(names), names.size(), "<IDREF_array count=\"2\">b a</IDREF_array>");
  const std::string scene = R"(<library_visual_scenes><visual_scene><node id="arm">
      <node id="a" sid="A"><node id="b" sid="B"/></node></node></visual_scene>
      </library_visual_scenes>)";
  for (const char* extra : {"", "<geometry id=\"other\"><mesh><trifans/></mesh></geometry>"}) {
    std::string doc = Doc(SkinnedMesh("g", skin) + scene);
    // The extra geometry goes in before the closing tag, after geometry "g", so Geometry(0) is the
    // skinned one in both rounds.
    doc.insert(doc.find("</library_geometries>"), extra);
    CModel m;
    ASSERT_TRUE(Read(m, doc)) << extra;
    ASSERT_EQ(m.bones.Count, 2) << extra;
    EXPECT_EQ(U8(m.Bone(0)->boneId), "b") << extra;
    EXPECT_EQ(U8(m.Bone(1)->boneId), "a") << extra;
    // Bone order follows the joint list while the parent link follows the nodes: b is bone 0, yet
    // its parent a is bone 1. Code that walks the bones must not expect parents to come first.
    EXPECT_EQ(m.Bone(0)->parent, m.Bone(1)) << extra;
    // Vertex 0 follows joint 0 (node b), vertex 1 joint 1 (node a).
    const CGeometry* g = m.Geometry(0);
    ASSERT_EQ(g->weightsSize, 4) << extra;
    EXPECT_EQ(g->weights[0].slot[0].boneIndex, 0.0f) << extra;
    EXPECT_EQ(g->weights[1].slot[0].boneIndex, 1.0f) << extra;
    EXPECT_EQ(g->weights[1].slot[0].weight, 1.0f) << extra;
  }
}

// Reads nodes with repeated ids, checks the new names, then saves the model and loads it again to
// show that the written file is accepted.
TEST(ColladaNodes, RepeatedIdsAreMadeUniqueSoAWrittenModelReadsBack) {
  // Two armatures whose bones repeat ids, and a node that already holds the id the rule
  // would give first: the repeats become "Bone.2" and "Bone.3", "Arm.1".
  const std::string scene = R"(<library_visual_scenes><visual_scene>
      <node id="Arm"><node id="Bone"><node id="Bone.1"/></node></node>
      <node id="Arm"><node id="Bone"><node id="Bone"/></node></node>
      </visual_scene></library_visual_scenes>)";
  CModel m;
  Diagnostics d;
  ASSERT_TRUE(Read(m, Doc(scene), &d));
  std::vector<std::string> ids;
  // The walk goes down the first child only, which is enough because each armature here is a
  // single chain. The ids are therefore collected in document order.
  for (int r = 0; r < m.rootBones.Count; ++r)
    for (const CBone* b = m.RootBone(r); b;
         b = b->children.Count ? b->children.Ptr<CBone>(0) : nullptr)
      ids.push_back(U8(b->boneId));
  // The first holder of an id keeps it. The second "Bone" tries "Bone.1", finds it held by a node
  // of the first armature and becomes "Bone.2"; the third becomes "Bone.3". "Arm.1" is free, so
  // the second armature takes it.
  EXPECT_EQ(ids, (std::vector<std::string>{"Arm", "Bone", "Bone.1", "Arm.1", "Bone.2", "Bone.3"}));
  // Three nodes were renamed, but the warning is given once.
  EXPECT_EQ(d.Count(DiagCode::kBoneIdsRenamed), 1) << AllWarnings(d);
  const std::u16string path = Utf8ToUtf16(testing::TempDir() + "repeated_ids.mdl");
  ASSERT_TRUE(SaveMdl(m, m.modelId.View(), path));
  CModel back;
  Diagnostics bd;
  ASSERT_TRUE(LoadMdl(back, path, &bd)) << AllWarnings(bd);
  // Both armatures must come back as separate roots.
  EXPECT_EQ(back.rootBones.Count, 2);
}

// Round 0 passes a bind_shape_matrix without numbers, round 1 a vcount without numbers. Both
// documents must load, and neither may leave bones behind, though the joints are well formed.
TEST(ColladaSkin, EmptyBindShapeOrVcountMakesNoBones) {
  for (int which = 0; which < 2; ++which) {
    std::string skin = which == 0 ? Skin("g", "A B", 2, "1", "1 1", "0 0 1 0", " ")
                                  : Skin("g", "A B", 2, "1", "  ", "0 0 1 0");
    CModel m;
    ASSERT_TRUE(Read(m, Doc(SkinnedMesh("g", skin))));
    EXPECT_EQ(m.bones.Count, 0) << which;
    // The two cases stop at different points: without a bind matrix no weight rows are made, while
    // with an empty vcount the four rows exist and the first one checked holds no weight.
    EXPECT_EQ(m.Geometry(0)->weightsSize, which == 0 ? 0 : 4) << which;
    if (which == 0) {
      EXPECT_TRUE(IsIdentity(m.Geometry(0)->bindShapeMatrix));
    } else {
      EXPECT_FLOAT_EQ(m.Geometry(0)->weights[0].slot[0].weight, 0.0f);
    }
  }
}

// The joints' matrices are their bind poses (the skin's inverse binds are translations by
// 0 and 1 along x), so the scene rests as written.
const char* kScene = R"(
<library_visual_scenes>
  <visual_scene id="s1">
    <node id="Armature" type="NODE">
      <node id="A_id" sid="A" type="JOINT">
        <node id="B_id" sid="B" type="JOINT"><matrix sid="transform">1 0 0 -1 0 1 0 0 0 0 1 0 0 0 0 1</matrix>
          <node id="extra" sid="nomatch" type="joint"><matrix sid="transform">   </matrix></node>
        </node>
      </node>
      <node id="A_again" sid="A">
        <matrix sid="transform">1 0 0 1 0 1 0 2 0 0 1 3 0 0 0 1 99 99 99 99</matrix></node>
      <node id="short"><matrix>2 0 0 0 0 2 0 0 0 0 2 0</matrix></node>
    </node>
  </visual_scene>
  <visual_scene id="s2"><node id="second"/></visual_scene>
</library_visual_scenes>
)";

// Joins a skin with joints A and B to the nodes of two visual scenes. It checks which nodes
// complete a bone that the skin made, which become new bones, and how the type and matrix of a
// node are read.
TEST(ColladaNodes, SidsCompleteSkinBonesAndOthersAreNew) {
  CModel m;
  Diagnostics d;
  ASSERT_TRUE(Read(m, Doc(SkinnedMesh("g", Skin("g", "A B", 2, "1", "1", "0 0")) + kScene), &d));
  // The bones list holds the skinning bones, in joint order, while the tree under rootBones also
  // holds the nodes no skin uses. That is why FindBoneById misses "A_again" and "extra" below.
  ASSERT_EQ(m.bones.Count, 2);
  ASSERT_EQ(m.rootBones.Count, 2);
  CBone* arm = m.RootBone(0);
  // The boneType comes from the node's type attribute: "NODE" gives 1 and "JOINT" gives 2. The
  // comparison is by exact case, as the node "extra" shows further down.
  EXPECT_EQ(arm->boneType, 1);
  EXPECT_EQ(U8(arm->boneId), "Armature");
  ASSERT_EQ(arm->children.Count, 3);
  // A joint is the first node of its sid in document order; a later node of that sid is a
  // bone of its own.
  CBone* a = m.Bone(0);
  // The pointers are compared, not the names: the tree must hold the very bone that the weights
  // refer to, or moving the node would not move the mesh.
  EXPECT_EQ(arm->children.Ptr<CBone>(0), a);
  EXPECT_EQ(U8(a->boneId), "A_id");
  EXPECT_EQ(a->boneType, 2);
  // The node A_id has no matrix element, so its joint matrix is the identity.
  EXPECT_TRUE(IsIdentity(a->jointMatrix));
  CBone* again = arm->children.Ptr<CBone>(1);
  EXPECT_NE(again, a);
  EXPECT_EQ(U8(again->boneId), "A_again");
  EXPECT_EQ(m.FindBoneById(u"A_again"), nullptr);  // not a skinning bone
  EXPECT_FLOAT_EQ(again->jointMatrix[3], 1.0f);    // first 16 of 20 values
  EXPECT_FLOAT_EQ(again->jointMatrix[15], 1.0f);
  CBone* shortMatrix = arm->children.Ptr<CBone>(2);
  EXPECT_FLOAT_EQ(shortMatrix->jointMatrix[0], 2.0f);
  EXPECT_FLOAT_EQ(shortMatrix->jointMatrix[15], 0.0f);  // 12 values: the rest are 0
  CBone* b = m.Bone(1);
  EXPECT_EQ(b->parent, a);
  // B's inverse bind moves by 1 along x and its node matrix by -1, under a parent at the identity.
  // The two cancel, which is why no kRestsAtBindPose is expected at the end.
  EXPECT_FLOAT_EQ(b->jointMatrix[3], -1.0f);
  ASSERT_EQ(b->children.Count, 1);
  CBone* extra = b->children.Ptr<CBone>(0);
  EXPECT_EQ(extra->boneType, 0);                // "joint" in lower case
  EXPECT_TRUE(IsIdentity(extra->jointMatrix));  // a matrix without values changes nothing
  EXPECT_EQ(m.FindBoneById(u"extra"), nullptr);
  // Nodes of each visual_scene are read, so the one node of "s2" becomes a second root.
  EXPECT_EQ(U8(m.RootBone(1)->boneId), "second");
  EXPECT_FALSE(d.Has(DiagCode::kRestsAtBindPose)) << AllWarnings(d);
}

// Wraps node markup in a single visual scene; the caller is responsible for balanced tags.
std::string VisualScene(const std::string& nodes) {
  return "<library_visual_scenes><visual_scene>" + nodes +
         "</visual_scene></library_visual_scenes>";
}

// Covers node graphs that loop, nest too deeply or multiply through instances. These must fail as
// a whole, while scenes that merely repeat a sid have to load.
TEST(ColladaNodes, TreesThatCannotBeWalkedAreRefused) {
  std::string skin = SkinnedMesh("g", Skin("g", "A B", 2, "1", "1", "0 0"));
  std::string deep;
  // One level more than the 1000 accepted at the end of the test, so the two together pin the
  // limit from both sides.
  for (int i = 0; i < 1001; ++i) deep += "<node>";
  for (int i = 0; i < 1001; ++i) deep += "</node>";
  // A chain of 200 joints that only library_nodes holds, instanced twice: every bone gets its
  // child twice over, so a walk of the tree would visit 2^200 nodes.
  std::string names, chain;
  // Joint j of the skin is named J0, J1 and so on, and the node at depth j has the same sid. Only
  // the outermost node has an id, since that is the one the instances point to.
  for (int j = 0; j < 200; ++j) {
    names += "J" + std::to_string(j) + " ";
    chain +=
        "<node " + std::string(j == 0 ? "id=\"C\" " : "") + "sid=\"J" + std::to_string(j) + "\">";
  }
  for (int j = 0; j < 200; ++j) chain += "</node>";
  // Joints that no node of the scenes carries keep bones by their names, which nodes of those
  // sids reached through <instance_node> complete.
  const struct {
    // The three parts go into one document in this order: the skin, the contents of library_nodes,
    // and the nodes of the visual scene.
    std::string skin, library, nodes;
  } refused[] = {
      // a joint's node holding a node of the same sid
      {skin, R"(<node id="L" sid="A"><node sid="A"/></node>)",
       R"(<node><instance_node url="#L"/></node>)"},
      // A under B and B under A, through two instances
      {skin,
       R"(<node id="LA" sid="A"><node sid="B"/></node><node id="LB" sid="B"><node sid="A"/></node>)",
       R"(<node><instance_node url="#LA"/></node><node><instance_node url="#LB"/></node>)"},
      // a node that instantiates its own ancestor
      {skin, "", R"(<node id="top"><node><instance_node url="#top"/></node></node>)"},
      {skin, "", deep},
      {SkinnedMesh("g", Skin("g", names, 200, "1", "1", "0 0")), chain,
       R"(<node><instance_node url="#C"/></node><node><instance_node url="#C"/></node>)"},
  };
  for (const auto& c : refused) {
    CModel m;
    Diagnostics d;
    EXPECT_FALSE(Read(
        m, Doc(c.skin + "<library_nodes>" + c.library + "</library_nodes>" + VisualScene(c.nodes)),
        &d))
        << c.nodes.substr(0, 80);
    // A refused document leaves nothing half read: the geometry and the skin's bones stand before
    // the nodes in the text, and still the model must be empty.
    EXPECT_EQ(m.bones.Count, 0);
    EXPECT_EQ(m.geometries.Count, 0);
    EXPECT_TRUE(d.HasErrors());
  }
  // Within the scenes nodes that share a sid load: the first in document order is the joint,
  // the others are bones of their own.
  for (const char* nodes :
       {R"(<node sid="A"><node sid="A"/></node>)",
        R"(<node sid="A"><node sid="B"/></node><node sid="B"><node sid="A"/></node>)"}) {
    CModel m;
    ASSERT_TRUE(Read(m, Doc(skin + VisualScene(nodes)))) << nodes;
    // Joint B has a bone in the first document too, although no node there has that sid.
    ASSERT_EQ(m.bones.Count, 2) << nodes;
    EXPECT_EQ(m.RootBone(0), m.Bone(0)) << nodes;
    ASSERT_EQ(m.RootBone(0)->children.Count, 1) << nodes;
    // In the first document the child repeats sid A, and handing it bone 0 would make that bone
    // its own child. In the second the child is the first node with sid B. In either case it must
    // differ from bone 0.
    EXPECT_NE(m.RootBone(0)->children.Ptr<CBone>(0), m.Bone(0)) << nodes;
  }
  // 1000 levels are still fine.
  std::string ok;
  for (int i = 0; i < 1000; ++i) ok += "<node>";
  for (int i = 0; i < 1000; ++i) ok += "</node>";
  CModel m;
  EXPECT_TRUE(Read(m, Doc(VisualScene(ok))));
}

// Builds an animation with one sampler and one channel. The source ids are derived from id, so
// each id may be used once per document. The target is written as "node/transform". The declared
// counts of 9 and 99 exceed the text, and the tests expect as many keys as there are times in the
// text.
std::string Anim(const std::string& id, const std::string& target, const std::string& times,
                 const std::string& poses) {
  return "<animation id=\"" + id + "\"><source id=\"" + id + "-in\"><float_array count=\"9\">" +
         times + "</float_array></source><source id=\"" + id + "-out\"><float_array count=\"99\">" +
         poses + "</float_array></source>" + "<sampler id=\"" + id +
         "-s\"><input semantic=\"INPUT\" source=\"#" + id +
         "-in\"/><input semantic=\"OUTPUT\" source=\"#" + id + "-out\"/></sampler>" +
         "<channel source=\"#" + id + "-s\" target=\"" + target + "\"/></animation>";
}

// Gives 0 to n - 1 with a line break after every sixteenth value. As value i stands at place i,
// element e of key k reads 16 * k + e, which lets a test name the exact value it expects.
std::string Numbers(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::to_string(i) + (i % 16 == 15 ? "\n" : " ");
  return s;
}

// Starts with a document that has no animations, then reads channels that are kept, skipped or
// unbound, and ends with nested animation elements.
TEST(ColladaAnimations, TracksFromChannels) {
  CModel none;
  ASSERT_TRUE(Read(none, Doc("")));
  // One animation is made even when the document has none, so a caller can use Animation(0) after
  // a successful read.
  ASSERT_EQ(none.animations.Count, 1);
  EXPECT_EQ(U8(none.Animation(0)->animationId), "ColladaAnim_001");
  EXPECT_EQ(none.Animation(0)->tracks.Count, 0);

  // The joints rest at their bind poses (inverse binds: translations by 0 and 1 along x).
  std::string scene = R"(<library_visual_scenes><visual_scene>
    <node id="Bone_id" sid="A"><matrix sid="transform">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix></node>
    <node id="Other_id" sid="B"><matrix sid="transform">1 0 0 -1 0 1 0 0 0 0 1 0 0 0 0 1</matrix>
    </node></visual_scene></library_visual_scenes>)";
  std::string skin = SkinnedMesh("g", Skin("g", "A B", 2, "1", "1", "0 0"));
  // Of the five channels a1 and a4 become tracks: 48 values over 3 keys and 32 over 2 are whole
  // matrices. a2 has 20 values for one key, a3 has none, and a5 has a single number. The animation
  // without a channel adds nothing.
  std::string lib =
      "<library_animations>" + Anim("a1", "Bone_id/transform", "0 0.5 1", Numbers(48)) +
      Anim("a2", "Other_id/transform", "0", Numbers(20)) + Anim("a3", "nobody/transform", "0", "") +
      Anim("a4", "ik/transform", "0 1", Numbers(32)) + Anim("a5", "ik/location.X", "0", "1") +
      "<animation id=\"nochannel\"/></library_animations>";
  CModel m;
  Diagnostics d;
  ASSERT_TRUE(Read(m, Doc(skin + scene + lib), &d));
  CAnimation* a = m.Animation(0);
  // Channels whose values are no whole matrix a key are skipped with a warning. A channel of
  // a node the scene does not have (an exporter's IK target) is a track of the id it names,
  // its matrices as written, reaching no bone; one of a part of such a node is skipped.
  ASSERT_EQ(a->tracks.Count, 2);
  CAnimationTrack* ik = a->tracks.Ptr<CAnimationTrack>(1);
  EXPECT_EQ(U8(ik->target), "ik");
  EXPECT_EQ(ik->targetBone, nullptr);
  EXPECT_EQ(ik->keyTimes.Count, 2);
  ASSERT_EQ(ik->poseMatrices.Count, 2);
  // Key 1, element 11: 16 + 11 = 27.
  EXPECT_FLOAT_EQ(ik->poseMatrices.At<float>(1)[11], 27.0f);
  CAnimationTrack* t = a->tracks.Ptr<CAnimationTrack>(0);
  EXPECT_EQ(U8(t->target), "Bone_id");
  // The track is tied to the bone through the node id in the target. The skin knows this bone as
  // "A", so the scene has to be read before the link can be made.
  EXPECT_EQ(t->targetBone, m.Bone(0));
  EXPECT_EQ(t->keyTimes.Count, 3);
  ASSERT_EQ(t->poseMatrices.Count, 3);
  // Key 2, element 11: 2 * 16 + 11 = 43.
  EXPECT_FLOAT_EQ(t->poseMatrices.At<float>(2)[11], 43.0f);
  // The text has 46 and 47 at places 14 and 15 of this key. The last row is not taken from the
  // document but set to 0 0 0 1.
  EXPECT_FLOAT_EQ(t->poseMatrices.At<float>(2)[14], 0.0f);  // a pose stays affine
  EXPECT_FLOAT_EQ(t->poseMatrices.At<float>(2)[15], 1.0f);
  // The texts are compared as well as the counts, because the two rejected targets without a node
  // are told apart only by their messages: one has no matrices, the other names a part of a node.
  const std::string w = AllWarnings(d);
  for (const char* expected : {"channel 'Other_id/transform' gives 1 values a key where its "
                               "target holds 16: skipped",
                               "channel target 'nobody/transform' names no node and its "
                               "values are no matrices: skipped",
                               "channel target 'ik/location.X' names no node: skipped"})
    EXPECT_NE(w.find(expected), std::string::npos) << expected << "\n" << w;

  // Channels of nested animations are read at any depth.
  std::string nested = "<library_animations><animation id=\"outer\">" +
                       Anim("in1", "Bone_id/transform", "0", Numbers(16)) +
                       "<source id=\"o-in\"/></animation><animation>" +
                       Anim("in2", "Other_id/transform", "0 1", Numbers(32)) +
                       "</animation></library_animations>";
  CModel n;
  ASSERT_TRUE(Read(n, Doc(skin + scene + nested)));
  // in1 lies inside an animation that has a source of its own after it, and in2 inside one without
  // an id. Both are found, in document order.
  ASSERT_EQ(n.Animation(0)->tracks.Count, 2);
  EXPECT_EQ(U8(n.Animation(0)->tracks.Ptr<CAnimationTrack>(1)->target), "Other_id");
}

// Feeds odd number tokens through a float_array and a p element and checks them in the finished
// geometry. Each token yields exactly one value, even when it is no number, so that later values
// keep their places.
TEST(ColladaNumbers, ReadAsAtofAndAtoiRead) {
  std::string doc =
      Doc("<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array count=\"18\">"
          "1e39 -1e39 inf nan 0x10 -.5 1.5abc +2 1e-50 -0x1p3 1e 3.25E1\t\n7 8 9 10 11 12"
          "</float_array><technique_common><accessor stride=\"3\"/></technique_common></source>"
          "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
          "<triangles><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>\t+3\r\n-1  7abc "
          "99999999999 -99999999999 x -0 \v5 1</p></triangles></mesh></geometry>"
          "</library_geometries>");
  CModel m;
  ASSERT_TRUE(Read(m, doc));
  const CGeometry* g = m.Geometry(0);
  // Text after the digits is ignored, a token without digits gives 0, and values beyond the range
  // of int stop at its limits. The lowest int is written as a subtraction because 2147483648 does
  // not fit an int. Line breaks, tabs and the vertical tab separate tokens.
  EXPECT_EQ(Ints(g->polygonData.Ptr<CPolygonData>(0)->vertexIndices),
            (std::vector<int>{3, -1, 7, 2147483647, -2147483647 - 1, 0, 0, 5, 1}));
  const CFloatArray* positions = g->FindFloatArray(u"v");
  ASSERT_NE(positions, nullptr);
  ASSERT_EQ(positions->elements->Count, 6);
  const float inf = std::numeric_limits<float>::infinity();
  // A decimal too large for float becomes infinity, but the words inf and nan give 0. Hexadecimal
  // stops at the x, so 0x10 gives 0 too. "1e" has no exponent digits and reads as 1. The
  // comparison treats -0 and 0 as equal, so the sign of "-0x1p3" is not checked.
  const float expected[18] = {inf, -inf, 0,     0, 0, -0.5f, 1.5f, 2,  0,
                              0,   1,    32.5f, 7, 8, 9,     10,   11, 12};
  // Value k is component k % 3 of position k / 3, as the stride is 3.
  for (int k = 0; k < 18; ++k)
    EXPECT_EQ(positions->elements->At<float>(k / 3)[k % 3], expected[k]) << k;
}

// Decimal tokens take a quick path when their digits and power of ten are exact doubles:
// every token must still come out as strtod's correctly rounded double, then float.
TEST(ColladaNumbers, DecimalsReadAsStrtodRoundsThem) {
  // Fixed tokens at the edges where a shortcut could round differently, followed below by
  // generated ones. A new special case belongs here, so that it is tried on every run.
  std::vector<std::string> tokens = {
      // around the quick path's limits: 2^53, 19 and 20 digits, 10^22 and 10^23
      "9007199254740992", "9007199254740993", "9007199254740993e-5", "1234567890123456789",
      "12345678901234567891", "0.00000000000000000000012345678901234567", "1e22", "1e23", "1e-22",
      "1e-23", "4.35001e-4", "0.1", "0.30000000000000004", "123456.789e-3",
      "00000000000000000000001.5", "1.", "1.e5", "1e", "1e+", "2.5E+0003", "1e00005", "-0",
      "-0.0e5", "0e999",
      // float's limits and halfway cases between floats
      "3.4028235e38", "3.4028236e38", "1.17549435e-38", "1.4e-45", "7.038531e-26", "16777217",
      "16777219", "0.100000001490116119384765625", "1.00000005960464477539062",
      "1.0000000596046447753906250000001"};
  // The fixed seed makes the same tokens on every run, so a failure can be repeated.
  std::mt19937 random(11);
  for (int i = 0; i < 20000; ++i) {
    std::string t = random() % 4 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 21);
    // The range goes past the digits on purpose. With 3 digits point is 0 to 4: 1 and 2 place a
    // dot inside, while 0, 3 and 4 leave an integer.
    const int point = static_cast<int>(random() % (digits + 2));
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) t += '.';
      t += static_cast<char>('0' + random() % 10);
    }
    // The cast to int comes before the subtraction; in unsigned arithmetic the values below 30
    // would wrap around. The exponents run from -30 to 30.
    if (random() % 3 == 0) t += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
    tokens.push_back(t);
  }
  // Halfway between two floats in 16 to 19 digits: the double is the halfway point itself,
  // and a double one unit off rounds to the other float.
  for (int i = 0; i < 4000; ++i) {
    // The fraction is a multiple of 2^-23, which float holds exactly, so f is spread over all
    // mantissas without rounding. The exponent runs from -30 to 29, far from overflow and from
    // denormals.
    const float f = std::ldexp(1.0f + static_cast<float>(random() % (1 << 23)) / (1 << 23),
                               static_cast<int>(random() % 60) - 30);
    // The sum of two neighbouring floats fits a double, so the midpoint is exact. The second
    // argument of nextafter only sets the direction, upwards.
    const double half = (double{f} + double{std::nextafter(f, 2 * f)}) / 2;
    char token[64];
    // The precision counts digits after the point, so 15 to 18 gives 16 to 19 significant digits.
    // The longest such token is far shorter than the buffer.
    std::snprintf(token, sizeof token, "%.*e", 15 + i % 4, half);
    tokens.push_back(token);
  }
  std::string text;
  for (const std::string& t : tokens) text += t + " ";
  std::vector<float> values;
  tess::collada::ReadFloats(text, tokens.size(), values);
  ASSERT_EQ(values.size(), tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    // The value is rounded twice, to double and then to float, and strtof would not always agree.
    // "1.0000000596046447753906250000001" lies just above the middle between 1 and the next float:
    // as a double it is the middle itself, which then goes to the even neighbour 1, while strtof
    // would round up.
    const float expected = static_cast<float>(std::strtod(tokens[i].c_str(), nullptr));
    // Bits are compared so that -0 and 0 count as different, which an ordinary comparison of
    // floats would let pass.
    EXPECT_EQ(std::bit_cast<uint32_t>(values[i]), std::bit_cast<uint32_t>(expected)) << tokens[i];
  }
}

// Runs broken, hostile-looking and merely odd documents through the reader. The loads flag
// separates text that is no complete XML document from XML that is well formed but has little or
// nothing to import.
TEST(ColladaMalformed, LoadsOrRefusesWithoutHarm) {
  // Declares counts of two thousand million over a handful of values. Storage has to follow the
  // text and not the attribute, and the corner stride must not overflow from the largest possible
  // offset.
  std::string big =
      "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\">"
      "<float_array count=\"2000000000\">1 2 3</float_array><technique_common>"
      "<accessor stride=\"3\"/></technique_common></source>"
      "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
      "<triangles count=\"2000000000\"><input semantic=\"VERTEX\" source=\"#v\" "
      "offset=\"2147483647\"/><p>0 1 2</p></triangles></mesh></geometry>"
      "</library_geometries><library_controllers><controller><skin source=\"#g\">"
      "<vertex_weights count=\"2000000000\"><vcount>1</vcount><v>5 5</v>"
      "</vertex_weights></skin></controller></library_controllers>";
  // The position in this table matters: one row is fetched by its index after the loop.
  struct Case {
    const char* name;
    std::string xml;
    bool loads;
  } cases[] = {
      {"empty", "", false},
      {"not xml", "\x01\x02garbage", false},
      {"truncated", Doc(kMesh).substr(0, 700), false},
      {"unclosed root", "<COLLADA><library_images>", false},
      {"wrong root", "<html><body/></html>", true},
      {"missing mesh", Doc("<library_geometries><geometry id=\"g\"/></library_geometries>"), true},
      {"huge counts", Doc(big), true},
      {"injection id",
       Doc("<library_effects><effect id=\"fx\"/></library_effects>"
           "<library_materials><material id=\"m\"><instance_effect "
           "url=\"#x' or '1'='1\"/></material></library_materials>"),
       true},
      {"quote id",
       Doc("<library_materials><material id=\"m\"><instance_effect url=\"#a'b\"/>"
           "</material></library_materials><library_animations><animation>"
           "<channel source=\"#a'b\"/></animation></library_animations>"),
       true},
      {"doctype entity",
       "<!DOCTYPE COLLADA [<!ENTITY x SYSTEM \"/etc/passwd\">]><COLLADA>"
       "<library_images><image id=\"i\"><init_from>&x;</init_from></image>"
       "</library_images></COLLADA>",
       true},
      {"bare elements",
       Doc("<library_geometries><geometry><mesh><source/><vertices/>"
           "<polylist><input/><p/></polylist></mesh></geometry>"
           "</library_geometries><library_controllers><controller><skin/>"
           "<skin source=\"\"/></controller></library_controllers>"
           "<library_visual_scenes><visual_scene><node><matrix sid=\"transform\"/>"
           "</node></visual_scene></library_visual_scenes><library_animations>"
           "<animation><source/><channel/></animation></library_animations>"),
       true},
  };
  for (const Case& c : cases) {
    CModel m;
    Diagnostics d;
    EXPECT_EQ(Read(m, c.xml, &d), c.loads) << c.name;
    if (!c.loads) {
      // A successful read makes one animation even for an empty document, so zero here shows that
      // a failed read did not go on to fill the model.
      EXPECT_EQ(m.animations.Count, 0) << c.name;
      EXPECT_TRUE(d.HasErrors()) << c.name;
    }
  }
  CModel m;
  ASSERT_TRUE(Read(m, Doc(big)));
  CGeometry* g = m.Geometry(0);
  EXPECT_EQ(g->vertexCount, 1);  // the count is cut to what the text holds
  // The offset makes a corner far longer than the three values in p, so not one corner is
  // complete. The primitive itself is still listed.
  EXPECT_EQ(g->polygonData.Ptr<CPolygonData>(0)->vertexIndices.Count, 0);
  // The vcount text holds one number, so there is one row in place of the declared two thousand
  // million.
  EXPECT_EQ(g->weightsSize, 1);
  // The entity is neither expanded nor read from the file system.
  CModel q;
  // Row 9 is "doctype entity". A row inserted above it means this index has to change.
  ASSERT_TRUE(Read(q, cases[9].xml));
  // The reference stays in the name as the three characters written in the document.
  EXPECT_EQ(U8(q.Texture(0)->textureName), "&x;");
}

// The same document is read in five encodings: UTF-8 without and with a byte order mark,
// little-endian UTF-16 without and with one, and big-endian UTF-16 with one.
TEST(ColladaDocument, Utf16AndBom) {
  std::string utf8 =
      Doc("<library_images><image id=\"\xE7\x94\xBB\"><init_from>a.png</init_from>"
          "</image></library_images>");
  std::u16string u16 = Utf8ToUtf16(utf8);
  std::string le, be;
  // Each 16-bit unit is split by hand into its low and high byte, so the two byte orders do not
  // depend on the machine that runs the test.
  for (char16_t c : u16) {
    le += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c >> 8);
    be += static_cast<char>(c >> 8);
    be += static_cast<char>(c & 0xFF);
  }
  for (const std::string& bytes :
       {utf8, "\xEF\xBB\xBF" + utf8, le, "\xFF\xFE" + le, "\xFE\xFF" + be}) {
    CModel m;
    ASSERT_TRUE(Read(m, bytes));
    ASSERT_EQ(m.textures.Count, 1);
    // The id is one character outside ASCII, three bytes in UTF-8 and one unit in UTF-16. A wrong
    // byte order or a bytewise copy would show here.
    EXPECT_EQ(m.Texture(0)->textureId.View(), u"\u753B");
  }
}

TEST(ColladaDiagnostics, WarnsAboutWhatWillLookWrong) {
  // Joins the two documents used above with a node that has a rotate without a sid and a channel
  // that asks for "location.X". The node exists, but no transform of it has that name.
  std::string lib = std::string(kEffects) + kMesh +
                    "<library_visual_scenes><visual_scene><node id=\"n\"><rotate>0 0 1 5</rotate>"
                    "</node></visual_scene></library_visual_scenes><library_animations>" +
                    Anim("a", "n/location.X", "0 1", "0 1") + "</library_animations>";
  CModel m;
  Diagnostics d;
  ASSERT_TRUE(Read(m, Doc(lib), &d));
  const struct {
    const char* what;
    DiagCode code;
  } expected[] = {
      {"a quad triangulated", DiagCode::kPolygonsTriangulated},
      {"the image file is missing", DiagCode::kTextureImageFileMissing},
      {"an effect or a material that matches nothing", DiagCode::kReferenceMatchesNothing},
      {"two texture-coordinate sets", DiagCode::kTextureCoordinateSets},
      {"a geometry without mesh", DiagCode::kGeometrySkipped},
      {"a channel naming no transform", DiagCode::kAnimationTargetMatchesNoNode},
  };
  // Each code is checked on its own, with the full list of warnings printed, so one missing
  // warning does not hide the others.
  for (const auto& e : expected) EXPECT_TRUE(d.Has(e.code)) << e.what << "\n" << AllWarnings(d);
  // These findings are warnings: the document loads, and none of them may be counted as an error.
  EXPECT_FALSE(d.HasErrors());
}

}  // namespace
}  // namespace tess
