// Placing what an importer reads into a model, in the fields the model already has, so that
// a written and re-read model shows the same:
//
// - A mesh drawn without a skin is placed by its node: its bind-shape matrix is the node's
//   world transform at rest. When that node (or one above it) is animated, the node becomes a
//   skinning bone and every vertex of the mesh follows it with weight 1.
// - A node that moves something drawn becomes a skinning bone too, with the inverse of its
//   rest world transform as inverse bind matrix; with that, the pose walk's skinning matrices
//   are exactly the nodes' movement away from rest.
// - A document's up axis is a turn of the whole model: applied to the top-level nodes, their
//   tracks, every inverse bind matrix and every bind-shape matrix.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "model/model.h"
#include "scene/mat4.h"

namespace tess::scene {

// The world transform at rest of every bone reached from the roots (a bone shared by
// several paths takes the first). Bounded like every walk of a tree read from a file.
std::unordered_map<const CBone*, Mat4> RestWorld(const CModel& model);

// The index of bone in model.bones, or -1.
int SkinIndex(const CModel& model, const CBone* bone);
// Makes bone a skinning bone when it is not one yet: appended to model.bones, named after its
// id unless it has a name (made unique among the skinning bones' names), with the inverse of
// restWorld as inverse bind matrix. Returns its index in model.bones.
int MakeSkinBone(CModel& model, CBone* bone, const Mat4& restWorld);

// Places a mesh by its node: bind shape = world; with boneIndex >= 0 every vertex follows that
// bone with weight 1.
void PlaceStaticMesh(CGeometry& geometry, const Mat4& world, int boneIndex);

// A deep copy of a geometry: float arrays, groups, weights.
CGeometry* CopyGeometry(const CGeometry& geometry);

// Turns the whole model by turn (a rotation), as if it were one more node above every
// top-level node.
void TurnModel(CModel& model, const Mat4& turn);
// The turn that stands a document with this up axis ("X_UP", "Y_UP", "Z_UP") upright in the
// viewer's Z-up world; identity for Z_UP and anything unknown.
Mat4 UpAxisTurn(std::string_view upAxis);

// The diagonal of the box around every drawn position at rest (bind shape applied), or 1
// when there is none: the scale that tolerances are measured against.
double ModelSize(const CModel& model);

// A written model keeps six decimals of every number. A bind-shape matrix whose elements are
// far below 1 (a quantized glTF mesh scaled back by its node, a document in small units) loses
// most of its digits that way. Where six decimals of a geometry's bind shape would move one of
// its vertices by more than kBindShapeTolerance of the model's size, the matrix is applied to
// the positions and normals (exactly as the vertex program applies it, normals with w = 1) and
// becomes the identity, which the text holds exactly. Returns how many geometries changed.
constexpr double kBindShapeTolerance = 1e-5;
int BakeFineBindShapes(CModel& model);

}  // namespace tess::scene
