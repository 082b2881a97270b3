/*
 * Keeps a vertex's strongest joint influences in order and looks up scene parts by linear search.
 * A search returns the first match, and null or -1 when there is none.
 */
#include "scene/scene.h"

namespace tess::scene {

void InsertInfluence(InfluenceRow& row, int joint, float weight) {
  int at = -1;
  for (int i = 0; i < kInfluenceSlots; ++i) {
    if (weight > row.slot[i].weight + 0.000001f) {
      at = i;
      break;
    }
  }
  if (at < 0) return;
  for (int i = kInfluenceSlots - 1; i > at; --i) row.slot[i] = row.slot[i - 1];
  row.slot[at].joint = static_cast<float>(joint);
  row.slot[at].weight = weight;
}

FloatArray* Mesh::FindArray(std::u16string_view id) {
  for (FloatArray& a : arrays)
    if (a.id == id) return &a;
  return nullptr;
}

const FloatArray* Mesh::FindArray(std::u16string_view id) const {
  for (const FloatArray& a : arrays)
    if (a.id == id) return &a;
  return nullptr;
}

int Scene::FindNode(std::u16string_view id) const {
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].id == id) return static_cast<int>(i);
  return -1;
}

// Returns an index into nodes, whereas JointIndex returns a position in joints.
int Scene::FindJoint(std::u16string_view id) const {
  for (int j : joints)
    if (j >= 0 && static_cast<size_t>(j) < nodes.size() && nodes[static_cast<size_t>(j)].id == id)
      return j;
  return -1;
}

int Scene::JointIndex(int node) const {
  for (size_t i = 0; i < joints.size(); ++i)
    if (joints[i] == node) return static_cast<int>(i);
  return -1;
}

Mesh* Scene::FindMesh(std::u16string_view id) {
  for (Mesh& m : meshes)
    if (m.id == id) return &m;
  return nullptr;
}

const Material* Scene::FindMaterial(std::u16string_view name) const {
  for (const Material& m : materials)
    if (m.name == name) return &m;
  return nullptr;
}

int Scene::AddNode(Node node) {
  nodes.push_back(std::move(node));
  return static_cast<int>(nodes.size()) - 1;
}

}  // namespace tess::scene
