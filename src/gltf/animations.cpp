// Animations: each node's channels sampled into one track of pose matrices.
#include <algorithm>
#include <cmath>
#include <map>

#include "gltf/builder.h"
#include "platform/text.h"
#include "scene/place.h"
#include "scene/sampler.h"

namespace tess::gltf {

using scene::Mat4;

namespace {

enum class Path { kTranslation, kRotation, kScale };
enum class Interpolation { kLinear, kStep, kCubic };

// Samples stored over the whole model at most (and more for a file larger than that many
// bytes), so that a file cannot make the sampling of its curves take unbounded memory; past
// it, fewer samples go between keys.
constexpr size_t kSampleBudget = size_t{1} << 20;
constexpr double kBeforeJump = 5e-5;

struct Curve {
  int node = -1;
  Path path = Path::kTranslation;
  Interpolation interpolation = Interpolation::kLinear;
  int components = 3;
  std::vector<double> times;
  std::vector<double> values;  // per key: the value, or in-tangent, value, out-tangent

  const double* Value(size_t key, int part = 1) const {
    const size_t stride = interpolation == Interpolation::kCubic ? 3 : 1;
    const size_t offset = interpolation == Interpolation::kCubic ? static_cast<size_t>(part) : 0;
    return &values[(key * stride + offset) * static_cast<size_t>(components)];
  }

  void Evaluate(double t, double* out) const {
    const size_t n = times.size();
    const size_t c = static_cast<size_t>(components);
    if (!(t > times[0])) return Copy(Value(0), out);
    if (t >= times[n - 1]) return Copy(Value(n - 1), out);
    const size_t k =
        static_cast<size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
    const double dt = times[k + 1] - times[k];
    const double s = dt > 0 ? (t - times[k]) / dt : 1;
    if (interpolation == Interpolation::kStep) return Copy(Value(k), out);
    if (interpolation == Interpolation::kCubic) {
      const double s2 = s * s, s3 = s2 * s;
      const double* p0 = Value(k);
      const double* m0 = Value(k, 2);
      const double* p1 = Value(k + 1);
      const double* m1 = Value(k + 1, 0);
      for (size_t i = 0; i < c; ++i)
        out[i] = (2 * s3 - 3 * s2 + 1) * p0[i] + (s3 - 2 * s2 + s) * dt * m0[i] +
                 (-2 * s3 + 3 * s2) * p1[i] + (s3 - s2) * dt * m1[i];
      if (path == Path::kRotation) Normalize(out);
      return;
    }
    if (path == Path::kRotation) return Slerp(Value(k), Value(k + 1), s, out);
    for (size_t i = 0; i < c; ++i) out[i] = Value(k)[i] + s * (Value(k + 1)[i] - Value(k)[i]);
  }

