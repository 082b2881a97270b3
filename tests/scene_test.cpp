// The scene library: transforms, placing and turning a scene, rebinding, sampling curves into
// tracks, and building a model from a scene.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "collada/collada.h"
#include "formats/mdl.h"
#include "gltf/gltf.h"
#include "platform/text.h"

#include "scene/build.h"
#include "scene/mat4.h"
#include "scene/place.h"
#include "scene/rebind.h"
#include "scene/sampler.h"

namespace tess::scene {
namespace {

void ExpectNear(const Mat4& a, const Mat4& b, double tolerance) {
  for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

TEST(SceneMatrices, ElementsAndInverse) {
  // A right-handed quarter turn about Z takes +X to +Y.
  const Vec3 p = TransformPoint(Rotation(0, 0, 2, 90), {1, 0, 0});
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);
  // The same turn as a quaternion.
  ExpectNear(FromQuaternion(0, 0, std::sqrt(0.5), std::sqrt(0.5)), Rotation(0, 0, 1, 90), 1e-12);
  const Mat4 m = Translation(1, 2, 3) * Rotation(1, 1, 0, 33) * Scaling(2, 3, 4) *
                 Skew(20, {1, 0, 0}, {0, 1, 0});
  bool ok = false;
  ExpectNear(Inverse(m, &ok) * m, Mat4::Identity(), 1e-12);
  EXPECT_TRUE(ok);
  Inverse(Scaling(1, 0, 1), &ok);
  EXPECT_FALSE(ok);
  EXPECT_DOUBLE_EQ(LargestScale(Scaling(2, -3, 4) * Rotation(1, 2, 3, 40)), 4.0);
  // A camera at (0, 0, 5) looking at the origin looks down its own -Z.
  const Vec3 ahead = TransformPoint(LookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}), {0, 0, -5});
  EXPECT_NEAR(ahead.z, 0, 1e-12);
}

TEST(SceneSampling, BlendsStayWithinTheTolerance) {
  // A straight line is kept as its two keys; a half turn is cut until every blend of two
  // neighbouring samples stays within the tolerance of the curve.
  TrackSampling s;
  s.tolerance = 1e-4;
  s.reach = 1;
  std::vector<float> times, matrices;
  SampleTrack([](double t) { return Translation(10 * t, 0, 0); }, {0, 1}, s, &times, &matrices);
  EXPECT_EQ(times.size(), 2u);

  times.clear();
  matrices.clear();
  auto turn = [](double t) { return Rotation(0, 0, 1, 180 * t) * Translation(0, 0, t); };
  SampleTrack(turn, {0, 1}, s, &times, &matrices);
  ASSERT_GT(times.size(), 16u);
  for (size_t k = 0; k + 1 < times.size(); ++k) {
    const Mat4 a = Mat4::FromFloats(&matrices[16 * k]);
    const Mat4 b = Mat4::FromFloats(&matrices[16 * (k + 1)]);
    for (double f : {0.1, 0.3, 0.5, 0.7, 0.9}) {
      const double t = times[k] + (times[k + 1] - times[k]) * f;
      EXPECT_LE(BlendError(turn(t), Lerp(a, b, f), s), 2.5e-4) << t;
    }
  }
}

// Adds a node under parent (a root when parent is -1) and returns its index.
int AddNode(Scene& s, const char16_t* id, int parent, const Mat4& local) {
  Node n;
  n.id = id;
  n.parent = parent;
  local.ToFloats(n.local.data());
  const int i = s.AddNode(std::move(n));
  if (parent >= 0)
    s.nodes[static_cast<size_t>(parent)].children.push_back(i);
  else
    s.roots.push_back(i);
  return i;
}

