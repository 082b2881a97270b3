// gen-pavo OUTDIR: writes the bundled sample model into OUTDIR: the COLLADA document
// "pavo1.43a.dae" with its idle clip, the feather texture, and the extra clips "walk.ani"
// and "display.ani", written through the program's own animation writer.
#include <cmath>
#include <cstdio>
#include <string>

#include "formats/ani.h"
#include "model/model.h"
#include "pavo.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr const char* kModelId = "pavo1.43a";

bool Write(const std::string& path, const std::string& data) {
  if (tess::WriteFileAtomically(path, data)) return true;
  std::fprintf(stderr, "gen-pavo: cannot write %s\n", path.c_str());
  return false;
}

// The clip as a model record with the skeleton's bones, so the program's own writer makes
// the file.
bool WriteClip(const pavo::Pavo& pavo, const pavo::Clip& clip, const std::string& folder) {
  tess::CModel model;
  model.modelId.Assign(tess::Ascii16(kModelId));
  for (const auto& joint : pavo.joints) {
    auto* bone = new tess::CBone;
    bone->boneName.Assign(tess::Ascii16(joint.name));
    bone->boneId.Assign(tess::Ascii16("Armature_" + joint.name));
    bone->boneType = 2;
    model.bones.AppendPtr(bone);
  }
  auto* animation = new tess::CAnimation;
  animation->animationId.Assign(tess::Ascii16(clip.name));
  for (size_t a = 0; a < clip.joints.size(); ++a) {
    auto* track = new tess::CAnimationTrack;
    track->target.Assign(tess::Ascii16("Armature_" + pavo.joints[clip.joints[a]].name));
    track->targetBone = model.Bone(clip.joints[a]);
    for (int k = 0; k < clip.keyCount; ++k) {
      track->keyTimes.AppendValue(static_cast<float>(clip.KeyTime(k)));
      float m[16];
      for (int e = 0; e < 16; ++e) {
        double v = clip.localPoses[a][k].m[e];
        m[e] = static_cast<float>(std::abs(v) < 5e-7 ? 0.0 : v);
      }
      track->poseMatrices.Append(m);
    }
    animation->tracks.AppendPtr(track);
  }
  model.animations.AppendPtr(animation);
  std::u16string path = tess::Utf8ToUtf16(folder + "/" + clip.name + ".ani");
  if (tess::SaveAni(model, tess::Ascii16(kModelId), tess::Ascii16(clip.name), path)) return true;
  std::fprintf(stderr, "gen-pavo: cannot write %s.ani\n", clip.name.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen-pavo OUTDIR\n");
    return 2;
  }
  std::string folder = argv[1];
  if (!tess::IsDirectory(folder)) {
    std::fprintf(stderr, "gen-pavo: %s is not a folder\n", folder.c_str());
    return 1;
  }
  pavo::Pavo pavo = pavo::BuildPavo();
  bool ok = Write(folder + "/" + kModelId + ".dae", pavo::WriteCollada(pavo));
  for (const auto& image : pavo.images)
    ok = Write(folder + "/" + image.file, pavo::EncodePng(image)) && ok;
  for (size_t c = 1; c < pavo.clips.size(); ++c) ok = WriteClip(pavo, pavo.clips[c], folder) && ok;
  return ok ? 0 : 1;
}
