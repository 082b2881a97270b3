// Reading a glTF document into a scene (scene/scene.h). The stages run in this order and share
// the state below: nodes (the tree and rest transforms), materials and textures, which nodes
// are animated, mesh instances (meshes, skins, placement), and animations. Turning the scene
// Z up and the rest of making a model are scene::BuildModel's.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gltf/accessors.h"
#include "gltf/names.h"
#include "gltf/tinygltf_config.h"
#include "model/diagnostics.h"
#include "scene/mat4.h"
#include "scene/scene.h"

namespace tess::gltf {

// A node's local transform as glTF gives it: translation, rotation (x, y, z, w), scale.
struct Trs {
  double t[3] = {0, 0, 0};
  double r[4] = {0, 0, 0, 1};
  double s[3] = {1, 1, 1};
  scene::Mat4 Matrix() const;
};

class Builder {
 public:
  Builder(scene::Scene& scene, const tinygltf::Model& doc, std::string file, std::string dir,
          Diagnostics* diag, size_t fileSize);
  // Throws Refusal when the document cannot be built safely.
  void Run();

 private:
  // The unmoved mesh of a glTF mesh: its scene mesh, and per vertex the skin's joint numbers
  // and weights (slots each: 4 per JOINTS/WEIGHTS set) when it has JOINTS/WEIGHTS.
  static constexpr int kInfluenceSets = 4;
  struct MeshData {
    scene::Mesh mesh;
    size_t slots = 0;
    std::vector<uint32_t> joints;
    std::vector<float> weights;
    std::string id;
    int instances = 0;
  };

  void Warn(DiagCode code, std::string reason) { warnings_.Warn(code, 0, std::move(reason)); }
  [[noreturn]] void Refuse(std::string reason) { throw Refusal{std::move(reason)}; }

  // nodes.cpp
  void CheckExtensions();
  void ImportNodes();
  // materials.cpp
  void ImportMaterials();
  struct MaterialUse;
  // Reads a KHR_texture_transform extension object into use.
  void TextureTransform(const std::string& material, const tinygltf::Value& ext, MaterialUse& use);
  int TextureOfImage(int image);
  // The name of the material a primitive draws with; with vertex colours and no texture, a
  // variant whose diffuse colour is black, so that the renderer draws the vertex colours.
  std::u16string MaterialName(int material, bool vertexColours);
  // meshes.cpp
  void FindAnimatedNodes();
  void ImportMeshInstances();
  MeshData& Mesh(int mesh);
  void BuildMesh(int mesh, MeshData& data);
  // Reads a vertex attribute; values that are not finite numbers are read as 0, with a warning,
  // so that the rest of the mesh can still be drawn and framed.
  void ReadVertexFloats(int accessor, int components, const std::string& what,
                        std::vector<float>& out);
  // Decodes a primitive's Draco data and hands the accessors it fills to accessors_.
  void DecodeDracoPrimitive(const tinygltf::Primitive& prim, const std::string& at);
  void PlaceSkinnedMesh(int node, scene::Mesh& mesh, const MeshData& data);
  // Once every skin is placed: joints whose inverse binds disagree with the scene's rest
  // rest at their bind pose (scene/rebind.h); world_ becomes the rest the pose walk knows.
  void RestSkinsAtBindPose();
  // animations.cpp
  void ImportAnimations();

  scene::Scene& scene_;
  const tinygltf::Model& doc_;
  std::string file_;
  std::string dir_;
  Diagnostics* diag_;
  Accessors accessors_;
  WarningLog warnings_;
  std::set<std::string> unreadRequired_;  // required extensions that are not read

  // Per node of the document.
  std::vector<int> parent_;
  std::vector<int> sceneNode_;  // its index in scene_.nodes; -1 outside the scene shown
  std::vector<Trs> rest_;
  std::vector<scene::Mat4> world_;   // rest world transform, before the turn to Z up
  std::vector<char> animated_;       // has a translation, rotation or scale channel
  std::vector<char> animatedAbove_;  // itself or a node above it is animated
  std::vector<char> drawnBelow_;     // itself or a node below it draws or bends a mesh
  std::vector<int> sceneOrder_;      // nodes of the scene shown, parents before children
  std::vector<char> restedAbove_;    // itself or a node above it rests at its bind pose
  // Joints (indices in scene_.nodes) whose inverse bind a placed mesh relies on, and those of
  // them whose inverse bind is their skin's rather than the inverse of their scene rest.
  std::set<int> settled_;
  std::map<int, std::vector<char>> skinUse_;  // per skin: the joints its meshes move
  std::set<int> rebound_;

  // Per material, and one more at the end for glTF's default material (made when needed):
  // its name, the name of its vertex-colour variant (made when needed), its base colour
  // factor, whether it has a texture and which texture-coordinate set that reads.
  struct MaterialUse {
    std::u16string name;
    std::u16string colourName;
    float factor[4] = {1, 1, 1, 1};
    bool textured = false;
    int texCoord = 0;
    // KHR_texture_transform of the base colour texture: u' = t[0] u + t[1] v + t[2],
    // v' = t[3] u + t[4] v + t[5], in glTF's texture coordinates.
    bool transformed = false;
    double transform[6] = {1, 0, 0, 0, 1, 0};
  };
  const MaterialUse& Material(int material) const;
  std::vector<MaterialUse> materials_;
  std::unique_ptr<NameSet> materialIds_;
  std::unique_ptr<NameSet> textureIds_;
  std::vector<int> imageTexture_;  // per image: its entry of scene_.textures, or -1
  std::map<int, std::unique_ptr<MeshData>> meshes_;
  std::unique_ptr<NameSet> geometryIds_;
  // Bytes that meshes, copies for further instances included, may take together.
  size_t geometryBudget_ = 0;
  size_t fileSize_ = 0;
};

}  // namespace tess::gltf
