/*
 * Turns one animation clip of a model into tagged text and back. Reading fills a separate clip: a
 * line loop acts on each tag it knows, gathers key times and poses in the open track, and keeps
 * that track once its end tag arrives. The clip joins the model after the whole text is accepted,
 * and then goes through the model check. Writing builds the text in memory before SaveAni puts it
 * in a file. Both sides must agree on the line layout: key times on one line, one pose per line.
 */
#include "formats/ani.h"

#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/reading.h"
#include "formats/writing.h"
#include "model/check.h"
#include "model/guarded_load.h"
#include "platform/files.h"
#include "platform/lines.h"
#include "platform/numbers.h"

namespace tess {
namespace {

constexpr Separators kTagSeps(" []<>\n");

// The model must already have its id and bones, because the id is compared and tracks are bound to
// bones while the text is read.
class AniReader : public FileReader {
 public:
  AniReader(CModel& model, std::string_view data, Diagnostics* diag, std::string file)
      : FileReader(data, diag, std::move(file)), model_(model) {}

  // The clip is owned here until the result is known, so a refusal or failed allocation destroys
  // it and leaves the model's list as it was.
  LoadResult Run() {
    auto animation = std::make_unique<CAnimation>();
    try {
      Read(*animation);
    } catch (const std::bad_alloc&) {
      Refuse("out of memory", LoadCode::kOutOfMemory);
    }
    const LoadResult result = Result();
    if (result.ok()) model_.animations.Add(std::move(animation));
    return result;
  }

 private:
  bool Read(CAnimation& animation) {
    std::unique_ptr<CAnimationTrack> track;
    std::vector<std::unique_ptr<CAnimationTrack>> tracks;
    int trackLine = 0;
    std::string_view line, tag, value, data;
    while (!refused_ && NextLine(line)) {
      if (!TagAndValue(line, kTagSeps, tag, value)) continue;
      if (tag == "TARGET_MODEL_ID") {
        // With no line after the tag, data is cleared so that text left from an earlier tag is not
        // compared as the id.
        if (!NextLine(data)) data = {};
        TextBuffer id;
        AssignText(id, FirstToken(data));
        if (!(id == model_.modelId)) {
          Refuse("the file is for the model \"" + Utf16ToUtf8(id.View()) + "\", not \"" +
                     Utf16ToUtf8(model_.modelId.View()) + "\"",
                 LoadCode::kOtherModel);
          return false;
        }
      } else if (tag == "ANIMATION_ID") {
        if (NextLine(data)) AssignText(animation.animationId, FirstToken(data));
      } else if (tag == "ANIMATION_BEGIN") {
        // A second start tag replaces the open track. trackLine still holds the old track's start
        // here, so the warning points there.
        if (track)
          WarnAt(trackLine, DiagCode::kRecordUnclosed, "track without <ANIMATION_END>; dropped");
        track.reset();
        if (!Charge(sizeof(CAnimationTrack))) return false;
        track = std::make_unique<CAnimationTrack>();
        trackLine = LineNumber();
      } else if (tag == "TARGET") {
        if (!track) {
          Warn(DiagCode::kRecordIgnored, "<TARGET> outside a track; ignored");
          continue;
        }
        AssignText(track->target, value);
        // An id that matches no bone gives a null targetBone; the track still keeps its target
        // text.
        track->targetBone = FindBone(track->target);
      } else if (tag == "KEY_TIME") {
        // The data line is taken before the track check, so outside a track it is skipped together
        // with its tag.
        if (!NextLine(data)) break;
        if (!track) {
          Warn(DiagCode::kRecordIgnored, "<KEY_TIME> outside a track; ignored");
          continue;
        }
        ReadKeyTimes(data, *track);
      } else if (tag == "POSE_MATRIX") {
        // ReadPoses runs even without a track, because the pose lines up to the end tag must be
        // passed over.
        if (!track) Warn(DiagCode::kRecordIgnored, "<POSE_MATRIX> outside a track; ignored");
        if (!ReadPoses(track.get())) break;
      } else if (tag == "ANIMATION_END") {
        if (!track) continue;  // a second end of the same track, or one without a start
        // The move leaves track null, which is how the other branches know that no track is open.
        tracks.push_back(std::move(track));
      }
    }
    if (track)
      WarnAt(trackLine, DiagCode::kRecordUnclosed, "track without <ANIMATION_END>; dropped");
    if (refused_) return false;
    if (!tracks.empty()) {
      animation.tracks.Reserve(animation.tracks.Count + static_cast<int>(tracks.size()));
      for (auto& t : tracks) animation.tracks.Add(std::move(t));
    }
    return true;
  }

