#include "anim/pose.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tess {

CGpuNode::CGpuNode()
    : jointMatrix(MatrixIdentity()),
      invBindMatrix(MatrixIdentity()),
      localMatrix(MatrixIdentity()),
      skinMatrix(MatrixIdentity()) {}

CGpuPose::~CGpuPose() {
  // The animations go with their list; the nodes with ownedNodes_, each exactly once.
}

void CGpuPose::Clear() {
  animations.Clear();
  rootNodes.Clear();
  skinNodes.Clear();
  ownedNodes_.clear();
  walkTooLarge_ = false;
  currentAnimation = 0;
  frameCounter.store(0);
}

CGpuNode* CGpuPose::NewNode() {
  ownedNodes_.push_back(std::make_unique<CGpuNode>());
  return ownedNodes_.back().get();
}

namespace {

void CopyBone(const CBone& bone, CGpuNode* node) {
  node->boneId = bone.boneId;
  node->boneName = bone.boneName;
  node->jointMatrix = MatrixTranspose(MatrixFromFloats(bone.jointMatrix));
  node->invBindMatrix = MatrixTranspose(MatrixFromFloats(bone.invBindMatrix));
  node->localMatrix = MatrixIdentity();
  node->skinMatrix = MatrixIdentity();
}

}  // namespace

void CGpuPose::BuildNodes(const CModel& model) {
  for (int i = 0; i < model.bones.Count; ++i) {
    const CBone* bone = model.Bone(i);
    CGpuNode* node = NewNode();
    if (bone) {
      CopyBone(*bone, node);
      node->boneType = bone->boneType;
    }
    skinNodes.AppendPtr(node);
  }
  // Trees read from files may share bones, hold cycles or be deep: the build visits a bounded
  // number of bones and never links a node under one of its own descendants.
  const size_t distinct = ConstBoneWalker().Distinct(model.rootBones).size();
  const size_t bound =
      std::min<size_t>(MaxTreeWalk(model.bones.Count) + 64 * distinct, 100'000'000);
  size_t budget = bound;
  for (int i = 0; i < model.rootBones.Count; ++i) {
    const CBone* bone = model.RootBone(i);
    if (!bone) continue;
    CGpuNode* node = FindNode(bone->boneId.c_str());
    if (!node) node = NewNode();
    CopyBone(*bone, node);
    node->boneType = bone->boneType;
    node->parent = nullptr;
    BuildChildNodes(bone, node, 1, &budget);
    rootNodes.AppendPtr(node);
  }
  // A shared node is walked once per path that reaches it; refuse graphs whose walk would
  // explode rather than let every frame pay for it.
  walkTooLarge_ =
      !walker_.WalkAll(rootNodes, bound, [](CGpuNode*, CGpuNode*, int) { return true; });
}

void CGpuPose::BuildChildNodes(const CBone* bone, CGpuNode* node, int depth, size_t* budget) {
  if (depth > kMaxBoneDepth) return;
  for (int i = 0; i < bone->children.Count; ++i) {
    const CBone* child = bone->children.Ptr<CBone>(i);
    if (!child) continue;
    if (*budget == 0) return;
    --*budget;
    CGpuNode* childNode = FindNode(child->boneId.c_str());
    if (!childNode) {
      childNode = NewNode();
    } else if (childNode == node ||
               (childNode->children.Count > 0 && walker_.Reaches(childNode, node))) {
      continue;  // linking it would close a cycle
    }
    const int keepType = childNode->boneType;
    CopyBone(*child, childNode);
    childNode->boneType = keepType;
    childNode->parent = node;
    node->children.AppendPtr(childNode);
    BuildChildNodes(child, childNode, depth + 1, budget);
  }
}

bool CGpuPose::BuildAnimation(const CModel& model, int index) {
  const CAnimation* source = model.Animation(index);
  if (!source) return false;
  auto* animation = new CGpuAnimation;
  animation->animationId = source->animationId;
  for (int t = 0; t < source->tracks.Count; ++t) {
    const CAnimationTrack* from = source->tracks.Ptr<CAnimationTrack>(t);
    if (!from) continue;
    auto* track = new CGpuTrack;
    track->target = from->target;
    track->targetNode = FindTrackTarget(from->target.c_str());
    track->keyTimes.Reserve(from->keyTimes.Count);
    for (int k = 0; k < from->keyTimes.Count; ++k) track->keyTimes.Append(from->keyTimes.Get(k));
    track->poseMatrices.Reserve(from->poseMatrices.Count);
    for (int k = 0; k < from->poseMatrices.Count; ++k) {
      const Matrix4 pose = MatrixTranspose(MatrixFromFloats(from->poseMatrices.At<const float>(k)));
      track->poseMatrices.AppendValue(pose);
    }
    animation->tracks.AppendPtr(track);
  }
  animations.AppendPtr(animation);
  return true;
}

