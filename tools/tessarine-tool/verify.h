// convert --verify: the written files read back and posed against the source.
#pragma once

#include <string>

#include "model/diagnostics.h"
#include "model/model.h"

namespace tool {

struct VerifyReport {
  bool compared = false;   // false: the files could not be read back or do not match in shape
  std::string problem;     // why not, when not compared
  double largest = 0.0;    // largest palette difference, in the model's unit
  double size = 0.0;       // bind-pose bounding-box diagonal
  int times = 0;           // clock values compared
  int keyTimes = 0;        // key times of the written animation (times may thin them out)
  float worstTime = 0.0f;  // where the largest difference is
  std::string worstEntry;  // "geometry G, bone B" or "geometry G, bind shape"
  // glTF: the largest difference at rest and key times, and midway between key times.
  double largestAtKeys = 0.0;
  double largestBetween = 0.0;
};

// The largest difference a position can see between the skinning palette of `source` and
// that of the model read back from mdlPath (and, when aniPath is not empty, the animation
// read back from it, compared with source animation `animation`). Without an animation file
// both are compared at rest. See docs/tool.md for how a difference is measured.
VerifyReport VerifyWritten(const tess::CModel& source, int animation, const std::string& mdlPath,
                           const std::string& aniPath, tess::Diagnostics* diag);

// The largest distance between the posed position of a drawn triangle corner of `source` and
// that of the same corner of the glTF file at gltfPath read back with the glTF import (its
// positions divided by metresPerUnit), at rest and, for every animation written, at each key
// time and midway between key times. largest, worstEntry and worstTime are those of all of
// them; largestAtKeys and largestBetween split largest into rest and key times, and midway.
VerifyReport VerifyWrittenGltf(const tess::CModel& source, const std::string& gltfPath,
                               double metresPerUnit, tess::Diagnostics* diag);

// The relative difference convert --verify accepts: a ten-thousandth of the model's size.
constexpr double kVerifyLimit = 1e-4;

}  // namespace tool
