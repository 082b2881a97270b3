// The scene library: transforms, turning a model upright, and sampling curves into tracks.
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

#include "scene/mat4.h"
#include "scene/place.h"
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

CBone* Bone(CModel& m, const char16_t* id, CBone* parent, const Mat4& joint) {
  auto* b = new CBone();
  b->boneId.Assign(id);
  joint.ToFloats(b->jointMatrix);
  if (parent) {
    b->parent = parent;
    parent->children.AppendPtr(b);
  } else {
    m.rootBones.AppendPtr(b);
  }
  return b;
}

TEST(ScenePlacing, SkinBonesAndTheUpAxisTurn) {
  CModel m;
  CBone* root = Bone(m, u"root", nullptr, Translation(0, 1, 0));
  CBone* arm = Bone(m, u"arm part", root, Rotation(0, 0, 1, 90));
  const auto world = RestWorld(m);
  ExpectNear(world.at(arm), Translation(0, 1, 0) * Rotation(0, 0, 1, 90), 1e-12);

  // Names are unique and free of spaces; the inverse bind is the inverse rest.
  auto* other = new CBone();
  other->boneName.Assign(u"arm_part");
  m.bones.AppendPtr(other);
  EXPECT_EQ(MakeSkinBone(m, arm, world.at(arm)), 1);
  EXPECT_EQ(MakeSkinBone(m, arm, world.at(arm)), 1);  // once
  EXPECT_EQ(std::u16string(arm->boneName.View()), u"arm_part_2");
  ExpectNear(Mat4::FromFloats(arm->invBindMatrix) * world.at(arm), Mat4::Identity(), 1e-6);

  // A mesh placed at the arm, then the whole model turned from Y up to Z up: its bind shape,
  // the top-level joint and the inverse binds all turn, so a point one unit up (Y) ends up
  // one unit up (Z).
  auto* g = new CGeometry();
  g->vertexCount = 2;
  PlaceStaticMesh(*g, world.at(arm), 1);
  ASSERT_EQ(g->weightsSize, 2);
  EXPECT_EQ(g->weights[1].slot[0].boneIndex, 1.0f);
  EXPECT_EQ(g->weights[1].slot[0].weight, 1.0f);
  m.geometries.AppendPtr(g);
  const Mat4 turn = UpAxisTurn("Y_UP");
  TurnModel(m, turn);
  const Vec3 up = TransformPoint(Mat4::FromFloats(g->bindShapeMatrix), {0, 0, 0});
  EXPECT_NEAR(up.z, 1, 1e-6);
  EXPECT_NEAR(up.y, 0, 1e-6);
  const auto turned = RestWorld(m);
  ExpectNear(Mat4::FromFloats(arm->invBindMatrix) * turned.at(arm), Mat4::Identity(), 1e-6);
  ExpectNear(UpAxisTurn("X_UP") * Inverse(UpAxisTurn("X_UP")), Mat4::Identity(), 1e-12);
  EXPECT_NEAR(TransformPoint(UpAxisTurn("X_UP"), {1, 0, 0}).z, 1, 1e-12);  // X up is up
  ExpectNear(UpAxisTurn("Z_UP"), Mat4::Identity(), 0);

  // A copy is deep.
  CGeometry* copy = CopyGeometry(*g);
  EXPECT_NE(copy->weights, g->weights);
  EXPECT_EQ(copy->weights[1].slot[0].weight, 1.0f);
  EXPECT_EQ(std::memcmp(copy->bindShapeMatrix, g->bindShapeMatrix, 64), 0);
  delete copy;
}

// A geometry of one group whose positions and normals are the given points (stride 3).
CGeometry* PointGeometry(const std::vector<Vec3>& points, const Mat4& bind) {
  auto* g = new CGeometry();
  g->geometryId.Assign(u"g");
  bind.ToFloats(g->bindShapeMatrix);
  for (const char16_t* id : {u"g-positions", u"g-normals"}) {
    auto* a = new CFloatArray();
    a->floatArrayId.Assign(id);
    a->elements = new CRecordArray(3 * sizeof(float));
    for (const Vec3& p : points) {
      const float f[3] = {float(p.x), float(p.y), float(p.z)};
      a->elements->Append(f);
    }
    g->floatArrays.AppendPtr(a);
  }
  auto* group = new CPolygonData();
  group->vertexId.Assign(u"g-positions");
  group->normalId.Assign(u"g-normals");
  g->polygonData.AppendPtr(group);
  g->vertexCount = static_cast<int>(points.size());
  return g;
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
    CModel m;
    m.geometries.AppendPtr(PointGeometry(points, c.bind));
    const std::vector<Vec3> before = DrawnPoints(m);
    EXPECT_EQ(BakeFineBindShapes(m), c.baked ? 1 : 0);
    const CGeometry* g = m.Geometry(0);
    EXPECT_EQ(IsIdentity(g->bindShapeMatrix), c.baked);
    if (!c.baked) {
      ExpectNear(Mat4::FromFloats(g->bindShapeMatrix), c.bind, 1e-7);
      continue;
    }
    const std::vector<Vec3> after = DrawnPoints(m);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_NEAR(after[i].x, before[i].x, 1e-6);
      EXPECT_NEAR(after[i].y, before[i].y, 1e-6);
      EXPECT_NEAR(after[i].z, before[i].z, 1e-6);
    }
    // Normals go through the matrix as the vertex program takes them, with w = 1.
    const float* n = g->FindFloatArray(u"g-normals")->elements->At<float>(1);
    const Vec3 expected = TransformPoint(c.bind, points[1]);
    EXPECT_NEAR(n[0], expected.x, 1e-6);
    EXPECT_NEAR(n[2], expected.z, 1e-6);
  }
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
  *size = ModelSize(m);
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
