// Animations: every <channel> at any depth, whatever element of a node's transform it animates
// (a whole matrix by any sid, one matrix element, a translate or scale whole or by component,
// a rotation's angle), with LINEAR, STEP, BEZIER and HERMITE keys, gathered per node into one
// track of pose matrices that composes the node's whole transform; <animation_clip>s become
// separate animations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "collada/channels.h"
#include "collada/import_context.h"
#include "collada/numbers.h"
#include "collada/transforms.h"
#include "platform/numbers.h"
#include "scene/place.h"
#include "scene/sampler.h"

namespace tess::collada {

namespace {

struct Source {
  std::vector<float> floats;
  std::vector<std::string> names;
  size_t stride = 1;
};

class ChannelReader : Stage {
 public:
  ChannelReader(Context& c, AnimationRecords& out) : Stage(c), out_(out) {}

  void Run() {
    for (size_t i = 0; i < c_.nodes.size(); ++i) nodeById_.emplace(c_.nodes[i].id, i);
    IndexLibrary();
    std::vector<Element> top = doc_.Select("COLLADA/library_animations/animation");
    std::vector<std::pair<Element, int>> pending;
    for (auto it = top.rbegin(); it != top.rend(); ++it) pending.push_back({*it, -1});
    // Document order, parents before children; every element gets an index.
    while (!pending.empty()) {
      auto [element, parent] = pending.back();
      pending.pop_back();
      const int index = static_cast<int>(out_.parentElement.size());
      out_.parentElement.push_back(parent);
      if (std::optional<std::string_view> id = element.Attribute("id"))
        elementById_.emplace(std::string(*id), index);
      ReadElement(element, index);
      std::vector<Element> children = element.Select("animation");
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        pending.push_back({*it, index});
    }
    ReadClips();
  }

 private:
  // Children of one kind by id: of the element being read first, then of the whole library
  // (exporters sometimes point a sampler at a source of another element).
  using ById = std::unordered_map<std::string_view, pugi::xml_node>;
  static void Index(pugi::xml_node parent, const char* kind, ById& out) {
    for (pugi::xml_node n = parent.child(kind); n; n = n.next_sibling(kind))
      out.emplace(n.attribute("id").value(), n);
  }
  pugi::xml_node Find(const ById& local, const ById& global, std::string_view id) {
    auto it = local.find(id);
    if (it != local.end()) return it->second;
    it = global.find(id);
    return it == global.end() ? pugi::xml_node() : it->second;
  }
  void IndexLibrary() {
    std::vector<pugi::xml_node> pending;
    for (pugi::xml_node a = doc_.Root().Node().child("library_animations").child("animation"); a;
         a = a.next_sibling("animation"))
      pending.push_back(a);
    while (!pending.empty()) {
      pugi::xml_node a = pending.back();
      pending.pop_back();
      Index(a, "source", allSources_);
      Index(a, "sampler", allSamplers_);
      for (pugi::xml_node c = a.child("animation"); c; c = c.next_sibling("animation"))
        pending.push_back(c);
    }
  }

  const Source* ReadSource(pugi::xml_node node) {
    auto it = sources_.find(node.internal_object());
    if (it != sources_.end()) return it->second.get();
    // Children are looked up directly: a document has a few sources for every channel, and a
    // query each would cost more than reading their numbers.
    auto entry = std::make_unique<Source>();
    if (Element floats{&doc_, node.child("float_array")}) {
      long long count = ParseInt(floats.AttributeOr("count"));
      std::string_view text = Text(floats);
      count = BoundedCount(std::max<long long>(count, 0), text, SIZE_MAX);
      ReadFloats(text, static_cast<size_t>(std::min<long long>(count, text.size())), entry->floats,
                 c_.decimalComma);
    }
    if (Element names{&doc_, node.child("Name_array")}) {
      xml::ForEachToken(Text(names), [&](std::string_view n) {
        entry->names.emplace_back(n);
        return entry->names.size() < (1u << 24);
      });
    }
    pugi::xml_node accessor;  // the first technique_common/accessor
    for (pugi::xml_node t = node.child("technique_common"); t && !accessor;
         t = t.next_sibling("technique_common"))
      accessor = t.child("accessor");
    const long long stride = ParseInt(accessor.attribute("stride").value());
    entry->stride = static_cast<size_t>(std::clamp<long long>(stride, 1, 64));
    Source* raw = entry.get();
    sources_.emplace(node.internal_object(), std::move(entry));
    return raw;
  }

