// Where the camera looks when it frames a model: the box the model fills while one animation
// plays, found by moving one box per bone through the animation instead of every vertex, and
// the camera placement that shows that box.
#pragma once

#include <cmath>

#include "model/model.h"
#include "render/gpu_model_data.h"

namespace tess {

struct CBox3 {
  float min[3] = {INFINITY, INFINITY, INFINITY};
  float max[3] = {-INFINITY, -INFINITY, -INFINITY};

  bool Empty() const { return !(min[0] <= max[0] && min[1] <= max[1] && min[2] <= max[2]); }
  // Points with a non-finite coordinate are left out.
  void Add(const float p[3]);
  void Add(const CBox3& box);
  float Diagonal() const;
  // Corner i (0 ... 7): bit 0 chooses max x, bit 1 max y, bit 2 max z.
  void Corner(int i, float out[3]) const;
};

struct CJointBounds {
  CBox3 box;
  int poses = 0;      // times evaluated
  int boneBoxes = 0;  // palette entries with drawn vertices, moved at every clock value
};

// The box of what `data` (built from `model`) draws while animation `animation` of the model
// plays; the bind pose when there is no such animation. Each palette entry gets the box of
// the bind-shaped positions of the drawn vertices it influences (by the vertex program's
// rules); at each sampled time the eight corners of every such box go through the entry's
// skinning matrix. A skinned vertex is drawn at the weighted mean of its bones' transforms of
// one point inside each of their boxes, so at a sampled time the box holds it; between
// samples it is an estimate. Vertices that no influence moves add their bind-shaped box once.
// Times: 0, every key time of the animation and the midpoints between them, at most 512,
// evaluated on a pose of its own (data's clock and pose are not touched); with onlyTime, that
// one time alone (a still picture's pose). False when nothing finite is drawn.
bool ComputeJointBounds(const CModel& model, const CGpuModelData& data, int animation,
                        CJointBounds* bounds, const float* onlyTime = nullptr);

// The camera's distance, target and scale that show a box from any angle: the target is the
// box's centre and the sphere around the box fills the narrower of the two fields of view.
// viewScale is the distance relative to the default camera's 6, by which the renderer scales
// its depth range, its light offset and the wheel's step, so a framed model looks as a model
// of the default view's size does. False for an empty or degenerate box.
struct CCameraFrame {
  float distance = 6.0f;
  float target[3] = {0.0f, 0.0f, 0.2f};
  float viewScale = 1.0f;
};
bool FrameBox(const CBox3& box, float heightOverWidth, CCameraFrame* frame);

}  // namespace tess
