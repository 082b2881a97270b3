// Where loaders say why: a sink of messages with file, line, reason and a stable code, read
// by the command-line tool and by tests. Loaders never print.
//
// The contract every loader follows (COLLADA, glTF, .mdl, .ani): it returns a LoadResult
// whose code says how it ended, reports the details to an optional Diagnostics sink, and on
// any failure (refused content, malformed input, an exhausted heap, any other exception)
// leaves the target model exactly as it was. Messages are for people; codes are for programs
// and tests, and stay the same when a message is reworded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

// How a load ended.
enum class LoadCode : uint8_t {
  kOk,
  kNotFound,     // no such file, or a folder on the way is missing
  kUnreadable,   // the file exists but cannot be opened or read through
  kMalformed,    // not the format: XML, JSON or a container that does not parse
  kUnsupported,  // the format, but a version or variant that is not read
  kRefused,      // parses, but holds what cannot be built safely (cycles, counts, bounds)
  kOtherModel,   // an animation made for another model
  kOutOfMemory,  // the heap ran out while reading or building
  kFailed,       // any other exception from inside the loader
};

// The stable short name of a code ("not-found", "out-of-memory", ...).
std::string_view LoadCodeName(LoadCode code);

// What a loader returns: the code, and `true` only for kOk.
struct LoadResult {
  LoadCode code = LoadCode::kOk;
  constexpr LoadResult() = default;
  constexpr LoadResult(LoadCode c) : code(c) {}  // NOLINT: a code is a result
  bool ok() const { return code == LoadCode::kOk; }
  explicit operator bool() const { return ok(); }
  friend bool operator==(LoadResult a, LoadResult b) { return a.code == b.code; }
  friend bool operator==(LoadResult a, LoadCode b) { return a.code == b; }
};

// The kind of one message. Errors carry the code of the failure they report; warnings carry
// the kind of content they are about, which is also what the warning cap counts by. Each kind
// is one line of this list, with the stable name that tools print and that never changes; a
// new check (a model check, say) adds its own lines at the end.
#define TESS_DIAG_CODES(X)                                              \
  /* a message with no kind of its own */                               \
  X(kNone, "")                                                          \
  /* failures, one per LoadCode but kOk */                              \
  X(kNotFound, "not-found")                                             \
  X(kUnreadable, "unreadable")                                          \
  X(kMalformed, "malformed")                                            \
  X(kUnsupported, "unsupported")                                        \
  X(kRefused, "refused")                                                \
  X(kOtherModel, "other-model")                                         \
  X(kOutOfMemory, "out-of-memory")                                      \
  X(kFailed, "failed")                                                  \
  /* a file that cannot be written */                                   \
  X(kWriteFailed, "write-failed")                                       \
  /* the summary of warnings beyond the cap */                          \
  X(kMoreWarnings, "more-warnings")                                     \
  /* the XML document's root is not <COLLADA> */                        \
  X(kNotCollada, "not-collada")                                         \
  /* a format library's own notes (tinygltf's) */                       \
  X(kFileReader, "file-reader")                                         \
  /* a required extension that is not read */                           \
  X(kExtension, "extension")                                            \
  X(kBuffer, "buffer")                                                  \
  /* valid content that is not shown: morph targets, cameras, lights */ \
  X(kIgnored, "ignored")                                                \
  X(kImage, "image")                                                    \
  X(kTexture, "texture")                                                \
  X(kTextureChainBroken, "texture-chain-broken")                        \
  X(kTextureImageFileMissing, "texture-image-file-missing")             \
  X(kMaterial, "material")                                              \
  X(kMaterialDrawnOpaque, "material-drawn-opaque")                      \
  X(kEffectSkipped, "effect-skipped")                                   \
  X(kEffectWithoutColour, "effect-without-colour")                      \
  X(kGeometry, "geometry")                                              \
  X(kGeometrySkipped, "geometry-skipped")                               \
  X(kGeometryWithoutPositions, "geometry-without-positions")            \
  X(kAccessorUnusable, "accessor-unusable")                             \
  X(kNonFiniteValue, "non-finite-value")                                \
  X(kCountBeyondText, "count-beyond-text")                              \
  X(kInputsSkipped, "inputs-skipped")                                   \
  X(kPrimitive, "primitive")                                            \
  X(kPrimitivesSkipped, "primitives-skipped")                           \
  X(kIndexListsMalformed, "index-lists-malformed")                      \
  X(kIndicesOutside, "indices-outside")                                 \
  X(kPolygonsFanned, "polygons-fanned")                                 \
  X(kPolygonsTriangulated, "polygons-triangulated")                     \
  X(kTexcoord, "texcoord")                                              \
  X(kTextureCoordinateSets, "texture-coordinate-sets")                  \
  X(kSkin, "skin")                                                      \
  X(kControllerSkipped, "controller-skipped")                           \
  X(kSkinSkipped, "skin-skipped")                                       \
  X(kJointsSearchedInScene, "joints-searched-in-scene")                 \
  X(kMorphTargetsNotRead, "morph-targets-not-read")                     \
  X(kInfluencesDropped, "influences-dropped")                           \
  X(kScene, "scene")                                                    \
  X(kNode, "node")                                                      \
  X(kNodeWithoutId, "node-without-id")                                  \
  X(kNodeTransform, "node-transform")                                   \
  X(kNodeTransformNotRead, "node-transform-not-read")                   \
  X(kReferenceMatchesNothing, "reference-matches-nothing")              \
  X(kPlacement, "placement")                                            \
  X(kAnimation, "animation")                                            \
  X(kAnimationSkipped, "animation-skipped")                             \
  X(kAnimationChannelsSkipped, "animation-channels-skipped")            \
  X(kAnimationChannelSkipped, "animation-channel-skipped")              \
  X(kAnimationChannelShort, "animation-channel-short")                  \
  X(kAnimationChannelNotAMatrix, "animation-channel-not-a-matrix")      \
  X(kAnimationTargetMatchesNoBone, "animation-target-matches-no-bone")  \
  X(kAnimationTargetMatchesNoNode, "animation-target-matches-no-node")  \
  X(kInterpolationReadAsLinear, "interpolation-read-as-linear")         \
  /* .mdl and .ani records that are dropped, ignored or short */        \
  X(kRecordUnclosed, "record-unclosed")                                 \
  X(kRecordIgnored, "record-ignored")                                   \
  X(kRecordShort, "record-short")                                       \
  /* the model check's rules (model/check.h) */                         \
  X(kPaletteOverflow, "palette-overflow")                               \
  X(kBoneIndexOutOfRange, "bone-index-out-of-range")                    \
  X(kWeightRowsShort, "weight-rows-short")                              \
  X(kArrayUnusable, "array-unusable")                                   \
  X(kVertexCountMismatch, "vertex-count-mismatch")                      \
  X(kCornerCount, "corner-count")                                       \
  X(kIndexCountMismatch, "index-count-mismatch")                        \
  X(kIndexOutOfRange, "index-out-of-range")                             \
  X(kNonFiniteMatrix, "non-finite-matrix")                              \
  X(kDuplicateBoneId, "duplicate-bone-id")                              \
  X(kTrackTargetMissing, "track-target-missing")                        \
  X(kTrackKeysMismatch, "track-keys-mismatch")                          \
  X(kKeyTimesUnordered, "key-times-unordered")                          \
  X(kTreeUnbounded, "tree-unbounded")                                   \
  /* what a glTF writer could not carry over as it stands */            \
  X(kSharedBonesWrittenOnce, "shared-bones-written-once")               \
  X(kBonesWrittenAtRest, "bones-written-at-rest")                       \
  X(kNormalsReplaced, "normals-replaced")                               \
  X(kAnimationNotWritten, "animation-not-written")                      \
  /* an animation asked for that the model does not have */             \
  X(kNoAnimation, "no-animation")                                       \
  /* import rules that change what was read, said once a document */    \
  X(kRestsAtBindPose, "rests-at-bind-pose")                             \
  X(kBoneIdsRenamed, "bone-ids-renamed")                                \
  X(kImagePixelsInDocument, "image-pixels-in-document")              \
  /* clips carried onto a model from another file (scene/clips.h) */    \
  X(kClipJointsUnplaced, "clip-joints-unplaced")                        \
  X(kClipNone, "clip-none")                                             \
  X(kClipRenamed, "clip-renamed")                                       \
  X(kClipCarried, "clip-carried")

