// COLLADA geometry: polygons into triangles, strips and fans, inputs through accessors and
// <vertices>, and hostile primitives. Small documents read with ReadCollada, as in
// collada_test.cpp, plus the polygon splitter on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "collada/collada.h"
#include "collada/triangulate.h"
#include "collada_test_support.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tess {
namespace {

using collada_test::AllWarnings;
using collada_test::Doc;
using collada_test::Ints;
using collada_test::Read;
using collada_test::U8;

using collada::Point3;
using collada::Triangulator;

// Tests how polygons become triangles, first on the splitter alone and then through whole COLLADA
// documents. Where several splits would be right, the result is judged by facing and summed area;
// where the order matters, the exact corner list is compared. A ring of n corners must give n - 2
// triangles even when it is degenerate, and many checks rest on that count. The reader tests wrap
// their primitives in a small document with shared positions, read it into a new model and look at
// the resulting groups, arrays and warnings. The last test uses documents on disk and is skipped
// without them.
std::vector<float> Floats(const CFloatArray* a) {
  std::vector<float> v;
  // A failed lookup gives an empty list, so the caller sees a plain mismatch instead of a crash.
  if (!a || !a->elements) return v;
  // Rows are laid end to end: 3 rows of stride 2 come out as 6 numbers.
  for (int i = 0; i < a->elements->Count; ++i)
    for (int k = 0; k < a->Stride(); ++k) v.push_back(a->elements->At<float>(i)[k]);
  return v;
}

// Makes no range check: both indices must be below the counts held by the model.
CPolygonData* Group(const CModel& m, int geometry, int group) {
  return m.Geometry(geometry)->polygonData.Ptr<CPolygonData>(group);
}

// Twice the signed area of a triangle seen along the normal n.
double Area2(const Point3& a, const Point3& b, const Point3& c, const Point3& n) {
  // The cross product of the two edges from a, projected on n, which must have unit length. For
  // (0,0), (1,0), (0,1) and n = +z it gives 1, twice the area of one half; with two corners
  // swapped it gives -1.
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  return (uy * vz - uz * vy) * n.x + (uz * vx - ux * vz) * n.y + (ux * vy - uy * vx) * n.z;
}

// Twice the area of a ring along its own unit normal (Newell), and that normal.
double RingArea2(const std::vector<Point3>& p, size_t first, size_t count, Point3* normal) {
  // Summing over all edges makes this work for concave rings too, where the cross product at a
  // single corner could point the wrong way. The unit square sums to (0, 0, 2), twice its area of
  // 1.
  Point3 n{0, 0, 0};
  for (size_t i = 0; i < count; ++i) {
    const Point3& a = p[first + i];
    // The modulo joins the last corner back to the first; without that closing edge the sum
    // depends on where the ring lies.
    const Point3& b = p[first + (i + 1) % count];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // The ring needs an area here: with a length of 0 the normal would not be a number.
  if (normal) *normal = {n.x / length, n.y / length, n.z / length};
  // Positive whichever way the ring runs, which lets a hole's area be subtracted without knowing
  // its winding.
  return length;
}

// A split covers its polygon exactly when every triangle faces the polygon's way and the
// areas add up to the polygon's (outer ring less its holes): a fan of a concave polygon
// has a triangle that faces back, and overlapping triangles add up to more. `corners` are
// the triangles' points, looked up in `at` (the ring's own points unless given).
void ExpectCovers(const std::vector<Point3>& ring, const std::vector<int>& rings,
                  const std::vector<int>& corners, const std::string& name,
                  const std::vector<Point3>* at = nullptr) {
  // The ring and the lookup table differ only when corners are indices into a larger array of
  // positions, as in the last test.
  if (!at) at = &ring;
  Point3 n;
  double want = RingArea2(ring, 0, static_cast<size_t>(rings[0]), &n);
  size_t first = static_cast<size_t>(rings[0]);
  // The rings lie one after another in the points. With rings {4, 4} the hole starts at 4, and a
  // 10 x 6 rectangle with a 2 x 2 hole leaves 120 - 8 = 112 as doubled area.
  for (size_t h = 1; h < rings.size(); ++h) {
    want -= RingArea2(ring, first, static_cast<size_t>(rings[h]), nullptr);
    first += static_cast<size_t>(rings[h]);
  }
  double sum = 0;
  for (size_t t = 0; t + 2 < corners.size(); t += 3) {
    const double a =
        Area2((*at)[static_cast<size_t>(corners[t])], (*at)[static_cast<size_t>(corners[t + 1])],
              (*at)[static_cast<size_t>(corners[t + 2])], n);
    // Triangles of no area are allowed, since collinear corners and bridges to holes can give
    // them. The tolerance scales with the polygon, so it suits small and large ones alike.
    EXPECT_GE(a, -1e-6 * want) << name << ": triangle " << t / 3 << " faces back";
    sum += a;
  }
  // A gap makes the sum too small and an overlap too large, so this one comparison catches both.
  EXPECT_NEAR(sum, want, 1e-6 * want) << name;
}

std::vector<Point3> Flat(std::initializer_list<std::pair<double, double>> xy) {
  std::vector<Point3> p;
  for (auto [x, y] : xy) p.push_back({x, y, 0});
  return p;
}

// A comb of `teeth` teeth pointing up, counter-clockwise from the bottom left corner.
std::vector<Point3> Comb(int teeth) {
  // Every tooth adds 4 corners in total: 2 for the base, 2 per tooth and 2 per gap make 2 + 2t +
  // 2(t - 1) = 4t. The size tests below build on that.
  std::vector<Point3> p{{0, 0, 0}, {2.0 * teeth, 0, 0}};
  // From the right tooth to the left one, so that the ring keeps running counter-clockwise after
  // the base edge.
  for (int i = teeth - 1; i >= 0; --i) {
    p.push_back({2.0 * i + 2, 10, 0});
    p.push_back({2.0 * i + 1, 10, 0});
    // The leftmost tooth has no gap after it: its last corner (1, 10) joins straight to the start
    // at (0, 0).
    if (i > 0) {
      p.push_back({2.0 * i + 1, 1, 0});
      p.push_back({2.0 * i, 1, 0});
    }
  }
  return p;
}

TEST(Triangulator, SimplePolygonsAreCoveredByNMinusTwoTriangles) {
  // A star of 7 points, starting at an inner corner: no corner sees the whole star.
  std::vector<Point3> star;
  for (int k = 0; k < 14; ++k) {
    // Even corners lie on the inner radius 1 and odd ones on 3, which is what puts corner 0 at an
    // inner corner.
    const double r = k % 2 == 0 ? 1.0 : 3.0, a = k * 3.14159265358979 / 7;
    star.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  // The same star turned into a slanted plane far from the origin, and mirrored so that it
  // runs clockwise as seen from +z.
  std::vector<Point3> slanted, mirrored;
  for (const Point3& q : star) {
    // 0.6 and 0.8 are the parts of a unit vector (0.36 + 0.64 = 1), so the star is turned without
    // being stretched.
    slanted.push_back({100 + q.x * 0.6, -50 + q.y, 7 + q.x * 0.8});
    // Negating y reverses the winding; the triangles must then face -z, as the ring's own normal
    // does.
    mirrored.push_back({q.x, -q.y, 0});
  }
  struct Case {
    const char* name;
    std::vector<Point3> points;
  } cases[] = {
      {"triangle", Flat({{0, 0}, {1, 0}, {0, 1}})},
      {"quad", Flat({{0, 0}, {1, 0}, {1, 1}, {0, 1}})},
      {"quad, reflex second corner", Flat({{0, 0}, {1, 1}, {2, 0}, {1, 3}})},
      {"notch", Flat({{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}})},
      {"comb", Comb(12)},
      {"star", star},
      {"slanted star", slanted},
      {"clockwise star", mirrored},
      {"collinear corners", Flat({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {1, 2}, {1, 1}, {0, 1}})},
  };
  for (const Case& c : cases) {
    // A new splitter for each case, because the work budget is used up across the calls on one
    // object.
    Triangulator t;
    std::vector<int> out;
    const int n = static_cast<int>(c.points.size());
    // Convex shapes report kEars as well, so the method does not tell whether the result happens
    // to be a fan.
    EXPECT_EQ(t.Triangulate(c.points, {n}, out), Triangulator::Method::kEars) << c.name;
    ASSERT_EQ(out.size(), static_cast<size_t>(3 * (n - 2))) << c.name;
    ExpectCovers(c.points, {n}, out, c.name);
  }
}

TEST(Triangulator, ConvexPolygonsAreFannedFromTheFirstCorner) {
  Triangulator t;
  std::vector<int> out;
  t.Triangulate(Flat({{0, 0}, {2, 0}, {3, 1}, {2, 2}, {0, 2}}), {5}, out);
  // Here the order itself is fixed, not just the coverage: 5 corners give 3 triangles, all
  // starting at corner 0.
  EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
}

TEST(Triangulator, DegeneratePolygonsStillGiveNMinusTwo) {
  struct Case {
    const char* name;
    std::vector<Point3> points;
  } cases[] = {
      {"all on a line", Flat({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 0}})},
      {"all in one point", Flat({{1, 1}, {1, 1}, {1, 1}, {1, 1}})},
      {"repeated corners", Flat({{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}})},
      {"bow tie", Flat({{0, 0}, {2, 0}, {0, 2}, {2, 2}})},
      {"self-crossing", Flat({{0, 0}, {4, 0}, {4, 4}, {1, -1}, {3, -1}, {0, 4}})},
      {"not finite", {{0, 0, 0}, {1e308, 0, 0}, {1e308, 1e308, 1e308}, {0, 1, 0}}},
  };
  for (const Case& c : cases) {
    Triangulator t;
    std::vector<int> out;
    const int n = static_cast<int>(c.points.size());
    // The method is left unchecked, and so is the coverage, as these shapes have no well-defined
    // inside. Only the count and the range of the indices are promised.
    t.Triangulate(c.points, {n}, out);
    ASSERT_EQ(out.size(), static_cast<size_t>(3 * (n - 2))) << c.name;
    // An index outside the ring would make later lookups by corner read past the positions.
    for (int corner : out) EXPECT_TRUE(corner >= 0 && corner < n) << c.name;
  }
  // Unknown positions: a fan.
  Triangulator t;
  std::vector<int> out;
  // With no points the ring size is all there is to go by, so the fan is made from corner numbers
  // alone.
  EXPECT_EQ(t.Triangulate({}, {5}, out), Triangulator::Method::kFanFlat);
  EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
  // Emptied first, so that the check for no output below cannot trip over the fan from the
  // previous call.
  out.clear();
  EXPECT_EQ(t.Triangulate({}, {2}, out), Triangulator::Method::kNone);
  EXPECT_TRUE(out.empty());
}

TEST(Triangulator, HolesAreJoinedByBridges) {
  std::vector<Point3> outer = Flat({{0, 0}, {10, 0}, {10, 6}, {0, 6}});
  auto square = [](double x, double y, bool clockwise) {
    std::vector<Point3> h = Flat({{x, y}, {x + 2, y}, {x + 2, y + 2}, {x, y + 2}});
    // Both windings occur, because documents do not reliably wind a hole against its polygon.
    if (clockwise) std::reverse(h.begin(), h.end());
    return h;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Point3>> holes;
  } cases[] = {
      {"one hole", {square(4, 2, true)}},
      {"hole wound like its polygon", {square(4, 2, false)}},
      {"two holes side by side", {square(1, 2, true), square(6, 2, false)}},
      {"three holes in a row", {square(1, 1, true), square(4, 2, true), square(7, 3, true)}},
  };
  for (const Case& c : cases) {
    std::vector<Point3> p = outer;
    std::vector<int> rings{4};
    int want = 4 - 2;
    for (const auto& h : c.holes) {
      p.insert(p.end(), h.begin(), h.end());
      rings.push_back(4);
      // A bridge is walked twice and so repeats two corners: 4 + 4 + 2 = 10 corners give 8
      // triangles, 6 more than the plain rectangle's 2. Three such holes give 2 + 3 x 6 = 20.
      want += 4 + 2;
    }
    Triangulator t;
    std::vector<int> out;
    EXPECT_EQ(t.Triangulate(p, rings, out), Triangulator::Method::kEars) << c.name;
    ASSERT_EQ(out.size(), static_cast<size_t>(3 * want)) << c.name;
    ExpectCovers(p, rings, out, c.name);
  }
  // A hole of fewer than 3 corners is left out; one outside its polygon still keeps the count.
  std::vector<Point3> p = outer;
  // The first two points are the hole that is too small, the other three the one outside. The
  // skipped hole still takes up indices 4 and 5, so the next ring starts at 6.
  for (const Point3& q : Flat({{4, 2}, {5, 2}, {20, 20}, {21, 20}, {21, 21}})) p.push_back(q);
  Triangulator t;
  std::vector<int> out;
  t.Triangulate(p, {4, 2, 3}, out);
  // 2 triangles for the rectangle and 3 + 2 for the hole outside it, 7 in all; the hole of two
  // corners adds none.
  EXPECT_EQ(out.size(), static_cast<size_t>(3 * (4 - 2 + 3 + 2)));
}

TEST(Triangulator, LargePolygonsAndSpentBudgetsGiveFans) {
  // Past the corner limit: a fan, however concave.
  std::vector<Point3> big = Comb(Triangulator::kMaxEarClipCorners / 4 + 1);
  const int n = static_cast<int>(big.size());
  Triangulator t;
  std::vector<int> out;
  EXPECT_EQ(t.Triangulate(big, {n}, out), Triangulator::Method::kFanLarge);
  EXPECT_EQ(out.size(), static_cast<size_t>(3 * (n - 2)));

  // A budget that runs out inside a polygon: the rest of it is fanned, the count kept, and
  // every later polygon fanned.
  std::vector<Point3> comb = Comb(40);
  const int m = static_cast<int>(comb.size());
  // The budget belongs to the object and is not renewed between calls, so both rounds must use
  // this one splitter.
  Triangulator small(500);
  for (int round = 0; round < 2; ++round) {
    out.clear();
    // The first round runs out partway and the second starts with nothing left. Both report
    // kFanBudget and still give 158 triangles for 160 corners.
    EXPECT_EQ(small.Triangulate(comb, {m}, out), Triangulator::Method::kFanBudget) << round;
    EXPECT_EQ(out.size(), static_cast<size_t>(3 * (m - 2))) << round;
  }
}

// Positions 0-8: a 3 x 3 grid in z = 0, row by row; 9-13: a notched pentagon (concave).
const char* kSources = R"(
    <source id="pos"><float_array id="pos-a" count="42">
      0 0 0  1 0 0  2 0 0   0 1 0  1 1 0  2 1 0   0 2 0  1 2 0  2 2 0
      0 0 0  4 0 0  4 4 0  2 1 0  0 4 0</float_array>
      <technique_common><accessor source="#pos-a" count="14" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="verts"><input semantic="POSITION" source="#pos"/></vertices>)";

// Extra sources come before the shared positions and the primitives last. The geometry id g turns
// up again in the expected warning texts.
std::string Mesh(const std::string& primitives, const std::string& extraSources = "") {
  return "<library_geometries><geometry id=\"g\"><mesh>" + extraSources + kSources + primitives +
         "</mesh></geometry></library_geometries>";
}

// The only input, at offset 0, so each number in p is one whole corner unless a test adds further
// inputs.
const char* kVertexInput = R"(<input semantic="VERTEX" source="#verts" offset="0"/>)";

TEST(ColladaPrimitives, EveryKindBecomesTrianglesInDocumentOrder) {
  const std::string in = kVertexInput;
  std::string prims = "<triangles count=\"1\">" + in + "<p>0 1 4</p></triangles>" +
                      "<polylist count=\"3\">" + in +
                      "<vcount>4 3 5</vcount><p>0 1 4 3  1 2 5  9 10 11 12 13</p>" + "</polylist>" +
                      "<polygons count=\"2\">" + in + "<p>3 4 7 6</p><p>4 5 8</p></polygons>" +
                      "<tristrips count=\"1\">" + in + "<p>0 3 1 4 2</p><p>6 7</p></tristrips>" +
                      "<trifans count=\"1\">" + in + "<p>4 0 1 2 5</p></trifans>" +
                      "<lines count=\"1\">" + in + "<p>0 8</p></lines>";
  CModel m;
  ASSERT_TRUE(Read(m, Doc(Mesh(prims))));
  ASSERT_EQ(m.geometries.Count, 1);
  ASSERT_EQ(m.Geometry(0)->polygonData.Count, 5);  // lines are not drawn
  // The lists hold position indices, not places in p. In the pentagon 9 to 13 the notch is 12 at
  // (2, 1): a fan from 9 would contain 9 11 12, whose doubled area is 4 x 1 - 4 x 2 = -4, a
  // triangle facing back.
  struct Want {
    const char* kind;
    std::vector<int> corners;
  } want[] = {
      {"triangles", {0, 1, 4}},
      // The notched pentagon cannot be a fan from its first corner.
      {"polylist", {0, 1, 4, 0, 4, 3, 1, 2, 5, 10, 11, 12, 12, 13, 9, 12, 9, 10}},
      {"polygons", {3, 4, 7, 3, 7, 6, 4, 5, 8}},
      // Every other strip triangle has its first two corners swapped, so all turn the
      // same way; the 2-corner strip gives nothing.
      {"tristrips", {0, 3, 1, 1, 3, 4, 1, 4, 2}},
      {"trifans", {4, 0, 1, 4, 1, 2, 4, 2, 5}},
  };
  for (int g = 0; g < 5; ++g) {
    CPolygonData* p = Group(m, 0, g);
    EXPECT_EQ(Ints(p->vertexIndices), want[g].corners) << want[g].kind;
    // The group refers to the vertices element, not to the position source pos behind it.
    EXPECT_EQ(U8(p->vertexId), "verts") << want[g].kind;
  }
}

TEST(ColladaPrimitives, PolygonsWithHolesAreBridged) {
  // A 4 x 4 square with a square hole, wound the same way as the square.
  std::string sources = R"(
    <source id="sq"><float_array count="24">0 0 0  4 0 0  4 4 0  0 4 0
      1 1 0  2 1 0  2 2 0  1 2 0</float_array>
      <technique_common><accessor count="8" stride="3"/></technique_common></source>
    <vertices id="sqv"><input semantic="POSITION" source="#sq"/></vertices>)";
  std::string doc = "<library_geometries><geometry id=\"h\"><mesh>" + sources +
                    R"(<polygons count="1"><input semantic="VERTEX" source="#sqv" offset="0"/>
                        <ph><p>0 1 2 3</p><h>4 5 6 7</h></ph></polygons>)" +
                    "</mesh></geometry></library_geometries>";
  CModel m;
  ASSERT_TRUE(Read(m, Doc(doc)));
  std::vector<int> corners = Ints(Group(m, 0, 0)->vertexIndices);
  // Two rings of 4 corners and 2 repeated at the bridge make 10 corners, hence 8 triangles and 24
  // indices.
  ASSERT_EQ(corners.size(), static_cast<size_t>(3 * (4 + 4 + 2 - 2)));
  // Listed in the order of the source, so a position index from the model can be used directly as
  // a ring corner.
  const std::vector<Point3> p =
      Flat({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 1}, {2, 1}, {2, 2}, {1, 2}});
  ExpectCovers(p, {4, 4}, corners, "square with a hole");
}