  void ReadElement(const Element& element, int index) {
    if (!element.Node().child("channel")) return;
    ById sources, samplers;
    Index(element.Node(), "source", sources);
    Index(element.Node(), "sampler", samplers);
    for (const Element& channel : element.Select("channel")) {
      std::string_view target = channel.AttributeOr("target");
      std::optional<std::string_view> samplerId = Reference(channel, "source");
      Element sampler;
      if (samplerId) sampler = Element(&doc_, Find(samplers, allSamplers_, *samplerId));
      if (!sampler) {
        Warn(channel, "channel " + Quote(target) + ": its sampler matches nothing: skipped",
             DiagCode::kReferenceMatchesNothing);
        continue;
      }
      auto input = [&](std::string_view semantic) -> const Source* {
        pugi::xml_node in;  // the first input of that semantic
        for (pugi::xml_node n = sampler.Node().child("input"); n && !in;
             n = n.next_sibling("input"))
          if (n.attribute("semantic").value() == semantic) in = n;
        std::optional<std::string_view> id = Reference(Element(&doc_, in), "source");
        pugi::xml_node source = id ? Find(sources, allSources_, *id) : pugi::xml_node();
        return source ? ReadSource(source) : nullptr;
      };
      const Source* times = input("INPUT");
      const Source* values = input("OUTPUT");
      if (!times || !values || times->floats.empty()) {
        Warn(channel, "channel " + Quote(target) + " has no key times or no values: skipped",
             DiagCode::kReferenceMatchesNothing);
        continue;
      }
      Curve curve;
      curve.element = index;
      curve.line = c_.LineOf(channel);
      if (!Resolve(channel, target, curve)) continue;
      const size_t keys = times->floats.size();
      size_t dim = values->stride;
      const size_t want = curve.loose ? 16 : curve.component >= 0 ? 1 : WholeSize(curve);
      if (dim != want && values->floats.size() == keys * want) dim = want;
      if (dim != want && curve.loose) {
        Warn(channel,
             "channel target " + Quote(target) +
                 " names no node and its values are no matrices: "
                 "skipped",
             DiagCode::kAnimationTargetMatchesNoNode);
        continue;
      }
      if (dim != want) {
        Warn(channel,
             "channel " + Quote(target) + " gives " + std::to_string(dim) +
                 " values a key where its target holds " + std::to_string(want) + ": skipped",
             DiagCode::kAnimationChannelSkipped);
        continue;
      }
      const size_t usable = std::min(keys, values->floats.size() / dim);
      if (usable == 0) {
        Warn(channel, "channel " + Quote(target) + " has no values for its keys: skipped",
             DiagCode::kAnimationChannelSkipped);
        continue;
      }
      if (usable < keys)
        Warn(channel,
             "channel " + Quote(target) + ": " + std::to_string(keys) +
                 " key times but values for " + std::to_string(usable),
             DiagCode::kAnimationChannelShort);
      curve.dim = dim;
      curve.times.assign(times->floats.begin(), times->floats.begin() + usable);
      curve.values.assign(values->floats.begin(), values->floats.begin() + usable * dim);
      if (!Ascending(curve.times)) {
        Warn(channel, "channel " + Quote(target) + ": key times do not ascend: skipped",
             DiagCode::kAnimationChannelSkipped);
        continue;
      }
      ReadInterpolation(channel, input("INTERPOLATION"), input("IN_TANGENT"), input("OUT_TANGENT"),
                        curve);
      out_.curves.push_back(std::move(curve));
    }
  }

  static bool Ascending(const std::vector<double>& times) {
    for (size_t k = 0; k < times.size(); ++k) {
      if (!std::isfinite(times[k])) return false;
      if (k > 0 && times[k] < times[k - 1]) return false;
    }
    return true;
  }

  size_t WholeSize(const Curve& curve) const {
    const SceneNode& node = c_.nodes[nodeById_.at(curve.nodeId)];
    return node.steps[static_cast<size_t>(curve.step)].values.size();
  }

