/*
 * Turns a model into GL textures and buffers and draws it from them. Build finds which images the
 * drawn groups sample, decodes and uploads those, passes the list of successes to the base class's
 * Build, then uploads the meshes that step produced. DrawMeshes relies on a pose evaluated
 * beforehand and refills two shared uniform buffers between draw calls. Release deletes the
 * objects under the context remembered in context_. The define below makes stb_image's function
 * bodies compile here, so a second source file defining it would clash at link time.
 */
#define STB_IMAGE_IMPLEMENTATION
#include "render/gpu_model.h"

#include <stb/stb_image.h>

#include <climits>
#include <cstring>

#include "model/texture_path.h"
#include "platform/files.h"
#include "render/shaders.h"

namespace tess {

namespace {

// Uploads decoded pixels into a single-level RGBA8 texture and frees them; 0 when they do
// not fit the device.
GLuint UploadTexture(unsigned char* pixels, int width, int height) {
  // A failed decode arrives here as null, so neither loader has to test for it.
  if (!pixels) return 0;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  GLuint texture = 0;
  if (width > 0 && height > 0 && width <= maxSize && height <= maxSize) {
    // Errors left by earlier calls are drained first, so that the test after the upload speaks for
    // this upload alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Row 0 of the image is its top, and texture coordinate v = 0 reads row 0.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // GL's default maximum level is 1000, so a filter that uses mipmaps would find this one-level
    // texture incomplete. Limiting it to level 0 makes it complete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A failed allocation shows only as a GL error. Giving the name back lets the caller see 0, as
    // for an image that did not decode.
    if (glGetError() != GL_NO_ERROR) {
      glDeleteTextures(1, &texture);
      texture = 0;
    }
  }
  // Reached for a refused size too, so the pixels are freed whatever the outcome.
  stbi_image_free(pixels);
  return texture;
}

// Loads an image file into a texture; 0 when it cannot be read.
GLuint LoadTexture(const std::string& path) {
  if (!FileExists(path)) return 0;
  int width = 0, height = 0, channels = 0;
  // The last argument asks for four channels whatever the image holds; channels receives the
  // image's own count and is not used.
  unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
  return UploadTexture(pixels, width, height);
}

// The same for an image the model carries in memory.
GLuint LoadTexture(const std::vector<unsigned char>& bytes) {
  // The decoder takes its length as an int, so a larger size would not survive the cast below.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return 0;
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()),
                                                &width, &height, &channels, 4);
  return UploadTexture(pixels, width, height);
}

}  // namespace

bool CanReadTextureImage(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  return IsRegularFile(path) && stbi_info(path.c_str(), &width, &height, &channels) == 1 &&
         width > 0 && height > 0;
}

CGpuModel::~CGpuModel() {
  Release();
}

void CGpuModel::Release() {
  // A model that was not built, or was already released, has no context and nothing to delete,
  // which makes a repeated call harmless.
  if (!context_) return;
  ScopedGlCurrent current(*context_);
  if (!current.ok()) return;  // the objects die with the context
  for (DeviceMesh& mesh : deviceMeshes) {
    if (mesh.vertexBuffer) glDeleteBuffers(1, &mesh.vertexBuffer);
    for (GLuint b : mesh.indexBuffers) {
      if (b) glDeleteBuffers(1, &b);
    }
  }
  for (GLuint t : textureResources) {
    if (t) glDeleteTextures(1, &t);
  }
  if (constantBuffer2) glDeleteBuffers(1, &constantBuffer2);
  if (constantBuffer3) glDeleteBuffers(1, &constantBuffer3);
  deviceMeshes.clear();
  textureResources.clear();
  constantBuffer2 = constantBuffer3 = 0;
  context_ = nullptr;
}

