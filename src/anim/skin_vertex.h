// The 112-byte vertex of every mesh vertex buffer.
#pragma once

#include <cstddef>

namespace tess {

struct SkinInfluence {
  float boneIndex;  // position in CModel.bones, held as a float
  float weight;
};

struct SkinVertex {
  float position[3];
  float normal[3];
  float color[4];
  float texCoord[2];
  SkinInfluence influences[8];  // slot s of the vertex's weight row, in the model's order
};
static_assert(sizeof(SkinVertex) == 112);
static_assert(offsetof(SkinVertex, normal) == 12);
static_assert(offsetof(SkinVertex, color) == 24);
static_assert(offsetof(SkinVertex, texCoord) == 40);
static_assert(offsetof(SkinVertex, influences) == 48);

}  // namespace tess
