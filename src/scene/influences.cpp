/*
 * Chooses which influences of a vertex go into its fixed row and reports how many did not fit.
 * Both rules use the same test for what counts, so their drop counts can be compared and summed
 * alike. A vertex that fits is handled the same way by both, through scene::InsertInfluence; they
 * differ only when there are too many, where one sorts and rescales and the other leaves the
 * choice to InsertInfluence.
 */
#include "scene/influences.h"

#include <algorithm>
#include <cmath>

namespace tess {
namespace {

constexpr float kLeastWeight = 0.000001f;  // what InsertInfluence takes as no weight
constexpr int kSlots = scene::kInfluenceSlots;

// Infinity would pass the comparison alone, and would then spoil the sums that the scale is made
// from.
bool Counts(const Influence& i) {
  return std::isfinite(i.weight) && i.weight > kLeastWeight;
}

}  // namespace

int SetInfluences(scene::InfluenceRow& row, const std::vector<Influence>& influences) {
  const auto counted = std::count_if(influences.begin(), influences.end(), Counts);
  if (counted <= kSlots) {
    for (const Influence& i : influences)
      if (Counts(i)) scene::InsertInfluence(row, i.bone, i.weight);
    return 0;
  }
  std::vector<Influence> kept;
  kept.reserve(static_cast<size_t>(counted));
  double all = 0;
  for (const Influence& i : influences)
    if (Counts(i)) {
      kept.push_back(i);
      all += i.weight;
    }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
  // More than kSlots influences are in the list at this point, so this only ever shortens it.
  kept.resize(kSlots);
  double sum = 0;
  for (const Influence& i : kept) sum += i.weight;
  // Ten weights of 0.1 sum to 1.0 and the eight kept to 0.8, so the scale is 1.25 and each is
  // stored as 0.125.
  const double scale = sum > 0 && std::isfinite(all / sum) ? all / sum : 1.0;
  for (int s = 0; s < kSlots; ++s) {
    row.slot[s].joint = static_cast<float>(kept[static_cast<size_t>(s)].bone);
    row.slot[s].weight = static_cast<float>(kept[static_cast<size_t>(s)].weight * scale);
  }
  return static_cast<int>(counted - kSlots);
}

int InsertInfluences(scene::InfluenceRow& row, const std::vector<Influence>& influences) {
  const auto counted = std::count_if(influences.begin(), influences.end(), Counts);
  for (const Influence& i : influences)
    if (Counts(i)) scene::InsertInfluence(row, i.bone, i.weight);
  // Five counted influences would give -3 without the test.
  return counted > kSlots ? static_cast<int>(counted - kSlots) : 0;
}

std::string DroppedInfluencesWarning(const std::string& mesh, long long vertices, long long dropped,
                                     bool scaled) {
  return mesh + ": " + std::to_string(vertices) + " vertices have more than " +
         std::to_string(kSlots) + " influences; " + std::to_string(dropped) +
         " influences dropped, the " + std::to_string(kSlots) + " strongest kept" +
         (scaled ? " and scaled to the vertex's whole weight" : "");
}

}  // namespace tess
