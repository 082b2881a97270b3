// The four programs of the two frame passes, as GLSL 3.30 core source.
//
// Conventions they rely on (set up by the device): clip-space depth runs 0 ... 1 and the
// framebuffer's first row is the top of the picture (glClipControl(GL_UPPER_LEFT,
// GL_ZERO_TO_ONE)); texture coordinate (0, 0) is the first row of an image, its top. Where the
// driver lacks clip control, the vertex programs are built with TESS_CLIP_FIXUP and map their
// output themselves so that the same pictures and depth values come out.
//
// Uniform blocks are std140 byte images of the constant buffers: each mat4 register is one
// column of the host (row-vector) matrix, so `p * M` is the host product p · M.
#pragma once

namespace tess {

// Attribute locations of the SkinVertex layout: POSITION, NORMAL, COLOR, TEXCOORD0, then the
// eight influences TEXCOORD1 ... TEXCOORD8.
constexpr int kAttribPosition = 0;
constexpr int kAttribNormal = 1;
constexpr int kAttribColor = 2;
constexpr int kAttribTexCoord0 = 3;
constexpr int kAttribInfluence0 = 4;
constexpr int kAttribCount = 12;

// Uniform block binding points and texture units, as the constant-buffer and texture slots.
constexpr int kBindingConstantBuffer1 = 0;
constexpr int kBindingConstantBuffer2 = 1;
constexpr int kBindingConstantBuffer3 = 2;
constexpr int kUnitDiffuse = 0;
constexpr int kUnitDepth = 1;

extern const char* const kSkinningVertexSource;  // model pass
extern const char* const kQuadVertexSource;      // composite pass
extern const char* const kModelPixelSource;      // model pass
extern const char* const kCompositePixelSource;  // composite pass
// The overlay drawn over the composite (the skeleton): positions already in clip space with
// w = 1 at location 0, a colour per vertex at location 1.
extern const char* const kOverlayVertexSource;
extern const char* const kOverlayPixelSource;

}  // namespace tess
