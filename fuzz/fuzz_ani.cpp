// Reads any bytes as an .ani file into a model with a small bone tree, then writes the clip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/ani.h"
#include "model/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tess::CModel model;
  model.modelId.Assign(u"m1");
  auto* root = new tess::CBone();
  root->boneId.Assign(u"root_id");
  auto* arm = new tess::CBone();
  arm->boneId.Assign(u"arm_id");
  root->children.AppendPtr(arm);
  arm->parent = root;
  model.rootBones.AppendPtr(root);
  model.bones.AppendPtr(root);
  model.bones.AppendPtr(arm);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (tess::ReadAni(model, text)) {
    if (model.animations.Count != 1) __builtin_trap();
    if (tess::HasErrors(tess::CheckModel(model))) __builtin_trap();
    (void)tess::WriteAni(model, model.modelId.View(), u"clip");
  } else if (model.animations.Count != 0) {
    __builtin_trap();
  }
  return 0;
}
