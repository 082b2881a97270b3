// The drawable model on the device: the device-independent data plus its GL buffers and
// textures, drawn once per frame with DrawMeshes.
#pragma once

#include <epoxy/gl.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/gl_context.h"
#include "render/device.h"
#include "render/gpu_model_data.h"

namespace tess {

// True when path names an image the texture loader can decode (its header is read, not its
// pixels). The loader may still refuse one larger than the device's largest texture.
bool CanReadTextureImage(const std::string& path);

class CGpuModel : public CGpuModelData {
 public:
  CGpuModel() = default;
  // Releases the device objects under the context they were made with, which must still
  // exist: destroy the model before the renderer and context it was built with.
  ~CGpuModel();
  CGpuModel(const CGpuModel&) = delete;
  CGpuModel& operator=(const CGpuModel&) = delete;

  // Builds the data from model and uploads it under context (made current for the time of
  // the build). Texture names resolve against baseFolder ("" for the current directory) by
  // ResolveTexturePath; an image that does not load leaves an empty entry, and its materials
  // are drawn in their colour, or grey without one (GreyReason). False only when model is
  // null.
  bool Build(GlContext& context, const CModel* model, const std::string& baseFolder = "");

  // Uploads the palette and material images and draws every group of every mesh with the
  // model program of `device`, which the caller has bound with its pass state.
  bool DrawMeshes(const CDevice& device);

  struct DeviceMesh {
    GLuint vertexBuffer = 0;
    std::vector<GLuint> indexBuffers;  // one per group; 0 for a group with no index
    std::vector<int> indexCounts;
  };

  std::vector<DeviceMesh> deviceMeshes;  // one per entry of meshes
  std::vector<GLuint> textureResources;  // one per entry of CModel.textures; 0 = empty
  GLuint constantBuffer2 = 0;            // kMaterialImageSize bytes
  GLuint constantBuffer3 = 0;            // kPaletteImageSize bytes

 private:
  void Release();

  GlContext* context_ = nullptr;
  std::vector<unsigned char> paletteBlock_;
};

}  // namespace tess
