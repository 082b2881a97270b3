// The drawn mesh at one clock value as Wavefront OBJ.
#pragma once

#include <string>

#include "model/model.h"
#include "render/gpu_model_data.h"

namespace tool {

struct ObjCounts {
  int objects = 0;
  int vertices = 0;
  int triangles = 0;
  int lostTriangles = 0;  // left out: a corner has no finite position at this clock
};

// The OBJ text of what the renderer draws for `data` (built from `model`) at its last
// evaluated pose: one object per geometry that draws a triangle, named after it; positions
// skinned as the vertex program skins them and turned from the viewer's Z-up world to OBJ's
// Y up (x, z, -y), in the document's unit; texture coordinates where the geometry has them;
// normals skinned as directions (the vertex program's shading normal takes the translation
// too, which no other program would expect). `header` is written as a comment first.
std::string PoseObj(const tess::CModel& model, const tess::CGpuModelData& data,
                    const std::string& header, ObjCounts* counts);

}  // namespace tool
