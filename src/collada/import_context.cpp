/*
 * Carries the state the import stages share and routes their messages to the diagnostics. A
 * warning gets its line from the document and, lacking a code, takes the one EnterStage last set,
 * so a stage is entered before it warns. A refusal bypasses the warning log and unwinds by
 * exception. AddBone fills the two joint lookups alongside scene.joints.
 */
#include "collada/import_context.h"

#include "model/model.h"
#include "scene/place.h"

namespace tess::collada {

std::optional<std::string_view> Reference(const Element& e, const char* name) {
  std::optional<std::string_view> v = e.Attribute(name);
  if (!v) return std::nullopt;
  // "#mesh" gives "mesh"; an empty value is returned as it is, since substr(1) on it would throw.
  return v->empty() ? *v : v->substr(1);
}

std::u16string FitText(std::u16string_view text) {
  size_t n = 0;
  while (n < text.size() && n < kTextUnits - 1 && text[n] != 0) ++n;
  return std::u16string(text.substr(0, n));
}

void SetText(std::u16string& t, std::string_view utf8) {
  t = FitText(Utf8ToUtf16(utf8));
}

std::string Quote(std::string_view s) {
  return "'" + std::string(s) + "'";
}

Context::Context(scene::Scene& scene, xml::Document& doc, std::u16string_view path,
                 Diagnostics* diag)
    : scene(scene), doc(doc), diag(diag), warnings_(diag, Utf16ToUtf8(path)) {
  file = warnings_.File();
  size_t slash = file.find_last_of('/');
  dir = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
  // "/a.dae" leaves an empty folder, which means the root; "a.dae" has already become "." and
  // "x/a.dae" "x".
  if (dir.empty()) dir = "/";
}

void Context::Warn(const Element& at, std::string reason, DiagCode code) {
  if (!diag) return;
  WarnAtLine(LineOf(at), std::move(reason), code);
}

void Context::WarnAtLine(int line, std::string reason, DiagCode code) {
  warnings_.Warn(code == DiagCode::kNone ? stageCode_ : code, line, std::move(reason));
}

void Context::EnterStage(const char* name) {
  static constexpr std::pair<std::string_view, DiagCode> kStages[] = {
      {"images", DiagCode::kImage},        {"materials", DiagCode::kMaterial},
      {"geometries", DiagCode::kGeometry}, {"controllers", DiagCode::kSkin},
      {"visual scene", DiagCode::kScene},  {"animations", DiagCode::kAnimation},
      {"placing", DiagCode::kPlacement},   {"sampling animations", DiagCode::kAnimation},
  };
  // A name outside the table leaves the previous stage's code in force.
  for (const auto& [stage, code] : kStages)
    if (stage == name) stageCode_ = code;
}

void Context::Refuse(const Element& at, std::string reason) {
  if (diag) diag->Error(DiagCode::kRefused, file, LineOf(at), std::move(reason));
  // Thrown even without diagnostics, so callers never continue past a refusal.
  throw Refusal{};
}

void Context::FinishWarnings() {
  warnings_.Finish();
}

std::string Context::Describe(const Element& e, const char* what) const {
  std::optional<std::string_view> id = e.Attribute("id");
  return std::string(what) + (id ? " " + Quote(*id) : std::string());
}

double Context::ModelSize() {
  // A positive size is kept even if the scene changes later; zero is measured again on the next
  // call.
  if (modelSize_ <= 0) modelSize_ = scene::SceneSize(scene);
  return modelSize_;
}

// Gives the index in scene.nodes, whereas BoneIndex turns such an index into a position in
// scene.joints.
int Context::BoneByName(std::u16string_view name) const {
  auto it = boneByName_.find(std::u16string(name));
  return it == boneByName_.end() ? -1 : it->second;
}

void Context::AddBone(int node) {
  // The size before the push is the new joint's index. emplace keeps the first entry, so for
  // joints sharing a name the earliest is found.
  boneIndex_.emplace(node, static_cast<int>(scene.joints.size()));
  scene.joints.push_back(node);
  boneByName_.emplace(scene.nodes[static_cast<size_t>(node)].name, node);
}

int Context::BoneIndex(int node) const {
  auto it = boneIndex_.find(node);
  return it == boneIndex_.end() ? -1 : it->second;
}

}  // namespace tess::collada
