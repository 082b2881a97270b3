/*
 * Skins one vertex on the CPU from the bytes of a palette block. Position and normal first pass
 * through the bind-shape matrix; each influence that InfluencePasses accepts then adds its
 * weighted bone transform. Without an accepted influence the bind-shaped values are the result.
 */
#include "anim/skinning_reference.h"

#include <cmath>
#include <cstring>

namespace tess {

namespace {

// Four dot products of v with the four registers starting at registers (16 bytes each).
void ApplyRegisters(const float v[4], const unsigned char* registers, float out[4]) {
  float m[16];
  std::memcpy(m, registers, sizeof m);
  for (int j = 0; j < 4; ++j) {
    // Each register holds one column of the host matrix, so dot product j is component j of the
    // row vector times that matrix.
    out[j] = v[0] * m[4 * j] + v[1] * m[4 * j + 1] + v[2] * m[4 * j + 2] + v[3] * m[4 * j + 3];
  }
}

float Saturate(float x) {
  if (!(x > 0.0f)) return 0.0f;  // NaN saturates to 0 as on the device
  return x < 1.0f ? x : 1.0f;
}

}  // namespace

bool InfluencePasses(const SkinInfluence& influence, float* weight, int* entry) {
  const float w = Saturate(influence.weight);
  if (!(w > 1e-7f)) return false;
  // The small offset absorbs rounding: 2.99995 becomes entry 3 instead of 2.
  const float index = std::trunc(influence.boneIndex + 0.0001f);
  // Tested while still a float, because converting NaN or an out-of-range value to int is
  // undefined.
  if (!std::isfinite(index) || index < 0.0f || index >= 255.0f) return false;
  *weight = w;
  *entry = static_cast<int>(index);
  return true;
}

SkinnedVertex SkinVertexReference(const SkinVertex& vertex, const unsigned char* block) {
  const float p[4] = {vertex.position[0], vertex.position[1], vertex.position[2], 1.0f};
  const float n[4] = {vertex.normal[0], vertex.normal[1], vertex.normal[2], 1.0f};
  float bp[4], bn[4];
  ApplyRegisters(p, block, bp);
  ApplyRegisters(n, block, bn);

  SkinnedVertex out{};
  float pos[4] = {0, 0, 0, 0}, nor[4] = {0, 0, 0, 0};
  for (const SkinInfluence& influence : vertex.influences) {
    float w;
    int index;
    if (!InfluencePasses(influence, &w, &index)) continue;
    // The last entry, 254, starts at byte 16,320 and ends exactly at the block's 16,384.
    const unsigned char* bone = block + 64 + 64 * index;
    float tp[4], tn[4];
    ApplyRegisters(bp, bone, tp);
    ApplyRegisters(bn, bone, tn);
    for (int j = 0; j < 4; ++j) pos[j] += w * tp[j];
    for (int j = 0; j < 3; ++j) nor[j] += w * tn[j];
    out.skinned = true;
  }
  if (out.skinned) {
    std::memcpy(out.position, pos, sizeof out.position);
    std::memcpy(out.normal, nor, sizeof out.normal);
  } else {
    std::memcpy(out.position, bp, sizeof out.position);
    std::memcpy(out.normal, bn, sizeof out.normal);
  }
  return out;
}

}  // namespace tess