  // Finds the node and the part of its transform that a target names.
  bool Resolve(const Element& channel, std::string_view target, Curve& curve) {
    const size_t slash = target.find('/');
    const std::string nodeId(target.substr(0, slash));
    auto node = nodeById_.find(nodeId);
    std::string_view path = slash == std::string_view::npos ? "" : target.substr(slash + 1);
    if (node == nodeById_.end()) {
      // Exporters write channels of nodes they leave out of the scene (Blender's IK targets).
      // A channel of whole matrices still is a track, of the id it names, reaching no bone.
      if (path.find_first_of(".(") == std::string_view::npos) {
        curve.nodeId = nodeId;
        curve.loose = true;
        return true;
      }
      Warn(channel, "channel target " + Quote(target) + " names no node: skipped",
           DiagCode::kAnimationTargetMatchesNoNode);
      return false;
    }
    curve.nodeId = nodeId;
    // sid, then a member: ".X", ".ANGLE", "(i)" or "(i)(j)".
    size_t cut = path.find_first_of(".(");
    std::string_view sid = path.substr(0, cut);
    std::string_view member = cut == std::string_view::npos ? "" : path.substr(cut);
    const std::vector<TransformStep>& steps = c_.nodes[node->second].steps;
    for (size_t i = 0; i < steps.size() && curve.step < 0 && !sid.empty(); ++i)
      if (steps[i].sid == sid) curve.step = static_cast<int>(i);
    if (curve.step < 0 && sid == "transform") {
      // A whole-matrix channel of a node whose one matrix has no sid.
      int matrices = 0;
      for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].kind == TransformStep::Kind::kMatrix) {
          ++matrices;
          curve.step = static_cast<int>(i);
        }
      if (matrices != 1) curve.step = -1;
    }
    if (curve.step < 0) {
      Warn(channel, "channel target " + Quote(target) + " names no transform of its node: skipped",
           DiagCode::kAnimationTargetMatchesNoNode);
      return false;
    }
    const TransformStep& step = steps[static_cast<size_t>(curve.step)];
    if (member.empty()) return true;
    int index = -1;
    if (member[0] == '.') {
      std::string_view m = member.substr(1);
      if (m == "X") index = 0;
      if (m == "Y") index = 1;
      if (m == "Z") index = 2;
      if (m == "ANGLE" || m == "W") index = 3;
    } else {
      // "(i)" is value i; "(i)(j)" is column i of row j of a matrix.
      std::vector<int> at;
      size_t p = 0;
      while (p < member.size() && member[p] == '(' && at.size() < 2) {
        size_t close = member.find(')', p);
        if (close == std::string_view::npos) break;
        at.push_back(ParseInt(member.substr(p + 1, close - p - 1)));
        p = close + 1;
      }
      if (at.size() == 1) index = at[0];
      if (at.size() == 2 && at[0] >= 0 && at[0] < 4 && at[1] >= 0 && at[1] < 4)
        index = at[1] * 4 + at[0];
      if (p != member.size()) index = -1;
    }
    if (index < 0 || static_cast<size_t>(index) >= step.values.size()) {
      Warn(channel,
           "channel target " + Quote(target) + ": member " + Quote(member) +
               " is not part of its transform: skipped",
           DiagCode::kAnimationTargetMatchesNoNode);
      return false;
    }
    curve.component = index;
    return true;
  }

