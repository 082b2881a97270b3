// Helpers of the rendering tests (declared in render_test_support.h), and the checks of the
// helpers' own conventions that the other tests build on.
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render_test_support.h"

namespace tess::testing {

namespace {

// Packs values into records of stride floats, at 4 bytes per float. A tail shorter than one record
// is dropped: 7 values with stride 3 give two records.
CFloatArray* NewArray(const std::u16string& id, int stride, const std::vector<float>& values) {
  auto* array = new CFloatArray();
  array->floatArrayId.Assign(id);
  array->elements = new CRecordArray(stride * 4);
  for (size_t i = 0; i + stride <= values.size(); i += stride) array->elements->Append(&values[i]);
  return array;
}

}  // namespace

// A constructor cannot return a result, so each failed step records a test failure and leaves
// renderer null. That is what ok() reports, and tests must assert it before going on.
HeadlessRenderer::HeadlessRenderer(int w, int h) : width(w), height(h) {
  std::string why;
  context = EglContext::Create(nullptr, &why);
  if (!context) {
    ADD_FAILURE() << "no headless GL context (EGL surfaceless on Mesa is required): " << why;
    return;
  }
  auto r = std::make_unique<CRenderer>(*context);
  std::string step, detail;
  if (!r->InitDevice(w, h, &step, &detail)) {
    ADD_FAILURE() << "device set-up failed at '" << step << "' " << detail;
    return;
  }
  r->ApplySettings(CSettings());
  r->layout.viewWidth = w;
  r->layout.viewHeight = h;
  // Set only after every step has succeeded, so a non-null renderer means a fully set-up one, even
  // though context may be non-null after a failure.
  renderer = std::move(r);
}

HeadlessRenderer::~HeadlessRenderer() {
  // The renderer was built on *context, so it goes first while that context still exists. The
  // explicit reset keeps this order even if the members are rearranged.
  renderer.reset();
}

// Without a renderer the image comes back empty, and At then answers -1 for its pixels. A failed
// read-back is recorded as a test failure but does not stop the caller.
std::vector<uint8_t> HeadlessRenderer::Frame(CGpuModel* model) {
  std::vector<uint8_t> rgba;
  if (!renderer) return rgba;
  renderer->Render(model);
  EXPECT_TRUE(renderer->ReadComposite(&rgba));
  return rgba;
}

// Rows are packed without padding: at width 16, pixel (3, 2) starts at byte (2 * 16 + 3) * 4 =
// 140. Past the end of the image the result is four times -1, which no real channel can equal.
// Only the buffer's end is checked, so x must stay below width.
std::array<int, 4> HeadlessRenderer::At(const std::vector<uint8_t>& rgba, int x, int y) const {
  const size_t i = (static_cast<size_t>(y) * width + x) * 4;
  if (i + 3 >= rgba.size()) return {-1, -1, -1, -1};
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// Polar angle pi/2 puts the eye level with the target, and azimuth -pi/2 puts it on the -Y side:
// cos(-pi/2) * 6 = 0 and sin(-pi/2) * 6 = -6, raised by the target height of 0.2.
void FaceAlongY(CRenderer& renderer) {
  renderer.polarAngle = 1.5707963f;
  renderer.azimuth = -1.5707963f;
  renderer.distance = 6.0f;
  renderer.targetHeight = 0.2f;
  // Light straight behind the camera: a camera-facing surface is fully lit.
  renderer.lightOffset[0] = renderer.lightOffset[1] = renderer.lightOffset[2] = 0.0f;
}

// Splits the vertices into three parallel float arrays and ties them to one polygon group by id.
// Each index is used for position, normal and uv alike, so a corner that needs two normals must be
// passed as two vertices, as AddBox does.
CGeometry* AddMesh(CModel& model, const std::vector<Vertex>& vertices,
                   const std::vector<int>& triangles, const char16_t* materialId,
                   const std::vector<std::vector<Influence>>* weights) {
  auto* g = new CGeometry();
  // The count is read before this geometry is appended, so successive calls give g0, g1 and so on,
  // and the array ids derived from them stay distinct within the model.
  const std::u16string id = u"g" + Ascii16(std::to_string(model.geometries.Count));
  g->geometryId.Assign(id);
  g->vertexCount = static_cast<int>(vertices.size());
  std::vector<float> positions, normals, uvs;
  for (const Vertex& v : vertices) {
    positions.insert(positions.end(), v.position, v.position + 3);
    normals.insert(normals.end(), v.normal, v.normal + 3);
    uvs.insert(uvs.end(), v.uv, v.uv + 2);
  }
  g->floatArrays.AppendPtr(NewArray(id + u"-pos", 3, positions));
  g->floatArrays.AppendPtr(NewArray(id + u"-nrm", 3, normals));
  g->floatArrays.AppendPtr(NewArray(id + u"-uv", 2, uvs));
  auto* group = new CPolygonData();
  group->materialId.Assign(materialId);
  // These ids must match the ones given to NewArray above, suffix included, since the group names
  // its arrays by id rather than by pointer.
  group->vertexId.Assign(id + u"-pos");
  group->normalId.Assign(id + u"-nrm");
  const TextBuffer uvId(id + u"-uv");
  group->texIds.Append(&uvId);
  for (int index : triangles) {
    group->vertexIndices.AppendValue<int32_t>(index);
    group->normalIndices.AppendValue<int32_t>(index);
    group->texIndices.AppendValue<int32_t>(index);
    // No colour array is created; the zeros just keep this index list as long as the other three.
    group->colorIndices.AppendValue<int32_t>(0);
  }
  g->polygonData.AppendPtr(group);
  if (weights) {
    // Must run before the loop, which writes into g->weights. Surplus rows and influences past
    // kWeightSlots are ignored, and a vertex without a row keeps what CreateWeights gave it.
    g->CreateWeights(static_cast<int>(vertices.size()));
    for (size_t v = 0; v < weights->size() && v < vertices.size(); ++v) {
      const auto& row = (*weights)[v];
      for (size_t s = 0; s < row.size() && s < kWeightSlots; ++s) {
        g->weights[v].slot[s].boneIndex = static_cast<float>(row[s].bone);
        g->weights[v].slot[s].weight = row[s].weight;
      }
    }
  }
  model.geometries.AppendPtr(g);
  return g;
}

// The name is what AddMesh takes as materialId. The material's textureName receives a texture id,
// the one passed to AddTexture, and not a file name.
void AddMaterial(CModel& model, const char16_t* name, std::array<float, 4> diffuse,
                 const char16_t* textureId) {
  auto* m = new CMaterial();
  m->materialName.Assign(name);
  std::memcpy(m->diffuse, diffuse.data(), sizeof m->diffuse);
  if (textureId) m->textureName.Assign(textureId);
  model.materials.AppendPtr(m);
}

void AddTexture(CModel& model, const char16_t* id, const std::string& fileName) {
  auto* t = new CTexture();
  t->textureId.Assign(id);
  t->textureName.Assign(Utf8ToUtf16(fileName));
  model.textures.AppendPtr(t);
}

CGeometry* AddSquare(CModel& model, float cx, float cz, float half, const char16_t* materialId) {
  const std::vector<Vertex> v = {
      {{cx - half, 0, cz - half}, {0, -1, 0}, {0, 0}},
      {{cx + half, 0, cz - half}, {0, -1, 0}, {1, 0}},
      {{cx + half, 0, cz + half}, {0, -1, 0}, {1, 1}},
      {{cx - half, 0, cz + half}, {0, -1, 0}, {0, 1}},
  };
  // Both triangles run counter-clockwise seen from -Y with +X to the right, which agrees with the
  // stored normal, and they share the diagonal from bottom left to top right.
  return AddMesh(model, v, {0, 1, 2, 0, 2, 3}, materialId);
}

// Builds six separate faces, 24 vertices and 12 triangles in all. Corners are not shared between
// faces, because each face needs its own normal for flat shading. The uvs stay zero.
CGeometry* AddBox(CModel& model, std::array<float, 3> c, float h, const char16_t* materialId) {
  std::vector<Vertex> v;
  std::vector<int> t;
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign = -1; sign <= 1; sign += 2) {
      // The other two axes follow in cyclic order: axis 1 gives a = 2 and b = 0.
      const int a = (axis + 1) % 3, b = (axis + 2) % 3;
      const int base = static_cast<int>(v.size());
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const auto& k : corners) {
        Vertex x{};
        x.position[axis] = c[axis] + sign * h;
        x.position[a] = c[a] + k[0] * h;
        x.position[b] = c[b] + k[1] * h;
        x.normal[axis] = static_cast<float>(sign);
        v.push_back(x);
      }
      t.insert(t.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
  }
  return AddMesh(model, v, t, materialId);
}

// Lays out rings + 1 rows of segments + 1 vertices, from the +Z pole down, around (0, 0, cz). The
// last column repeats the first to close the seam, and each pole is a whole row of coincident
// points. Both counts must be at least 1, as they are divisors.
CGeometry* AddSphere(CModel& model, float r, float cz, int rings, int segments,
                     const char16_t* materialId) {
  std::vector<Vertex> v;
  std::vector<int> t;
  const double pi = 3.14159265358979;
  for (int i = 0; i <= rings; ++i) {
    const double theta = pi * i / rings;
    for (int j = 0; j <= segments; ++j) {
      const double phi = 2 * pi * j / segments;
      const float n[3] = {static_cast<float>(std::sin(theta) * std::cos(phi)),
                          static_cast<float>(std::sin(theta) * std::sin(phi)),
                          static_cast<float>(std::cos(theta))};
      v.push_back({{r * n[0], r * n[1], cz + r * n[2]}, {n[0], n[1], n[2]}, {0, 0}});
    }
  }
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      // a is the vertex at row i, column j, and b the one directly below it. With 8 segments, i =
      // 1 and j = 2 give a = 11 and b = 20. The triangles wind outwards; at the poles one of each
      // pair has no area.
      const int a = i * (segments + 1) + j, b = a + segments + 1;
      t.insert(t.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return AddMesh(model, v, t, materialId);
}

namespace {

// Column-vector matrices as the model records hold them (translation in column 3).
std::array<float, 16> Translate(float x, float y, float z) {
  return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

// Links the bone under its parent, or among the roots when parent is null, and in either case
// appends it to model.bones. The order of calls therefore fixes the indices that vertex weights
// use, and a parent must be made before its children.
CBone* NewBone(CModel& model, const char16_t* id, CBone* parent, const std::array<float, 16>& joint,
               const std::array<float, 16>& invBind) {
  auto* bone = new CBone();
  bone->boneId.Assign(id);
  bone->boneName.Assign(id);
  std::memcpy(bone->jointMatrix, joint.data(), 64);
  std::memcpy(bone->invBindMatrix, invBind.data(), 64);
  bone->boneType = 2;
  if (parent) {
    bone->parent = parent;
    parent->children.AppendPtr(bone);
  } else {
    model.rootBones.AppendPtr(bone);
  }
  model.bones.AppendPtr(bone);
  return bone;
}

}  // namespace

void AddTwoBoneBar(CModel& model, const char16_t* materialId) {
  // Four rings of four corners at z = 0, 0.9, 1.1, 2 make the bar's sides.
  const float zs[4] = {0.0f, 0.9f, 1.1f, 2.0f};
  const float corners[4][2] = {{-0.2f, -0.2f}, {0.2f, -0.2f}, {0.2f, 0.2f}, {-0.2f, 0.2f}};
  std::vector<Vertex> vertices;
  std::vector<std::vector<Influence>> weights;
  std::vector<int> triangles;
  for (int side = 0; side < 4; ++side) {
    const float* a = corners[side];
    const float* b = corners[(side + 1) % 4];
    // Adding the two corners cancels the coordinate along the side and doubles the other to 0.4,
    // so 2.5 makes a unit normal: side 0 gives (0, -0.4) * 2.5 = (0, -1).
    const float n[3] = {(a[0] + b[0]) * 2.5f, (a[1] + b[1]) * 2.5f, 0.0f};
    const int base = static_cast<int>(vertices.size());
    for (int ring = 0; ring < 4; ++ring) {
      for (const float* c : {a, b}) {
        vertices.push_back({{c[0], c[1], zs[ring]}, {n[0], n[1], n[2]}, {0, 0}});
        // Each row sums to 1. Bone 1's share rises 0, 0.3, 0.7, 1 from ring to ring, symmetric
        // about the joint at z = 1.
        if (ring < 1)
          weights.push_back({{0, 1.0f}});
        else if (ring == 1)
          weights.push_back({{0, 0.7f}, {1, 0.3f}});
        else if (ring == 2)
          weights.push_back({{1, 0.7f}, {0, 0.3f}});
        else
          weights.push_back({{1, 1.0f}});
      }
    }
    for (int ring = 0; ring < 3; ++ring) {
      // Each ring adds two vertices per side, so p and p + 1 are the lower edge and p + 2 and p +
      // 3 the upper one.
      const int p = base + 2 * ring;
      triangles.insert(triangles.end(), {p, p + 1, p + 3, p, p + 3, p + 2});
    }
  }
  AddMesh(model, vertices, triangles, materialId, &weights);

  const std::array<float, 16> identity = Translate(0, 0, 0);
  // Root becomes bone 0 and upper bone 1, as the weights above assume. The inverse bind of upper
  // undoes its joint offset of 1, so the bar is undeformed at rest.
  CBone* root = NewBone(model, u"root", nullptr, identity, identity);
  NewBone(model, u"upper", root, Translate(0, 0, 1), Translate(0, 0, -1));
  auto* animation = new CAnimation();
  animation->animationId.Assign(u"bend");
  auto* track = new CAnimationTrack();
  track->target.Assign(u"upper");
  for (float t : {0.0f, 2.0f}) track->keyTimes.AppendValue(t);
  // Rest, then a quarter turn about +X at the joint: the top swings towards -Y.
  const std::array<float, 16> bent = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 1, 0, 0, 0, 1};
  // One pose per key time, in the same order. Both include the joint's offset: the bar's top, at
  // (0, 0, 1) relative to the joint, goes to (0, 0, 2) in the first and to (0, -1, 1) in the
  // second.
  track->poseMatrices.Append(Translate(0, 0, 1).data());
  track->poseMatrices.Append(bent.data());
  animation->tracks.AppendPtr(track);
  model.animations.AppendPtr(animation);
}

bool WriteRgbPng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
  if (rgba.size() < static_cast<size_t>(width) * height * 4) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards, or
  // it may work from stale contents.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    // Rows are found through the stride, which cairo chooses and which may exceed width * 4.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      // RGB24 pixels are native-endian 32-bit words with red in bits 16 to 23, so (1, 2, 3)
      // becomes 0xff010203.
      row[x] = 0xff000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
  }
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

bool ReadRgbPng(const std::string& path, std::vector<uint8_t>* rgba, int* width, int* height) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    // Cairo returns an error surface rather than null, so it is released on this path too. The
    // outputs are still untouched here.
    cairo_surface_destroy(s);
    return false;
  }
  *width = cairo_image_surface_get_width(s);
  *height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  // Filling with 255 sets the alpha; the loop then overwrites only the three colour channels.
  rgba->assign(static_cast<size_t>(*width) * *height * 4, 255);
  for (int y = 0; y < *height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < *width; ++x) {
      uint8_t* p = &(*rgba)[(static_cast<size_t>(y) * *width + x) * 4];
      p[0] = (row[x] >> 16) & 0xff;
      p[1] = (row[x] >> 8) & 0xff;
      p[2] = row[x] & 0xff;
    }
  }
  cairo_surface_destroy(s);
  return true;
}