  void ReadKeyTimes(std::string_view data, CAnimationTrack& track) {
    size_t n = CountTokens(data);
    if (n == 0) return;
    track.keyTimes.Reserve(track.keyTimes.Count + static_cast<int>(n));
    Tokenizer tokens(data, kDataSeps);
    std::string_view token;
    while (tokens.Next(token)) {
      float t = ParseFloat(token);
      track.keyTimes.Append(&t);
    }
  }

  // Reads pose lines up to <POSE_MATRIX_END>; false when the file ends first.
  bool ReadPoses(CAnimationTrack* track) {
    std::vector<std::array<float, 16>> poses;
    bool closed = false;
    bool shortWarned = false;
    std::string_view line, tag, value;
    while (NextLine(line)) {
      if (TagAndValue(line, kTagSeps, tag, value) && tag == "POSE_MATRIX_END") {
        closed = true;
        break;
      }
      if (!track) continue;
      std::array<float, 16> m;
      int got = ReadFloats(line, m.data(), 16);
      if (got == 0) continue;  // a line without numbers holds no pose
      // One warning covers the whole block. A line with 12 numbers still becomes a pose, with its
      // last 4 values 0.
      if (got < 16 && !shortWarned) {
        Warn(DiagCode::kRecordShort,
             "pose line with " + std::to_string(got) + " numbers; the rest read as 0");
        shortWarned = true;
      }
      if (!Charge(sizeof m)) return false;
      poses.push_back(m);
    }
    if (track && !poses.empty()) {
      CRecordArray& list = track->poseMatrices;
      list.Reserve(list.Count + static_cast<int>(poses.size()));
      for (const auto& m : poses) list.Append(m.data());
    }
    return closed;
  }

  // The first bone of the list with this id, as FindBoneById gives it, through an index built
  // once, so a file of many tracks costs no scan per track.
  CBone* FindBone(const TextBuffer& id) {
    // The flag is separate from the map because a model without bones leaves the map empty even
    // after indexing. The index is not rebuilt, so the bone list must not change during the read.
    if (!indexed_) {
      for (int i = 0; i < model_.bones.Count; ++i) {
        CBone* b = model_.Bone(i);
        // emplace leaves an existing key alone: if bones 2 and 5 share an id, bone 2 is found.
        if (b) byId_.emplace(std::u16string(b->boneId.View()), b);
      }
      indexed_ = true;
    }
    auto it = byId_.find(std::u16string(id.View()));
    return it == byId_.end() ? nullptr : it->second;
  }

