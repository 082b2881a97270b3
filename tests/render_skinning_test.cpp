// The skinning vertex program against the CPU reference: positions and normals read back
// through transform feedback must agree within 1e-4.
#include <cmath>
#include <cstring>
#include <limits>

#include "anim/skinning_reference.h"
#include "render/shaders.h"
#include "render_test_support.h"

namespace tess::testing {
namespace {

struct GpuSkinned {
  float position[3];
  float normal[3];
};

// Runs the skinning program over vertices with the palette block and returns P.xyz and N.
std::vector<GpuSkinned> SkinOnDevice(const CDevice& device, const std::vector<SkinVertex>& vertices,
                                     const unsigned char* block) {
  std::vector<GpuSkinned> out(vertices.size());
  GLuint shader = glCreateShader(GL_VERTEX_SHADER);
  const std::string header = std::string("#version 330 core\n") +
                             (device.clipControl ? "" : "#define TESS_CLIP_FIXUP 1\n");
  const char* parts[2] = {header.c_str(), kSkinningVertexSource};
  glShaderSource(shader, 2, parts, nullptr);
  glCompileShader(shader);
  GLuint program = glCreateProgram();
  glAttachShader(program, shader);
  const char* varyings[2] = {"vPosition", "vNormal"};
  glTransformFeedbackVaryings(program, 2, varyings, GL_INTERLEAVED_ATTRIBS);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
  glUniformBlockBinding(program, glGetUniformBlockIndex(program, "ConstantBuffer1"),
                        kBindingConstantBuffer1);
  glUniformBlockBinding(program, glGetUniformBlockIndex(program, "ConstantBuffer3"),
                        kBindingConstantBuffer3);

  GLuint buffers[3];
  glGenBuffers(3, buffers);
  glBindBuffer(GL_UNIFORM_BUFFER, buffers[0]);
  glBufferData(GL_UNIFORM_BUFFER, kPaletteBlockSize, block, GL_STATIC_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, kBindingConstantBuffer3, buffers[0]);
  glBindBufferBase(GL_UNIFORM_BUFFER, kBindingConstantBuffer1, device.constantBuffer1);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffers[1]);
  glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, out.size() * sizeof(GpuSkinned), nullptr,
               GL_STATIC_READ);
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffers[1]);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
  glBufferData(GL_ARRAY_BUFFER, vertices.size() * sizeof(SkinVertex), vertices.data(),
               GL_STATIC_DRAW);

  glUseProgram(program);
  glBindVertexArray(device.inputLayout);
  device.SetVertexBuffer(buffers[2]);
  // Draw calls want a complete framebuffer even with rasterisation off; there is no window.
  glBindFramebuffer(GL_FRAMEBUFFER, device.modelTarget);
  glEnable(GL_RASTERIZER_DISCARD);
  glBeginTransformFeedback(GL_POINTS);
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(vertices.size()));
  glEndTransformFeedback();
  glDisable(GL_RASTERIZER_DISCARD);
  glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, out.size() * sizeof(GpuSkinned), out.data());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  glUseProgram(0);
  glDeleteBuffers(3, buffers);
  glDeleteProgram(program);
  glDeleteShader(shader);
  return out;
}

void ExpectAgreement(const std::vector<SkinVertex>& vertices, const unsigned char* block,
                     const std::vector<GpuSkinned>& gpu) {
  ASSERT_EQ(gpu.size(), vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    const SkinnedVertex cpu = SkinVertexReference(vertices[i], block);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(gpu[i].position[c], cpu.position[c], 1e-4) << "vertex " << i << " axis " << c;
      EXPECT_NEAR(gpu[i].normal[c], cpu.normal[c], 1e-4) << "vertex " << i << " axis " << c;
    }
  }
}

