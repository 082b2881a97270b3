/*
 * GLSL text for drawing a skinned model into two targets, compositing them with darkened outlines,
 * and laying coloured triangles on top. The skinning program sums bone transforms by weight, using
 * the weights as given without normalising them, and falls back to the bind-shape position when no
 * influence is usable. The model pixel program writes banded colour to target0 and depth times 1 /
 * w to target1; the composite program looks for jumps in its depth texture. Vertex outputs and
 * pixel inputs pair up by name, so a varying changed in one source must change in its partner too.
 */
#include "render/shaders.h"

namespace tess {

// Sources start after the #version line, which the device prepends together with any
// defines it needs.

const char* const kSkinningVertexSource = R"(
layout(std140) uniform ConstantBuffer1 {
  mat4 MatWorld;
  mat4 MatView;
  mat4 MatProj;
  vec4 Light;
};
layout(std140) uniform ConstantBuffer3 {
  mat4 BindShapeMatrix;
  mat4 BoneMatrix[255];
};

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec4 inColor;
layout(location = 3) in vec2 inTexCoord0;
layout(location = 4) in vec2 inInfluence[8];

out vec3 vPosition;
out vec3 vNormal;
out vec4 vColor;
out vec2 vUv;

bool IsFinite(float x) { return (floatBitsToUint(x) & 0x7f800000u) != 0x7f800000u; }

void main() {
  vec4 p = vec4(inPosition, 1.0);
  vec4 n = vec4(inNormal, 1.0);
  vec4 pb = p * BindShapeMatrix;
  vec4 nb = n * BindShapeMatrix;

  vec4 positionSum = vec4(0.0);
  vec3 normalSum = vec3(0.0);
  bool skinned = false;
  for (int s = 0; s < 8; ++s) {
    // saturate, with NaN counting as 0
    float w = inInfluence[s].y > 0.0 ? min(inInfluence[s].y, 1.0) : 0.0;
    if (!(w > 1e-7)) continue;
    float index = trunc(inInfluence[s].x + 0.0001);
    // Indices that name no palette entry are skipped rather than read outside the block.
    if (!IsFinite(index) || index < 0.0 || index >= 255.0) continue;
    mat4 M = BoneMatrix[int(index)];
    positionSum += w * (pb * M);
    normalSum += w * (nb * M).xyz;
    skinned = true;
  }
  vec4 P = skinned ? positionSum : pb;
  vec3 N = skinned ? normalSum : nb.xyz;

  vec4 clip = ((P * MatWorld) * MatView) * MatProj;
#ifdef TESS_CLIP_FIXUP
  clip = vec4(clip.x, -clip.y, 2.0 * clip.z - clip.w, clip.w);
#endif
  gl_Position = clip;
  vPosition = P.xyz;
  vNormal = N;
  vColor = vec4(0.0, 0.0, 0.0, 1.0);
  vUv = inTexCoord0;
}
)";

// Positions are taken as clip coordinates with w = 1, so no uniform block is needed. The fixup
// turns depth 0 ... 1 into -1 ... 1: z = 0 gives -1 and z = 1 gives 1. The outputs mirror the
// inputs the composite program declares, even those it computes nothing from.
const char* const kQuadVertexSource = R"(
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 3) in vec2 inTexCoord0;

out vec3 vPosition;
out vec3 vNormal;
out vec4 vColor;
out vec2 vUv;

void main() {
  vec4 clip = vec4(inPosition, 1.0);
#ifdef TESS_CLIP_FIXUP
  clip = vec4(clip.x, -clip.y, 2.0 * clip.z - clip.w, clip.w);
#endif
  gl_Position = clip;
  vPosition = inPosition;
  vNormal = inNormal;
  vColor = vec4(0.0, 0.0, 0.0, 1.0);
  vUv = inTexCoord0;
}
)";

// Alpha-to-coverage on a single-sample target keeps a pixel only when its alpha reaches 0.5;
// drivers ignore it there, so the programs discard such pixels themselves.
const char* const kModelPixelSource = R"(
layout(std140) uniform ConstantBuffer1 {
  mat4 MatWorld;
  mat4 MatView;
  mat4 MatProj;
  vec4 Light;
};
layout(std140) uniform ConstantBuffer2 {
  vec4 Ambient;
  vec4 Diffuse;
  vec4 Specular;
};
uniform sampler2D txDiffuse;