TEST(ScenePlacing, JointsAndTheUpAxisTurn) {
  Scene s;
  const int root = AddNode(s, u"root", -1, Translation(0, 1, 0));
  const int arm = AddNode(s, u"arm part", root, Rotation(0, 0, 1, 90));
  const NodeWorlds world = RestWorld(s);
  ExpectNear(world.at(arm), Translation(0, 1, 0) * Rotation(0, 0, 1, 90), 1e-12);

  // Names are unique and free of spaces; the inverse bind is the inverse rest.
  Node other;
  other.name = u"arm_part";
  s.joints.push_back(s.AddNode(std::move(other)));
  EXPECT_EQ(MakeJoint(s, arm, world.at(arm)), 1);
  EXPECT_EQ(MakeJoint(s, arm, world.at(arm)), 1);  // once
  EXPECT_EQ(s.nodes[static_cast<size_t>(arm)].name, u"arm_part_2");
  ExpectNear(Mat4::FromFloats(s.nodes[static_cast<size_t>(arm)].inverseBind.data()) * world.at(arm),
             Mat4::Identity(), 1e-6);

  // A mesh placed at the arm, then the whole scene turned from Y up to Z up: its bind shape,
  // the top-level node and the inverse binds all turn, so a point one unit up (Y) ends up
  // one unit up (Z).
  Mesh mesh;
  mesh.vertexCount = 2;
  PlaceStaticMesh(mesh, world.at(arm), 1);
  ASSERT_EQ(mesh.influences.size(), 2u);
  EXPECT_EQ(mesh.influences[1].slot[0].joint, 1.0f);
  EXPECT_EQ(mesh.influences[1].slot[0].weight, 1.0f);
  s.meshes.push_back(mesh);
  TurnScene(s, UpAxisTurn("Y_UP"));
  const Vec3 up = TransformPoint(Mat4::FromFloats(s.meshes[0].bindShape.data()), {0, 0, 0});
  EXPECT_NEAR(up.z, 1, 1e-6);
  EXPECT_NEAR(up.y, 0, 1e-6);
  const NodeWorlds turned = RestWorld(s);
  ExpectNear(
      Mat4::FromFloats(s.nodes[static_cast<size_t>(arm)].inverseBind.data()) * turned.at(arm),
      Mat4::Identity(), 1e-6);
  ExpectNear(UpAxisTurn("X_UP") * Inverse(UpAxisTurn("X_UP")), Mat4::Identity(), 1e-12);
  EXPECT_NEAR(TransformPoint(UpAxisTurn("X_UP"), {1, 0, 0}).z, 1, 1e-12);  // X up is up
  ExpectNear(UpAxisTurn("Z_UP"), Mat4::Identity(), 0);
}

// A mesh of one group whose positions and normals are the given points (stride 3).
Mesh PointMesh(const std::vector<Vec3>& points, const Mat4& bind) {
  Mesh mesh;
  mesh.id = u"g";
  bind.ToFloats(mesh.bindShape.data());
  for (const char16_t* id : {u"g-positions", u"g-normals"}) {
    FloatArray a;
    a.id = id;
    a.stride = 3;
    for (const Vec3& p : points)
      a.values.insert(a.values.end(), {float(p.x), float(p.y), float(p.z)});
    mesh.arrays.push_back(std::move(a));
  }
  TriangleGroup group;
  group.vertexId = u"g-positions";
  group.normalId = u"g-normals";
  mesh.groups.push_back(group);
  mesh.vertexCount = static_cast<int>(points.size());
  return mesh;
}

// Every drawn position at rest, bind shape applied: what a model shows.
std::vector<Vec3> DrawnPoints(const CModel& m) {
  std::vector<Vec3> points;
  for (int gi = 0; gi < m.geometries.Count; ++gi) {
    const CGeometry* g = m.Geometry(gi);
    const Mat4 bind = Mat4::FromFloats(g->bindShapeMatrix);
    for (int p = 0; p < g->polygonData.Count; ++p) {
      const CFloatArray* a =
          g->FindFloatArray(g->polygonData.Ptr<CPolygonData>(p)->vertexId.View());
      if (!a || !a->elements) continue;
      for (int v = 0; v < a->elements->Count; ++v) {
        const float* q = a->elements->At<float>(v);
        points.push_back(TransformPoint(bind, {q[0], q[1], q[2]}));
      }
    }
  }
  return points;
}

// The diagonal of the box around the drawn points.
double DrawnSize(const CModel& m) {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const Vec3& p : DrawnPoints(m)) {
    const double c[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], c[k]);
      hi[k] = std::max(hi[k], c[k]);
    }
  }
  return std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
}