 private:
  void Copy(const double* v, double* out) const {
    std::copy(v, v + components, out);
    if (path == Path::kRotation) Normalize(out);
  }
  static void Normalize(double* q) {
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (length > 0)
      for (int i = 0; i < 4; ++i) q[i] /= length;
  }
  // Along the shorter arc, as glTF asks.
  static void Slerp(const double* a, const double* b, double s, double* out) {
    double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    const double sign = dot < 0 ? -1 : 1;
    dot = std::abs(dot);
    double wa = 1 - s, wb = s;
    if (dot < 0.9999) {
      const double angle = std::acos(dot);
      const double sine = std::sqrt(1 - dot * dot);
      wa = std::sin((1 - s) * angle) / sine;
      wb = std::sin(s * angle) / sine;
    }
    for (int i = 0; i < 4; ++i) out[i] = wa * a[i] + sign * wb * b[i];
    Normalize(out);
  }
};

bool Finite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

}  // namespace

void Builder::ImportAnimations() {
  // A document that draws nothing but animates nodes is a skeleton with its clips (animation
  // packs ship every clip so): every node of the scene is a joint, so that every track
  // finds its bone and the skeleton can be shown, placed and carried onto another model.
  const bool skeletonOnly =
      scene_.meshes.empty() && std::any_of(sceneOrder_.begin(), sceneOrder_.end(), [&](int i) {
        return animated_[static_cast<size_t>(i)] != 0;
      });
  if (skeletonOnly) {
    // The skeleton: every node at, above or below an animated node (a camera beside it is
    // not part of it).
    std::vector<char> below(doc_.nodes.size(), 0);
    for (auto it = sceneOrder_.rbegin(); it != sceneOrder_.rend(); ++it) {
      const size_t n = static_cast<size_t>(*it);
      if (animated_[n]) below[n] = 1;
      const int p = parent_[n];
      if (p >= 0 && below[n]) below[static_cast<size_t>(p)] = 1;
    }
    for (int i : sceneOrder_) {
      const size_t n = static_cast<size_t>(i);
      if (!below[n] && !animatedAbove_[n]) continue;
      drawnBelow_[n] = 1;
      scene::MakeJoint(scene_, sceneNode_[n], world_[n]);
    }
  }
  // A node that is animated and moves something drawn must be a skinning bone: tracks reach
  // only those.
  for (int i : sceneOrder_)
    if (animated_[static_cast<size_t>(i)] && drawnBelow_[static_cast<size_t>(i)])
      scene::MakeJoint(scene_, sceneNode_[static_cast<size_t>(i)], world_[static_cast<size_t>(i)]);

  std::vector<std::vector<Curve>> curves(doc_.animations.size());
  for (size_t a = 0; a < doc_.animations.size(); ++a) {
    const tinygltf::Animation& animation = doc_.animations[a];
    const std::string where = "animation " + std::to_string(a);
    for (size_t c = 0; c < animation.channels.size(); ++c) {
      const tinygltf::AnimationChannel& channel = animation.channels[c];
      const std::string at = where + ", channel " + std::to_string(c);
      Curve curve;
      if (channel.target_path == "translation") {
        curve.path = Path::kTranslation;
      } else if (channel.target_path == "rotation") {
        curve.path = Path::kRotation;
        curve.components = 4;
      } else if (channel.target_path == "scale") {
        curve.path = Path::kScale;
      } else if (channel.target_path == "weights") {
        Warn(DiagCode::kIgnored, at + ": morph target weights are ignored");
        continue;
      } else {
        Warn(DiagCode::kAnimation,
             at + ": the target path '" + channel.target_path + "' is not read");
        continue;
      }
      if (channel.target_node < 0 ||
          static_cast<size_t>(channel.target_node) >= doc_.nodes.size()) {
        Warn(DiagCode::kAnimation, at + ": it targets no node of the file");
        continue;
      }
      curve.node = channel.target_node;
      // Nodes outside the scene and nodes that move nothing drawn need no track.
      const size_t node = static_cast<size_t>(curve.node);
      if (sceneNode_[node] < 0 || !drawnBelow_[node]) continue;
      if (channel.sampler < 0 ||
          static_cast<size_t>(channel.sampler) >= animation.samplers.size()) {
        Warn(DiagCode::kAnimation,
             at + ": its sampler " + std::to_string(channel.sampler) + " does not exist");
        continue;
      }
      const tinygltf::AnimationSampler& sampler =
          animation.samplers[static_cast<size_t>(channel.sampler)];
      if (sampler.interpolation == "STEP") {
        curve.interpolation = Interpolation::kStep;
      } else if (sampler.interpolation == "CUBICSPLINE") {
        curve.interpolation = Interpolation::kCubic;
      } else if (sampler.interpolation != "LINEAR") {
        Warn(DiagCode::kAnimation, at + ": interpolation '" + sampler.interpolation +
                                       "' is not glTF's; it is read as LINEAR");
      }
      accessors_.ReadDoubles(sampler.input, 1, at + " input", curve.times);
      accessors_.ReadDoubles(sampler.output, curve.components, at + " output", curve.values);
      const size_t perKey = curve.interpolation == Interpolation::kCubic ? 3 : 1;
      const size_t keys = curve.times.size();
      if (keys == 0 ||
          curve.values.size() != keys * perKey * static_cast<size_t>(curve.components)) {
        Warn(DiagCode::kAnimation, at + ": " + std::to_string(keys) + " key times for " +
                                       std::to_string(curve.values.size() / curve.components) +
                                       " values; skipped");
        continue;
      }
      if (!Finite(curve.times) || !Finite(curve.values) ||
          !std::is_sorted(curve.times.begin(), curve.times.end())) {
        Warn(DiagCode::kAnimation, at + ": its key times do not ascend or a value is not a number; "
                                        "skipped");
        continue;
      }
      curves[a].push_back(std::move(curve));
    }
  }

  const double size = scene::SceneSize(scene_);
  scene::TrackSampling sampling;
  sampling.tolerance = 1e-4 * size;
  sampling.reach = size;
  size_t samplesLeft = std::max(kSampleBudget, fileSize_);

  std::vector<std::string> names;
  for (const auto& animation : doc_.animations) names.push_back(animation.name);
  NameSet ids(names);
  std::vector<float> times, matrices;
  for (size_t a = 0; a < doc_.animations.size(); ++a) {
    scene::Animation& animation = scene_.animations.emplace_back();
    animation.id = Utf8ToUtf16(ids.Take(doc_.animations[a].name, "animation" + std::to_string(a)));
    double end = 0;
    std::map<int, std::vector<const Curve*>> byNode;
    for (const Curve& curve : curves[a]) {
      end = std::max(end, curve.times.back());
      byNode[curve.node].push_back(&curve);
    }
    // Parents' tracks before their children's.
    for (int node : sceneOrder_) {
      auto found = byNode.find(node);
      if (found == byNode.end()) continue;
      const std::vector<const Curve*>& own = found->second;
      std::vector<float> keys, jumps;
      for (const Curve* curve : own) {
        for (size_t k = 0; k < curve->times.size(); ++k) {
          const float t = static_cast<float>(curve->times[k]);
          keys.push_back(t);
          // Where the curve jumps (a step, or a repeated key time), a key just before the
          // jump keeps the pose evaluation's blend from ramping across it. The player reads
          // its clock in steps of 1e-4 and .ani files keep 6 decimals, so half a step before
          // is never shown as a ramp and survives being written.
          const bool jump = k > 0 && (curve->interpolation == Interpolation::kStep ||
                                      curve->times[k] == curve->times[k - 1]);
          if (jump) {
            keys.push_back(static_cast<float>(curve->times[k] - kBeforeJump));
            jumps.push_back(t);
          }
        }
      }
      // Every track lasts the whole animation: the player restarts a clip when the time
      // passes the last key of any of its tracks.
      keys.push_back(static_cast<float>(end));
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      const std::vector<double> at(keys.begin(), keys.end());

      const Trs rest = rest_[static_cast<size_t>(node)];
      auto local = [&](double t) {
        Trs trs = rest;
        for (const Curve* curve : own) {
          double* into = curve->path == Path::kTranslation ? trs.t
                         : curve->path == Path::kRotation  ? trs.r
                                                           : trs.s;
          curve->Evaluate(t, into);
        }
        return trs.Matrix();
      };
      const int parent = parent_[static_cast<size_t>(node)];
      sampling.parentScale =
          parent >= 0 ? scene::LargestScale(world_[static_cast<size_t>(parent)]) : 1.0;
      // A track may add up to 2^maxDepth samples an interval; it gets what is left.
      sampling.maxDepth = 7;
      while (sampling.maxDepth > 0 && at.size() << sampling.maxDepth > samplesLeft)
        --sampling.maxDepth;
      times.clear();
      matrices.clear();
      // Sampled in runs that end before each jump: no blend can follow a jump, so nothing
      // is sampled between the key before it and the key at it.
      std::sort(jumps.begin(), jumps.end());
      std::vector<double> run;
      for (size_t k = 0; k < at.size(); ++k) {
        if (!run.empty() &&
            std::binary_search(jumps.begin(), jumps.end(), static_cast<float>(at[k]))) {
          scene::SampleTrack(local, run, sampling, &times, &matrices);
          run.clear();
        }
        run.push_back(at[k]);
      }
      scene::SampleTrack(local, run, sampling, &times, &matrices);

      samplesLeft -= std::min(samplesLeft, times.size());
      scene::Track& track = animation.tracks.emplace_back();
      track.target = scene_.nodes[static_cast<size_t>(sceneNode_[static_cast<size_t>(node)])].id;
      track.times = times;
      track.poses.resize(times.size());
      for (size_t k = 0; k < times.size(); ++k)
        std::copy_n(&matrices[16 * k], 16, track.poses[k].begin());
    }
  }
  // A model without animations has one empty animation, as a COLLADA document has.
  if (scene_.animations.empty()) scene_.animations.push_back({u"GltfAnim_001", {}});
}

}  // namespace tess::gltf