in vec3 vPosition;
in vec3 vNormal;
in vec4 vColor;
in vec2 vUv;

layout(location = 0) out vec4 target0;
layout(location = 1) out vec4 target1;

void main() {
  vec3 L = normalize(Light.xyz - vPosition);
  vec3 Nn = normalize(vNormal);
  float d = dot(L, Nn);

  vec4 t = texture(txDiffuse, vec2(vUv.x, -vUv.y));
  vec4 c = vec4(Diffuse.rgb * (1.0 - t.a) + t.rgb, max(t.a, Diffuse.a));
  if (c.r < 0.001 && c.g < 0.001 && c.b < 0.001) c = vColor;
  if (c.r >= 0.98 && c.g >= 0.98 && c.b >= 0.98) c.rgb = vec3(0.96);

  vec3 band;
  if (d < -0.1) {
    band = vec3(0.8, 0.7, 0.7);
  } else if (d < 0.5) {
    band = vec3(0.95, 0.9, 0.9);
  } else {
    band = vec3(1.0);
  }
  if (c.a < 0.5) discard;
  target0 = vec4(c.rgb * band, c.a);
  // gl_FragCoord.w holds 1 / w of the clip position.
  target1 = vec4(gl_FragCoord.z * gl_FragCoord.w, 0.0, 0.0, 1.0);
}
)";

// Ratio sets the depth step from the minus side against the step to the plus side. An even slope
// gives at most about 1, far under the limit of 10; c0 = 0.5, minus = 0.49, plus = 0.5001 gives
// 0.01 / 0.0001 = 100, an outline. The sign counts: c0 must exceed minus. The model pass stores z
// times 1 / w, so a larger value need not mean a farther surface. The 0.00005 floor avoids
// division by zero and ignores steps up to 0.0005.
const char* const kCompositePixelSource = R"(
uniform sampler2D txDiffuse;
uniform sampler2D txDepth;

in vec3 vPosition;
in vec3 vNormal;
in vec4 vColor;
in vec2 vUv;

layout(location = 0) out vec4 target0;

float D(float x, float y) { return texture(txDepth, vec2(x, y)).x; }

float Ratio(float c0, float plus, float minus) {
  return (c0 - minus) / max(abs(plus - c0), 0.00005);
}

void main() {
  float u = vUv.x;
  float v = vUv.y;
  float c0 = D(u, v);
  float diagonal = Ratio(c0, D(u + 0.0008, v + 0.0008), D(u - 0.0008, v - 0.0008));
  float vertical = Ratio(c0, D(u, v + 0.001), D(u, v - 0.001));
  float antiDiagonal = Ratio(c0, D(u - 0.0008, v + 0.0008), D(u + 0.0008, v - 0.0008));
  float horizontal = Ratio(c0, D(u - 0.001, v), D(u + 0.001, v));
  bool edge = max(max(diagonal, vertical), max(antiDiagonal, horizontal)) > 10.0;

  vec4 col = texture(txDiffuse, vUv);
  if (col.a < 0.5) discard;
  target0 = vec4(edge ? col.rgb * vec3(0.6, 0.5, 0.5) : col.rgb, col.a);
}
)";

// Location 1 is a colour here but a normal in the model's vertex layout, so the overlay needs a
// layout of its own. Depth is fixed at 0, the near end of the range.
const char* const kOverlayVertexSource = R"(
layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec4 inColor;

out vec4 vColor;

void main() {
  vec4 clip = vec4(inPosition, 0.0, 1.0);
#ifdef TESS_CLIP_FIXUP
  clip = vec4(clip.x, -clip.y, 2.0 * clip.z - clip.w, clip.w);
#endif
  gl_Position = clip;
  vColor = inColor;
}
)";

// The colour passes through unlit; a quad whose vertices share one colour stays flat under
// interpolation.
const char* const kOverlayPixelSource = R"(
in vec4 vColor;

layout(location = 0) out vec4 target0;

void main() { target0 = vColor; }
)";

}  // namespace tess