  void ReadInterpolation(const Element& channel, const Source* kinds, const Source* in,
                         const Source* out, Curve& curve) {
    const size_t keys = curve.times.size();
    bool unsupported = false;
    if (kinds && !kinds->names.empty()) {
      curve.interpolation.resize(keys, Interpolation::kLinear);
      for (size_t k = 0; k < keys; ++k) {
        const std::string& name = kinds->names[std::min(k, kinds->names.size() - 1)];
        Interpolation& i = curve.interpolation[k];
        if (name == "STEP")
          i = Interpolation::kStep;
        else if (name == "BEZIER")
          i = Interpolation::kBezier;
        else if (name == "HERMITE")
          i = Interpolation::kHermite;
        else if (name != "LINEAR")
          unsupported = true;
      }
    }
    if (unsupported)
      Warn(channel,
           "channel " + Quote(channel.AttributeOr("target")) +
               ": interpolations other than LINEAR, STEP, BEZIER and HERMITE are "
               "read as LINEAR",
           DiagCode::kInterpolationReadAsLinear);
    bool curved = false;
    for (Interpolation i : curve.interpolation)
      curved = curved || i == Interpolation::kBezier || i == Interpolation::kHermite;
    if (!curved) return;
    const size_t need = keys * curve.dim;
    size_t width = 0;
    if (in && out && in->floats.size() >= 2 * need && out->floats.size() >= 2 * need)
      width = 2;
    else if (in && out && in->floats.size() >= need && out->floats.size() >= need)
      width = 1;
    if (width == 0) {
      Warn(channel,
           "channel " + Quote(channel.AttributeOr("target")) +
               ": curved keys without tangents are read as LINEAR",
           DiagCode::kInterpolationReadAsLinear);
      for (Interpolation& i : curve.interpolation)
        if (i == Interpolation::kBezier || i == Interpolation::kHermite) i = Interpolation::kLinear;
      return;
    }
    curve.tangentWidth = width;
    curve.inTangents.assign(in->floats.begin(), in->floats.begin() + width * need);
    curve.outTangents.assign(out->floats.begin(), out->floats.begin() + width * need);
  }

  void ReadClips() {
    int n = 0;
    for (const Element& clip : doc_.Select("COLLADA/library_animation_clips/animation_clip")) {
      Clip c;
      ++n;
      c.id = std::string(clip.AttributeOr("id"));
      if (c.id.empty()) c.id = std::string(clip.AttributeOr("name"));
      if (c.id.empty()) c.id = "clip_" + std::to_string(n);
      c.start = ParseDouble(clip.AttributeOr("start"));
      c.end = clip.Attribute("end") ? ParseDouble(clip.AttributeOr("end")) : -1.0;
      if (!std::isfinite(c.start)) c.start = 0;
      if (!std::isfinite(c.end)) c.end = -1;
      c.line = c_.LineOf(clip);
      for (const Element& instance : clip.Select("instance_animation")) {
        std::optional<std::string_view> url = Reference(instance, "url");
        auto it = url ? elementById_.find(std::string(*url)) : elementById_.end();
        if (it == elementById_.end()) {
          Warn(instance,
               "animation_clip " + Quote(c.id) + ": instance_animation " + Quote(url.value_or("")) +
                   " names no animation",
               DiagCode::kReferenceMatchesNothing);
          continue;
        }
        c.elements.push_back(it->second);
      }
      out_.clips.push_back(std::move(c));
    }
  }

  AnimationRecords& out_;
  std::unordered_map<std::string, size_t> nodeById_;
  std::unordered_map<std::string, int> elementById_;
  std::unordered_map<const void*, std::unique_ptr<Source>> sources_;
  ById allSources_, allSamplers_;
};

