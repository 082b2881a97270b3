// COLLADA scenes read as their authors made them: node transform stacks, instances, static
// meshes that follow animated nodes, channels of every kind, clips and the up axis. Each test
// checks where the drawn vertices end up, through the same pose evaluation and skinning the
// renderer runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anim/skinning_reference.h"
#include "collada/collada.h"
#include "collada_test_support.h"
#include "platform/text.h"
#include "render/gpu_model_data.h"

namespace tess {
namespace {

constexpr float kPi = 3.14159265f;

std::string Doc(const std::string& body, const std::string& up = "Z_UP") {
  std::string asset = up.empty() ? "" : "<asset><up_axis>" + up + "</up_axis></asset>";
  return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
         "version=\"1.4.1\">" +
         asset + body + "</COLLADA>";
}

// One triangle whose first corner is at `first`.
std::string Mesh(const std::string& id, const std::string& first = "1 0 0") {
  return "<geometry id=\"" + id + "\"><mesh><source id=\"" + id + "-p\"><float_array count=\"9\">" +
         first + " 0 1 0 0 0 1</float_array><technique_common><accessor stride=\"3\"/>" +
         "</technique_common></source><vertices id=\"" + id + "-v\"><input semantic=\"POSITION\" " +
         "source=\"#" + id + "-p\"/></vertices><triangles count=\"1\" material=\"sym\">" +
         "<input semantic=\"VERTEX\" source=\"#" + id + "-v\" offset=\"0\"/><p>0 1 2</p>" +
         "</triangles></mesh></geometry>";
}

std::string Scene(const std::string& nodes) {
  return "<library_visual_scenes><visual_scene id=\"s\">" + nodes +
         "</visual_scene></library_visual_scenes>";
}

std::string Instance(const std::string& geometry) {
  return "<instance_geometry url=\"#" + geometry + "\"/>";
}

// An animation element with one channel of `values` per key.
std::string Channel(const std::string& id, const std::string& target, const std::string& times,
                    const std::string& values, int stride = 1,
                    const std::string& interpolation = "") {
  std::string s =
      "<animation id=\"" + id + "\"><source id=\"" + id + "-in\"><float_array count=\"" + "99\">" +
      times + "</float_array></source><source id=\"" + id + "-out\"><float_array count=\"999\">" +
      values + "</float_array><technique_common><accessor stride=\"" + std::to_string(stride) +
      "\"/></technique_common></source>";
  if (!interpolation.empty())
    s += "<source id=\"" + id + "-i\"><Name_array count=\"9\">" + interpolation +
         "</Name_array></source>";
  s += "<sampler id=\"" + id + "-s\"><input semantic=\"INPUT\" source=\"#" + id + "-in\"/>" +
       "<input semantic=\"OUTPUT\" source=\"#" + id + "-out\"/>";
  if (!interpolation.empty()) s += "<input semantic=\"INTERPOLATION\" source=\"#" + id + "-i\"/>";
  return s + "</sampler><channel source=\"#" + id + "-s\" target=\"" + target + "\"/></animation>";
}

struct Point {
  float x, y, z;
};

// Where the first corner of every drawn geometry lands at the clock value, animation 0 (or
// the one given) playing.
std::vector<Point> FirstCorners(const CModel& model, uint32_t ticks, int animation = 0) {
  CGpuModelData data;
  data.Build(&model);
  data.currentAnimation = animation;
  data.frameCounter.store(ticks);
  data.EvaluatePose();
  std::vector<Point> out;
  std::vector<unsigned char> block(kPaletteBlockSize);
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    const CGpuMeshData& mesh = data.meshes[m];
    if (mesh.indexLists.empty() || mesh.indexLists[0].empty()) continue;
    data.WritePaletteImage(static_cast<int>(m), block.data());
    const SkinnedVertex v = SkinVertexReference(mesh.vertices[mesh.indexLists[0][0]], block.data());
    out.push_back({v.position[0], v.position[1], v.position[2]});
  }
  return out;
}

void ExpectAt(const Point& p, float x, float y, float z, float tolerance = 1e-4f) {
  EXPECT_NEAR(p.x, x, tolerance);
  EXPECT_NEAR(p.y, y, tolerance);
  EXPECT_NEAR(p.z, z, tolerance);
}

bool Read(CModel& m, const std::string& xml, Diagnostics* d = nullptr) {
  return ReadCollada(m, xml, u"/nonexistent/scene.dae", d).ok();
}

TEST(ColladaScene, NodeTransformsComposeInDocumentOrder) {
  // (1, 0, 0) scaled by 2, turned 90 degrees about Z, then moved by (1, 0, 0): (1, 2, 0).
  CModel m;
  ASSERT_TRUE(Read(m, Doc("<library_geometries>" + Mesh("g") + "</library_geometries>" +
                          Scene("<node id=\"n\"><translate>1 0 0</translate><rotate>0 0 1 90"
                                "</rotate><scale>2 2 2</scale>" +
                                Instance("g") + "</node>"))));
  ASSERT_EQ(m.geometries.Count, 1);
  ExpectAt(FirstCorners(m, 0)[0], 1, 2, 0);
  // The node's bone holds the composed transform.
  EXPECT_NEAR(m.RootBone(0)->jointMatrix[3], 1.0f, 1e-6f);
  EXPECT_NEAR(m.RootBone(0)->jointMatrix[4], 2.0f, 1e-6f);

  // lookat and a matrix of another sid count as well.
  CModel l;
  ASSERT_TRUE(Read(l, Doc("<library_geometries>" + Mesh("g", "0 0 -1") + "</library_geometries>" +
                          Scene("<node id=\"n\"><matrix sid=\"m\">1 0 0 0 0 1 0 0 0 0 1 5 0 0 0 1"
                                "</matrix><lookat>0 0 0 1 0 0 0 0 1</lookat>" +
                                Instance("g") + "</node>"))));
  // The camera frame looks down its -Z, here towards +X: (0, 0, -1) goes to (1, 0, 5).
  ExpectAt(FirstCorners(l, 0)[0], 1, 0, 5);
}

TEST(ColladaScene, EveryInstanceIsDrawnAndUninstancedMeshesAreNot) {
  CModel m;
  ASSERT_TRUE(Read(
      m, Doc("<library_geometries>" + Mesh("spare") + Mesh("teapot") + "</library_geometries>" +
             Scene("<node id=\"a\"><translate>5 0 0</translate>" + Instance("teapot") +
                   "</node><node id=\"b\"><translate>-5 0 0</translate>" + Instance("teapot") +
                   "</node>"))));
  ASSERT_EQ(m.geometries.Count, 2);
  const std::vector<Point> corners = FirstCorners(m, 0);
  ASSERT_EQ(corners.size(), 2u);
  ExpectAt(corners[0], 6, 0, 0);
  ExpectAt(corners[1], -4, 0, 0);
  EXPECT_NE(m.Geometry(0)->geometryId.View(), m.Geometry(1)->geometryId.View());
}

TEST(ColladaScene, StaticMeshesFollowTheirAnimatedNodes) {
  // A parent moves along X and its child turns about Z; the mesh hangs on the child.
  const std::string doc = Doc("<library_geometries>" + Mesh("g") + "</library_geometries>" +
                              Scene("<node id=\"p\"><translate sid=\"location\">0 0 0</translate>"
                                    "<node id=\"c\"><rotate sid=\"rz\">0 0 1 0</rotate>" +
                                    Instance("g") + "</node></node>") +
                              "<library_animations>" + Channel("x", "p/location.X", "0 1", "0 10") +
                              Channel("r", "c/rz.ANGLE", "0 1", "0 180") + "</library_animations>");
  CModel m;
  ASSERT_TRUE(Read(m, doc));
  ASSERT_EQ(m.animations.Count, 1);
  const float tolerance = 2e-3f;  // 1e-4 of the model's size, and float rounding
  for (uint32_t tick : {0u, 7u, 15u, 25u, 41u}) {
    const float t = tick / 50.0f;
    const float a = t * kPi;
    ExpectAt(FirstCorners(m, tick)[0], 10 * t + std::cos(a), std::sin(a), 0, tolerance);
  }
  // A turn of 180 degrees in one key interval needs samples between the keys.
  CAnimation* clip = m.Animation(0);
  for (int i = 0; i < clip->tracks.Count; ++i) {
    const CAnimationTrack* track = clip->tracks.Ptr<CAnimationTrack>(i);
    ASSERT_NE(track->targetBone, nullptr) << "tracks reach their nodes";
    const int keys = track->keyTimes.Count;
    if (track->target.View() == u"c") {
      EXPECT_GT(keys, 8);
    } else {
      EXPECT_EQ(keys, 2);  // a straight line needs its two keys only
    }
  }
}

TEST(ColladaScene, ChannelKindsAndInterpolations) {
  struct Case {
    const char* name;
    std::string node;
    std::string channel;
    float t;
    Point want;
  };
  const std::string mesh = Instance("g");
  const Case cases[] = {
      {"matrix element (column)(row)",
       "<matrix sid=\"transform\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix>",
       Channel("a", "n/transform(3)(0)", "0 1", "0 4"),
       0.5f,
       {3, 0, 0}},
      {"whole matrix by another sid",
       "<matrix sid=\"xf\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix>",
       Channel("a", "n/xf", "0 1",
               "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 1 0 0 0 0 1 0 8 0 0 1 0 0 0 0 1", 16),
       0.5f,
       {1, 4, 0}},
      {"whole translate",
       "<translate sid=\"t\">0 0 0</translate>",
       Channel("a", "n/t", "0 1", "0 0 0 2 4 6", 3),
       0.5f,
       {2, 2, 3}},
      {"step holds until the next key",
       "<translate sid=\"t\">0 0 0</translate>",
       Channel("a", "n/t.Z", "0 1 2", "0 10 10", 1, "STEP STEP STEP"),
       0.9f,
       {1, 0, 0}},
      {"step jumps at the key",
       "<translate sid=\"t\">0 0 0</translate>",
       Channel("a", "n/t.Z", "0 1 2", "0 10 10", 1, "STEP STEP STEP"),
       1.1f,
       {1, 0, 10}},
      {"scale by component",
       "<scale sid=\"s\">1 1 1</scale>",
       Channel("a", "n/s.X", "0 1", "1 3"),
       0.5f,
       {2, 0, 0}},
  };
  for (const Case& c : cases) {
    CModel m;
    ASSERT_TRUE(Read(m, Doc("<library_geometries>" + Mesh("g") + "</library_geometries>" +
                            Scene("<node id=\"n\">" + c.node + mesh + "</node>") +
                            "<library_animations>" + c.channel + "</library_animations>")))
        << c.name;
    const std::vector<Point> p = FirstCorners(m, static_cast<uint32_t>(c.t * 50 + 0.5f));
    ASSERT_EQ(p.size(), 1u) << c.name;
    SCOPED_TRACE(c.name);
    ExpectAt(p[0], c.want.x, c.want.y, c.want.z, 1e-3f);
  }
}

TEST(ColladaScene, BezierKeysAreExactAtTheirKeys) {
  // Tangents that overshoot: between the keys the curve leaves the straight line, at the
  // keys it passes through them.
  const std::string channel =
      "<animation id=\"a\"><source id=\"in\"><float_array count=\"3\">0 1 2</float_array></source>"
      "<source id=\"out\"><float_array count=\"3\">0 10 0</float_array></source>"
      "<source id=\"it\"><float_array count=\"6\">0 0 0.66 20 1.66 20</float_array>"
      "<technique_common><accessor stride=\"2\"/></technique_common></source>"
      "<source id=\"ot\"><float_array count=\"6\">0.33 0 1.33 0 2 0</float_array>"
      "<technique_common><accessor stride=\"2\"/></technique_common></source>"
      "<source id=\"ip\"><Name_array count=\"3\">BEZIER BEZIER BEZIER</Name_array></source>"
      "<sampler id=\"s\"><input semantic=\"INPUT\" source=\"#in\"/><input semantic=\"OUTPUT\" "
      "source=\"#out\"/><input semantic=\"INTERPOLATION\" source=\"#ip\"/><input "
      "semantic=\"IN_TANGENT\" source=\"#it\"/><input semantic=\"OUT_TANGENT\" source=\"#ot\"/>"
      "</sampler><channel source=\"#s\" target=\"n/t.Y\"/></animation>";
  CModel m;
  ASSERT_TRUE(Read(m, Doc("<library_geometries>" + Mesh("g") + "</library_geometries>" +
                          Scene("<node id=\"n\"><translate sid=\"t\">0 0 0</translate>" +
                                Instance("g") + "</node>") +
                          "<library_animations>" + channel + "</library_animations>")));
  ExpectAt(FirstCorners(m, 50)[0], 1, 10, 0, 1e-3f);
  const float half = FirstCorners(m, 25)[0].y;
  EXPECT_GT(half, 5.5f);  // above the straight line's 5 at t = 0.5
  EXPECT_LT(half, 10.0f);
}

TEST(ColladaScene, ClipsBecomeAnimationsInDocumentOrder) {
  const std::string doc = Doc(
      "<library_geometries>" + Mesh("g") + "</library_geometries>" +
      Scene("<node id=\"n\"><translate sid=\"t\">0 0 0</translate>" + Instance("g") + "</node>") +
      "<library_animations>" + Channel("walk", "n/t.X", "0 1", "0 1") +
      Channel("run", "n/t.Y", "2 3", "0 2") +
      "</library_animations><library_animation_clips>"
      "<animation_clip id=\"Run\" start=\"2\" end=\"3\"><instance_animation url=\"#run\"/>"
      "</animation_clip><animation_clip start=\"0\" end=\"1\">"
      "<instance_animation url=\"#walk\"/></animation_clip></library_animation_clips>");
  CModel m;
  ASSERT_TRUE(Read(m, doc));
  ASSERT_EQ(m.animations.Count, 2);
  EXPECT_EQ(m.Animation(0)->animationId.View(), u"Run");
  EXPECT_FALSE(m.Animation(1)->animationId.Empty());  // one per clip, with or without id
  // On the document's time line: "Run" starts at 2.
  const CAnimationTrack* run = m.Animation(0)->tracks.Ptr<CAnimationTrack>(0);
  EXPECT_FLOAT_EQ(*run->keyTimes.At<float>(0), 2.0f);
  ExpectAt(FirstCorners(m, 125, 0)[0], 1, 1, 0, 1e-3f);    // t = 2.5
  ExpectAt(FirstCorners(m, 25, 1)[0], 1.5f, 0, 0, 1e-3f);  // t = 0.5 of the walk
}

TEST(ColladaScene, UpAxisStandsTheModelUpright) {
  // In a Y-up document the node is 1 above the ground and the corner 1 in front (+Z).
  const std::string body =
      "<library_geometries>" + Mesh("g", "0 0 1") + "</library_geometries>" +
      Scene("<node id=\"n\"><translate sid=\"t\">0 1 0</translate>" + Instance("g") + "</node>") +
      "<library_animations>" + Channel("a", "n/t.Y", "0 1", "1 3") + "</library_animations>";
  CModel m;
  ASSERT_TRUE(Read(m, Doc(body, "Y_UP")));
  // Z up: 1 up and 1 towards the viewer (-Y).
  ExpectAt(FirstCorners(m, 0)[0], 0, -1, 1);
  ExpectAt(FirstCorners(m, 25)[0], 0, -1, 2, 1e-3f);  // animated along its own up
  CModel z;
  ASSERT_TRUE(Read(z, Doc(body, "Z_UP")));
  ExpectAt(FirstCorners(z, 0)[0], 0, 1, 1);
  // Without up_axis, or with one that names no axis, a document is Y up.
  for (const char* up : {"", "SIDEWAYS"}) {
    CModel none;
    ASSERT_TRUE(Read(none, Doc(body, up))) << up;
    ExpectAt(FirstCorners(none, 0)[0], 0, -1, 1);
  }
}

TEST(ColladaScene, BezierTangentsOfOneValueAreOffsetsFromTheirKeys) {
  // Maya's curves: keys 10 and 10 at t = 0 and 1, OUT_TANGENT 3 at the first, IN_TANGENT -3
  // at the second. The control points are 10 + 3 and 10 - (-3) at a third and two thirds of
  // the span: 10 + 9 t (1 - t) between them, 12.25 at t = 0.5 (read as values, 2.5).
  const std::string channel =
      "<animation id=\"a\"><source id=\"in\"><float_array count=\"2\">0 1</float_array></source>"
      "<source id=\"out\"><float_array count=\"2\">10 10</float_array></source>"
      "<source id=\"it\"><float_array count=\"2\">0 -3</float_array></source>"
      "<source id=\"ot\"><float_array count=\"2\">3 0</float_array></source>"
      "<source id=\"ip\"><Name_array count=\"2\">BEZIER BEZIER</Name_array></source>"
      "<sampler id=\"s\"><input semantic=\"INPUT\" source=\"#in\"/><input semantic=\"OUTPUT\" "
      "source=\"#out\"/><input semantic=\"INTERPOLATION\" source=\"#ip\"/><input "
      "semantic=\"IN_TANGENT\" source=\"#it\"/><input semantic=\"OUT_TANGENT\" source=\"#ot\"/>"
      "</sampler><channel source=\"#s\" target=\"n/t.Y\"/></animation>";
  CModel m;
  ASSERT_TRUE(Read(m, Doc("<library_geometries>" + Mesh("g") + "</library_geometries>" +
                          Scene("<node id=\"n\"><translate sid=\"t\">0 0 0</translate>" +
                                Instance("g") + "</node>") +
                          "<library_animations>" + channel + "</library_animations>")));
  ExpectAt(FirstCorners(m, 0)[0], 1, 10, 0, 1e-3f);
  ExpectAt(FirstCorners(m, 12)[0], 1, 11.6416f, 0, 2e-3f);  // t = 0.24
  ExpectAt(FirstCorners(m, 25)[0], 1, 12.25f, 0, 2e-3f);
  ExpectAt(FirstCorners(m, 50)[0], 1, 10, 0, 1e-3f);
}

// A skin controller "c-MESH" of MESH (one triangle at x = 1..) over one joint named `joint`
// (a Name_array entry, or with ids an IDREF_array entry), inverse bind `inverse`.
std::string OneJointSkin(const std::string& mesh, const std::string& joint,
                         const std::string& inverse, bool ids = false) {
  const std::string array = ids ? "IDREF_array" : "Name_array";
  return "<controller id=\"c-" + mesh + "\"><skin source=\"#" + mesh + "\">" + "<source id=\"" +
         mesh + "-j\"><" + array + " count=\"1\">" + joint + "</" + array +
         "></source><source id=\"" + mesh + "-ib\"><float_array count=\"16\">" + inverse +
         "</float_array></source><source id=\"" + mesh +
         "-w\"><float_array count=\"1\">1</float_array></source><joints><input "
         "semantic=\"JOINT\" source=\"#" +
         mesh + "-j\"/><input semantic=\"INV_BIND_MATRIX\" source=\"#" + mesh +
         "-ib\"/></joints><vertex_weights count=\"3\"><input semantic=\"JOINT\" source=\"#" + mesh +
         "-j\" offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#" + mesh +
         "-w\" offset=\"1\"/><vcount>1 1 1</vcount><v>0 0 0 0 0 0</v></vertex_weights></skin>"
         "</controller>";
}

std::string Translation(int x) {
  return "1 0 0 " + std::to_string(x) + " 0 1 0 0 0 0 1 0 0 0 0 1";
}

TEST(ColladaScene, SkeletonRootsScopeTheJointsOfTheirSkin) {
  // Two armatures at x = -5 and x = 5 whose joints share the sid "A" (and, as Blender writes
  // them, the id "Bone"). Each skin binds to the joint under its own skeleton root: their
  // first corners land at -4 and 6. Bound to the first armature, both would land at -4.
  // The armatures are placed by <translate>, so that their skeletons rest at the bind pose
  // and the scene pose is drawn.
  const std::string armature = [](const char* id, int x) {
    return "<node id=\"" + std::string(id) + "\"><translate>" + std::to_string(x) +
           " 0 0</translate><node id=\"Bone\" sid=\"A\" type=\"JOINT\"/></node>";
  }("L", -5) + [](const char* id, int x) {
    return "<node id=\"" + std::string(id) + "\"><translate>" + std::to_string(x) +
           " 0 0</translate><node id=\"Bone\" sid=\"A\" type=\"JOINT\"/></node>";
  }("R", 5);
  auto instance = [](const std::string& mesh, const std::string& skeleton) {
    return "<node id=\"" + mesh + "-node\"><instance_controller url=\"#c-" + mesh + "\">" +
           skeleton + "</instance_controller></node>";
  };
  // Bound at the origin (identity inverse binds), each skin is drawn where its joint stands.
  const std::string identity = Translation(0);
  const std::string controllers = "<library_controllers>" + OneJointSkin("left", "A", identity) +
                                  OneJointSkin("right", "A", identity) + "</library_controllers>";
  const std::string meshes =
      "<library_geometries>" + Mesh("left") + Mesh("right") + "</library_geometries>";
  const std::string doc = meshes + controllers +
                          Scene(armature + instance("left", "<skeleton>#L</skeleton>") +
                                instance("right", "<skeleton>#R</skeleton>"));
  CModel m;
  Diagnostics d;
  ASSERT_TRUE(Read(m, Doc(doc), &d));
  ASSERT_EQ(m.bones.Count, 2);
  std::vector<Point> corners = FirstCorners(m, 0);
  ASSERT_EQ(corners.size(), 2u);
  ExpectAt(corners[0], -4, 0, 0);
  ExpectAt(corners[1], 6, 0, 0);
  // The repeated id is made unique, so that a written model tells the bones apart.
  EXPECT_EQ(Utf16ToUtf8(m.Bone(0)->boneId.View()), "Bone");
  EXPECT_EQ(Utf16ToUtf8(m.Bone(1)->boneId.View()), "Bone.1");

  // One controller instantiated over each skeleton (as the COLLADA conformance suite's
  // different_materials_skeletons does) draws its mesh twice, once over each.
  CModel twice;
  ASSERT_TRUE(Read(twice, Doc(meshes + controllers +
                              Scene(armature + instance("left", "<skeleton>#L</skeleton>") +
                                    "<node id=\"again\"><instance_controller url=\"#c-left\">"
                                    "<skeleton>#R</skeleton></instance_controller></node>"))));
  corners = FirstCorners(twice, 0);
  ASSERT_EQ(corners.size(), 2u);
  ExpectAt(corners[0], -4, 0, 0);
  ExpectAt(corners[1], 6, 0, 0);

  // Without <skeleton> the whole scene is searched in document order, with a warning: both
  // skins find the first armature's joint.
  std::string unscoped = doc;
  for (const char* skeleton : {"<skeleton>#L</skeleton>", "<skeleton>#R</skeleton>"})
    unscoped.erase(unscoped.find(skeleton), std::string(skeleton).size());
  CModel u;
  Diagnostics ud;
  ASSERT_TRUE(Read(u, Doc(unscoped, "Y_UP"), &ud));
  EXPECT_EQ(u.bones.Count, 1);
  EXPECT_TRUE(ud.Has(DiagCode::kJointsSearchedInScene)) << collada_test::AllWarnings(ud);
}

TEST(ColladaScene, InstanceNodesAndMaterialBindings) {
  const std::string library =
      "<library_materials><material id=\"red\"/></library_materials><library_nodes>"
      "<node id=\"L\"><scale>2 2 2</scale><instance_geometry url=\"#g\"><bind_material>"
      "<technique_common><instance_material symbol=\"sym\" target=\"#red\"/></technique_common>"
      "</bind_material></instance_geometry></node></library_nodes>";
  CModel m;
  ASSERT_TRUE(Read(m, Doc("<library_geometries>" + Mesh("g") + "</library_geometries>" + library +
                          Scene("<node id=\"a\"><translate>0 5 0</translate><instance_node "
                                "url=\"#L\"/></node><node id=\"b\"><instance_node url=\"#L\"/>"
                                "</node>"))));
  const std::vector<Point> corners = FirstCorners(m, 0);
  ASSERT_EQ(corners.size(), 2u);
  ExpectAt(corners[0], 2, 5, 0);
  ExpectAt(corners[1], 2, 0, 0);
  EXPECT_EQ(m.Geometry(0)->polygonData.Ptr<CPolygonData>(0)->materialId.View(), u"red");

  // A node that instantiates its own ancestor is refused like a bone cycle.
  for (const char* cycle :
       {"<library_nodes><node id=\"L\"><node id=\"M\"><instance_node url=\"#L\"/></node></node>"
        "</library_nodes>",
        "<library_nodes><node id=\"L\"><instance_node url=\"#K\"/></node><node id=\"K\">"
        "<instance_node url=\"#L\"/></node></library_nodes>"}) {
    CModel c;
    Diagnostics d;
    EXPECT_FALSE(
        Read(c,
             Doc(std::string(cycle) + Scene("<node id=\"a\"><instance_node url=\"#L\"/></node>"),
                 "Y_UP"),
             &d))
        << cycle;
    EXPECT_TRUE(d.HasErrors());
    EXPECT_EQ(c.rootBones.Count, 0);
  }
}

TEST(ColladaScene, InstancesThatMultiplyAreCountedBeforeAnythingIsBuilt) {
  // Each of `levels` library nodes instantiates the next `copies` times.
  auto chain = [](int levels, int copies) {
    std::string library = "<library_nodes>";
    for (int i = 0; i < levels; ++i) {
      library += "<node id=\"n" + std::to_string(i) + "\"><translate>1 0 0</translate>";
      for (int k = 0; i + 1 < levels && k < copies; ++k)
        library += "<instance_node url=\"#n" + std::to_string(i + 1) + "\"/>";
      if (i + 1 == levels) library += Instance("g");
      library += "</node>";
    }
    return Doc("<library_geometries>" + Mesh("g") + "</library_geometries>" + library +
               "</library_nodes>" + Scene("<node id=\"root\"><instance_node url=\"#n0\"/></node>"));
  };
  CModel small;
  ASSERT_TRUE(Read(small, chain(3, 4)));
  EXPECT_EQ(FirstCorners(small, 0).size(), 16u);
  // 4^30 nodes: refused at once, from the counts alone.
  CModel m;
  Diagnostics d;
  EXPECT_FALSE(Read(m, chain(30, 4), &d));
  EXPECT_EQ(d.Count(DiagCode::kRefused), 1);
  // Refused for the nodes it would make, not yet for the copies of meshes.
  EXPECT_NE(collada_test::AllWarnings(d).find("instance_node"), std::string::npos);
  EXPECT_EQ(m.geometries.Count, 0);
  // 4^6 nodes but 4096 copies of the mesh (about 1 GB of records): refused by what the
  // copies would take.
  CModel copies;
  Diagnostics cd;
  EXPECT_FALSE(Read(copies, chain(7, 4), &cd));
  EXPECT_EQ(cd.Count(DiagCode::kRefused), 1);
  EXPECT_NE(collada_test::AllWarnings(cd).find("copies of meshes"), std::string::npos);
}

TEST(ColladaScene, DecimalCommasAreDecimalPoints) {
  // Exporters in some locales write "0,5"; read as atof reads them they would collapse the
  // mesh onto whole numbers.
  CModel m;
  ASSERT_TRUE(Read(
      m, Doc("<library_geometries>" + Mesh("g", "1,5 0,25 -0,5") + "</library_geometries>" +
             Scene("<node id=\"n\"><translate>0,5 0 0</translate>" + Instance("g") + "</node>"))));
  ExpectAt(FirstCorners(m, 0)[0], 2.0f, 0.25f, -0.5f);
}

TEST(ColladaScene, HostileChannelsAreSkipped) {
  for (const char* target : {"n/transform(99)(-1)", "n/transform(4)(0)", "n/t.Q", "n/(", "n/", "/t",
                             "nobody/t", "n/t(1)(2)(3)"}) {
    CModel m;
    Diagnostics d;
    ASSERT_TRUE(Read(
        m,
        Doc("<library_geometries>" + Mesh("g") + "</library_geometries>" +
            Scene("<node id=\"n\"><matrix sid=\"transform\">1 0 0 0 0 1 0 0 0 "
                  "0 1 0 0 0 0 1</matrix><translate sid=\"t\">0 0 0</translate>" +
                  Instance("g") + "</node>") +
            "<library_animations>" + Channel("a", target, "0 1", "0 1") + "</library_animations>"),
        &d))
        << target;
    EXPECT_EQ(m.Animation(0)->tracks.Count, 0) << target;
    EXPECT_FALSE(d.Messages().empty()) << target;
  }
  // Key times without a single value to go with them.
  CModel m;
  ASSERT_TRUE(Read(m, Doc("<library_geometries>" + Mesh("g") + "</library_geometries>" +
                          Scene("<node id=\"n\"><translate sid=\"t\">0 0 0</translate>" +
                                Instance("g") + "</node>") +
                          "<library_animations>" + Channel("a", "n/t", "0 1", "0 1", 3) +
                          Channel("b", "n/t.X", "0 1", "") + "</library_animations>")));
  EXPECT_EQ(m.Animation(0)->tracks.Count, 0);
}

}  // namespace
}  // namespace tess
