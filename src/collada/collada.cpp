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
#include "collada/xml.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/text.h"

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
  c.reading = collada::ScanReading(doc);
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
    if (c.reading.Wide()) {
      std::unique_ptr<collada::AnimationRecords> records = collada::ReadAnimations(c);
      stage("placing");
      collada::PlaceInstances(c, collada::AnimatedNodeIds(*records));
      stage("sampling animations");
      collada::BuildAnimations(c, *records);
      collada::HoldScenePose(c);
      collada::TurnUpright(c);
    } else {
      collada::ImportAnimations(c);
    }
  } catch (const collada::Refusal&) {
    model.~CModel();
    new (&model) CModel();
    return false;
  }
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

namespace {

std::string PercentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string ResolveTexturePath(std::string_view documentDir, std::u16string_view textureName) {
  std::string name = Utf16ToUtf8(textureName);
  if (name.empty()) return {};
  std::vector<std::string> candidates;
  auto add = [&](std::string c) {
    if (c.empty()) return;
    if (std::find(candidates.begin(), candidates.end(), c) == candidates.end())
      candidates.push_back(std::move(c));
    std::string slashed = candidates.back();
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (std::find(candidates.begin(), candidates.end(), slashed) == candidates.end())
      candidates.push_back(std::move(slashed));
  };
  std::string plain = name;
  if (plain.rfind("file://", 0) == 0) {
    plain = plain.substr(7);
    if (plain.rfind("localhost/", 0) == 0) plain = plain.substr(9);
  }
  add(name);
  add(plain);
  add(PercentDecode(plain));
  // Documents often carry the exporter's absolute paths; the image usually sits beside them.
  for (size_t i = 0, n = candidates.size(); i < n; ++i) {
    size_t slash = candidates[i].find_last_of('/');
    if (slash != std::string::npos) add(candidates[i].substr(slash + 1));
  }
  for (const std::string& c : candidates) {
    std::string full = c[0] == '/' || documentDir.empty() ? c : std::string(documentDir) + "/" + c;
    if (FileExists(full) && !IsDirectory(full)) return full;
  }
  return {};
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