// Value d of a curve at time t.
// Value d of a curve at time t inside the key interval that starts at key k.
double Interpolate(const Curve& c, size_t k, double t, size_t d) {
  const std::vector<double>& times = c.times;
  auto value = [&](size_t key) { return c.values[key * c.dim + d]; };
  const double t0 = times[k], t1 = times[k + 1];
  const double span = t1 - t0;
  if (!(span > 0)) return value(k + 1);
  const double s = (t - t0) / span;
  const Interpolation kind = c.interpolation.empty() ? Interpolation::kLinear : c.interpolation[k];
  const double v0 = value(k), v1 = value(k + 1);
  switch (kind) {
    case Interpolation::kLinear:
      return v0 + (v1 - v0) * s;
    case Interpolation::kStep:
      return v0;
    case Interpolation::kHermite: {
      // Tangents as slopes over the key's span.
      auto slope = [&](const std::vector<double>& tangents, size_t key) {
        const size_t at = (key * c.dim + d) * c.tangentWidth;
        return c.tangentWidth == 2 ? tangents[at + 1] : tangents[at];
      };
      const double m0 = slope(c.outTangents, k), m1 = slope(c.inTangents, k + 1);
      const double s2 = s * s, s3 = s2 * s;
      return (2 * s3 - 3 * s2 + 1) * v0 + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * v1 +
             (s3 - s2) * m1;
    }
    case Interpolation::kBezier: {
      // Control points (time, value); with one-value tangents the times sit at thirds.
      double x1 = t0 + span / 3, x2 = t1 - span / 3, y1, y2;
      const size_t o = (k * c.dim + d) * c.tangentWidth;
      const size_t i = ((k + 1) * c.dim + d) * c.tangentWidth;
      if (c.tangentWidth == 2) {
        x1 = std::clamp(c.outTangents[o], t0, t1);
        y1 = c.outTangents[o + 1];
        x2 = std::clamp(c.inTangents[i], t0, t1);
        y2 = c.inTangents[i + 1];
      } else {
        // One value a tangent (as Maya writes them): offsets from the keys' own values.
        y1 = v0 + c.outTangents[o];
        y2 = v1 - c.inTangents[i];
      }
      auto bezier = [](double a, double b, double cc, double dd, double u) {
        const double v = 1 - u;
        return v * v * v * a + 3 * v * v * u * b + 3 * v * u * u * cc + u * u * u * dd;
      };
      // The curve's time is monotonic in u when its control times stay inside the span.
      double lo = 0, hi = 1, u = s;
      for (int iteration = 0; iteration < 40; ++iteration) {
        u = 0.5 * (lo + hi);
        if (bezier(t0, x1, x2, t1, u) < t)
          lo = u;
        else
          hi = u;
      }
      return bezier(v0, y1, y2, v1, u);
    }
  }
  return v0;
}

// Every value of a curve at time t.
void Evaluate(const Curve& c, double t, double* out) {
  const std::vector<double>& times = c.times;
  if (times.empty()) return;
  if (t <= times.front() || t >= times.back()) {
    const size_t key = t <= times.front() ? 0 : times.size() - 1;
    std::copy_n(c.values.begin() + static_cast<std::ptrdiff_t>(key * c.dim), c.dim, out);
    return;
  }
  const size_t k =
      static_cast<size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
  for (size_t d = 0; d < c.dim; ++d) out[d] = Interpolate(c, k, t, d);
}

class TrackBuilder : Stage {
 public:
  TrackBuilder(Context& c, const AnimationRecords& records) : Stage(c), records_(records) {}

  void Run() {
    for (size_t i = 0; i < c_.nodes.size(); ++i) nodeById_.emplace(c_.nodes[i].id, i);
    world_ = scene::RestWorld(scene_);
    size_ = c_.ModelSize();
    // Clips may play the same channels many times over and samples multiply keys; what the
    // tracks hold stays within a bound of what the document holds.
    size_t keys = 0;
    for (const Curve& curve : records_.curves) keys += curve.times.size();
    budget_ = kBaseBudget + 16 * keys;
    if (records_.clips.empty()) {
      std::vector<const Curve*> all;
      for (const Curve& curve : records_.curves) all.push_back(&curve);
      Build("ColladaAnim_001", all, 0, -1);
    } else {
      for (const Clip& clip : records_.clips) {
        std::vector<const Curve*> curves;
        for (const Curve& curve : records_.curves)
          if (InClip(clip, curve.element)) curves.push_back(&curve);
        Build(clip.id, curves, clip.start, clip.end);
      }
    }
  }

 private:
  static bool BakedMatrix(const SceneNode& node, const std::vector<const Curve*>& curves) {
    if (curves.size() != 1 || node.steps.size() != 1) return false;
    const Curve& c = *curves[0];
    if (node.steps[0].kind != TransformStep::Kind::kMatrix || c.component >= 0 || c.dim != 16)
      return false;
    for (Interpolation i : c.interpolation)
      if (i != Interpolation::kLinear) return false;
    return true;
  }

  static bool Affine(const SceneNode& node, const std::vector<const Curve*>& curves) {
    int step = -1;
    for (const Curve* c : curves) {
      if (step >= 0 && c->step != step) return false;
      step = c->step;
      for (Interpolation i : c->interpolation)
        if (i == Interpolation::kBezier || i == Interpolation::kHermite) return false;
    }
    if (step < 0) return true;
    const TransformStep::Kind kind = node.steps[static_cast<size_t>(step)].kind;
    return kind == TransformStep::Kind::kMatrix || kind == TransformStep::Kind::kTranslate ||
           kind == TransformStep::Kind::kScale;
  }