enum class DiagCode : uint16_t {
#define TESS_DIAG_ENUM(e, name) e,
  TESS_DIAG_CODES(TESS_DIAG_ENUM)
#undef TESS_DIAG_ENUM
};

// The stable short name of a code ("skin", "more-warnings", ...).
std::string_view DiagCodeName(DiagCode code);
// The error code that reports a failure.
DiagCode DiagCodeOf(LoadCode code);

struct Diagnostic {
  enum class Kind { kWarning, kError };
  Kind kind;
  std::string file;
  int line;  // 0 when the place has no line
  std::string reason;
  DiagCode code = DiagCode::kNone;
};

class Diagnostics {
 public:
  void Warn(DiagCode code, std::string file, int line, std::string reason) {
    messages_.push_back(
        {Diagnostic::Kind::kWarning, std::move(file), line, std::move(reason), code});
  }
  void Error(DiagCode code, std::string file, int line, std::string reason) {
    messages_.push_back({Diagnostic::Kind::kError, std::move(file), line, std::move(reason), code});
  }
  void Add(const Diagnostic& d) { messages_.push_back(d); }
  const std::vector<Diagnostic>& Messages() const { return messages_; }
  bool HasErrors() const {
    for (const auto& m : messages_)
      if (m.kind == Diagnostic::Kind::kError) return true;
    return false;
  }
  // How many messages carry the code.
  int Count(DiagCode code) const {
    int n = 0;
    for (const auto& m : messages_) n += m.code == code;
    return n;
  }
  bool Has(DiagCode code) const { return Count(code) > 0; }

 private:
  std::vector<Diagnostic> messages_;
};

// The warning cap every loader shares: at most kPerCode warnings of one code reach the sink;
// the rest of each code are summed up by Finish in one kMoreWarnings line. A null sink takes
// nothing and costs nothing.
class WarningLog {
 public:
  static constexpr int kPerCode = 20;

  WarningLog(Diagnostics* diag, std::string file) : diag_(diag), file_(std::move(file)) {}

  void Warn(DiagCode code, int line, std::string reason);
  // Adds the summary lines; call once, when the load is done.
  void Finish();
  Diagnostics* Sink() const { return diag_; }
  const std::string& File() const { return file_; }

 private:
  Diagnostics* diag_;
  std::string file_;
  std::map<DiagCode, int> count_;
};

}  // namespace tess