TEST(ColladaInputs, OffsetsSetsAndAccessorsPickTheirValues) {
  // Texture coordinates of 3 values behind an accessor offset and an unnamed param, colours
  // of 3 values, and two sets of which the lower one (listed second) is drawn.
  std::string sources = R"(
    <source id="uvw"><float_array count="14">-9 -9  0 0.5 0.25  0 1 0.5  0 2 0.75  0 3 1</float_array>
      <technique_common><accessor count="4" offset="2" stride="3">
        <param type="float"/><param name="S" type="float"/><param name="T" type="float"/>
      </accessor></technique_common></source>
    <source id="uv1"><float_array count="8">9 9 9 9 9 9 9 9</float_array>
      <technique_common><accessor count="4" stride="2"><param name="S" type="float"/>
        <param name="T" type="float"/></accessor></technique_common></source>
    <source id="rgb"><float_array count="6">0.1 0.2 0.3  0.4 0.5 0.6</float_array>
      <technique_common><accessor count="2" stride="3"><param name="R" type="float"/>
        <param name="G" type="float"/><param name="B" type="float"/></accessor></technique_common></source>
    <source id="nrm"><float_array count="3">0 0 1</float_array>
      <technique_common><accessor count="1" stride="3"/></technique_common></source>)";
  // Offsets 0 to 4 make five numbers per corner: colour, vertex, uvw, uv1, normal. The second
  // corner, 1 1 2 0 0, is thus colour 1, vertex 1 and texture coordinate 2. The inputs are listed
  // out of offset order on purpose of the check that offsets, not listing, decide.
  std::string prims = R"(<polylist count="1">
      <input semantic="TEXCOORD" source="#uv1" offset="3" set="1"/>
      <input semantic="VERTEX" source="#verts" offset="1"/>
      <input semantic="COLOR" source="#rgb" offset="0"/>
      <input semantic="TEXCOORD" source="#uvw" offset="2" set="0"/>
      <input semantic="NORMAL" source="#nrm" offset="4"/>
      <vcount>4</vcount>
      <p>0 0 3 0 0  1 1 2 0 0  0 4 1 0 0  1 3 0 0 0</p></polylist>)";
  CModel m;
  Diagnostics d;
  ASSERT_TRUE(Read(m, Doc(Mesh(prims, sources)), &d));
  CGeometry* g = m.Geometry(0);
  CPolygonData* p = Group(m, 0, 0);
  EXPECT_EQ(Ints(p->vertexIndices), (std::vector<int>{0, 1, 4, 0, 4, 3}));
  // Only set 0 is kept although set 1 comes first in the document; its source uv1, all nines, must
  // not show up in the group.
  ASSERT_EQ(p->texIds.Count, 1);
  EXPECT_EQ(U8(*p->texIds.At<TextBuffer>(0)), "uvw");
  // The quad's corners carry 3, 2, 1, 0, and are split like its vertices into corners 0 1 2 and 0
  // 2 3.
  EXPECT_EQ(Ints(p->texIndices), (std::vector<int>{3, 2, 1, 3, 1, 0}));
  EXPECT_EQ(Ints(p->colorIndices), (std::vector<int>{0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(Ints(p->normalIndices), (std::vector<int>{0, 0, 0, 0, 0, 0}));
  // The accessor offset skips the two -9 values, and the param without a name drops the first
  // value of each row: 0 0.5 0.25 becomes 0.5 0.25.
  EXPECT_EQ(Floats(g->FindFloatArray(u"uvw")),
            (std::vector<float>{0.5f, 0.25f, 1, 0.5f, 2, 0.75f, 3, 1}));
  // Colours of three values are stored as four, with 1 filled in as the last.
  EXPECT_EQ(Floats(g->FindFloatArray(u"rgb")),
            (std::vector<float>{0.1f, 0.2f, 0.3f, 1, 0.4f, 0.5f, 0.6f, 1}));
  // All 14 positions of the shared source are kept, although the polygon uses only 4 of them.
  EXPECT_EQ(g->vertexCount, 14);
  EXPECT_EQ(d.Count(DiagCode::kTextureCoordinateSets), 1) << AllWarnings(d);
}

TEST(ColladaInputs, VerticesInputsGoWithTheVertexIndex) {
  std::string sources = R"(
    <source id="vn"><float_array count="42">0 0 1 0 0 1 0 0 1 0 0 1 0 0 1 0 0 1 0 0 1 0 0 1
      0 0 1 0 0 1 0 0 1 0 0 1 0 0 1 0 0 1</float_array>
      <technique_common><accessor count="14" stride="3"/></technique_common></source>
    <source id="vc"><float_array count="56">0 0 0 1 1 1 1 1 2 2 2 1 3 3 3 1 4 4 4 1
      5 5 5 1 6 6 6 1 7 7 7 1 8 8 8 1 9 9 9 1 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 1</float_array>
      <technique_common><accessor count="14" stride="4"/></technique_common></source>)";
  std::string body = Mesh("<polylist count=\"1\">" + std::string(kVertexInput) +
                              "<vcount>4</vcount><p>0 1 4 3</p></polylist>",
                          sources);
  // Finds the first closing tag, so the extra sources placed before the shared ones must not
  // contain a vertices element of their own.
  size_t at = body.find("</vertices>");
  body.insert(at,
              R"(<input semantic="NORMAL" source="#vn"/><input semantic="COLOR" source="#vc"/>)");
  CModel m;
  ASSERT_TRUE(Read(m, Doc(body)));
  CPolygonData* p = Group(m, 0, 0);
  EXPECT_EQ(U8(p->normalId), "vn");
  EXPECT_EQ(U8(p->colorId), "vc");
  // Inputs inside the vertices element have no offset of their own and follow the vertex index, so
  // the lists must still agree after the quad is split.
  EXPECT_EQ(Ints(p->normalIndices), Ints(p->vertexIndices));
  EXPECT_EQ(Ints(p->colorIndices), Ints(p->vertexIndices));
  EXPECT_EQ(m.Geometry(0)->FindFloatArray(u"vc")->Stride(), 4);
}

// A source used as colours and as texture coordinates gets one array for each use.
TEST(ColladaInputs, OneSourceAtTwoWidths) {
  std::string sources = R"(
    <source id="both"><float_array count="9">0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9</float_array>
      <technique_common><accessor count="3" stride="3"/></technique_common></source>)";
  // Both inputs read the same number of each corner, so only the width they need differs: four
  // values for a colour, two for a texture coordinate.
  std::string prims = "<polylist count=\"1\">" + std::string(kVertexInput) +
                      R"(<input semantic="COLOR" source="#both" offset="1"/>
      <input semantic="TEXCOORD" source="#both" offset="1"/>
      <vcount>4</vcount><p>0 0 1 1 4 2 3 0</p></polylist>)";
  CModel m;
  ASSERT_TRUE(Read(m, Doc(Mesh(prims, sources))));
  CGeometry* g = m.Geometry(0);
  CPolygonData* p = Group(m, 0, 0);
  // Looked up by the ids in the group, since two arrays made from one source cannot both be found
  // under one id.
  const CFloatArray* colour = g->FindFloatArray(p->colorId.View());
  const CFloatArray* uv = g->FindFloatArray(p->texIds.At<TextBuffer>(0)->View());
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(uv, nullptr);
  EXPECT_NE(colour, uv);
  EXPECT_EQ(colour->Stride(), 4);
  EXPECT_EQ(uv->Stride(), 2);
  // The first two values of each row of three; 0.3, 0.6 and 0.9 are dropped.
  EXPECT_EQ(Floats(uv), (std::vector<float>{0.1f, 0.2f, 0.4f, 0.5f, 0.7f, 0.8f}));
}