CGpuNode* CGpuPose::FindNode(const char16_t* id) const {
  if (!id) return nullptr;
  const std::u16string_view wanted(id);
  for (int i = 0; i < skinNodes.Count; ++i) {
    CGpuNode* node = SkinNode(i);
    if (node->boneId.Equals(wanted)) return node;
  }
  return nullptr;
}

CGpuNode* CGpuPose::FindTrackTarget(const char16_t* id) const {
  if (CGpuNode* node = FindNode(id)) return node;
  if (!id || !*id) return nullptr;
  const std::u16string_view wanted(id);
  for (const auto& node : ownedNodes_)
    if (node->boneId.Equals(wanted)) return node.get();
  return nullptr;
}

template <class Fn>
void CGpuPose::Walk(CGpuNode* node, Fn&& fn) {
  // The graph was bounded when it was built, so no walk can exceed this.
  walker_.Walk(node, SIZE_MAX, [&](CGpuNode* n, CGpuNode*, int) {
    fn(n);
    return true;
  });
}

void CGpuPose::ResetNode(CGpuNode* node) {
  Walk(node, [](CGpuNode* n) {
    n->skinMatrix = MatrixIdentity();
    // Every node rests at its joint matrix, top-level ones included: a top-level node left
    // at identity would move the whole model by the inverse of its transform.
    n->localMatrix = n->jointMatrix;
  });
}

void CGpuPose::UpdateNode(CGpuNode* node) {
  Walk(node, [](CGpuNode* n) {
    const Matrix4 p = MatrixMultiply(n->invBindMatrix, n->jointMatrix);
    const Matrix4 q = MatrixMultiply(n->invBindMatrix, n->localMatrix);
    const Matrix4 r = MatrixMultiply(q, MatrixInverse(p, nullptr));
    n->skinMatrix = n->parent ? MatrixMultiply(r, n->parent->skinMatrix) : r;
  });
}

Matrix4 CGpuPose::SampleTrack(float time, const CGpuTrack& track) {
  const int keyCount = track.keyTimes.Count;
  const int poseCount = track.poseMatrices.Count;
  if (keyCount == 0 || poseCount == 0) return MatrixIdentity();
  const float* keys = reinterpret_cast<const float*>(track.keyTimes.Data());
  const Matrix4* poses = reinterpret_cast<const Matrix4*>(track.poseMatrices.Data());
  const float last = keys[keyCount - 1];
  if (time > last) {
    frameCounter.store(0);
    time = 0.0f;
  }
  // last * 10000 must be a positive 32-bit integer; a shorter, huge or non-finite clip has
  // no period and shows its first key.
  if (!(last >= 0.0001f) || !(last <= 214748.0f)) return poses[0];
  // Only a direct caller can pass a negative or non-finite time.
  if (!(time >= -last)) time = 0.0f;
  const int32_t period = static_cast<int32_t>(last * 10000.0f);
  if (period <= 0) return poses[0];
  const int32_t q = static_cast<int32_t>(time * 10000.0f);
  const float g = static_cast<float>(q % period) / 10000.0f;
  int i = 0;
  while (i < keyCount && g > keys[i]) ++i;
  if (i > keyCount - 1 || i > poseCount - 1) return MatrixIdentity();
  if (i == 0) return poses[0];
  const float w = (g - keys[i - 1]) / (keys[i] - keys[i - 1]);
  return MatrixLerp(poses[i - 1], poses[i], w);
}

bool CGpuPose::EvaluatePose() {
  if (walkTooLarge_) return false;
  if (currentAnimation < 0 || currentAnimation > animations.Count - 1) return false;
  if (rootNodes.Count == 0 || animations.Count == 0) return false;
  const CGpuAnimation* animation = Animation(currentAnimation);
  const float time = static_cast<float>(frameCounter.load()) / kTicksPerUnit;
  for (int i = 0; i < rootNodes.Count; ++i) ResetNode(RootNode(i));
  for (int t = 0; t < animation->tracks.Count; ++t) {
    const CGpuTrack* track = animation->Track(t);
    if (track->targetNode) track->targetNode->localMatrix = SampleTrack(time, *track);
  }
  for (int i = 0; i < rootNodes.Count; ++i) UpdateNode(RootNode(i));
  return true;
}

void CGpuPose::WriteBindShape(const Matrix4& meshBindShape, unsigned char* block) {
  const Matrix4 t = MatrixTranspose(meshBindShape);
  std::memcpy(block, t.m, sizeof t.m);
}

void CGpuPose::WritePaletteEntries(unsigned char* block) const {
  const int used = std::min(skinNodes.Count, kPaletteEntries);
  for (int k = 0; k < kPaletteEntries; ++k) {
    const Matrix4 entry = k < used ? MatrixTranspose(SkinNode(k)->skinMatrix) : MatrixIdentity();
    std::memcpy(block + 64 + 64 * static_cast<size_t>(k), entry.m, sizeof entry.m);
  }
}

void CGpuPose::BuildPaletteBlock(const Matrix4& meshBindShape, unsigned char* block) const {
  WriteBindShape(meshBindShape, block);
  WritePaletteEntries(block);
}

}  // namespace tess