  bool InClip(const Clip& clip, int element) const {
    for (int e = element; e >= 0; e = records_.parentElement[static_cast<size_t>(e)])
      if (std::find(clip.elements.begin(), clip.elements.end(), e) != clip.elements.end())
        return true;
    return false;
  }

  void Build(const std::string& id, const std::vector<const Curve*>& curves, double start,
             double end) {
    scene::Animation animation;
    SetText(animation.id, id);
    // Nodes in the order their first channel appears.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const Curve*>> byNode;
    for (const Curve* c : curves) {
      auto& list = byNode[c->nodeId];
      if (list.empty()) order.push_back(c->nodeId);
      list.push_back(c);
    }
    const bool clipped = end >= start;
    double last = clipped ? end : 0;
    if (!clipped)
      for (const Curve* c : curves) last = std::max(last, c->times.back());
    std::vector<bool> written;  // by track: its keys are the document's own
    for (const std::string& nodeId : order) {
      if (budget_ == 0) {
        if (!overBudget_)
          c_.WarnAtLine(0,
                        "the animations would hold too many keys for the document's size: the "
                        "rest of the tracks are left out");
        overBudget_ = true;
        break;
      }
      asWritten_ = false;
      std::optional<scene::Track> track = BuildTrack(nodeId, byNode[nodeId], clipped, start, last);
      if (!track) continue;
      animation.tracks.push_back(std::move(*track));
      written.push_back(asWritten_);
    }
    // The player starts a clip again as soon as the time passes any track's last key, so
    // every sampled track runs to the clip's end. Tracks of matrices as the document writes
    // them keep their keys: their clip restarts where its shortest track ends, as it always
    // has.
    for (size_t i = 0; i < animation.tracks.size(); ++i) {
      scene::Track& track = animation.tracks[i];
      if (track.times.empty() || written[i]) continue;
      const float end32 = static_cast<float>(last);
      if (track.times.back() < end32) {
        const scene::Matrix pose = track.poses.back();
        track.times.push_back(end32);
        track.poses.push_back(pose);
      }
    }
    scene_.animations.push_back(std::move(animation));
  }

  std::optional<scene::Track> BuildTrack(const std::string& nodeId,
                                         const std::vector<const Curve*>& curves, bool clipped,
                                         double start, double end) {
    if (curves.front()->loose) return LooseTrack(nodeId, *curves.front(), clipped, start, end);
    const SceneNode& node = c_.nodes[nodeById_.at(nodeId)];
    // Every animated node keeps its track, also one that moves nothing drawn (a bone the skins
    // do not use, an empty): the track then reaches no skinning bone.
    const std::u16string& target = scene_.nodes[static_cast<size_t>(node.bone)].id;
    std::vector<double> keys;
    for (const Curve* c : curves) {
      for (size_t k = 0; k < c->times.size(); ++k) {
        keys.push_back(c->times[k]);
        // A step holds its value up to the next key; a key just before the jump keeps the
        // pose evaluation's blend from ramping across it.
        if (k + 1 < c->times.size() && !c->interpolation.empty() &&
            c->interpolation[k] == Interpolation::kStep) {
          const double gap = c->times[k + 1] - c->times[k];
          if (gap > 2e-4) keys.push_back(c->times[k + 1] - std::min(1e-4, gap / 4));
        }
      }
    }
    if (clipped) {
      keys.push_back(start);
      keys.push_back(end);
      keys.erase(
          std::remove_if(keys.begin(), keys.end(), [&](double t) { return t < start || t > end; }),
          keys.end());
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [](double a, double b) {
                             return static_cast<float>(a) == static_cast<float>(b);
                           }),
               keys.end());
    if (keys.empty()) return std::nullopt;

