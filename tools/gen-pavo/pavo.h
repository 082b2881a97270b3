// The sample peacock as plain data: skeleton, skinned meshes, materials, the feather
// texture and the baked clips. Everything is computed, so every run gives the same numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry.h"

namespace pavo {

struct Joint {
  std::string name;  // also the sid of its node; the node id is "Armature_" + name
  int parent = -1;   // -1: child of the "Armature" node
  M4 bindLocal;      // rest transform relative to the parent
  V3 tail;           // end of the bone in its own frame, for the weight falloff
  M4 bindWorld;      // filled by the skeleton builder
};

struct Influence {
  int joint;
  double weight;
};

struct Vertex {
  V3 position;  // mesh space (before the bind-shape matrix)
  V3 normal;
  double u = 0, v = 0;
  std::vector<Influence> influences;  // strongest first, summing to 1
};

struct Group {
  std::string material;  // material id
  std::vector<int> corners;
};

struct Mesh {
  std::string name;
  M4 bindShape;
  std::vector<Vertex> vertices;
  std::vector<Group> groups;
};

struct Material {
  std::string name;
  bool phong = true;
  double diffuse[4] = {0, 0, 0, 1};
  std::string image;  // image id of a diffuse texture, or empty for the colour
};

struct Image {
  std::string id;
  std::string file;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, top row first
};

// One looping clip, baked at 30 keys per unit of key time. Its period is a whole number of
// viewer ticks (0.06 key time each); the keys stop one step before the period, because the
// viewer shows time 0 on the frame after the last key, which then continues the motion
// evenly.
struct Clip {
  std::string name;
  double period = 0;
  int keyCount = 0;
  std::vector<int> joints;                  // animated joints, in skeleton order
  std::vector<std::vector<M4>> localPoses;  // per animated joint, keyCount local matrices
  double KeyTime(int k) const { return k / 30.0; }
};

struct Pavo {
  std::vector<Joint> joints;
  std::vector<Material> materials;
  std::vector<Image> images;
  std::vector<Mesh> meshes;
  std::vector<Clip> clips;  // clips[0] goes into the document; the others become .ani files
};

Pavo BuildPavo();

// The generated files.
std::string WriteCollada(const Pavo& pavo);
std::string EncodePng(const Image& image);

// Appends v as "%.6f", with values that round to zero written as "0.000000".
void AppendNumber(std::string& out, double v);

}  // namespace pavo
