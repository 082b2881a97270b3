// What the stages of the COLLADA import share: the document, the scene being filled, the
// skinning joints by name, and the warnings with their line numbers.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collada/xml.h"
#include "model/diagnostics.h"
#include "platform/text.h"
#include "scene/mat4.h"
#include "scene/scene.h"

namespace tess::collada {

using xml::Element;

// A reference ("url" or "source") names its target without its first character, whatever
// that is. An absent reference names nothing.
std::optional<std::string_view> Reference(const Element& e, const char* name);
// Text as a model's text field keeps it: cut at its first zero unit and at 1023 units. Ids are
// compared as they will be stored.
std::u16string FitText(std::u16string_view text);
void SetText(std::u16string& t, std::string_view utf8);
std::string Quote(std::string_view s);

// The document's up axis: "Z_UP", "X_UP" or "Y_UP". A missing up_axis is Y up, as COLLADA
// defines it; a value that names no axis is read as Y up too (TurnUpright warns).
std::string_view DocumentUpAxis(pugi::xml_node root);

// A node transform element as written: translate, rotate, scale, matrix, lookat or skew.
struct TransformStep {
  enum class Kind { kMatrix, kTranslate, kRotate, kScale, kLookAt, kSkew };
  Kind kind = Kind::kMatrix;
  std::string sid;
  std::vector<double> values;  // 16, 3, 4 (axis, degrees), 3, 9 or 7 values
};
// The node's local transform: its steps composed in document order.
scene::Mat4 Compose(const std::vector<TransformStep>& steps);

// What a node draws: a mesh (instance_geometry) or a controller (instance_controller), with
// its material bindings (symbol -> material id).
struct SceneInstance {
  enum class Kind { kGeometry, kController };
  Kind kind = Kind::kGeometry;
  std::string url;  // without its '#'
  std::vector<std::pair<std::string, std::string>> materials;
  int line = 0;
  const void* element = nullptr;  // pugi's node object of the instance element
};

// One node of the scene as instantiated (a node reached through several <instance_node>s
// stands once per instance), in document order.
struct SceneNode {
  int bone = -1;    // its node in Scene::nodes
  int parent = -1;  // index in Context::nodes
  std::string id;
  std::vector<TransformStep> steps;
  std::vector<SceneInstance> instances;
  int line = 0;
  // Written as the plain kind writes nodes: its transform is one <matrix sid="transform"> (or
  // none), and it is not reached through an <instance_node>. Such nodes keep the rules the
  // plain kind always had (see Placer and TrackBuilder).
  bool plain = false;
};

// Thrown when the document has to be refused as a whole; the import then fails and the
// target model stays as it was.
struct Refusal {};

class Context {
 public:
  Context(scene::Scene& scene, xml::Document& doc, std::u16string_view path, Diagnostics* diag);

  // Warnings go through the shared cap (WarningLog); one without a code of its own carries
  // the code of the stage that is running.
  void Warn(const Element& at, std::string reason, DiagCode code = DiagCode::kNone);
  void WarnAtLine(int line, std::string reason, DiagCode code = DiagCode::kNone);
  // The code of the stage about to run, by its progress name ("geometries", ...).
  void EnterStage(const char* name);
  [[noreturn]] void Refuse(const Element& at, std::string reason);
  void FinishWarnings();
  int LineOf(const Element& e) const { return doc.LineOf(e.Offset()); }
  // The size of what the model draws, taken once the meshes and skins are read: the scale
  // that the import's tolerances are measured against.
  double ModelSize();

  std::string Describe(const Element& e, const char* what) const;
  // The element's text; the view lives until the next call.
  std::string_view Text(const Element& e) { return e.Text(scratch_); }

  // Skinning joints (nodes of the scene) by joint name, and each joint's index in
  // scene.joints; -1 for none.
  int BoneByName(std::u16string_view name) const;
  // Appends the node to scene.joints and records its name and index.
  void AddBone(int node);
  int BoneIndex(int node) const;

  scene::Scene& scene;
  xml::Document& doc;
  Diagnostics* diag;
  std::string file;  // the document's path, for messages
  std::string dir;   // its folder, which texture names are resolved against
  // The document writes its numbers with a decimal comma ("0,5"); DetectDecimalComma.
  bool decimalComma = false;
  // The scene's nodes, and the mesh each skin controller deforms.
  std::vector<SceneNode> nodes;
  std::unordered_map<std::string, std::string> controllerMesh;
  // Skinning joints by the node element their joint was found at
  // (pugi's node object), and the joints found at no node of the scenes: the
  // scene walk may still reach those by sid through an <instance_node>.
  std::unordered_map<const void*, int> boneByNode;
  std::unordered_set<int> unplacedJoints;
  // An <instance_controller> (pugi's node object) whose skeleton is not that of its
  // controller's first instance: the bone indices of the skin's weights and those of its own
  // joints' bones.
  std::unordered_map<const void*, std::vector<std::pair<int, int>>> instanceBones;

 private:
  std::string scratch_;
  double modelSize_ = 0;
  WarningLog warnings_;
  DiagCode stageCode_ = DiagCode::kNone;
  std::unordered_map<std::u16string, int> boneByName_;
  std::unordered_map<int, int> boneIndex_;
};

// Base of the import stages: short names for what every stage uses.
class Stage {
 protected:
  explicit Stage(Context& c)
      : c_(c), scene_(c.scene), doc_(c.doc), diag_(c.diag), file_(c.file), dir_(c.dir) {}

  void Warn(const Element& at, std::string reason, DiagCode code = DiagCode::kNone) {
    c_.Warn(at, std::move(reason), code);
  }
  [[noreturn]] void Refuse(const Element& at, std::string reason) {
    c_.Refuse(at, std::move(reason));
  }
  std::string Describe(const Element& e, const char* what) const { return c_.Describe(e, what); }
  std::string_view Text(const Element& e) { return c_.Text(e); }
  int BoneByName(std::u16string_view name) const { return c_.BoneByName(name); }
  void AddBone(int node) { c_.AddBone(node); }
  int BoneIndex(int node) const { return c_.BoneIndex(node); }

  Context& c_;
  scene::Scene& scene_;
  xml::Document& doc_;
  Diagnostics* diag_;
  const std::string& file_;
  const std::string& dir_;
};

// The stages, in the order the import runs them.
void ImportImages(Context& c);
void ImportMaterials(Context& c);
void ImportGeometries(Context& c);
void ImportControllers(Context& c);
// Throws Refusal when the node tree would make a bone its own ancestor or explode a walk.
void ImportVisualScene(Context& c);

// After the visual scene: animation records are read first, so that placing the drawn meshes
// knows which nodes move; tracks are built after placing. The build (scene/build.h) holds the
// scene pose, turns the scene upright and bakes fine bind shapes.
struct AnimationRecords;
std::unique_ptr<AnimationRecords> ReadAnimations(Context& c);
// Ids of the nodes that some channel animates.
std::vector<std::string> AnimatedNodeIds(const AnimationRecords& records);
void PlaceInstances(Context& c, const std::vector<std::string>& animatedNodeIds);
void BuildAnimations(Context& c, const AnimationRecords& records);
// Records the document's up axis in the scene (warning about one that names no axis) and its
// unit in metres.
void TurnUpright(Context& c);

}  // namespace tess::collada