::testing::AssertionResult MatchesGolden(const std::string& name, const std::vector<uint8_t>& rgba,
                                         int width, int height) {
  const std::string base = std::string(TESS_SOURCE_DIR) + "/tests/golden/" + name;
  const char* update = std::getenv("TESS_UPDATE_GOLDEN");
  // Only the first character counts, so "1" rewrites the baseline and passes without comparing,
  // while "0" or an unset variable compares.
  if (update && *update == '1') {
    if (!WriteRgbPng(base + ".png", rgba, width, height)) {
      return ::testing::AssertionFailure() << "cannot write " << base << ".png";
    }
    return ::testing::AssertionSuccess() << "baseline written; look at it before committing";
  }
  std::vector<uint8_t> golden;
  int gw = 0, gh = 0;
  if (!ReadRgbPng(base + ".png", &golden, &gw, &gh)) {
    WriteRgbPng(base + ".actual.png", rgba, width, height);
    return ::testing::AssertionFailure()
           << "no baseline " << base << ".png (make it with TESS_UPDATE_GOLDEN=1 and look at it)";
  }
  // Has to precede the pixel loop, which uses one index for both images.
  if (gw != width || gh != height) {
    WriteRgbPng(base + ".actual.png", rgba, width, height);
    return ::testing::AssertionFailure()
           << "baseline is " << gw << "x" << gh << ", frame is " << width << "x" << height;
  }
  constexpr int kChannelTolerance = 16;
  size_t over = 0;
  std::vector<uint8_t> diff(rgba.size(), 255);
  for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
    int worst = 0;
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(rgba[p * 4 + c] - golden[p * 4 + c]));
    // A pixel counts once, by its worst channel: a difference of 16 passes and 17 counts. In the
    // difference image 17 shows as red 136, and 32 or more saturates at 255.
    if (worst > kChannelTolerance) ++over;
    // Difference image: black where equal, red growing with the difference.
    diff[p * 4] = static_cast<uint8_t>(std::min(255, worst * 8));
    diff[p * 4 + 1] = diff[p * 4 + 2] = 0;
  }
  // Integer division rounds down: a 320 x 200 frame may have 64 differing pixels, while one under
  // 1000 pixels may have none.
  const size_t allowed = static_cast<size_t>(width) * height / 1000;
  if (over > allowed) {
    WriteRgbPng(base + ".actual.png", rgba, width, height);
    WriteRgbPng(base + ".diff.png", diff, width, height);
    return ::testing::AssertionFailure()
           << over << " pixels differ by more than " << kChannelTolerance << " from " << base
           << ".png (" << allowed << " allowed); wrote .actual.png and .diff.png beside it";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tess::testing
