// Skins whose inverse bind matrices disagree with the scene's rest pose, for every importer.
//
// The pose walk moves a skinning bone away from its rest by its joint and inverse bind
// matrices (world(t) x inverse bind), which is the skin's own movement only while the rest
// and the bind pose agree. Exporters often write a scene pose that differs from the bind pose
// (a posed or mirrored armature). Then the skeleton rests at its bind pose (each skinning
// bone's world becomes the inverse of its inverse bind matrix, the other bones keep their
// local transforms), and the scene pose stands in tracks that hold it wherever an animation
// does not move a joint. Skinning is then exact at every time, also where joints blend.
#pragma once

#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/model.h"
#include "scene/mat4.h"

namespace tess::scene {

// A joint that now rests at its bind pose, and its joint matrix as the scene posed it.
using ScenePose = std::pair<CBone*, std::array<float, 16>>;

// When the skinning bones' rest (world, the scene's rest world of every bone, as RestWorld
// gives it) and inverse binds disagree (a 3x3 element off by more than 1e-4, or a translation
// by more than 1e-4 of size), rewrites the joint matrices of the skinning bones so that they
// rest at their bind pose. A bone with a singular inverse bind keeps its joint matrix.
// Returns the bones rewritten, with their scene pose; nothing when all agree.
std::vector<ScenePose> RestAtBindPose(CModel& model,
                                      const std::unordered_map<const CBone*, Mat4>& world,
                                      double size);

// Adds to every animation of the model, for each joint it has no track of, a track that holds
// the joint's scene pose: a key at 0 and one at the clip's end (the end of its longest track),
// so that no clip restarts early.
void HoldScenePose(CModel& model, const std::vector<ScenePose>& poses);

}  // namespace tess::scene