TEST(SceneBindShapes, FineMatricesMoveIntoTheVertices) {
  const std::vector<Vec3> points = {{-400, -300, 0}, {400, 300, 100}, {0, 0, -100}};
  const Mat4 tiny =
      Translation(2.5, -1.25, 0.5) * Rotation(0, 0, 1, 30) * Scaling(5e-4, 5e-4, 5e-4);
  struct Case {
    const char* what;
    Mat4 bind;
    bool baked;
  } cases[] = {
      {"a bind shape six decimals hold", Translation(1.5, 0, 0) * Rotation(1, 0, 0, 30), false},
      {"a scale far below 1", tiny, true},
      {"a projective matrix",
       [] {
         Mat4 m = Scaling(5e-4, 5e-4, 5e-4);
         m(3, 2) = 0.25;
         return m;
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.meshes.push_back(PointMesh(points, c.bind));
    CModel before;
    BuildModel(Scene(s), before);
    EXPECT_EQ(BakeFineBindShapes(s), c.baked ? 1 : 0);
    const Mesh& mesh = s.meshes[0];
    EXPECT_EQ(IsIdentity(mesh.bindShape.data()), c.baked);
    if (!c.baked) {
      ExpectNear(Mat4::FromFloats(mesh.bindShape.data()), c.bind, 1e-7);
      continue;
    }
    CModel after;
    BuildModel(std::move(s), after);
    const std::vector<Vec3> a = DrawnPoints(after), b = DrawnPoints(before);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_NEAR(a[i].x, b[i].x, 1e-6);
      EXPECT_NEAR(a[i].y, b[i].y, 1e-6);
      EXPECT_NEAR(a[i].z, b[i].z, 1e-6);
    }
    // Normals go through the matrix as the vertex program takes them, with w = 1.
    const float* n = after.Geometry(0)->FindFloatArray(u"g-normals")->elements->At<float>(1);
    const Vec3 expected = TransformPoint(c.bind, points[1]);
    EXPECT_NEAR(n[0], expected.x, 1e-6);
    EXPECT_NEAR(n[2], expected.z, 1e-6);
  }
}

TEST(SceneBuild, NodesJointsMeshesAndTracksBecomeRecords) {
  Scene s;
  s.id = u"model";
  const int root = AddNode(s, u"root", -1, Translation(0, 0, 1));
  const int left = AddNode(s, u"left", root, Translation(1, 0, 0));
  const int right = AddNode(s, u"right", root, Translation(-1, 0, 0));
  // A node under two parents (a node instanced twice) is one bone in both child lists.
  s.nodes[static_cast<size_t>(right)].children.push_back(left);
  // A node nothing reaches gets no bone.
  s.AddNode(Node{});
  s.joints = {right, left};

  Mesh mesh;
  mesh.id = u"m";
  mesh.vertexCount = 1;
  mesh.arrays.push_back({u"m-positions", 3, {1, 2, 3}});
  mesh.arrays.push_back({u"m-unusable", 0, {}});
  TriangleGroup group;
  group.vertexId = u"m-positions";
  group.texIds = {u"uv0", u"uv1"};
  group.vertexIndices = {0, 0, 0};
  mesh.groups.push_back(group);
  mesh.influences.resize(1);
  InsertInfluence(mesh.influences[0], 1, 0.25f);
  InsertInfluence(mesh.influences[0], 0, 0.75f);
  s.meshes.push_back(mesh);
  s.meshes.push_back(Mesh{});  // no skin: no weights

  Animation clip;
  clip.id = u"clip";
  clip.tracks.push_back({u"left", {0, 1}, {kIdentity, kIdentity}});
  clip.tracks.push_back({u"root", {0}, {kIdentity}});  // not a joint: no target bone
  s.animations.push_back(clip);

  CModel m;
  BuildModel(std::move(s), m);
  EXPECT_EQ(std::u16string(m.modelId.View()), u"model");
  ASSERT_EQ(m.rootBones.Count, 1);
  const CBone* r = m.RootBone(0);
  ASSERT_EQ(r->children.Count, 2);
  const CBone* l = r->children[0];
  EXPECT_EQ(r->children[1]->children[0], l);
  EXPECT_EQ(l->parent, r);
  ASSERT_EQ(m.bones.Count, 2);
  EXPECT_EQ(m.Bone(0), r->children[1]);
  EXPECT_EQ(m.Bone(1), l);
  EXPECT_EQ(Mat4::FromFloats(l->jointMatrix).m, Translation(1, 0, 0).m);

  ASSERT_EQ(m.geometries.Count, 2);
  const CGeometry* g = m.Geometry(0);
  ASSERT_EQ(g->floatArrays.Count, 2);
  ASSERT_NE(g->floatArrays[0]->elements, nullptr);
  EXPECT_EQ(g->floatArrays[0]->Stride(), 3);
  EXPECT_EQ(g->floatArrays[0]->elements->At<float>(0)[2], 3.0f);
  EXPECT_EQ(g->floatArrays[1]->elements, nullptr);
  const CPolygonData* data = g->polygonData[0];
  EXPECT_EQ(data->vertexIndices.Count, 3);
  ASSERT_EQ(data->texIds.Count, 2);
  EXPECT_EQ(std::u16string(data->texIds.At<TextBuffer>(1)->View()), u"uv1");
  ASSERT_EQ(g->weightsSize, 1);
  EXPECT_EQ(g->weights[0].slot[0].boneIndex, 0.0f);
  EXPECT_EQ(g->weights[0].slot[0].weight, 0.75f);
  EXPECT_EQ(g->weights[0].slot[1].boneIndex, 1.0f);
  EXPECT_EQ(m.Geometry(1)->weights, nullptr);

  ASSERT_EQ(m.animations.Count, 1);
  const CAnimation* a = m.Animation(0);
  ASSERT_EQ(a->tracks.Count, 2);
  EXPECT_EQ(a->tracks[0]->targetBone, l);
  EXPECT_EQ(a->tracks[0]->keyTimes.Count, 2);
  EXPECT_EQ(a->tracks[1]->targetBone, nullptr);
}

TEST(SceneBuild, RestsPosedJointsAtTheirBindPoseAndHoldsTheSceneOnesTurned) {
  // A skeleton posed away from its bind pose: the joint rests at its bind pose, and every
  // clip that leaves it alone holds its scene pose, turned Y up to Z up with the rest.
  Scene s;
  s.upAxis = "Y_UP";
  const Mat4 posed = Translation(0, 2, 0) * Rotation(0, 0, 1, 40);
  const int hip = AddNode(s, u"hip", -1, posed);
  const int knee = AddNode(s, u"knee", hip, Translation(0, 1, 0));
  s.joints = {hip, knee};
  Inverse(Translation(0, 2, 0)).ToFloats(s.nodes[static_cast<size_t>(hip)].inverseBind.data());
  Inverse(Translation(0, 3, 0)).ToFloats(s.nodes[static_cast<size_t>(knee)].inverseBind.data());
  Animation moving{u"knee bends", {{u"knee", {0, 2}, {kIdentity, kIdentity}}}};
  Animation still{u"still", {}};
  s.animations = {moving, still};

  EXPECT_EQ(RestAtBindPose(s, RestWorld(s), 1.0), 1);
  ASSERT_EQ(s.scenePoses.size(), 1u);
  EXPECT_EQ(s.scenePoses[0].node, hip);
  ExpectNear(Mat4::FromFloats(s.nodes[static_cast<size_t>(hip)].local.data()), Translation(0, 2, 0),
             1e-6);

  CModel m;
  BuildModel(std::move(s), m);
  const Mat4 turn = UpAxisTurn("Y_UP");
  ASSERT_EQ(m.animations.Count, 2);
  const CAnimation* a = m.Animation(0);
  ASSERT_EQ(a->tracks.Count, 2);
  const CAnimationTrack* hold = a->tracks[1];
  EXPECT_EQ(hold->targetBone, m.RootBone(0));
  ASSERT_EQ(hold->keyTimes.Count, 2);  // runs to the clip's end
  EXPECT_EQ(*hold->keyTimes.At<float>(1), 2.0f);
  ExpectNear(Mat4::FromFloats(hold->poseMatrices.At<float>(1)), turn * posed, 1e-6);
  // A clip without keys holds the pose at 0 only.
  ASSERT_EQ(m.Animation(1)->tracks.Count, 1);
  EXPECT_EQ(m.Animation(1)->tracks[0]->keyTimes.Count, 1);
  // The rest turned upright: the root's joint and the inverse binds agree.
  ExpectNear(Mat4::FromFloats(m.RootBone(0)->jointMatrix), turn * Translation(0, 2, 0), 1e-6);
  ExpectNear(Mat4::FromFloats(m.Bone(0)->invBindMatrix) * turn * Translation(0, 2, 0),
             Mat4::Identity(), 1e-6);
}

TEST(SceneBuild, JointsListedToKeepTheirTransformStayPosed) {
  // The same posed skeleton, with the hip listed to keep its transform: it neither rests at
  // its bind pose nor counts in the comparison, so the knee (which agrees) is left too.
  Scene s;
  const Mat4 posed = Translation(0, 2, 0) * Rotation(0, 0, 1, 40);
  const int hip = AddNode(s, u"hip", -1, posed);
  const int knee = AddNode(s, u"knee", hip, Translation(0, 1, 0));
  s.joints = {hip, knee};
  Inverse(Translation(0, 2, 0)).ToFloats(s.nodes[static_cast<size_t>(hip)].inverseBind.data());
  Inverse(posed * Translation(0, 1, 0))
      .ToFloats(s.nodes[static_cast<size_t>(knee)].inverseBind.data());
  std::vector<char> keep(s.nodes.size(), 0);
  keep[static_cast<size_t>(hip)] = 1;
  EXPECT_EQ(RestAtBindPose(s, RestWorld(s), 1.0, &keep), 0);
  EXPECT_TRUE(s.scenePoses.empty());
  ExpectNear(Mat4::FromFloats(s.nodes[static_cast<size_t>(hip)].local.data()), posed, 1e-6);
  // Without the list the hip rests at its bind pose, and the knee with it keeps its world.
  EXPECT_EQ(RestAtBindPose(s, RestWorld(s), 1.0), 2);
}

TEST(SceneBuild, HostileTreesBuildWithoutHarm) {
  // A cycle, indices outside the nodes, and a root listed twice: the model holds each
  // reached node once and the check reports the tree, as for any loaded model.
  Scene s;
  const int a = AddNode(s, u"a", -1, Mat4::Identity());
  const int b = AddNode(s, u"b", a, Mat4::Identity());
  s.nodes[static_cast<size_t>(b)].children = {a, 7, -3};
  s.roots.push_back(a);
  s.roots.push_back(99);
  s.joints = {b, b, 12};
  EXPECT_FALSE(TreeWithinBounds(s));
  CModel m;
  BuildModel(std::move(s), m);
  EXPECT_EQ(m.rootBones.Count, 2);
  EXPECT_EQ(m.bones.Count, 2);
  EXPECT_EQ(m.RootBone(0), m.RootBone(1));
  EXPECT_FALSE(TreeWithinBounds(m.rootBones, MaxTreeWalk(2)));
  m.Reset();
  EXPECT_TRUE(m.Empty());
}

// Drawn positions of a model and of the same model written as .mdl and read back.
double WrittenDrift(const CModel& m, double* size) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("tess-bind-" + std::to_string(getpid()) + ".mdl"))
          .string();
  CModel back;
  const bool ok =
      SaveMdl(m, m.modelId.View(), Utf8ToUtf16(path)) && LoadMdl(back, Utf8ToUtf16(path));
  std::filesystem::remove(path);
  EXPECT_TRUE(ok);
  if (!ok) return INFINITY;
  *size = DrawnSize(m);
  const std::vector<Vec3> a = DrawnPoints(m), b = DrawnPoints(back);
  EXPECT_EQ(a.size(), b.size());
  double largest = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    largest = std::max(largest, std::hypot(a[i].x - b[i].x, a[i].y - b[i].y, a[i].z - b[i].z));
  return largest;
}

