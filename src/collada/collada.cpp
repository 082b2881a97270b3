#include "collada/collada.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collada/channels.h"
#include "collada/import_context.h"
#include "collada/numbers.h"
#include "collada/xml.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "scene/place.h"

namespace tess {
namespace {

using collada::Context;

bool Import(CModel& model, xml::Document& doc, std::u16string_view path,
            std::u16string_view extension, Diagnostics* diag,
            const std::function<void(const char*)>* onStage) {
  model.modelId.Assign(ColladaModelId(path, extension));
  auto stage = [&](const char* name) {
    if (onStage && *onStage) (*onStage)(name);
  };
  Context c(model, doc, path, diag);
  c.decimalComma = collada::DetectDecimalComma(doc);
  xml::Element root = doc.Root();
  if (root.Name() != "COLLADA")
    c.Warn(root, "the root element is " + collada::Quote(root.Name()) +
                     ", not 'COLLADA': nothing to read");
  try {
    stage("images");
    collada::ImportImages(c);
    stage("materials");
    collada::ImportMaterials(c);
    stage("geometries");
    collada::ImportGeometries(c);
    stage("controllers");
    collada::ImportControllers(c);
    stage("visual scene");
    collada::ImportVisualScene(c);
    stage("animations");
    std::unique_ptr<collada::AnimationRecords> records = collada::ReadAnimations(c);
    stage("placing");
    collada::PlaceInstances(c, collada::AnimatedNodeIds(*records));
    stage("sampling animations");
    collada::BuildAnimations(c, *records);
    collada::HoldScenePose(c);
    collada::TurnUpright(c);
  } catch (const collada::Refusal&) {
    model.Reset();
    return false;
  }
  scene::BakeFineBindShapes(model);
  c.FinishWarnings();
  return true;
}
bool Finish(CModel& model, xml::Document& doc, bool loaded, std::u16string_view path,
            std::u16string_view extension, Diagnostics* diag,
            const std::function<void(const char*)>* onStage) {
  if (!loaded) {
    if (diag) diag->Error(Utf16ToUtf8(path), 0, doc.Error());
    return false;
  }
  return Import(model, doc, path, extension, diag, onStage);
}

}  // namespace

std::u16string ColladaModelId(std::u16string_view path, std::u16string_view extension) {
  std::u16string_view name = path;
  if (path.size() >= 4 && path.substr(path.size() - 4) == extension)
    name = path.substr(0, path.size() - 4);
  size_t cut = name.find_last_of(u"\\/");
  if (cut != std::u16string_view::npos) name = name.substr(cut + 1);
  return std::u16string(name);
}

bool LoadCollada(CModel& model, std::u16string_view path, std::u16string_view extension,
                 Diagnostics* diag, const std::function<void(const char*)>& onStage) {
  if (onStage) onStage("reading XML");
  xml::Document doc;
  doc.TrackLines(diag != nullptr);
  bool loaded = doc.LoadFile(Utf16ToUtf8(path));
  return Finish(model, doc, loaded, path, extension, diag, &onStage);
}

bool LoadCollada(CModel& model, std::u16string_view path, std::u16string_view extension,
                 Diagnostics* diag) {
  return LoadCollada(model, path, extension, diag, {});
}

bool ReadCollada(CModel& model, std::string_view document, std::u16string_view path,
                 std::u16string_view extension, Diagnostics* diag) {
  xml::Document doc;
  doc.TrackLines(diag != nullptr);
  bool loaded = doc.Load(document);
  return Finish(model, doc, loaded, path, extension, diag, nullptr);
}

}  // namespace tess