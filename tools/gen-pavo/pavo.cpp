#include "pavo.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>

namespace pavo {
namespace {

// The bird is modelled facing -Y with +X on its left, feet on z = 0, and then stood in the
// world by the root joint: turned to face the default camera (which looks from azimuth -2.5
// rad) a little from the side, and lowered so that its middle sits at the camera's target
// height of 0.2.
constexpr double kGround = -1.05;
constexpr double kFacing = -2.5 + kPi / 2 + 0.45;

constexpr double kFanTilt = 0.30;      // fan leans back from the vertical
constexpr double kFanStep = 0.35;      // angle between neighbouring long feathers
constexpr int kLongFeathers = 9;       // odd: one stands straight up
constexpr double kLongFeather = 1.45;  // length of a long feather
constexpr double kMidFeather = 1.05;
constexpr double kFeatherBend = 0.75;  // where the outer joint of a feather sits

// Joint indices, in skeleton order.
enum : int {
  kRoot,
  kHips,
  kSpine,
  kNeck1,
  kNeck2,
  kNeck3,
  kHead,
  kCrest,
  kWingL,
  kWingR,
  kThighL,
  kShinL,
  kFootL,
  kThighR,
  kShinR,
  kFootR,
  kTailBase,
  kFanFirst,  // fan<i>a then fan<i>b for every long feather
};
constexpr int FanA(int i) {
  return kFanFirst + 2 * i;
}
constexpr int FanB(int i) {
  return kFanFirst + 2 * i + 1;
}
constexpr int kJointCount = kFanFirst + 2 * kLongFeathers;

double FanAngle(double i) {
  return (i - (kLongFeathers - 1) / 2.0) * kFanStep;
}
double FanDepth(int i) {
  return 0.012 * std::abs(i - (kLongFeathers - 1) / 2);
}

double Smoothstep(double a, double b, double x) {
  double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

std::vector<Joint> BuildSkeleton() {
  std::vector<Joint> j(kJointCount);
  auto set = [&](int index, std::string name, int parent, M4 local, V3 tail) {
    j[index].name = std::move(name);
    j[index].parent = parent;
    j[index].bindLocal = local;
    j[index].tail = tail;
  };
  set(kRoot, "root", -1, Translate(0, 0, kGround) * RotZ(kFacing), {0, 0, 0.5});
  set(kHips, "hips", kRoot, Translate(0, 0.05, 0.95), {0, -0.22, 0.12});
  set(kSpine, "spine", kHips, Translate(0, -0.22, 0.12), {0, -0.12, 0.14});
  set(kNeck1, "neck1", kSpine, Translate(0, -0.12, 0.14), {0, -0.06, 0.18});
  set(kNeck2, "neck2", kNeck1, Translate(0, -0.06, 0.18), {0, -0.04, 0.18});
  set(kNeck3, "neck3", kNeck2, Translate(0, -0.04, 0.18), {0, -0.03, 0.17});
  set(kHead, "head", kNeck3, Translate(0, -0.03, 0.17), {0, -0.16, 0});
  set(kCrest, "crest", kHead, Translate(0, 0.02, 0.09), {0, 0.03, 0.14});
  set(kWingL, "wing_L", kSpine, Translate(0.22, 0.02, 0.0), {0.03, 0.5, -0.12});
  set(kWingR, "wing_R", kSpine, Translate(-0.22, 0.02, 0.0), {-0.03, 0.5, -0.12});
  for (int side = 0; side < 2; ++side) {
    double s = side == 0 ? 1 : -1;
    const char* suffix = side == 0 ? "_L" : "_R";
    int thigh = side == 0 ? kThighL : kThighR;
    set(thigh, std::string("thigh") + suffix, kHips, Translate(0.13 * s, 0.0, -0.12),
        {0.01 * s, -0.06, -0.33});
    set(thigh + 1, std::string("shin") + suffix, thigh, Translate(0.01 * s, -0.06, -0.33),
        {0, 0.04, -0.44});
    set(thigh + 2, std::string("foot") + suffix, thigh + 1, Translate(0, 0.04, -0.44),
        {0, -0.16, -0.05});
  }
  set(kTailBase, "tail", kHips, Translate(0, 0.40, 0.08) * RotX(-kFanTilt), {0, 0.02, 0.25});
  for (int i = 0; i < kLongFeathers; ++i) {
    std::string n = "fan" + std::to_string(i);
    set(FanA(i), n + "a", kTailBase, Translate(0, FanDepth(i), 0) * RotY(FanAngle(i)),
        {0, 0, kFeatherBend});
    set(FanB(i), n + "b", FanA(i), Translate(0, 0, kFeatherBend),
        {0, 0, kLongFeather - kFeatherBend});
  }
  for (auto& joint : j)
    joint.bindWorld =
        joint.parent < 0 ? joint.bindLocal : j[joint.parent].bindWorld * joint.bindLocal;
  return j;
}

// ---- Surfaces -----------------------------------------------------------------------------

// A piece of surface in mesh space with its own weighting; normals are smoothed over the
// piece only, so separate pieces keep their edges.
struct Part {
  std::string material;
  std::vector<V3> p;
  std::vector<double> u, v;
  std::vector<int> tri;
  int Add(V3 pos, double uu, double vv) {
    p.push_back(pos);
    u.push_back(uu);
    v.push_back(vv);
    return static_cast<int>(p.size()) - 1;
  }
  void Triangle(int a, int b, int c) {
    // Collapsed corners (at poles and tips) would give no area and no normal.
    if (Length(Cross(p[b] - p[a], p[c] - p[a])) < 1e-10) return;
    tri.insert(tri.end(), {a, b, c});
  }
  // Quad of a grid: a -> b is the first parameter direction, a -> d the second.
  void Quad(int a, int b, int c, int d) {
    Triangle(a, b, c);
    Triangle(a, c, d);
  }
};

// Ellipsoid with radii r, placed by m; outward-facing.
void Ellipsoid(Part& part, const M4& m, V3 r, int rings, int segments) {
  int base = static_cast<int>(part.p.size());
  for (int i = 0; i <= rings; ++i) {
    double th = kPi * i / rings;
    for (int k = 0; k <= segments; ++k) {
      double ph = 2 * kPi * k / segments;
      V3 q{r.x * std::sin(th) * std::cos(ph), r.y * std::sin(th) * std::sin(ph),
           r.z * std::cos(th)};
      part.Add(Point(m, q), double(k) / segments, 1.0 - double(i) / rings);
    }
  }
  int row = segments + 1;
  for (int i = 0; i < rings; ++i)
    for (int k = 0; k < segments; ++k) {
      int a = base + i * row + k;
      part.Quad(a, a + row, a + row + 1, a + 1);
    }
}

// Tube through the centres with the given radii (a radius of 0 closes it to a point).
void Tube(Part& part, const std::vector<V3>& c, const std::vector<double>& radius, int segments) {
  int base = static_cast<int>(part.p.size());
  int n = static_cast<int>(c.size());
  V3 prevSide{1, 0, 0};
  for (int i = 0; i < n; ++i) {
    V3 t = Normalized(c[std::min(i + 1, n - 1)] - c[std::max(i - 1, 0)]);
    // Carry the side axis along the path so the rings do not twist.
    V3 n2 = Normalized(Cross(t, prevSide));
    V3 n1 = Normalized(Cross(n2, t));
    prevSide = n1;
    for (int k = 0; k <= segments; ++k) {
      double ph = 2 * kPi * k / segments;
      V3 q = c[i] + (n1 * std::cos(ph) + n2 * std::sin(ph)) * radius[i];
      part.Add(q, double(k) / segments, double(i) / (n - 1));
    }
  }
  int row = segments + 1;
  for (int i = 0; i + 1 < n; ++i)
    for (int k = 0; k < segments; ++k) {
      int a = base + i * row + k;
      part.Quad(a, a + 1, a + row + 1, a + row);
    }
}

// Half-width of a feather at fraction s of its length: a thin shaft that widens into the
// rounded vane carrying the eye.
double FeatherWidth(double s, double maxHalfWidth) {
  constexpr double kEye = 0.76;
  if (s <= kEye) return maxHalfWidth * (0.08 + 0.92 * std::pow(s / kEye, 1.6));
  double t = (s - kEye) / (1 - kEye);
  return maxHalfWidth * std::sqrt(std::max(0.0, 1 - t * t));
}

// One face of a feather in frame m: the shaft runs along +Z, the vane across X, the front
// faces -Y. The feather curves slightly forward toward its tip.
void FeatherFace(Part& part, const M4& m, double length, double halfWidth, bool front) {
  constexpr int kRows = 24;
  const double thickness = 0.006;
  int base = static_cast<int>(part.p.size());
  for (int r = 0; r <= kRows; ++r) {
    // Rows crowd toward the tip, where the outline turns.
    double x = double(r) / kRows;
    double s = 0.04 + 0.96 * (1 - (1 - x) * (0.4 + 0.6 * (1 - x)));
    double w = FeatherWidth(s, halfWidth);
    double y = -0.08 * s * s * length + (front ? 0 : thickness);
    for (int c = -1; c <= 1; ++c)
      part.Add(Point(m, {c * w, y, s * length}), 0.5 + 0.5 * c * w / halfWidth, s);
  }
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 2; ++c) {
      int a = base + r * 3 + c;
      if (front)
        part.Quad(a, a + 1, a + 4, a + 3);
      else
        part.Quad(a, a + 3, a + 4, a + 1);
    }
}

// Smooth normals: area-weighted face normals summed over every corner at the same place.
std::vector<V3> SmoothNormals(const Part& part) {
  std::map<std::tuple<long long, long long, long long>, V3> sum;
  auto key = [](V3 q) {
    return std::make_tuple(std::llround(q.x * 1e5), std::llround(q.y * 1e5),
                           std::llround(q.z * 1e5));
  };
  for (size_t t = 0; t < part.tri.size(); t += 3) {
    V3 a = part.p[part.tri[t]], b = part.p[part.tri[t + 1]], c = part.p[part.tri[t + 2]];
    V3 n = Cross(b - a, c - a);
    for (int k = 0; k < 3; ++k) {
      V3& s = sum[key(part.p[part.tri[t + k]])];
      s = s + n;
    }
  }
  std::vector<V3> normals;
  for (V3 q : part.p) normals.push_back(Normalized(sum[key(q)]));
  return normals;
}

// ---- Weights ------------------------------------------------------------------------------

double SegmentDistance(V3 q, V3 a, V3 b) {
  V3 ab = b - a;
  double t = std::clamp(Dot(q - a, ab) / std::max(Dot(ab, ab), 1e-12), 0.0, 1.0);
  return Length(q - (a + ab * t));
}

std::vector<Influence> Normalize(std::vector<Influence> in, size_t keep) {
  std::stable_sort(in.begin(), in.end(),
                   [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
  if (in.size() > keep) in.resize(keep);
  double total = 0;
  for (auto& i : in) total += i.weight;
  std::vector<Influence> out;
  for (auto& i : in)
    if (i.weight / total >= 0.02) out.push_back(i);
  total = 0;
  for (auto& i : out) total += i.weight;
  for (auto& i : out) i.weight /= total;
  return out;
}

// Falloff with the distance to each candidate bone, keeping the `keep` strongest.
std::vector<Influence> ByDistance(const std::vector<Joint>& joints, V3 world,
                                  const std::vector<int>& candidates, double sigma,
                                  size_t keep = 4) {
  std::vector<Influence> w;
  for (int j : candidates) {
    V3 a = Point(joints[j].bindWorld, {0, 0, 0});
    V3 b = Point(joints[j].bindWorld, joints[j].tail);
    double d = SegmentDistance(world, a, b) / sigma;
    w.push_back({j, std::exp(-d * d) + 1e-9});
  }
  return Normalize(std::move(w), keep);
}

using WeightFn = std::function<std::vector<Influence>(V3 world)>;

void AddPart(Mesh& mesh, const Part& part, const WeightFn& weigh) {
  std::vector<V3> normals = SmoothNormals(part);
  int base = static_cast<int>(mesh.vertices.size());
  for (size_t i = 0; i < part.p.size(); ++i) {
    Vertex v;
    v.position = part.p[i];
    v.normal = normals[i];
    v.u = part.u[i];
    v.v = part.v[i];
    v.influences = weigh(Point(mesh.bindShape, part.p[i]));
    mesh.vertices.push_back(std::move(v));
  }
  Group* group = nullptr;
  for (auto& g : mesh.groups)
    if (g.material == part.material) group = &g;
  if (!group) {
    mesh.groups.push_back({part.material, {}});
    group = &mesh.groups.back();
  }
  for (int c : part.tri) group->corners.push_back(base + c);
}

// ---- Meshes -------------------------------------------------------------------------------

// Every mesh but the head is modelled in world space; `world` maps the bird's own frame there.
Mesh BuildBody(const std::vector<Joint>& j) {
  const M4& world = j[kRoot].bindWorld;
  Mesh mesh{"body", M4{}, {}, {}};
  auto torso = [&](V3 q) {
    return ByDistance(j, q, {kHips, kSpine, kNeck1, kTailBase, kThighL, kThighR}, 0.22);
  };
  Part body{"plumage", {}, {}, {}, {}};
  Ellipsoid(body, world * Translate(0, 0.05, 0.95) * RotX(-0.3), {0.27, 0.46, 0.30}, 18, 28);
  AddPart(mesh, body, torso);

  Part neck{"plumage", {}, {}, {}, {}};
  std::vector<V3> path{{0, -0.14, 1.00}, {0, -0.22, 1.10}, {0, -0.29, 1.21}, {0, -0.34, 1.36},
                       {0, -0.38, 1.52}, {0, -0.41, 1.66}, {0, -0.42, 1.76}};
  for (V3& q : path) q = Point(world, q);
  Tube(neck, path, {0.17, 0.15, 0.12, 0.10, 0.085, 0.075, 0.07}, 20);
  AddPart(mesh, neck, [&](V3 q) {
    return ByDistance(j, q, {kSpine, kNeck1, kNeck2, kNeck3, kHead}, 0.09);
  });

  for (int side = 0; side < 2; ++side) {
    double s = side == 0 ? 1 : -1;
    int wing = side == 0 ? kWingL : kWingR;
    Part part{"wing", {}, {}, {}, {}};
    Ellipsoid(part, world * Translate(0.235 * s, 0.17, 0.99) * RotX(-0.2) * RotY(0.12 * s),
              {0.07, 0.36, 0.19}, 12, 20);
    AddPart(mesh, part, [&, wing](V3 q) { return ByDistance(j, q, {wing, kSpine, kHips}, 0.35); });
  }
  return mesh;
}

// The head is modelled around its own joint and placed by its bind-shape matrix.
Mesh BuildHead(const std::vector<Joint>& j) {
  Mesh mesh{"head", j[kHead].bindWorld, {}, {}};
  auto rigid = [&](V3 q) { return ByDistance(j, q, {kHead, kNeck3}, 0.06); };
  Part skull{"plumage", {}, {}, {}, {}};
  Ellipsoid(skull, Translate(0, -0.02, 0.0), {0.085, 0.12, 0.095}, 14, 20);
  AddPart(mesh, skull, rigid);

  Part beak{"beak", {}, {}, {}, {}};
  Tube(beak, {{0, -0.09, -0.015}, {0, -0.15, -0.025}, {0, -0.19, -0.035}, {0, -0.215, -0.045}},
       {0.035, 0.024, 0.011, 0.0}, 12);
  AddPart(mesh, beak, [&](V3 q) { return ByDistance(j, q, {kHead}, 1.0); });

  for (int side = 0; side < 2; ++side) {
    double s = side == 0 ? 1 : -1;
    Part face{"face", {}, {}, {}, {}};
    Ellipsoid(face, Translate(0.062 * s, -0.055, 0.018) * RotZ(0.35 * s), {0.03, 0.06, 0.022}, 8,
              12);
    Ellipsoid(face, Translate(0.06 * s, -0.04, -0.04) * RotZ(0.3 * s), {0.03, 0.05, 0.014}, 8, 12);
    AddPart(mesh, face, rigid);
    Part eye{"eye", {}, {}, {}, {}};
    Ellipsoid(eye, Translate(0.083 * s, -0.058, 0.02), {0.014, 0.017, 0.017}, 8, 12);
    AddPart(mesh, eye, rigid);
  }

  // The crest: thin stalks, each ending in a small fan-shaped tuft.
  Part stalks{"crest", {}, {}, {}, {}};
  Part tufts{"plumage", {}, {}, {}, {}};
  constexpr int kStalks = 7;
  for (int k = 0; k < kStalks; ++k) {
    double a = (k - (kStalks - 1) / 2.0) * 0.22;
    V3 base{0.01 * (k - 3), 0.01, 0.075};
    V3 tip = base + V3{std::sin(a) * 0.13, 0.06 - 0.01 * std::abs(k - 3), std::cos(a) * 0.16};
    Tube(stalks, {base, (base + tip) * 0.5, tip}, {0.007, 0.005, 0.004}, 6);
    Ellipsoid(tufts, Translate(tip) * RotY(a) * RotX(-0.3), {0.024, 0.007, 0.03}, 6, 10);
  }
  auto crest = [&](V3 q) { return ByDistance(j, q, {kHead, kCrest}, 0.05); };
  AddPart(mesh, stalks, crest);
  AddPart(mesh, tufts, crest);
  return mesh;
}

Mesh BuildLegs(const std::vector<Joint>& j) {
  const M4& world = j[kRoot].bindWorld;
  Mesh mesh{"legs", M4{}, {}, {}};
  for (int side = 0; side < 2; ++side) {
    double s = side == 0 ? 1 : -1;
    int thigh = side == 0 ? kThighL : kThighR;
    std::vector<int> bones{thigh, thigh + 1, thigh + 2};
    Part leg{"leg", {}, {}, {}, {}};
    std::vector<V3> path{{0.13 * s, 0.05, 0.86},  {0.135 * s, 0.02, 0.70}, {0.14 * s, -0.01, 0.50},
                         {0.14 * s, 0.0, 0.36},   {0.14 * s, 0.015, 0.20}, {0.14 * s, 0.03, 0.07},
                         {0.14 * s, 0.025, 0.035}};
    for (V3& q : path) q = Point(world, q);
    Tube(leg, path, {0.075, 0.06, 0.036, 0.03, 0.027, 0.03, 0.02}, 12);
    // Toes: three forward, one back.
    V3 ankle{0.14 * s, 0.025, 0.04};
    const double toes[4][3] = {{-0.45, 0.17, 0}, {0, 0.19, 0}, {0.45, 0.17, 0}, {kPi, 0.09, 0}};
    for (auto& t : toes) {
      V3 dir{std::sin(t[0]) * s, -std::cos(t[0]), 0};
      std::vector<V3> toe{ankle, ankle + dir * (t[1] * 0.5) + V3{0, 0, -0.015},
                          ankle + dir * t[1] + V3{0, 0, -0.03}};
      for (V3& q : toe) q = Point(world, q);
      Tube(leg, toe, {0.02, 0.014, 0.0}, 8);
    }
    AddPart(mesh, leg, [&, bones](V3 q) { return ByDistance(j, q, bones, 0.07); });
  }
  return mesh;
}

Mesh BuildTail(const std::vector<Joint>& j) {
  Mesh mesh{"tail", M4{}, {}, {}};
  // Long feathers: the inner half follows fan<i>a, the outer half fan<i>b.
  auto alongFeather = [](int a, int b, double z) {
    double t = Smoothstep(0.45, 1.05, z);
    std::vector<Influence> w{{a, 1 - t}, {b, t}};
    return Normalize(w, 4);
  };
  for (int i = 0; i < kLongFeathers; ++i) {
    const M4& frame = j[FanA(i)].bindWorld;
    for (bool front : {true, false}) {
      Part part{front ? "feather" : "feather_back", {}, {}, {}, {}};
      FeatherFace(part, frame, kLongFeather, 0.22, front);
      AddPart(mesh, part, [&, i](V3 q) {
        double z = Point(RigidInverse(frame), q).z;
        return alongFeather(FanA(i), FanB(i), z);
      });
    }
  }
  // A shorter feather in front of each gap, following its two neighbours equally.
  for (int i = 0; i + 1 < kLongFeathers; ++i) {
    M4 frame = j[kTailBase].bindWorld * Translate(0, -0.025, 0) * RotY(FanAngle(i + 0.5));
    for (bool front : {true, false}) {
      Part part{front ? "feather" : "feather_back", {}, {}, {}, {}};
      FeatherFace(part, frame, kMidFeather, 0.16, front);
      AddPart(mesh, part, [&, i](V3 q) {
        double z = Point(RigidInverse(frame), q).z;
        auto left = alongFeather(FanA(i), FanB(i), z);
        auto right = alongFeather(FanA(i + 1), FanB(i + 1), z);
        for (auto& w : right) left.push_back(w);
        return Normalize(left, 4);
      });
    }
  }
  // The coverts at the root of the fan follow the tail and the bases of many feathers: the
  // vertices there carry up to eight influences.
  Part hub{"covert", {}, {}, {}, {}};
  Ellipsoid(hub, j[kTailBase].bindWorld * Translate(0, 0.0, 0.10), {0.21, 0.09, 0.2}, 12, 20);
  std::vector<int> hubBones{kTailBase, kHips};
  for (int i = 0; i < kLongFeathers; ++i) hubBones.push_back(FanA(i));
  AddPart(mesh, hub, [&](V3 q) { return ByDistance(j, q, hubBones, 0.16, 8); });
  return mesh;
}

// ---- Materials and the feather texture ----------------------------------------------------

std::vector<Material> BuildMaterials() {
  auto colour = [](std::string name, bool phong, double r, double g, double b) {
    Material m;
    m.name = std::move(name);
    m.phong = phong;
    m.diffuse[0] = r;
    m.diffuse[1] = g;
    m.diffuse[2] = b;
    m.diffuse[3] = 1;
    return m;
  };
  std::vector<Material> m;
  m.push_back(colour("plumage", true, 0.09, 0.33, 0.78));
  m.push_back(colour("wing", false, 0.66, 0.50, 0.30));
  m.push_back(colour("beak", false, 0.82, 0.70, 0.50));
  m.push_back(colour("face", true, 0.93, 0.93, 0.90));
  m.push_back(colour("eye", true, 0.16, 0.10, 0.06));
  m.push_back(colour("crest", false, 0.20, 0.50, 0.55));
  m.push_back(colour("leg", false, 0.58, 0.55, 0.52));
  Material feather;
  feather.name = "feather";
  feather.image = "pavo_feather_png";
  m.push_back(feather);
  m.push_back(colour("feather_back", false, 0.55, 0.43, 0.27));
  m.push_back(colour("covert", true, 0.16, 0.52, 0.34));
  return m;
}

struct Rgb {
  double r, g, b;
};
Rgb Mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The feather's colour at (u, v): u across the vane, v from the quill (0) to the tip (1).
// The eye sits where FeatherWidth is widest.
Rgb FeatherColour(double u, double v) {
  const Rgb vaneBase{0.42, 0.46, 0.20}, vaneTip{0.50, 0.58, 0.22};
  Rgb c = Mix(vaneBase, vaneTip, v);
  // Barbs: fine stripes slanting out from the shaft toward the tip.
  double barb = 0.5 + 0.5 * std::sin((v * 60 - std::abs(u - 0.5) * 40) * 2 * kPi / 6);
  c = Mix(c, {0.62, 0.64, 0.26}, 0.25 * barb);
  // The eye: concentric rings in world proportions (the vane is 0.44 wide, 1.45 long).
  double du = (u - 0.5) * 0.44, dv = (v - 0.76) * 1.45;
  double r = std::sqrt(du * du + (dv * 1.05) * (dv * 1.05)) / 0.19;
  // The heart is a little kidney-shaped, pushed toward the quill.
  double dvh = dv + 0.02;
  double heart = std::sqrt(du * du * 1.3 + dvh * dvh * 1.6) / 0.19;
  if (r < 1.0) c = {0.72, 0.56, 0.20};       // bronze rim
  if (r < 0.84) c = {0.24, 0.62, 0.30};      // green
  if (r < 0.66) c = {0.08, 0.52, 0.62};      // turquoise
  if (heart < 0.46) c = {0.07, 0.14, 0.46};  // royal blue heart
  // The shaft.
  if (std::abs(u - 0.5) < 0.018 && r >= 0.66) c = {0.80, 0.74, 0.52};
  return c;
}

Image BuildFeatherTexture() {
  Image image;
  image.id = "pavo_feather_png";
  image.file = "pavo_feather.png";
  image.width = 128;
  image.height = 256;
  constexpr int kSamples = 4;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          double u = (x + (sx + 0.5) / kSamples) / image.width;
          // Texture v runs up from the bottom row.
          double v = 1.0 - (y + (sy + 0.5) / kSamples) / image.height;
          Rgb c = FeatherColour(u, v);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
        }
      for (double c : {sum.r, sum.g, sum.b})
        image.rgb.push_back(static_cast<uint8_t>(
            std::lround(std::clamp(c / (kSamples * kSamples), 0.0, 1.0) * 255)));
    }
  return image;
}

// ---- Clips --------------------------------------------------------------------------------

// A clip's motion: for joint j at phase ph (0 ... 2 pi over the period), the transform applied
// in the joint's own frame after its rest transform; identity for a joint that does not move.
using Motion = std::function<M4(int j, double ph)>;

Clip Bake(const std::vector<Joint>& joints, std::string name, double period, const Motion& motion) {
  Clip clip;
  clip.name = std::move(name);
  clip.period = period;
  clip.keyCount = static_cast<int>(std::lround(period * 30));
  for (int j = 0; j < static_cast<int>(joints.size()); ++j) {
    std::vector<M4> poses;
    bool moves = false;
    for (int k = 0; k < clip.keyCount; ++k) {
      M4 delta = motion(j, 2 * kPi * clip.KeyTime(k) / period);
      for (int e = 0; e < 16; ++e)
        if (std::abs(delta.m[e] - M4{}.m[e]) > 1e-9) moves = true;
      poses.push_back(joints[j].bindLocal * delta);
    }
    if (!moves) continue;
    clip.joints.push_back(j);
    clip.localPoses.push_back(std::move(poses));
  }
  return clip;
}

bool IsFanA(int j) {
  return j >= kFanFirst && (j - kFanFirst) % 2 == 0;
}
bool IsFanB(int j) {
  return j >= kFanFirst && (j - kFanFirst) % 2 == 1;
}
int FeatherOf(int j) {
  return (j - kFanFirst) / 2;
}

// Idle, 3.0 key time (2.5 s): two breaths, the head bobbing and looking about, the crest
// swaying, and the fan closing part way and opening again.
M4 Idle(int j, double ph) {
  switch (j) {
    case kHips:
      return Translate(0, 0, 0.012 * std::sin(2 * ph)) * RotX(0.02 * std::sin(ph));
    case kSpine:
      return RotX(-0.035 * std::sin(2 * ph));
    case kNeck1:
      return RotX(0.07 * std::sin(ph) + 0.03 * std::sin(3 * ph));
    case kNeck2:
      return RotX(-0.05 * std::sin(ph + 0.5));
    case kNeck3:
      return RotX(0.06 * std::sin(ph + 1.0) - 0.03 * std::sin(3 * ph));
    case kHead:
      return RotZ(0.28 * std::sin(ph)) * RotX(-0.08 * std::sin(ph + 1.2));
    case kCrest:
      return RotX(0.12 * std::sin(2 * ph + 0.7)) * RotY(0.08 * std::sin(3 * ph));
    case kWingL:
      return RotY(0.04 * std::sin(2 * ph));
    case kWingR:
      return RotY(-0.04 * std::sin(2 * ph));
    case kTailBase:
      return RotX(-0.05 * (1 - std::cos(ph)));
  }
  if (IsFanA(j)) {
    int i = FeatherOf(j);
    double spread = 0.775 + 0.225 * std::cos(ph);
    return RotY(FanAngle(i) * (spread - 1));
  }
  if (IsFanB(j)) return RotX(0.05 * std::sin(ph + 0.6 * FeatherOf(j)));
  return M4{};
}

// Walk in place, 2.4 key time (2 s, two steps): legs stepping, the body rocking, the head
// bobbing with every step and the train folded and trailing behind.
M4 Walk(int j, double ph) {
  auto leg = [&](int thigh, double p) -> M4 {
    double lift = std::max(0.0, std::cos(p));
    if (j == thigh) return RotX(-0.42 * std::sin(p));
    if (j == thigh + 1) return RotX(0.75 * lift);
    if (j == thigh + 2) return RotX(-0.6 * lift + 0.15 * std::sin(p));
    return M4{};
  };
  switch (j) {
    case kHips:
      return Translate(0.02 * std::sin(ph), 0, 0.02 * std::cos(2 * ph)) *
             RotZ(0.08 * std::sin(ph)) * RotY(0.05 * std::sin(ph));
    case kSpine:
      return RotX(0.04 * std::cos(2 * ph));
    case kNeck1:
      return RotX(0.12 * std::sin(2 * ph));
    case kNeck2:
      return RotX(0.04 * std::sin(2 * ph + 0.4));
    case kNeck3:
      return RotX(-0.08 * std::sin(2 * ph));
    case kHead:
      return RotX(-0.06 * std::sin(2 * ph + 0.3)) * RotZ(-0.08 * std::sin(ph));
    case kCrest:
      return RotX(0.15 * std::sin(2 * ph + 1.2));
    case kThighL:
    case kShinL:
    case kFootL:
      return leg(kThighL, ph);
    case kThighR:
    case kShinR:
    case kFootR:
      return leg(kThighR, ph + kPi);
    case kTailBase:
      return RotX(-1.45) * RotY(0.08 * std::sin(ph));
  }
  if (IsFanA(j)) return RotY(FanAngle(FeatherOf(j)) * (0.05 - 1));
  if (IsFanB(j)) return RotX(0.1 + 0.05 * std::sin(ph + 0.5 * FeatherOf(j)));
  return M4{};
}

// Display, 3.6 key time (3 s): the fan raised and fully spread, rattling, while the bird
// turns to one side and the other and the wings shiver.
M4 Display(int j, double ph) {
  double rattle = std::sin(12 * ph);
  switch (j) {
    case kRoot:
      return RotZ(0.4 * std::sin(ph));
    case kHips:
      return RotX(0.08) * Translate(0, 0, -0.01 * std::cos(12 * ph));
    case kSpine:
      return RotX(-0.05);
    case kNeck1:
      return RotX(-0.12);
    case kNeck2:
      return RotX(0.05 * std::sin(2 * ph));
    case kNeck3:
      return RotX(0.04);
    case kHead:
      return RotZ(-0.2 * std::sin(ph)) * RotX(0.06);
    case kCrest:
      return RotX(0.05 * rattle);
    case kWingL:
      return RotY(-0.18 - 0.03 * rattle) * RotX(0.15);
    case kWingR:
      return RotY(0.18 + 0.03 * rattle) * RotX(0.15);
    case kTailBase:
      return RotX(0.22 + 0.025 * rattle);
  }
  if (IsFanA(j)) {
    int i = FeatherOf(j);
    return RotY(FanAngle(i) * 0.06) * RotX(0.03 * std::sin(12 * ph + i));
  }
  if (IsFanB(j)) return RotX(-0.06 * std::sin(12 * ph + FeatherOf(j) + 1));
  return M4{};
}

}  // namespace

Pavo BuildPavo() {
  Pavo pavo;
  pavo.joints = BuildSkeleton();
  pavo.materials = BuildMaterials();
  pavo.images.push_back(BuildFeatherTexture());
  pavo.meshes.push_back(BuildBody(pavo.joints));
  pavo.meshes.push_back(BuildHead(pavo.joints));
  pavo.meshes.push_back(BuildLegs(pavo.joints));
  pavo.meshes.push_back(BuildTail(pavo.joints));
  pavo.clips.push_back(Bake(pavo.joints, "idle", 3.0, Idle));
  pavo.clips.push_back(Bake(pavo.joints, "walk", 2.4, Walk));
  pavo.clips.push_back(Bake(pavo.joints, "display", 3.6, Display));
  return pavo;
}

}  // namespace pavo
