// The records of the animations: resolved channels and clips.
#pragma once

#include <string>
#include <vector>

namespace tess::collada {

enum class Interpolation { kLinear, kStep, kBezier, kHermite };

// One channel, resolved: key times and values of one animated part of one node.
struct Curve {
  std::string nodeId;
  int step = -1;       // the animated transform element, in the node's steps
  int component = -1;  // one value of it, or -1 for the whole element
  size_t dim = 1;      // values per key
  std::vector<double> times;
  std::vector<double> values;                   // times.size() * dim
  std::vector<Interpolation> interpolation;     // per key; empty means linear
  std::vector<double> inTangents, outTangents;  // per key and value: (time, value) or value
  size_t tangentWidth = 0;                      // 2 for (time, value) pairs, 1 for values
  int element = -1;                             // the <animation> element it came from
  int line = 0;
  // The target names no node: a whole matrix a key, kept as written under the id it names.
  bool loose = false;
};

struct Clip {
  std::string id;
  double start = 0, end = -1;  // end < start: the curves' own extent
  std::vector<int> elements;   // <animation> elements it plays, with their descendants
  int line = 0;
};

struct AnimationRecords {
  std::vector<Curve> curves;
  std::vector<Clip> clips;         // empty: one animation of every curve
  std::vector<int> parentElement;  // <animation> element tree, by element index
};

}  // namespace tess::collada