  CModel& model_;
  bool indexed_ = false;
  std::unordered_map<std::u16string, CBone*> byId_;
};

}  // namespace

std::string WriteAni(const CModel& model, std::u16string_view modelId,
                     std::u16string_view animationId, int index) {
  const CAnimation* animation = model.Animation(index);
  // A starting size for the sink. A track with 30 keys and 30 poses adds 256 + 30 * 12 + 30 * 176
  // = 5896 bytes.
  size_t estimate = 1024;
  if (animation) {
    for (int i = 0; i < animation->tracks.Count; ++i) {
      const CAnimationTrack* t = animation->tracks.Ptr<CAnimationTrack>(i);
      estimate += 256 + static_cast<size_t>(t->keyTimes.Count) * 12 +
                  static_cast<size_t>(t->poseMatrices.Count) * 16 * 11;
    }
  }
  TextSink out(estimate);
  out.Line("[TARGET_MODEL_ID]");
  out.Line(Utf16ToCp932(TextBuffer(modelId).View()));
  out.Eol();
  out.Line("[ANIMATION_ID]");
  out.Line(Utf16ToCp932(TextBuffer(animationId).View()));
  out.Eol();
  out.Line("/////////////////////////// animation //////////////////////////");
  out.Eol();
  // Without an animation the text ends after the headings; SaveAni checks the index first, so it
  // does not write such a file.
  if (!animation) return out.Take();
  for (int i = 0; i < animation->tracks.Count; ++i) {
    const CAnimationTrack* t = animation->tracks.Ptr<CAnimationTrack>(i);
    if (!t) continue;
    out.Line("<ANIMATION_BEGIN>");
    out.Put("<TARGET>");
    out.Line(Utf16ToCp932(t->target.View()));
    out.Line("<KEY_TIME>");
    // The times must stay on one line, since the reader takes a single line after the tag.
    for (int k = 0; k < t->keyTimes.Count; ++k) {
      out.Fixed6(*t->keyTimes.At<float>(k), ' ');
    }
    out.Eol();
    out.Line("<POSE_MATRIX>");
    for (int k = 0; k < t->poseMatrices.Count; ++k) {
      const float* m = t->poseMatrices.At<float>(k);
      for (int j = 0; j < 16; ++j) {
        out.Fixed6(m[j], ' ');
      }
      out.Eol();
    }
    out.Line("<POSE_MATRIX_END>");
    out.Line("<ANIMATION_END>");
    out.Eol();
  }
  return out.Take();
}

bool SaveAni(const CModel& model, std::u16string_view modelId, std::u16string_view animationId,
             std::u16string_view path, Diagnostics* diag, int index) {
  std::string file = Utf16ToUtf8(AniPath(path));
  if (!model.Animation(index)) {
    if (diag)
      diag->Error(DiagCode::kNoAnimation, file, 0,
                  model.animations.Count == 0
                      ? "the model has no animation to write"
                      : "the model has no animation " + std::to_string(index) + " (it has " +
                            std::to_string(model.animations.Count) + ")");
    return false;
  }
  std::string why;
  if (!WriteFileAtomically(file, WriteAni(model, modelId, animationId, index), &why)) {
    if (diag) diag->Error(DiagCode::kWriteFailed, file, 0, "cannot write the file: " + why);
    return false;
  }
  return true;
}

namespace {

// The clip just added passes the model check's rules for tracks; its findings are warnings.
LoadResult Checked(LoadResult read, const CModel& model, Diagnostics* diag,
                   const std::string& file) {
  // Run appends the clip at the end, so Count - 1 is its index, but only when the read succeeded.
  if (read.ok()) Report(CheckAnimation(model, model.animations.Count - 1), diag, file);
  return read;
}

}  // namespace

LoadResult ReadAni(CModel& model, std::string_view data, Diagnostics* diag) {
  return GuardLoad(diag, std::string(), [&] {
    return Checked(AniReader(model, data, diag, std::string()).Run(), model, diag, std::string());
  });
}

LoadResult LoadAni(CModel& model, std::u16string_view path, Diagnostics* diag) {
  const std::string file = Utf16ToUtf8(path);
  return GuardLoad(diag, file, [&]() -> LoadResult {
    // Declared outside the reader because the reader works on a view of this text, which has to
    // outlive Run.
    std::optional<std::string> data;
    if (LoadCode failed = ReadFileFor(file, diag, data); failed != LoadCode::kOk) return failed;
    return Checked(AniReader(model, *data, diag, file).Run(), model, diag, file);
  });
}

}  // namespace tess
