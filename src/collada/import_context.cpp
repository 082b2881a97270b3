#include "collada/import_context.h"

#include "scene/place.h"

namespace tess::collada {

std::optional<std::string_view> Reference(const Element& e, const char* name) {
  std::optional<std::string_view> v = e.Attribute(name);
  if (!v) return std::nullopt;
  return v->empty() ? *v : v->substr(1);
}

void SetText(TextBuffer& t, std::string_view utf8) {
  t.Assign(Utf8ToUtf16(utf8));
}

std::string Quote(std::string_view s) {
  return "'" + std::string(s) + "'";
}

Context::Context(CModel& model, xml::Document& doc, std::u16string_view path, Diagnostics* diag)
    : model(model), doc(doc), diag(diag) {
  file = Utf16ToUtf8(path);
  size_t slash = file.find_last_of('/');
  dir = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
  if (dir.empty()) dir = "/";
}

void Context::Warn(const Element& at, std::string reason, const char* kind) {
  if (!diag) return;
  WarnAtLine(LineOf(at), std::move(reason), kind);
}

void Context::WarnAtLine(int line, std::string reason, const char* kind) {
  if (!diag) return;
  if (kind) {
    int& n = warned_[kind];
    if (++n > kWarningsPerKind) return;
  }
  diag->Warn(file, line, std::move(reason));
}

void Context::Refuse(const Element& at, std::string reason) {
  if (diag) diag->Error(file, LineOf(at), std::move(reason));
  throw Refusal{};
}

void Context::FinishWarnings() {
  if (!diag) return;
  for (const auto& [kind, n] : warned_)
    if (n > kWarningsPerKind)
      diag->Warn(file, 0, std::to_string(n - kWarningsPerKind) + " more warnings like: " + kind);
}

std::string Context::Describe(const Element& e, const char* what) const {
  std::optional<std::string_view> id = e.Attribute("id");
  return std::string(what) + (id ? " " + Quote(*id) : std::string());
}

double Context::ModelSize() {
  if (modelSize_ <= 0) modelSize_ = scene::ModelSize(model);
  return modelSize_;
}

CBone* Context::BoneByName(std::u16string_view name) const {
  auto it = boneByName_.find(std::u16string(name));
  return it == boneByName_.end() ? nullptr : it->second;
}

void Context::AddBone(CBone* bone) {
  boneIndex_.emplace(bone, model.bones.Count);
  model.bones.AppendPtr(bone);
  boneByName_.emplace(std::u16string(bone->boneName.View()), bone);
}

int Context::BoneIndex(const CBone* bone) const {
  auto it = boneIndex_.find(bone);
  return it == boneIndex_.end() ? -1 : it->second;
}

}  // namespace tess::collada
