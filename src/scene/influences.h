// The rules for a vertex's skin influences: SetInfluences for glTF, InsertInfluences for
// COLLADA (below). Both take an influence whose weight is not above 1e-6 as none.
//
// SetInfluences:
// A row holds scene::kInfluenceSlots (8) influences. An influence whose weight is not above 1e-6
// (zero, negative, not a number) is no influence: it is neither kept nor counted. A vertex
// with at most 8 influences keeps them with their weights exactly as read. One with more
// keeps its 8 strongest (of equal weights, the one read first) and drops the rest; the kept
// weights are then scaled by (sum of all weights read) / (sum of those kept), so that the
// vertex's total weight is what was read: 1 where the source was normalised, and a vertex is
// not pulled towards the origin by what was dropped.
#pragma once

#include <string>
#include <vector>

#include "scene/scene.h"

namespace tess {

struct Influence {
  int bone = 0;
  float weight = 0.0f;
};

// Fills row (which must be empty) from the influences of one vertex, in the order read, by
// the rule above. Returns how many influences were dropped.
int SetInfluences(scene::InfluenceRow& row, const std::vector<Influence>& influences);

// COLLADA's rule: every influence, in the order read, goes through scene::InsertInfluence,
// which keeps the 8 strongest as they are, unscaled. A COLLADA document's weights are written
// as it gives them; the vertex program divides by the sum of the weights, so what is drawn is
// the same as with the scaled ones. Returns how many influences were dropped.
int InsertInfluences(scene::InfluenceRow& row, const std::vector<Influence>& influences);

// The warning for a mesh whose vertices had influences dropped; scaled says which rule kept
// the rest.
std::string DroppedInfluencesWarning(const std::string& mesh, long long vertices, long long dropped,
                                     bool scaled = true);

}  // namespace tess