TEST(RenderSkinning, TwoBoneBarMatchesCpuReferenceThroughTheClip) {
  HeadlessRenderer h(16, 16);
  ASSERT_TRUE(h.ok());
  CModel model;
  AddMaterial(model, u"m", {1, 1, 1, 1});
  AddTwoBoneBar(model, u"m");
  auto gpu = h.renderer->BuildModel(&model, "");
  ScopedGlCurrent current(*h.context);
  ASSERT_TRUE(current.ok());
  std::vector<unsigned char> block(kPaletteBlockSize);
  for (uint32_t ticks : {0u, 30u, 50u, 99u}) {
    gpu->frameCounter = ticks;
    ASSERT_TRUE(gpu->EvaluatePose());
    gpu->WritePaletteImage(0, block.data());
    const std::vector<SkinVertex>& vertices = gpu->meshes[0].vertices;
    ExpectAgreement(vertices, block.data(),
                    SkinOnDevice(h.renderer->device(), vertices, block.data()));
  }
}

// Influences at the edges of what the program accepts, over a palette of distinct matrices.
TEST(RenderSkinning, EdgeInfluencesMatchCpuReference) {
  HeadlessRenderer h(16, 16);
  ASSERT_TRUE(h.ok());
  ScopedGlCurrent current(*h.context);
  ASSERT_TRUE(current.ok());

  std::vector<unsigned char> block(kPaletteBlockSize);
  const auto put = [&](int entry, const Matrix4& m) {
    std::memcpy(block.data() + 64 * entry, m.m, 64);
  };
  // Bind shape: a scale and a shift; entry k turns by 0.1 k about a tilted axis and shifts.
  put(0, MatrixMultiply(MatrixScaling(1.5f, 0.5f, 2.0f), MatrixTranslation(0.1f, -0.2f, 0.3f)));
  for (int k = 0; k < kPaletteEntries; ++k) {
    const float a = 0.1f * static_cast<float>(k), c = std::cos(a), s = std::sin(a);
    Matrix4 m = MatrixIdentity();
    m(0, 0) = c, m(0, 1) = s, m(1, 0) = -s, m(1, 1) = c;
    m(3, 0) = 0.01f * k, m(3, 1) = -0.02f * k, m(3, 2) = 0.5f;
    put(1 + k, m);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<SkinInfluence>> rows = {
      {},                           // no influence: bind shape only
      {{2, 0.5f}, {3, 0.5f}},       // plain blend
      {{2, 0.3f}, {3, 0.3f}},       // sums are not normalised
      {{2.9999f, 1.0f}},            // rounds up to bone 3
      {{2.9998f, 1.0f}},            // stays bone 2
      {{4, 1.5f}},                  // weight saturates to 1
      {{4, -0.5f}, {5, 0.25f}},     // negative weight skipped
      {{4, 1e-7f}},                 // at the threshold: skipped
      {{-1, 1.0f}, {6, 0.5f}},      // negative index skipped
      {{255, 1.0f}, {254, 0.5f}},   // index past the palette skipped; 254 is the last
      {{nan, 1.0f}, {7, 0.5f}},     // non-finite index skipped
      {{inf, 1.0f}, {-inf, 1.0f}},  // so is infinity
      {{8, nan}, {9, 0.5f}},        // NaN weight counts as 0
      {{0, 0.1f}, {1, 0.1f}, {2, 0.1f}, {3, 0.1f}, {4, 0.1f}, {5, 0.1f}, {6, 0.1f}, {7, 0.3f}},
  };
  std::vector<SkinVertex> vertices;
  for (size_t i = 0; i < rows.size(); ++i) {
    SkinVertex v{};
    const float f = static_cast<float>(i);
    v.position[0] = 0.3f + f, v.position[1] = -0.7f + 0.5f * f, v.position[2] = 1.1f - 0.2f * f;
    v.normal[0] = 0.0f, v.normal[1] = 0.6f, v.normal[2] = 0.8f;
    for (size_t s = 0; s < rows[i].size(); ++s) v.influences[s] = rows[i][s];
    vertices.push_back(v);
  }
  const std::vector<GpuSkinned> gpu = SkinOnDevice(h.renderer->device(), vertices, block.data());
  ExpectAgreement(vertices, block.data(), gpu);
}

}  // namespace
}  // namespace tess::testing
