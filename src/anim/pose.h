// Pose evaluation and the bone palette: the animation half of the drawable model.
//
// The nodes and key matrices here are host (row-vector) matrices: the transposes of the
// model-record matrices they are copied from. The clock counts ticks; 50 ticks are one unit
// of key time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "anim/matrix.h"
#include "model/bone_walk.h"
#include "model/model.h"
#include "model/record_array.h"
#include "model/record_list.h"
#include "platform/text.h"

namespace tess {

// The clock's ticks in one unit of key time (a second in every file read here).
constexpr int kTicksPerUnit = 50;

struct CGpuNode {
  CGpuNode();
  CGpuNode(const CGpuNode&) = delete;
  CGpuNode& operator=(const CGpuNode&) = delete;

  TextBuffer boneId;
  TextBuffer boneName;
  Matrix4 jointMatrix;  // rest local transform
  Matrix4 invBindMatrix;
  Matrix4 localMatrix;          // sampled key of the playing animation, or the rest transform
  Matrix4 skinMatrix;           // result of the pose walk
  CRefList<CGpuNode> children;  // the pose owns the nodes
  CGpuNode* parent = nullptr;   // not owned
  int boneType = 0;

  CGpuNode* Child(int i) const { return children.Ptr<CGpuNode>(i); }
};

struct CGpuTrack {
  TextBuffer target;
  CGpuNode* targetNode = nullptr;  // not owned; null when no node has the target's id
  CRecordArray keyTimes{sizeof(float)};
  CRecordArray poseMatrices{sizeof(Matrix4)};
};

struct CGpuAnimation {
  CGpuAnimation() = default;
  CGpuAnimation(const CGpuAnimation&) = delete;
  CGpuAnimation& operator=(const CGpuAnimation&) = delete;

  CGpuTrack* Track(int i) const { return tracks.Ptr<CGpuTrack>(i); }

  TextBuffer animationId;
  COwnedList<CGpuTrack> tracks;
};

// Image of the skinning constant buffer: the bind-shape matrix and 255 palette entries.
constexpr int kPaletteEntries = 255;
constexpr size_t kPaletteBlockSize = 64 + 64 * kPaletteEntries;
static_assert(kPaletteBlockSize == 16384);

// Node tree, animation copies and clock. Owns every node (each once, although a node can
// stand in skinNodes, rootNodes and children at once) and every animation.
class CGpuPose {
 public:
  CGpuPose() = default;
  ~CGpuPose();
  CGpuPose(const CGpuPose&) = delete;
  CGpuPose& operator=(const CGpuPose&) = delete;

  // Fills skinNodes and rootNodes from the model's bones; call once (or after Clear).
  void BuildNodes(const CModel& model);
  // Frees every node and animation and returns to the state of a new object.
  void Clear();
  // Appends the copy of model.animations[index]; false, changing nothing, when there is none.
  bool BuildAnimation(const CModel& model, int index);
  bool AddAnimation(const CModel& model, int index) { return BuildAnimation(model, index); }
  // First skin node whose boneId equals id exactly; null for null or no match.
  CGpuNode* FindNode(const char16_t* id) const;
  // The node a track with this target moves: the skin node FindNode gives, else the first
  // node of the tree (in the order of the build) with that id, so that a node outside the
  // palette (an armature above its joints) carries its children along; null when none has it.
  CGpuNode* FindTrackTarget(const char16_t* id) const;

  // Samples the current animation at the clock and recomputes every skinning matrix
  // reachable from rootNodes. False, changing nothing, when there is nothing to evaluate.
  bool EvaluatePose();
  // The pose of one track at time; stores 0 into frameCounter when time is past the last key.
  Matrix4 SampleTrack(float time, const CGpuTrack& track);
  void ResetNode(CGpuNode* node);
  void UpdateNode(CGpuNode* node);

  // Writes the 16,384-byte palette block for a mesh whose host bind-shape matrix is given.
  void BuildPaletteBlock(const Matrix4& meshBindShape, unsigned char* block) const;
  // The two halves of it: bytes 0-63, and the 255 entries from byte 64 (identity beyond the
  // skin-node count; skin nodes beyond entry 254 have no room).
  static void WriteBindShape(const Matrix4& meshBindShape, unsigned char* block);
  void WritePaletteEntries(unsigned char* block) const;

  CGpuNode* SkinNode(int i) const { return skinNodes.Ptr<CGpuNode>(i); }
  CGpuNode* RootNode(int i) const { return rootNodes.Ptr<CGpuNode>(i); }
  CGpuAnimation* Animation(int i) const { return animations.Ptr<CGpuAnimation>(i); }

  int32_t currentAnimation = 0;
  std::atomic<uint32_t> frameCounter{0};
  CRefList<CGpuNode> rootNodes;
  CRefList<CGpuNode> skinNodes;  // entry k feeds palette entry k
  COwnedList<CGpuAnimation> animations;

 private:
  CGpuNode* NewNode();
  void BuildChildNodes(const CBone* bone, CGpuNode* node, int depth, size_t* budget);
  // Runs fn(node) over the tree from node in pre-order, children in list order.
  template <class Fn>
  void Walk(CGpuNode* node, Fn&& fn);

  std::vector<std::unique_ptr<CGpuNode>> ownedNodes_;
  TreeWalker<CGpuNode> walker_;
  // Set when the node graph built from a hostile bone tree would make the walks explode;
  // EvaluatePose then keeps the bind pose.
  bool walkTooLarge_ = false;
};

}  // namespace tess