bool CGpuModel::Build(GlContext& context, const CModel* model, const std::string& baseFolder) {
  if (!model) return false;
  // Runs before context_ is replaced, because the old objects have to be deleted under the context
  // that made them.
  Release();
  context_ = &context;
  ScopedGlCurrent current(context);
  if (!current.ok()) {
    // With no list passed, every image counts as loaded, so no material turns grey for a missing
    // image in this case.
    CGpuModelData::Build(model);
    return true;  // drawable data without device objects draws nothing
  }

  // One entry per model texture, so a material's textureIndex selects from this list directly.
  textureResources.assign(static_cast<size_t>(model->textures.Count), 0);
  std::vector<bool> loaded(textureResources.size(), false);
  // Only the images a drawn group's material samples are decoded: a model's other images
  // (normal maps, say) would cost their decoding and memory for nothing.
  std::vector<bool> sampled(textureResources.size(), false);
  for (int g = 0; g < model->geometries.Count; ++g) {
    const CGeometry* geometry = model->Geometry(g);
    for (int p = 0; geometry && p < geometry->polygonData.Count; ++p) {
      const CPolygonData* group = geometry->polygonData.Ptr<CPolygonData>(p);
      if (!group) continue;
      // The same chain of lookups as MakeMaterial, from group to material to texture, so the
      // images decoded are those drawing asks for.
      const int t =
          model->FindTextureIndexOfMaterial(model->FindMaterialIndex(group->materialId.View()));
      if (t >= 0 && static_cast<size_t>(t) < sampled.size()) sampled[t] = true;
    }
  }
  for (int t = 0; t < model->textures.Count; ++t) {
    const CTexture* texture = model->Texture(t);
    if (!texture || !sampled[t]) continue;
    // An embedded image takes precedence over the name. If it fails to decode, the name is not
    // tried.
    if (!texture->embeddedImage.empty()) {
      textureResources[t] = LoadTexture(texture->embeddedImage);
    } else if (!texture->textureName.Empty()) {
      const std::string path = ResolveTexturePath(baseFolder, texture->textureName.View());
      if (!path.empty()) textureResources[t] = LoadTexture(path);
    }
    loaded[t] = textureResources[t] != 0;
  }
  // The materials need to know which images loaded: one that did not is drawn grey.
  CGpuModelData::Build(model, &loaded);

  // Both uniform buffers get their full size here and no contents; DrawMeshes fills them with
  // glBufferSubData.
  glGenBuffers(1, &constantBuffer2);
  glBindBuffer(GL_UNIFORM_BUFFER, constantBuffer2);
  glBufferData(GL_UNIFORM_BUFFER, kMaterialImageSize, nullptr, GL_DYNAMIC_DRAW);
  glGenBuffers(1, &constantBuffer3);
  glBindBuffer(GL_UNIFORM_BUFFER, constantBuffer3);
  glBufferData(GL_UNIFORM_BUFFER, kPaletteImageSize, nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  // The palette is composed in this copy before its upload. DrawMeshes also tests its size to see
  // that the device part of the build has run.
  paletteBlock_.assign(kPaletteImageSize, 0);

  deviceMeshes.resize(meshes.size());
  for (size_t i = 0; i < meshes.size(); ++i) {
    const CGpuMeshData& data = meshes[i];
    DeviceMesh& mesh = deviceMeshes[i];
    if (!data.vertices.empty()) {
      glGenBuffers(1, &mesh.vertexBuffer);
      glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer);
      glBufferData(GL_ARRAY_BUFFER, data.vertices.size() * sizeof(SkinVertex), data.vertices.data(),
                   GL_STATIC_DRAW);
    }
    for (int g = 0; g < data.GroupCount(); ++g) {
      const std::vector<uint32_t>& indices = data.indexLists[g];
      GLuint buffer = 0;
      // An index past the vertex buffer would read outside it on the device.
      bool inRange = true;
      // One bad index drops the whole group from drawing. With 100 vertices, 99 is the largest
      // index that passes.
      for (uint32_t index : indices) inRange = inRange && index < data.vertices.size();
      if (!indices.empty() && inRange) {
        glGenBuffers(1, &buffer);
        // The element array binding is part of the bound vertex array's state; uploading through
        // the copy target leaves that state alone.
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
        glBufferData(GL_COPY_WRITE_BUFFER, indices.size() * sizeof(uint32_t), indices.data(),
                     GL_STATIC_DRAW);
      }
      // Pushed for an undrawable group too, with 0 for both values, so that buffers, counts and
      // materials stay aligned by group number.
      mesh.indexBuffers.push_back(buffer);
      mesh.indexCounts.push_back(buffer ? static_cast<int>(indices.size()) : 0);
    }
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  return true;
}

bool CGpuModel::DrawMeshes(const CDevice& device) {
  if (paletteBlock_.size() != kPaletteImageSize || deviceMeshes.size() != meshes.size()) {
    return true;
  }
  // The palette entries depend on the pose and not on the mesh, so they are written once a call.
  // Only the bind shape is replaced for each mesh below.
  WritePaletteEntries(paletteBlock_.data());
  unsigned char materialImage[kMaterialImageSize];
  glBindVertexArray(device.inputLayout);
  for (size_t i = 0; i < meshes.size(); ++i) {
    const DeviceMesh& mesh = deviceMeshes[i];
    if (!mesh.vertexBuffer) continue;
    device.SetVertexBuffer(mesh.vertexBuffer);
    WriteBindShape(meshes[i].bindShapeMatrix, paletteBlock_.data());
    glBindBuffer(GL_UNIFORM_BUFFER, constantBuffer3);
    // GL carries out updates and draws in the order issued, so refilling the one buffer does not
    // disturb a mesh already drawn from it.
    glBufferSubData(GL_UNIFORM_BUFFER, 0, kPaletteImageSize, paletteBlock_.data());
    glBindBufferBase(GL_UNIFORM_BUFFER, kBindingConstantBuffer3, constantBuffer3);
    for (size_t j = 0; j < mesh.indexBuffers.size(); ++j) {
      if (!mesh.indexBuffers[j] || mesh.indexCounts[j] <= 0) continue;
      // This binding is stored in the vertex array bound above. The null pointer given to
      // glDrawElements then means offset 0 in this buffer.
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indexBuffers[j]);
      const CGpuMaterial& material = meshes[i].materials[j];
      WriteMaterialImage(material, materialImage);
      glBindBuffer(GL_UNIFORM_BUFFER, constantBuffer2);
      glBufferSubData(GL_UNIFORM_BUFFER, 0, kMaterialImageSize, materialImage);
      glBindBufferBase(GL_UNIFORM_BUFFER, kBindingConstantBuffer2, constantBuffer2);
      // A group without a texture samples transparent black, never the previous group's image.
      GLuint texture = device.emptyTexture;
      const int t = material.textureIndex;
      // An entry of 0, left by an image that did not load, keeps the empty texture as well.
      if (t >= 0 && static_cast<size_t>(t) < textureResources.size() && textureResources[t]) {
        texture = textureResources[t];
      }
      glActiveTexture(GL_TEXTURE0 + kUnitDiffuse);
      glBindTexture(GL_TEXTURE_2D, texture);
      glDrawElements(GL_TRIANGLES, mesh.indexCounts[j], GL_UNSIGNED_INT, nullptr);
    }
  }
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  return true;
}

}  // namespace tess