// A polylist of triangles is read by its vcount like any other polylist: whole corners only
// (the trailing lone value makes none), a 4-value colour source grouped by 4, and lines
// warned about, not drawn.
TEST(ColladaPrimitives, TrianglePolylistsKeepWholeCornersAndTheirColours) {
  std::string sources = R"(
    <source id="col"><float_array count="4">1 0 0 1</float_array>
      <technique_common><accessor stride="4"/></technique_common></source>)";
  // Two numbers per corner: the 6 corners of the two triangles use 12 of the 13 values, and the
  // lone 5 is left over.
  std::string body = Mesh("<polylist count=\"2\">" + std::string(kVertexInput) +
                              R"(<input semantic="COLOR" source="#col" offset="1"/>
      <vcount>3 3</vcount><p>0 0 1 0 4 0  4 0 3 0 0 0  5</p></polylist>
      <lines count="1"><input semantic="VERTEX" source="#verts" offset="0"/><p>0 1</p></lines>)",
                          sources);
  CModel m;
  Diagnostics d;
  ASSERT_TRUE(Read(m, Doc(body), &d));
  CGeometry* g = m.Geometry(0);
  // The accessor states no count, so the single row has to follow from 4 values at a stride of 4.
  EXPECT_EQ(Floats(g->FindFloatArray(u"col")), (std::vector<float>{1, 0, 0, 1}));
  ASSERT_EQ(g->polygonData.Count, 1);
  CPolygonData* p = Group(m, 0, 0);
  EXPECT_EQ(Ints(p->vertexIndices), (std::vector<int>{0, 1, 4, 4, 3, 0}));
  EXPECT_EQ(Ints(p->colorIndices), (std::vector<int>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(d.Count(DiagCode::kPrimitivesSkipped), 1) << AllWarnings(d);
  EXPECT_NE(AllWarnings(d).find("1 values that make no whole corner of 2"), std::string::npos)
      << AllWarnings(d);
  // Every count in vcount is 3, so nothing was split and nothing may be reported as split.
  EXPECT_FALSE(d.Has(DiagCode::kPolygonsTriangulated)) << AllWarnings(d);
}

TEST(ColladaPrimitives, HostileCountsStayBounded) {
  const std::string in = kVertexInput;
  // Each case gives one primitive and the triangles that must survive. Counts below 3 draw nothing
  // but still use up their corners, so 0 1 2 3 skips the three 7s and draws 0 1 2. Negative counts
  // use up none: -5 3 -2147483648 4 gives 1 + 2 = 3 triangles. A count larger than what p has left
  // draws nothing.
  struct Case {
    const char* name;
    std::string primitive;
    int triangles;  // -1: only bounded
  } cases[] = {
      {"vcount beyond p",
       "<polylist>" + in + "<vcount>2147483647 3</vcount><p>0 1 2</p></polylist>", 0},
      {"negative vcount",
       "<polylist>" + in + "<vcount>-5 3 -2147483648 4</vcount><p>0 1 2 0 1 4 3</p></polylist>", 3},
      {"vcount sums past p",
       "<polylist>" + in + "<vcount>3 3 3 3</vcount><p>0 1 2 3 4 5</p></polylist>", 2},
      {"vcount of 0, 1 and 2",
       "<polylist>" + in + "<vcount>0 1 2 3</vcount><p>7 7 7 0 1 2</p></polylist>", 1},
      {"no vcount", "<polylist>" + in + "<p>0 1 2 3 4</p></polylist>", 1},
      {"huge offset",
       "<polylist><input semantic=\"VERTEX\" source=\"#verts\" offset=\"2147483647\"/>"
       "<vcount>4</vcount><p>0 1 4 3</p></polylist>",
       0},
      {"overflowing offset",
       "<triangles><input semantic=\"VERTEX\" source=\"#verts\" offset=\"99999999999999\"/>"
       "<p>0 1 4</p></triangles>",
       0},
      {"negative offset",
       "<triangles><input semantic=\"VERTEX\" source=\"#verts\" offset=\"-3\"/>"
       "<p>0 1 4</p></triangles>",
       0},
      {"huge sets",
       "<polylist>" + in +
           "<input semantic=\"TEXCOORD\" source=\"#pos\" offset=\"0\" set=\"-99999999999\"/>"
           "<input semantic=\"TEXCOORD\" source=\"#pos\" offset=\"0\" set=\"2147483647\"/>"
           "<vcount>4</vcount><p>0 1 4 3</p></polylist>",
       2},
      {"indices outside",
       "<polylist>" + in + "<vcount>4 5</vcount><p>-1 2147483647 99 3  0 1 2 3 4</p></polylist>",
       5},
      {"not numbers", "<polylist>" + in + "<vcount>four</vcount><p>a b c d</p></polylist>", 0},
      {"holes only",
       "<polygons>" + in + "<ph><h>0 1 2</h></ph><ph><p>0 1</p><h>3 4 5</h></ph></polygons>", 0},
      {"strip of one", "<tristrips>" + in + "<p>0</p><p></p></tristrips>", 0},
      {"many holes",
       "<polygons>" + in + "<ph><p>0 2 8 6</p>" +
           [] {
             std::string h;
             // Each hole is one position three times over. It has no area but still adds 3 + 2
             // triangles, so 300 of them give 2 + 1500 = 1502.
             for (int i = 0; i < 300; ++i) h += "<h>4 4 4</h>";
             return h;
           }() +
           "</ph></polygons>",
       4 - 2 + 300 * 5},
  };
  for (const Case& c : cases) {
    CModel m;
    Diagnostics d;
    ASSERT_TRUE(Read(m, Doc(Mesh(c.primitive)), &d)) << c.name;
    // A primitive that yields no triangle still leaves its group in the geometry, so group numbers
    // keep matching the document.
    ASSERT_EQ(m.Geometry(0)->polygonData.Count, 1) << c.name;
    const CPolygonData* p = Group(m, 0, 0);
    EXPECT_EQ(p->vertexIndices.Count % 3, 0) << c.name;
    if (c.triangles >= 0) {
      EXPECT_EQ(p->vertexIndices.Count, 3 * c.triangles) << c.name;
    }
    // Bad counts may cause warnings but no errors: the rest of the document must stay usable.
    EXPECT_FALSE(d.HasErrors()) << c.name;
  }
}

TEST(ColladaPrimitives, WarningsSayWhatWasDoneAndWhere) {
  const std::string in = kVertexInput;
  // The first p holds 9 corners: 4 and 3 use up 7, -1 is passed over, and the last 3 would need
  // 10. The quad and the two pentagons are the 3 polygons split; the triangle 1 2 5 is not among
  // them.
  std::string prims = "<polylist>" + in +
                      "<vcount>4 3 -1 3</vcount><p>0 1 4 3  1 2 5  6 7</p></polylist>" +
                      "<triangles>" + in + "<p>0 1 4 3</p></triangles>" + "<polylist>" + in +
                      "<vcount>5 5</vcount><p>9 10 11 12 13 9 10 11 12 13</p></polylist>";
  CModel m;
  Diagnostics d;
  ASSERT_TRUE(Read(m, Doc(Mesh(prims)), &d));
  std::string w = AllWarnings(d);
  for (const char* expected :
       {"geometry 'g': 3 polygons of up to 5 corners triangulated", "1 vcount values are negative",
        "vcount asks for more corners than p holds (9): the last 1 polygons are not drawn",
        "4 corners, not a multiple of 3: the last 1 are not drawn"})
    EXPECT_NE(w.find(expected), std::string::npos) << expected << "\n" << w;
  EXPECT_EQ(w.find("three at a time"), std::string::npos) << w;
  // Every message has to carry a line number, so a reader can find the place in the document.
  for (const auto& message : d.Messages()) EXPECT_GT(message.line, 0) << message.reason;
}

// Assimp's test models come as polygons and as their own triangulated copies: the
// triangle counts must agree, and the one 66-corner concave polygon must be covered.
TEST(ColladaRealDocuments, PolygonsGiveTheTrianglesOfTheirTriangulatedCopies) {
  const std::string dir = "/usr/share/assimp/models/Collada/";
  if (!std::filesystem::exists(dir + "duck.dae")) GTEST_SKIP() << "assimp test models missing";
  // Uses EXPECT throughout, as ASSERT returns without a value and cannot stand in a function that
  // returns one.
  auto triangles = [&](const std::string& file) {
    CModel m;
    EXPECT_TRUE(LoadCollada(m, Utf8ToUtf16(dir + file))) << file;
    int n = 0;
    for (int g = 0; g < m.geometries.Count; ++g)
      for (int p = 0; p < m.Geometry(g)->polygonData.Count; ++p) {
        EXPECT_EQ(Group(m, g, p)->vertexIndices.Count % 3, 0) << file;
        n += Group(m, g, p)->vertexIndices.Count / 3;
      }
    return n;
  };
  for (const char* name : {"duck", "sphere", "COLLADA"})
    EXPECT_EQ(triangles(std::string(name) + ".dae"),
              triangles(std::string(name) + "_triangulate.dae"))
        << name;
  // Totals for documents without a triangulated copy. The concave polygon's 66 corners give 66 - 2
  // = 64, and the cube's 6 faces give 2 each.
  struct Counted {
    const char* file;
    int triangles;
  } counted[] = {{"cube_tristrips.dae", 12},
                 {"ConcavePolygon.dae", 64},
                 {"teapots.DAE", 2976},
                 {"earthCylindrical.DAE", 1920},
                 {"library_animation_clips.dae", 52}};
  for (const Counted& c : counted) EXPECT_EQ(triangles(c.file), c.triangles) << c.file;

  CModel m;
  ASSERT_TRUE(LoadCollada(m, Utf8ToUtf16(dir + "ConcavePolygon.dae")));
  const CPolygonData* p = Group(m, 0, 0);
  const CFloatArray* positions = m.Geometry(0)->FindFloatArray(p->vertexId.View());
  ASSERT_NE(positions, nullptr);
  std::vector<Point3> points;
  for (int i = 0; i < positions->elements->Count; ++i) {
    const float* v = positions->elements->At<float>(i);
    points.push_back({v[0], v[1], v[2]});
  }
  // The polygon as the document writes it: one <p> of position indices.
  std::optional<std::string> text = ReadWholeFile(dir + "ConcavePolygon.dae");
  // Stops the test if the file cannot be read, because the optional is dereferenced right after.
  ASSERT_TRUE(text);
  // Takes the first p in the text and steps over the 3 characters of its tag, so the document's
  // polygon must come first.
  const size_t from = text->find("<p>") + 3;
  std::istringstream list(text->substr(from, text->find("</p>") - from));
  std::vector<Point3> ring;
  // Reading stops at the end of the list, and at() throws on an index beyond the positions instead
  // of reading past them.
  for (int index; list >> index;) ring.push_back(points.at(static_cast<size_t>(index)));
  ASSERT_EQ(ring.size(), 66u);
  // The model's corners are position indices, not places in the ring, so they are looked up in
  // points while the ring supplies the expected area and normal.
  ExpectCovers(ring, {66}, Ints(p->vertexIndices), "ConcavePolygon.dae", &points);
}

}  // namespace
}  // namespace tess
