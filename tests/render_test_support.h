// Shared pieces of the rendering tests: a headless renderer on EGL, small models built in
// code, and golden-image comparison.
//
// Golden images live in tests/golden/. A comparison passes when no more than 0.1 % of the
// pixels differ from the baseline by more than 16 (of 255) in some channel: llvmpipe is
// deterministic on one machine, and the allowance absorbs rounding differences between CPUs
// (vector widths) without hiding a moved edge or a changed band. On a mismatch the actual
// image and a difference image are written next to the baseline. Baselines are made only
// with TESS_UPDATE_GOLDEN=1 and must be looked at before they are committed.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/model.h"
#include "platform/egl_context.h"
#include "render/renderer.h"

namespace tess::testing {

// A renderer on a fresh EGL context with targets of width x height. EGL being unavailable is
// a failure, never a skip: these tests are the only check of the renderer.
struct HeadlessRenderer {
  HeadlessRenderer(int width, int height);
  ~HeadlessRenderer();

  bool ok() const { return renderer != nullptr; }
  // Renders model (may be null) and reads the composite back.
  std::vector<uint8_t> Frame(CGpuModel* model);
  // Pixel (x, y) of an RGBA image of this renderer's size.
  std::array<int, 4> At(const std::vector<uint8_t>& rgba, int x, int y) const;

  int width, height;
  std::unique_ptr<EglContext> context;
  std::unique_ptr<CRenderer> renderer;
};

// Camera looking along +Y from (0, -6, 0.2) at (0, 0, 0.2): world +X to the right, +Z up.
void FaceAlongY(CRenderer& renderer);

// Model building. Each helper appends one geometry (or material, texture) to model.
struct Vertex {
  float position[3];
  float normal[3];
  float uv[2];
};
struct Influence {
  int bone;
  float weight;
};
// A geometry with one polygon group of triangles; corner i uses position, normal and uv i.
// weights (optional) gives each vertex's influences.
CGeometry* AddMesh(CModel& model, const std::vector<Vertex>& vertices,
                   const std::vector<int>& triangles, const char16_t* materialId,
                   const std::vector<std::vector<Influence>>* weights = nullptr);
void AddMaterial(CModel& model, const char16_t* name, std::array<float, 4> diffuse,
                 const char16_t* textureId = nullptr);
void AddTexture(CModel& model, const char16_t* id, const std::string& fileName);
// A square of the given half size in the plane y = 0, centred at (cx, 0, cz), facing -Y;
// uv (0, 0) at its bottom left and (1, 1) at its top right, as documents write them.
CGeometry* AddSquare(CModel& model, float cx, float cz, float half, const char16_t* materialId);
// An axis-aligned box with flat faces.
CGeometry* AddBox(CModel& model, std::array<float, 3> centre, float half,
                  const char16_t* materialId);
// A UV sphere of radius r at the origin with smooth normals.
CGeometry* AddSphere(CModel& model, float r, float cz, int rings, int segments,
                     const char16_t* materialId);

// The skinned two-bone fixture: a bar from z = 0 to z = 2 whose lower half follows bone 0
// (the root, at rest) and whose upper half follows bone 1 (jointed at z = 1), with a blend of
// both around the joint. Its one animation turns bone 1 from 0 to 90 degrees about +X over
// key times 0 ... 2 (clock ticks 0 ... 100), matrices interpolated element by element.
void AddTwoBoneBar(CModel& model, const char16_t* materialId);

// Writes the colour channels of an RGBA image as an opaque PNG (the view shows every pixel
// opaque) / reads one back as RGBA with alpha 255. False on failure.
bool WriteRgbPng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height);
bool ReadRgbPng(const std::string& path, std::vector<uint8_t>* rgba, int* width, int* height);

// Compares the colour channels against tests/golden/<name>.png as described above.
::testing::AssertionResult MatchesGolden(const std::string& name, const std::vector<uint8_t>& rgba,
                                         int width, int height);

}  // namespace tess::testing