TEST(SceneBindShapes, SmallUnitsSurviveTheSixDecimalsOfAWrittenModel) {
  // A mesh modelled in millimetres and placed by a node that scales it to metres and turns it.
  const std::string dae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><up_axis>Z_UP</up_axis></asset>
<library_geometries><geometry id="box"><mesh>
<source id="p"><float_array id="pa" count="9">-355.5 -122.25 0 355.5 122.25 701.125 100 -120 350</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n">
<translate>1.5 0.25 0</translate><rotate>0 0 1 33</rotate><scale>0.001 0.001 0.001</scale>
<instance_geometry url="#box"/></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";
  CModel collada;
  ASSERT_TRUE(ReadCollada(collada, dae, u"/nonexistent/millimetres.dae"));
  double size = 0;
  double drift = WrittenDrift(collada, &size);
  EXPECT_LE(drift, 1e-5 * size);

  // A glTF mesh stored in large integers and scaled down by its node, as quantizers write.
  const std::string gltf = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
"nodes":[{"mesh":0,"scale":[0.000123,0.000123,0.000123],"translation":[0.75,0.5,-0.25],
"rotation":[0,0.2588190451,0,0.9659258263]}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",
"min":[-16000,0,0],"max":[16000,32000,1]}],
"bufferViews":[{"buffer":0,"byteLength":36}],
"buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAB6xgAAAAAAAAAAAAB6RgAA+kYAAIA/AAAAAAAA+kYAAAAA"}]})";
  CModel quantized;
  ASSERT_TRUE(ReadGltf(quantized, gltf, u"/nonexistent/q.gltf"));
  drift = WrittenDrift(quantized, &size);
  EXPECT_LE(drift, 1e-5 * size);
}

}  // namespace
}  // namespace tess::scene
