// Animations: key times and pose matrices per animated node.
#include "collada/import_context.h"

#include <algorithm>
#include <vector>

#include "collada/numbers.h"
#include "platform/numbers.h"

namespace tess::collada {
namespace {

class AnimationImporter : Stage {
 public:
  explicit AnimationImporter(Context& c) : Stage(c) {}

  // Follows each element's first channel to its sampler, then to the INPUT and OUTPUT sources, and
  // copies their numbers into one track. All tracks share a single CAnimation, which is added even
  // when the document has no animations.
  void Run() {
    std::vector<Element> list = doc_.Select("COLLADA/library_animations/animation/animation");
    // Top-level elements are read only when no nested ones exist.
    if (list.empty()) list = doc_.Select("COLLADA/library_animations/animation");
    auto* animation = new CAnimation();
    animation->animationId.Assign(u"ColladaAnim_001");
    // Owned by the model at once, so nothing leaks if a later step throws.
    model_.animations.AppendPtr(animation);
    std::vector<NumberSource> table;
    for (const Element& element : list) {
      // Emptied for each element, so a sampler's references resolve only among the sources of its
      // own element.
      table.clear();
      for (const Element& source : element.Select("source")) {
        NumberSource entry;
        entry.id = source.AttributeOr("id");
        if (Element floats = source.SelectSingle("float_array")) {
          // A negative count is raised to 0 before the cast to size_t, which would otherwise turn
          // it into a huge limit.
          long long n = ParseInt(floats.AttributeOr("count"));
          // The first value and then at most n more.
          ReadFloats(Text(floats), static_cast<size_t>(std::max<long long>(n, 0)) + 1,
                     entry.values);
        }
        // A source without a float_array is still listed, with no values.
        table.push_back(std::move(entry));
      }
      std::vector<Element> channels = element.Select("channel");
      if (channels.empty()) {
        Warn(element, Describe(element, "animation") + " has no channel: skipped",
             DiagCode::kAnimationSkipped);
        continue;
      }
      if (channels.size() > 1)
        Warn(channels[1],
             Describe(element, "animation") + ": only the first of its " +
                 std::to_string(channels.size()) + " channels is read",
             DiagCode::kAnimationChannelsSkipped);
      const Element& channel = channels[0];
      std::string_view target = channel.AttributeOr("target");
      std::optional<std::string_view> samplerId = Reference(channel, "source");
      Element input, output;
      if (samplerId) {
        input = element.SelectSingle("sampler[@id=$id]/input[@semantic='INPUT']", *samplerId);
        output = element.SelectSingle("sampler[@id=$id]/input[@semantic='OUTPUT']", *samplerId);
      }
      const NumberSource* times = FindSource(table, Reference(input, "source"));
      const NumberSource* poses = FindSource(table, Reference(output, "source"));
      // The track is allocated only after this check, so a skipped channel leaves nothing in the
      // animation.
      if (!times || !poses) {
        Warn(channel,
             Describe(element, "animation") + ": channel " + Quote(target) +
                 " has no INPUT or OUTPUT source in its element: skipped",
             DiagCode::kReferenceMatchesNothing);
        continue;
      }
      auto* track = new CAnimationTrack();
      track->keyTimes.Reserve(static_cast<int>(times->values.size()));
      for (float t : times->values) track->keyTimes.AppendValue(t);
      // Whole matrices only: 40 floats give 2 groups and the last 8 are ignored. This also keeps
      // each 16-float read below inside the array.
      size_t groups = poses->values.size() / 16;
      track->poseMatrices.Reserve(static_cast<int>(groups));
      for (size_t i = 0; i < groups; ++i) track->poseMatrices.Append(&poses->values[16 * i]);
      // "Bone01/transform" becomes "Bone01"; a target without a slash is kept whole.
      SetText(track->target, target.substr(0, target.find('/')));
      // Reads the text set just above, so the order matters. The result is null when no bone
      // matches, and the track is kept all the same.
      track->targetBone = model_.FindBoneById(track->target.c_str());
      animation->tracks.AppendPtr(track);
      // These checks only report; the track has already been added and stays. With 10 keys, 160
      // output values pass, while 90 draw the warning because they leave a remainder of 10 after
      // division by 16.
      if (diag_) {
        if (poses->values.size() % 16 != 0 || groups != times->values.size())
          Warn(channel,
               Describe(element, "animation") + ": channel " + Quote(target) + " has " +
                   std::to_string(times->values.size()) + " keys and " +
                   std::to_string(poses->values.size()) +
                   " output values; only 4x4 matrix channels are read, so this track "
                   "poses its bone wrongly",
               DiagCode::kAnimationChannelNotAMatrix);
        if (!track->targetBone)
          Warn(channel,
               Describe(element, "animation") + ": target " + Quote(target) +
                   " matches no skinning bone",
               DiagCode::kAnimationTargetMatchesNoBone);
      }
    }
  }
};

}  // namespace

// The model's bones must be in place before this call, because each track looks up its bone once,
// during Run, and stores the pointer.
void ImportAnimations(Context& c) {
  AnimationImporter(c).Run();
}

}  // namespace tess::collada