    std::vector<TransformStep> steps = node.steps;
    auto local = [&](double t) {
      for (const Curve* c : curves) {
        std::vector<double>& values = steps[static_cast<size_t>(c->step)].values;
        if (c->component >= 0)
          Evaluate(*c, t, &values[static_cast<size_t>(c->component)]);
        else
          Evaluate(*c, t, values.data());
      }
      // Channels may reach the bottom row of a matrix; a pose stays an affine transform.
      scene::Mat4 m = Compose(steps);
      m(3, 0) = m(3, 1) = m(3, 2) = 0;
      m(3, 3) = 1;
      return m;
    };
    scene::TrackSampling sampling;
    // When the channels animate one matrix, translate or scale of the node along straight
    // lines, the node's transform is itself an element-wise blend between the keys.
    if (Affine(node, curves)) sampling.maxDepth = 0;
    sampling.tolerance = 1e-4 * size_;
    sampling.reach = size_;
    if (node.parent >= 0) {
      auto w = world_.find(c_.nodes[static_cast<size_t>(node.parent)].bone);
      if (w != world_.end()) sampling.parentScale = std::max(1e-9, scene::LargestScale(w->second));
    }
    std::vector<float> times, matrices;
    if (!clipped && BakedMatrix(node, curves)) {
      asWritten_ = node.plain;
      // A node whose whole transform is one matrix channel blended linearly: its keys are
      // the track, as they stand.
      const Curve& c = *curves[0];
      times.reserve(c.times.size());
      matrices.reserve(16 * c.times.size());
      float previous = -INFINITY;
      for (size_t k = 0; k < c.times.size(); ++k) {
        const float t = static_cast<float>(c.times[k]);
        if (!(t > previous)) continue;
        previous = t;
        times.push_back(t);
        for (size_t e = 0; e < 16; ++e)
          matrices.push_back(e >= 12 ? (e == 15 ? 1.0f : 0.0f)
                                     : static_cast<float>(c.values[16 * k + e]));
      }
    } else {
      scene::SampleTrack(local, keys, sampling, &times, &matrices);
    }
    budget_ -= std::min(budget_, times.size());

    scene::Track track;
    track.target = target;
    track.times.reserve(times.size());
    track.poses.reserve(times.size());
    for (size_t k = 0; k < times.size(); ++k) {
      if (!std::isfinite(matrices[16 * k]) || !std::isfinite(matrices[16 * k + 15])) continue;
      track.times.push_back(times[k]);
      scene::Matrix& pose = track.poses.emplace_back();
      std::copy_n(&matrices[16 * k], 16, pose.begin());
    }
    return track;
  }

  // The track of a channel whose target names no node: its keys and matrices as written.
  std::optional<scene::Track> LooseTrack(const std::string& id, const Curve& c, bool clipped,
                                         double start, double end) {
    asWritten_ = !clipped;
    scene::Track track;
    SetText(track.target, id);
    float previous = -INFINITY;
    for (size_t k = 0; k < c.times.size(); ++k) {
      const float t = static_cast<float>(c.times[k]);
      if (!(t > previous) || (clipped && (c.times[k] < start || c.times[k] > end))) continue;
      previous = t;
      scene::Matrix pose;
      for (size_t e = 0; e < 16; ++e)
        pose[e] = e >= 12 ? (e == 15 ? 1.0f : 0.0f) : static_cast<float>(c.values[16 * k + e]);
      track.times.push_back(t);
      track.poses.push_back(pose);
    }
    budget_ -= std::min(budget_, track.times.size());
    if (track.times.empty()) return std::nullopt;
    return track;
  }

  static constexpr size_t kBaseBudget = 4'000'000;

  const AnimationRecords& records_;
  bool asWritten_ = false;  // the track just built holds the document's own keys
  size_t budget_ = 0;
  bool overBudget_ = false;
  std::unordered_map<std::string, size_t> nodeById_;
  scene::NodeWorlds world_;
  double size_ = 1;
};

}  // namespace

std::unique_ptr<AnimationRecords> ReadAnimations(Context& c) {
  auto records = std::make_unique<AnimationRecords>();
  ChannelReader(c, *records).Run();
  return records;
}

std::vector<std::string> AnimatedNodeIds(const AnimationRecords& records) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const Curve& curve : records.curves)
    if (!curve.loose && seen.insert(curve.nodeId).second) ids.push_back(curve.nodeId);
  return ids;
}

void BuildAnimations(Context& c, const AnimationRecords& records) {
  TrackBuilder(c, records).Run();
}

}  // namespace tess::collada
