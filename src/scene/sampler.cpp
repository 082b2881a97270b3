#include "scene/sampler.h"

#include <cmath>

namespace tess::scene {

double BlendError(const Mat4& exact, const Mat4& blended, const TrackSampling& s) {
  double moved = 0, turned = 0;
  for (int r = 0; r < 3; ++r) {
    const double dt = exact(r, 3) - blended(r, 3);
    moved += dt * dt;
    for (int c = 0; c < 3; ++c) {
      const double d = exact(r, c) - blended(r, c);
      turned += d * d;
    }
  }
  // A point at distance `reach` from the origin strays by at most |dT| + reach * |dM|, both
  // taken to world units through the parent's stretch.
  return s.parentScale * std::sqrt(moved) + s.reach * std::sqrt(turned);
}

namespace {

struct Sampler {
  const std::function<Mat4(double)>& local;
  const TrackSampling& s;
  std::vector<float>* times;
  std::vector<float>* matrices;

  void Emit(double t, const Mat4& m) {
    times->push_back(static_cast<float>(t));
    float f[16];
    m.ToFloats(f);
    matrices->insert(matrices->end(), f, f + 16);
  }

  // Emits the samples strictly inside (t0, t1) that keep the blend within tolerance.
  void Refine(double t0, const Mat4& m0, double t1, const Mat4& m1, int depth) {
    if (depth >= s.maxDepth) return;
    const double probes[3] = {0.25, 0.5, 0.75};
    bool within = true;
    Mat4 middle;
    for (double f : probes) {
      const Mat4 exact = local(t0 + (t1 - t0) * f);
      if (f == 0.5) middle = exact;
      if (BlendError(exact, Lerp(m0, m1, f), s) > s.tolerance) within = false;
    }
    if (within) return;
    const double tm = 0.5 * (t0 + t1);
    // Times are stored in single precision; an interval that small cannot be split.
    if (static_cast<float>(tm) <= static_cast<float>(t0) ||
        static_cast<float>(tm) >= static_cast<float>(t1))
      return;
    Refine(t0, m0, tm, middle, depth + 1);
    Emit(tm, middle);
    Refine(tm, middle, t1, m1, depth + 1);
  }
};

}  // namespace

void SampleTrack(const std::function<Mat4(double)>& local, const std::vector<double>& keys,
                 const TrackSampling& sampling, std::vector<float>* times,
                 std::vector<float>* matrices) {
  Sampler sampler{local, sampling, times, matrices};
  Mat4 previous;
  for (size_t k = 0; k < keys.size(); ++k) {
    const Mat4 m = local(keys[k]);
    if (k > 0) sampler.Refine(keys[k - 1], previous, keys[k], m, 0);
    sampler.Emit(keys[k], m);
    previous = m;
  }
}

}  // namespace tess::scene
