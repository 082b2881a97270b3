// The scene an importer reads a document into: plain values in standard containers, with
// nothing of the model's record arrays. The COLLADA and glTF readers fill it; BuildModel
// (scene/build.h) is the one place that turns it into a CModel.
//
// What each part holds is what the model's records will hold, already in the model's terms:
// meshes as float arrays and triangle groups indexing them, a node tree whose skinning
// joints form the palette that the weights index, and animation tracks as matrix keys per
// node. Nodes, joints and tracks refer to each other by index into the scene's vectors, so a
// scene copies and moves as a value.
//
// Matrices are 16 floats in the model's order: column vectors, stored row after row.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tess::scene {

using Matrix = std::array<float, 16>;
constexpr Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Material {
  std::u16string name;
  std::u16string texture;  // the id of the texture it draws with, or empty
  float diffuse[4] = {0, 0, 0, 0};
  float ambient[4] = {0, 0, 0, 0};
  float emission[4] = {0, 0, 0, 0};
  float specular[4] = {0, 0, 0, 0};
};

struct Texture {
  std::u16string id;
  std::u16string name;  // the image's file name
  // An image that came inside the source file, as encoded there; empty otherwise.
  std::vector<unsigned char> embeddedImage;
};

// A mesh's attribute data: tuples of `stride` floats. A stride of 0 means the reader found no
// usable data for it (the array is kept, empty, so that names still resolve).
struct FloatArray {
  std::u16string id;
  int stride = 0;
  std::vector<float> values;  // stride floats a tuple
  int Count() const {
    return stride > 0 ? static_cast<int>(values.size() / static_cast<size_t>(stride)) : 0;
  }
};

// Triangles of one material: three corners a triangle, each corner an index into the arrays
// that vertexId, normalId, the texture-coordinate sets and colorId name. Index lists of
// channels a group does not use are empty.
struct TriangleGroup {
  std::u16string material;
  std::u16string vertexId;
  std::u16string normalId;
  std::u16string colorId;
  std::vector<std::u16string> texIds;
  std::vector<int> vertexIndices;
  std::vector<int> normalIndices;
  std::vector<int> texIndices;
  std::vector<int> colorIndices;
};

// One influence of a joint on a vertex: the joint's place in Scene::joints and its weight.
struct Influence {
  float joint = 0.0f;
  float weight = 0.0f;
};
constexpr int kInfluenceSlots = 8;
// The influences of a vertex, strongest first; unused slots weigh 0.
struct InfluenceRow {
  Influence slot[kInfluenceSlots];
};
// Keeps the 8 strongest influences of a row in descending order of weight.
void InsertInfluence(InfluenceRow& row, int joint, float weight);

struct Mesh {
  std::u16string id;
  Matrix bindShape = kIdentity;  // places the mesh's positions in the world at rest
  int vertexCount = 0;           // positions in the array the groups' vertexId names
  std::vector<FloatArray> arrays;
  std::vector<TriangleGroup> groups;
  // A skinned mesh: one row per vertex. Empty for a mesh without a skin.
  std::vector<InfluenceRow> influences;

  FloatArray* FindArray(std::u16string_view id);
  const FloatArray* FindArray(std::u16string_view id) const;
};

// A node of the tree: its rest transform relative to its parent, and, for a skinning joint,
// the inverse bind matrix that takes the mesh's bind space to the joint's. A node may stand
// under several parents (a COLLADA node instanced twice); `parent` is the first.
struct Node {
  enum Kind { kOther = 0, kNode = 1, kJoint = 2 };
  std::u16string id;
  std::u16string name;
  Matrix local = kIdentity;
  Matrix inverseBind = kIdentity;
  std::vector<int> children;  // indices in Scene::nodes
  int parent = -1;
  int kind = kOther;
};

// The keys of one node's movement: its local transform at each time, in seconds.
struct Track {
  std::u16string target;  // the id of the node it moves
  std::vector<float> times;
  std::vector<Matrix> poses;
};

struct Animation {
  std::u16string id;
  std::vector<Track> tracks;
};

// A joint that rests at its bind pose (scene/rebind.h), and its local transform as the
// document posed it.
struct ScenePose {
  int node = -1;
  Matrix local = kIdentity;
};

struct Scene {
  std::u16string id;
  std::vector<Texture> textures;
  std::vector<Material> materials;
  std::vector<Mesh> meshes;
  std::vector<Node> nodes;
  std::vector<int> roots;   // the top-level nodes
  std::vector<int> joints;  // the skinning palette, in the order the influences index it
  std::vector<Animation> animations;
  std::vector<ScenePose> scenePoses;
  // The document's up axis ("X_UP", "Y_UP" or "Z_UP"): the build turns the whole model Z up.
  std::string upAxis = "Z_UP";
  // How long one unit of the document is, in metres. The model keeps the document's unit;
  // writers that need metres scale by this.
  double metresPerUnit = 1.0;

  // The node with this id (the first, when ids repeat), or -1.
  int FindNode(std::u16string_view id) const;
  // The joint with this id (the first in the palette), as a node index, or -1.
  int FindJoint(std::u16string_view id) const;
  // The joint's place in the palette, or -1.
  int JointIndex(int node) const;
  Mesh* FindMesh(std::u16string_view id);
  const Material* FindMaterial(std::u16string_view name) const;
  // Appends a node and returns its index.
  int AddNode(Node node);
};

}  // namespace tess::scene
