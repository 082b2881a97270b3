// Polygons into triangles: ear clipping in the polygon's best-fit plane, with holes joined
// to the outer ring by bridges. The number of triangles depends only on the corner counts,
// never on the shape, so index lists stay predictable whatever the positions are.
#pragma once

#include <cstddef>
#include <vector>

namespace tess::collada {

struct Point3 {
  double x, y, z;
};

class Triangulator {
 public:
  // Polygons with more corners than this (holes and their bridges included) are fanned:
  // ear clipping costs up to n² steps.
  static constexpr int kMaxEarClipCorners = 4096;
  // Steps of ear clipping one import may spend in all; polygons met after that are fanned,
  // so a document of many large concave polygons cannot keep the import busy for hours.
  static constexpr long long kDefaultBudget = 1LL << 27;

  enum class Method {
    kNone,       // fewer than 3 outer corners: no triangles
    kEars,       // ear clipping
    kFanFlat,    // no plane (positions unknown, collinear or not finite): a fan
    kFanLarge,   // more than kMaxEarClipCorners corners: a fan
    kFanBudget,  // the budget ran out in or before this polygon: the rest is a fan
  };

  explicit Triangulator(long long budget = kDefaultBudget) : budget_(budget) {}

  // points: the corners of the outer ring followed by those of each hole; rings: the corner
  // count of the outer ring and then of each hole. An empty points means positions are not
  // known. Appends the triangles as triples of corner numbers (places in points), wound as
  // the outer ring is. With an outer ring of n >= 3 corners and holes of m_i >= 3 corners
  // (smaller holes are left out), exactly n + sum(m_i + 2) - 2 triangles, degenerate ones
  // included.
  Method Triangulate(const std::vector<Point3>& points, const std::vector<int>& rings,
                     std::vector<int>& out);

  long long Budget() const { return budget_; }

 private:
  struct Slot {
    double x, y;
    int corner;
    int prev, next;
    bool convex, ear, alive, blocker;
  };

  bool Project(const std::vector<Point3>& points, int outer);
  void Bridge(const std::vector<int>& rings);
  // False when the budget ran out and the rest of the ring was fanned.
  bool Clip(std::vector<int>& out);
  bool IsEar(int s);
  void Classify(int s);
  void Fan(int from, std::vector<int>& out);
  void Emit(int a, int b, int c, std::vector<int>& out) const;

  long long budget_;
  // Scratch kept between polygons.
  std::vector<double> x_, y_;  // projected corner positions, by corner number
  std::vector<int> ring_;      // corner numbers in clipping order, bridges included
  std::vector<Slot> slots_;
  std::vector<int> blockers_;  // slots that are or were reflex
  std::vector<int> hole_;
};

}  // namespace tess::collada
