// The skinning vertex program on the CPU: what the model pass computes for one vertex from
// the palette block, before the world, view and projection matrices.
#pragma once

#include "anim/skin_vertex.h"

namespace tess {

struct SkinnedVertex {
  float position[4];  // P: the weighted sum, or the bind-shaped position when nothing passed
  float normal[3];    // N, unnormalised
  bool skinned;       // at least one influence passed
};

// The vertex program's test of one influence: true, with the saturated weight and the palette
// entry, when it counts.
bool InfluencePasses(const SkinInfluence& influence, float* weight, int* entry);

// block is the 16,384-byte palette block (bind shape in bytes 0-63, bone k at 64 + 64 k).
// Weights are saturated; an influence counts when its weight exceeds 1e-7 and its bone
// index, truncated after adding 0.0001, is a finite value in 0 ... 254. Sums are not
// normalised.
SkinnedVertex SkinVertexReference(const SkinVertex& vertex, const unsigned char* block);

}  // namespace tess
