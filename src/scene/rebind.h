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

#include <vector>

#include "scene/place.h"
#include "scene/scene.h"

namespace tess::scene {

// When the joints' rest (world, the scene's rest world of every node, as RestWorld gives it)
// and inverse binds disagree (a 3x3 element off by more than 1e-4, or a translation by more
// than 1e-4 of size), rewrites the local transforms of the joints so that they rest at their
// bind pose. A joint with a singular inverse bind keeps its transform. Records the joints
// rewritten, with their scene pose, in scene.scenePoses; returns how many. With keep, the
// joints whose entry (by node index) is non-zero keep their local transform and take no part
// in the comparison.
int RestAtBindPose(Scene& scene, const NodeWorlds& world, double size,
                   const std::vector<char>* keep = nullptr);

// Adds to every animation, for each joint of scene.scenePoses it has no track of, a track that
// holds the joint's scene pose: a key at 0 and one at the clip's end (the end of its longest
// track), so that no clip restarts early. BuildModel runs this.
void HoldScenePose(Scene& scene);

}  // namespace tess::scene
