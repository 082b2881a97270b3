#include "collada/triangulate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tess::collada {
namespace {

// Twice the signed area of a, b, c: positive when they turn counter-clockwise.
double Area2(double ax, double ay, double bx, double by, double cx, double cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Most polygons are quads, and most quads split along the diagonal from their first corner,
// which is what ear clipping gives them too: both halves face the way the quad does.
bool QuadSplitsAtFirst(const std::vector<Point3>& p) {
  auto sub = [](const Point3& a, const Point3& b) {
    return Point3{a.x - b.x, a.y - b.y, a.z - b.z};
  };
  auto cross = [](const Point3& a, const Point3& b) {
    return Point3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  auto dot = [](const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const Point3 ac = sub(p[2], p[0]);
  const Point3 normal = cross(ac, sub(p[3], p[1]));  // the quad's Newell normal, doubled
  return dot(cross(sub(p[1], p[0]), ac), normal) > 0 && dot(cross(ac, sub(p[3], p[0])), normal) > 0;
}

}  // namespace

Triangulator::Method Triangulator::Triangulate(const std::vector<Point3>& points,
                                               const std::vector<int>& rings,
                                               std::vector<int>& out) {
  if (rings.empty() || rings[0] < 3) return Method::kNone;
  const int outer = rings[0];
  long long corners = 0, length = 0;
  for (size_t h = 0; h < rings.size(); ++h) {
    corners += std::max(rings[h], 0);
    if (h == 0)
      length += outer;
    else if (rings[h] >= 3)
      length += rings[h] + 2;
  }
  if (rings.size() == 1 && outer <= 4 && points.size() == static_cast<size_t>(outer) &&
      (outer == 3 || QuadSplitsAtFirst(points))) {
    for (int k = 1; k + 1 < outer; ++k) {
      out.push_back(0);
      out.push_back(k);
      out.push_back(k + 1);
    }
    return Method::kEars;
  }
  // Each bridge looks at the whole ring once or twice.
  const long long bridging = 2 * length * static_cast<long long>(rings.size() - 1);
  Method method = Method::kEars;
  if (points.empty() || static_cast<long long>(points.size()) != corners)
    method = Method::kFanFlat;
  else if (length > kMaxEarClipCorners)
    method = Method::kFanLarge;
  else if (budget_ <= bridging)
    method = Method::kFanBudget;
  else if (!Project(points, outer))
    method = Method::kFanFlat;

  if (method != Method::kEars) {
    // Without a plane to clip in, each hole is joined at the first corner and the ring fanned:
    // the triangle count stays what it would have been.
    ring_.assign(1, 0);
    int start = outer;
    for (size_t h = 1; h < rings.size(); ++h) {
      const int m = std::max(rings[h], 0);
      if (m >= 3) {
        for (int k = 0; k < m; ++k) ring_.push_back(start + k);
        ring_.push_back(start);
        ring_.push_back(0);
      }
      start += m;
    }
    for (int k = 1; k < outer; ++k) ring_.push_back(k);
    for (size_t k = 1; k + 1 < ring_.size(); ++k) {
      out.push_back(ring_[0]);
      out.push_back(ring_[k]);
      out.push_back(ring_[k + 1]);
    }
    return method;
  }

  budget_ -= bridging;
  Bridge(rings);
  const int n = static_cast<int>(ring_.size());
  slots_.resize(static_cast<size_t>(n));
  for (int s = 0; s < n; ++s) {
    Slot& slot = slots_[static_cast<size_t>(s)];
    const int corner = ring_[static_cast<size_t>(s)];
    slot = {x_[static_cast<size_t>(corner)],
            y_[static_cast<size_t>(corner)],
            corner,
            (s + n - 1) % n,
            (s + 1) % n,
            false,
            false,
            true,
            false};
  }
  return Clip(out) ? Method::kEars : Method::kFanBudget;
}

// Projects every corner onto the plane through the first corner whose normal is the outer
// ring's Newell normal, with axes chosen so that the outer ring runs counter-clockwise.
bool Triangulator::Project(const std::vector<Point3>& points, int outer) {
  const Point3& o = points[0];
  double nx = 0, ny = 0, nz = 0;
  for (int i = 0; i < outer; ++i) {
    const Point3& p = points[static_cast<size_t>(i)];
    const Point3& q = points[static_cast<size_t>((i + 1) % outer)];
    const double py = p.y - o.y, pz = p.z - o.z, px = p.x - o.x;
    const double qy = q.y - o.y, qz = q.z - o.z, qx = q.x - o.x;
    nx += (py - qy) * (pz + qz);
    ny += (pz - qz) * (px + qx);
    nz += (px - qx) * (py + qy);
  }
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(length > 0) || !std::isfinite(length)) return false;
  nx /= length;
  ny /= length;
  nz /= length;
  // u: perpendicular to the normal, built from the axis the normal leans on least.
  double ex = 0, ey = 0, ez = 0;
  const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
  if (ax <= ay && ax <= az)
    ex = 1;
  else if (ay <= az)
    ey = 1;
  else
    ez = 1;
  double ux = ey * nz - ez * ny, uy = ez * nx - ex * nz, uz = ex * ny - ey * nx;
  const double ul = std::sqrt(ux * ux + uy * uy + uz * uz);
  ux /= ul;
  uy /= ul;
  uz /= ul;
  // v = n x u, so that u x v = n.
  const double vx = ny * uz - nz * uy, vy = nz * ux - nx * uz, vz = nx * uy - ny * ux;
  x_.resize(points.size());
  y_.resize(points.size());
  for (size_t k = 0; k < points.size(); ++k) {
    const double px = points[k].x - o.x, py = points[k].y - o.y, pz = points[k].z - o.z;
    x_[k] = px * ux + py * uy + pz * uz;
    y_[k] = px * vx + py * vy + pz * vz;
    if (!std::isfinite(x_[k]) || !std::isfinite(y_[k])) return false;
  }
  return true;
}

// Joins each hole to the outer ring by a bridge from its rightmost corner to a corner it can
// see (Eberly's method), so the ring becomes one simple polygon that runs along both sides of
// every bridge. Holes are joined from right to left, so a later bridge may cross to a hole
// already joined.
void Triangulator::Bridge(const std::vector<int>& rings) {
  ring_.clear();
  for (int k = 0; k < rings[0]; ++k) ring_.push_back(k);
  struct Hole {
    int start, count, rightmost;
  };
  std::vector<Hole> holes;
  int start = rings[0];
  for (size_t h = 1; h < rings.size(); ++h) {
    const int m = std::max(rings[h], 0);
    if (m >= 3) {
      int right = start;
      for (int k = start + 1; k < start + m; ++k)
        if (x_[static_cast<size_t>(k)] > x_[static_cast<size_t>(right)]) right = k;
      holes.push_back({start, m, right});
    }
    start += m;
  }
  std::stable_sort(holes.begin(), holes.end(), [&](const Hole& a, const Hole& b) {
    return x_[static_cast<size_t>(a.rightmost)] > x_[static_cast<size_t>(b.rightmost)];
  });

  auto X = [&](int corner) { return x_[static_cast<size_t>(corner)]; };
  auto Y = [&](int corner) { return y_[static_cast<size_t>(corner)]; };
  for (const Hole& hole : holes) {
    // A hole runs clockwise inside a counter-clockwise ring.
    double area = 0;
    for (int k = 0; k < hole.count; ++k) {
      const int a = hole.start + k, b = hole.start + (k + 1) % hole.count;
      area += X(a) * Y(b) - X(b) * Y(a);
    }
    const int step = area > 0 ? hole.count - 1 : 1;
    const int m = hole.rightmost;
    const double mx = X(m), my = Y(m);

    // The nearest edge that a ray from m to the right meets, and its right end.
    const int n = static_cast<int>(ring_.size());
    double nearest = std::numeric_limits<double>::infinity();
    int pick = -1;
    for (int i = 0; i < n; ++i) {
      const int a = ring_[static_cast<size_t>(i)], b = ring_[static_cast<size_t>((i + 1) % n)];
      if ((Y(a) > my) == (Y(b) > my)) continue;
      const double x = X(a) + (my - Y(a)) * (X(b) - X(a)) / (Y(b) - Y(a));
      if (x >= mx && x < nearest) {
        nearest = x;
        pick = X(a) >= X(b) ? i : (i + 1) % n;
      }
    }
    if (pick < 0) {
      // Not enclosed: join the closest corner.
      double best = std::numeric_limits<double>::infinity();
      for (int i = 0; i < n; ++i) {
        const int r = ring_[static_cast<size_t>(i)];
        const double d = (X(r) - mx) * (X(r) - mx) + (Y(r) - my) * (Y(r) - my);
        if (d < best) {
          best = d;
          pick = i;
        }
      }
    } else {
      // A reflex corner inside the triangle m, hit point, pick may hide pick from m: the one
      // closest in angle to the ray is visible.
      const int p = ring_[static_cast<size_t>(pick)];
      const double px = X(p), py = Y(p);
      double bestTan = std::numeric_limits<double>::infinity(), bestDist = bestTan;
      int hidden = -1;
      for (int i = 0; i < n; ++i) {
        const int r = ring_[static_cast<size_t>(i)];
        const double rx = X(r), ry = Y(r);
        if ((rx == px && ry == py) || rx < mx || (rx == mx && ry == my)) continue;
        const double d1 = Area2(mx, my, nearest, my, rx, ry);
        const double d2 = Area2(nearest, my, px, py, rx, ry);
        const double d3 = Area2(px, py, mx, my, rx, ry);
        const bool inside = (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
        if (!inside) continue;
        const int a = ring_[static_cast<size_t>((i + n - 1) % n)];
        const int b = ring_[static_cast<size_t>((i + 1) % n)];
        if (Area2(X(a), Y(a), rx, ry, X(b), Y(b)) >= 0) continue;  // not reflex
        const double tan = std::fabs(ry - my) / (rx - mx);
        const double dist = (rx - mx) * (rx - mx) + (ry - my) * (ry - my);
        if (tan < bestTan || (tan == bestTan && dist < bestDist)) {
          bestTan = tan;
          bestDist = dist;
          hidden = i;
        }
      }
      if (hidden >= 0) pick = hidden;
    }
    // A corner that an earlier bridge doubled: take the copy whose angle opens towards m.
    {
      const int p = ring_[static_cast<size_t>(pick)];
      for (int i = 0; i < n; ++i) {
        const int r = ring_[static_cast<size_t>(i)];
        if (X(r) != X(p) || Y(r) != Y(p)) continue;
        const int a = ring_[static_cast<size_t>((i + n - 1) % n)];
        const int b = ring_[static_cast<size_t>((i + 1) % n)];
        const double left1 = Area2(X(a), Y(a), X(r), Y(r), mx, my);
        const double left2 = Area2(X(r), Y(r), X(b), Y(b), mx, my);
        const bool convex = Area2(X(a), Y(a), X(r), Y(r), X(b), Y(b)) > 0;
        if (convex ? (left1 >= 0 && left2 >= 0) : (left1 >= 0 || left2 >= 0)) {
          pick = i;
          break;
        }
      }
    }
    hole_.clear();
    const int offset = m - hole.start;
    for (int k = 0; k < hole.count; ++k)
      hole_.push_back(hole.start + (offset + k * step) % hole.count);
    hole_.push_back(m);
    hole_.push_back(ring_[static_cast<size_t>(pick)]);
    ring_.insert(ring_.begin() + pick + 1, hole_.begin(), hole_.end());
  }
}

void Triangulator::Classify(int s) {
  Slot& slot = slots_[static_cast<size_t>(s)];
  const Slot& a = slots_[static_cast<size_t>(slot.prev)];
  const Slot& c = slots_[static_cast<size_t>(slot.next)];
  slot.convex = Area2(a.x, a.y, slot.x, slot.y, c.x, c.y) > 0;
  if (!slot.convex && !slot.blocker) {
    slot.blocker = true;
    blockers_.push_back(s);
  }
}

// A convex corner is an ear when no corner of the ring lies in its triangle; only reflex
// (or flat) corners need to be looked at, since a corner inside means a reflex one inside.
bool Triangulator::IsEar(int s) {
  const Slot& b = slots_[static_cast<size_t>(s)];
  if (!b.convex || budget_ <= 0) return false;
  const Slot& a = slots_[static_cast<size_t>(b.prev)];
  const Slot& c = slots_[static_cast<size_t>(b.next)];
  budget_ -= static_cast<long long>(blockers_.size());
  for (int q : blockers_) {
    const Slot& p = slots_[static_cast<size_t>(q)];
    if (!p.alive || p.convex || q == s || q == b.prev || q == b.next) continue;
    // Copies of the triangle's own corners (the ends of a bridge) do not block it.
    if ((p.x == a.x && p.y == a.y) || (p.x == b.x && p.y == b.y) || (p.x == c.x && p.y == c.y))
      continue;
    if (Area2(a.x, a.y, b.x, b.y, p.x, p.y) >= 0 && Area2(b.x, b.y, c.x, c.y, p.x, p.y) >= 0 &&
        Area2(c.x, c.y, a.x, a.y, p.x, p.y) >= 0)
      return false;
  }
  return true;
}

void Triangulator::Emit(int a, int b, int c, std::vector<int>& out) const {
  out.push_back(slots_[static_cast<size_t>(a)].corner);
  out.push_back(slots_[static_cast<size_t>(b)].corner);
  out.push_back(slots_[static_cast<size_t>(c)].corner);
}

void Triangulator::Fan(int from, std::vector<int>& out) {
  for (int u = slots_[static_cast<size_t>(from)].next; slots_[static_cast<size_t>(u)].next != from;
       u = slots_[static_cast<size_t>(u)].next)
    Emit(from, u, slots_[static_cast<size_t>(u)].next, out);
}

// Ear status only changes at the two neighbours of a clipped ear, so each is classified
// once and again when a neighbour goes: O(n * reflex corners) for the tests, and at most one
// turn around the ring between two clips.
bool Triangulator::Clip(std::vector<int>& out) {
  const int n = static_cast<int>(slots_.size());
  blockers_.clear();
  for (int s = 0; s < n; ++s) Classify(s);
  for (int s = 0; s < n; ++s) slots_[static_cast<size_t>(s)].ear = IsEar(s);

  auto remove = [&](int s) {
    Slot& slot = slots_[static_cast<size_t>(s)];
    Emit(slot.prev, s, slot.next, out);
    slot.alive = false;
    slots_[static_cast<size_t>(slot.prev)].next = slot.next;
    slots_[static_cast<size_t>(slot.next)].prev = slot.prev;
    for (int t : {slot.prev, slot.next}) Classify(t);
    for (int t : {slot.prev, slot.next}) slots_[static_cast<size_t>(t)].ear = IsEar(t);
    return slot.next;
  };

  // Starting at the second corner, a convex polygon comes out as a fan from the first.
  int v = 1 % n;
  int remaining = n, walked = 0;
  while (remaining > 3) {
    if (budget_ <= 0) {
      Fan(v, out);
      return false;
    }
    if (slots_[static_cast<size_t>(v)].ear) {
      v = remove(v);
      --remaining;
      walked = 0;
      continue;
    }
    v = slots_[static_cast<size_t>(v)].next;
    --budget_;
    if (++walked < remaining) continue;
    // A whole turn without an ear: the ring crosses itself or is flat. Clip the first convex
    // corner, or any, so the count stays n - 2.
    int pick = v;
    for (int k = 0, u = v; k < remaining; ++k, u = slots_[static_cast<size_t>(u)].next)
      if (slots_[static_cast<size_t>(u)].convex) {
        pick = u;
        break;
      }
    budget_ -= remaining;
    v = remove(pick);
    --remaining;
    walked = 0;
  }
  const Slot& last = slots_[static_cast<size_t>(v)];
  Emit(last.prev, v, last.next, out);
  return true;
}

}  // namespace tess::collada
