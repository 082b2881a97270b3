/*
 * Turns a COLLADA document, read from a file or from memory, into a model. Every entry point goes
 * through one template that parses the XML for a fresh model and hands the document to the import.
 * The import fills a scene stage by stage through a shared context and converts it to the model
 * only at the end. The order of the stages is fixed, with the animation records read before the
 * instances are placed and used again afterwards. A failed parse or a refused import comes back as
 * a result code.
 */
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
#include "model/guarded_load.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "scene/build.h"
#include "scene/scene.h"

namespace tess {
namespace {

using collada::Context;

LoadResult Import(CModel& model, xml::Document& doc, std::u16string_view path, Diagnostics* diag,
                  const std::function<void(const char*)>* onStage) {
  scene::Scene scene;
  scene.id = collada::FitText(ModelIdOf(path));
  Context c(scene, doc, path, diag);
  auto stage = [&](const char* name) {
    c.EnterStage(name);
    if (onStage && *onStage) (*onStage)(name);
  };
  c.decimalComma = collada::DetectDecimalComma(doc);
  xml::Element root = doc.Root();
  // A wrong root only brings a warning: the stages still run, and the result is kOk unless one of
  // them throws a Refusal.
  if (root.Name() != "COLLADA")
    c.Warn(
        root,
        "the root element is " + collada::Quote(root.Name()) + ", not 'COLLADA': nothing to read",
        DiagCode::kNotCollada);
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
    // PlaceInstances needs the ids of the animated nodes, so the records are read before it;
    // BuildAnimations takes the same records once the instances are placed.
    std::unique_ptr<collada::AnimationRecords> records = collada::ReadAnimations(c);
    stage("placing");
    collada::PlaceInstances(c, collada::AnimatedNodeIds(*records));
    stage("sampling animations");
    collada::BuildAnimations(c, *records);
    collada::TurnUpright(c);
  } catch (const collada::Refusal&) {
    // Leaves before BuildModel, so the half-filled scene is dropped with this call and model gets
    // nothing from it.
    return LoadCode::kRefused;
  }
  scene::BuildModel(std::move(scene), model);
  c.FinishWarnings();
  return LoadCode::kOk;
}

LoadCode CodeOf(xml::Document::Failure failure) {
  switch (failure) {
    case xml::Document::Failure::kNotFound:
      return LoadCode::kNotFound;
    case xml::Document::Failure::kUnreadable:
      return LoadCode::kUnreadable;
    case xml::Document::Failure::kOutOfMemory:
      return LoadCode::kOutOfMemory;
    // kNone shares the fallback with kMalformed: a failed parse that gives no cause counts as a
    // malformed document.
    case xml::Document::Failure::kNone:
    case xml::Document::Failure::kMalformed:
      break;
  }
  return LoadCode::kMalformed;
}

// Parses with load(doc) and imports into a fresh model that replaces target on success.
template <class Parse>
LoadResult Load(CModel& target, std::u16string_view path, Diagnostics* diag,
                const std::function<void(const char*)>* onStage, Parse&& parse) {
  const std::string file = Utf16ToUtf8(path);
  return LoadFresh(target, diag, file, [&](CModel& model) -> LoadResult {
    xml::Document doc;
    doc.TrackLines(diag != nullptr);
    if (!parse(doc)) {
      const LoadCode code = CodeOf(doc.LastFailure());
      if (diag) diag->Error(DiagCodeOf(code), file, 0, doc.Error());
      return code;
    }
    return Import(model, doc, path, diag, onStage);
  });
}

}  // namespace

LoadResult LoadCollada(CModel& model, std::u16string_view path, Diagnostics* diag,
                       const std::function<void(const char*)>& onStage) {
  return Load(model, path, diag, &onStage, [&](xml::Document& doc) {
    if (onStage) onStage("reading XML");
    return doc.LoadFile(Utf16ToUtf8(path));
  });
}

LoadResult LoadCollada(CModel& model, std::u16string_view path, Diagnostics* diag) {
  return LoadCollada(model, path, diag, {});
}

LoadResult ReadCollada(CModel& model, std::string_view document, std::u16string_view path,
                       Diagnostics* diag) {
  return Load(model, path, diag, nullptr, [&](xml::Document& doc) { return doc.Load(document); });
}

}  // namespace tess
