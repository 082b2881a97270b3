/*
 * Runs the open, save and drop operations and turns each outcome into something the user sees. An
 * operation calls a document function with a fresh Diagnostics; a bad result goes to Fail(), which
 * builds the message lines, while a good open goes through ShowOpened() or ShowAddedClips() so
 * that the view, the list and the playing index agree. The display window is used without a null
 * check, whereas the animation list and the message box may be null. A model being opened lives in
 * a local until it is handed to the display, so a failed read never touches the one on screen.
 */
#include "ui/windows/document_actions.h"

#include <cstdio>

#include "platform/files.h"
#include "ui/toolkit/message_box.h"
#include "ui/windows/animation_list.h"
#include "ui/windows/display_window.h"

namespace tess {

namespace {

const char* Headline(FileOperation op) {
  switch (op) {
    case FileOperation::kOpenModel:
      return "モデルファイルを開けませんでした。";
    case FileOperation::kOpenAnimation:
      return "アニメーションファイルを開けませんでした。";
    case FileOperation::kSaveModel:
      return "モデルファイルを書き出せませんでした。";
    case FileOperation::kSaveAnimation:
      return "アニメーションファイルを書き出せませんでした。";
  }
  return "";
}

// Turns an error code into the sentence shown under the path. The operation matters as well as the
// code: kNotFound speaks of the missing target folder when saving but of the missing file when
// opening, and kWrongRole names the extensions of the role that was expected.
std::string Reason(FileOperation op, DocumentError error) {
  const bool model = op == FileOperation::kOpenModel || op == FileOperation::kSaveModel;
  switch (error) {
    case DocumentError::kNone:
      return "";
    case DocumentError::kNotFound:
      return op == FileOperation::kSaveModel || op == FileOperation::kSaveAnimation
                 ? "書き出し先のフォルダーが見つかりません。"
                 : "ファイルが見つかりません。";
    case DocumentError::kNotAFile:
      return "ファイルではありません（フォルダーなど）。";
    case DocumentError::kNoPermission:
      return "アクセスが許可されていません。";
    case DocumentError::kUnknownType:
      // Opening takes models and animations alike (the extension chooses).
      return "この種類のファイルは開けません（" + ExtensionsOf(FileRole::kModel) + " " +
             ExtensionsOf(FileRole::kAnimation) + "）。";
    case DocumentError::kWrongRole:
      return model ? "モデルファイルではありません（" + ExtensionsOf(FileRole::kModel) + "）。"
                   : "アニメーションファイルではありません（" + ExtensionsOf(FileRole::kAnimation) +
                         "）。";
    case DocumentError::kUnreadable:
      return "ファイルの内容を読み取れません。";
    case DocumentError::kOtherModel:
      return "このアニメーションは別のモデルのものです。";
    case DocumentError::kNoModel:
      return "モデルが開かれていません。";
    case DocumentError::kNoAnimation:
      return "このモデルには書き出すアニメーションがありません。";
    case DocumentError::kWriteFailed:
      return "ファイルを書き込めませんでした。";
  }
  return "";
}

}  // namespace

std::string DiagnosticLine(const Diagnostic& d) {
  return d.line > 0 ? "行 " + std::to_string(d.line) + ": " + d.reason : d.reason;
}

std::vector<std::string> FailureLines(FileOperation op, const DocumentResult& result,
                                      const Diagnostics& diag) {
  // The first three entries are fixed in order and are present even if one is empty, so the result
  // has three lines, or four when the loader reported an error.
  std::vector<std::string> lines{Headline(op), result.path, Reason(op, result.error)};
  for (const Diagnostic& d : diag.Messages()) {
    // Warnings are passed over, and the loop ends at the first error, so a file with many errors
    // still gives a short message. Fail() prints the full set to stderr.
    if (d.kind != Diagnostic::Kind::kError) continue;
    lines.push_back("詳細: " + DiagnosticLine(d));
    break;
  }
  return lines;
}

CDocumentActions::CDocumentActions(CDisplayWindow* display, CAnimationListWindow* animationList,
                                   CMessageBox* messageBox)
    : display_(display), animationList_(animationList), messageBox_(messageBox) {}

void CDocumentActions::Fail(FileOperation op, const DocumentResult& result, const Diagnostics& diag,
                            Window* blocked) {
  std::vector<std::string> lines = FailureLines(op, result, diag);
  for (const Diagnostic& d : diag.Messages())
    if (d.kind == Diagnostic::Kind::kError)
      std::fprintf(stderr, "tessarine: %s: %s\n", d.file.c_str(), DiagnosticLine(d).c_str());
  // Without a message box the failure is still reported on stderr by the loop above.
  if (messageBox_) messageBox_->Show("エラー", std::move(lines), blocked);
}

void CDocumentActions::RefreshList() {
  // The scroll bar is brought in line with the new row count before the repaint, so that the list
  // is drawn with a matching position.
  if (animationList_) animationList_->SyncScrollBar();
  if (animationList_ && animationList_->hwnd) animationList_->hwnd->Repaint();
}

// Takes ownership of the opened model. The old warnings are dropped first, so ShowWarnings()
// speaks only of this model, and onModelChanged runs last, when the display and the list already
// hold the new state.
void CDocumentActions::ShowOpened(OpenedModel opened, const Diagnostics& diag, bool frame) {
  warnings_.clear();
  for (const Diagnostic& d : diag.Messages())
    if (d.kind == Diagnostic::Kind::kWarning) warnings_.push_back(DiagnosticLine(d));
  display_->ShowModel(std::move(opened), frame);
  RefreshList();
  if (onModelChanged) onModelChanged();
}

bool CDocumentActions::OpenModelFile(const std::string& path, Window* blocked) {
  OpenedModel opened;
  Diagnostics diag;
  const DocumentResult r = OpenModel(path, {}, &opened, &diag);
  if (!r.ok()) {
    Fail(FileOperation::kOpenModel, r, diag, blocked);
    return false;
  }
  ShowOpened(std::move(opened), diag);
  return true;
}

// Precondition: a model is open, since display_->model is dereferenced unchecked. The drawable
// model is replaced here, so a CGpuModel pointer obtained earlier must not be used afterwards; the
// code below asks for it again.
void CDocumentActions::ShowAddedClips() {
  // Clips may have made bones skinning bones and replaced a track-less clip: the drawable
  // model is built again from the model (the camera stays), and the last clip plays.
  CModel& model = *display_->model;
  display_->InstallGpuModel(display_->BuildGpuModel(&model, FolderOf(display_->ModelPath())),
                            false);
  // The GPU model can be null or have no animations, and then the playing index and the
  // highlighted row stay as they are. With 5 animations both become 4.
  if (CGpuModel* gpu = display_->GpuModel(); gpu && gpu->animations.Count >= 1) {
    gpu->currentAnimation = gpu->animations.Count - 1;
    if (animationList_) animationList_->selectedIndex = gpu->animations.Count - 1;
  }
  RefreshList();
}

bool CDocumentActions::OpenAnimationFile(const std::string& path, Window* blocked) {
  Diagnostics diag;
  const DocumentResult r = OpenAnimation(display_->model.get(), path, &diag);
  if (!r.ok()) {
    Fail(FileOperation::kOpenAnimation, r, diag, blocked);
    return false;
  }
  // A path whose role is model can succeed here only as a source of clips. Those need the whole
  // drawable model rebuilt, whereas a plain animation file is appended to the existing one below.
  if (RoleOf(path) == FileRole::kModel) {
    ShowAddedClips();
    return true;
  }
  // The new animation plays and its row is highlighted.
  CModel& model = *display_->model;
  if (CGpuModel* gpu = display_->GpuModel()) {
    // The animation just read is the last in the model, hence Count - 1. The GPU list has its own
    // count, which is why the playing index is taken from gpu->animations and not from the model.
    gpu->AddAnimation(model, model.animations.Count - 1);
    if (gpu->animations.Count >= 1) {
      gpu->currentAnimation = gpu->animations.Count - 1;
      if (animationList_) animationList_->selectedIndex = gpu->animations.Count - 1;
    }
  }
  RefreshList();
  return true;
}

// Both candidates are checked against the GPU model's count, because either index can be stale or
// negative. With 3 animations, row 5 highlighted and number 2 playing, the row is rejected and 2
// is returned.
int CDocumentActions::SelectedAnimation() const {
  const CGpuModel* gpu = display_->GpuModel();
  const int count = gpu ? gpu->animations.Count : 0;
  if (animationList_ && animationList_->selectedIndex >= 0 && animationList_->selectedIndex < count)
    return animationList_->selectedIndex;
  if (gpu && gpu->currentAnimation >= 0 && gpu->currentAnimation < count)
    return gpu->currentAnimation;
  // 0 is also the answer when there are no animations at all, so it doesn't prove that one exists.
  return 0;
}

bool CDocumentActions::SaveModelFile(const std::string& path, Window* blocked) {
  Diagnostics diag;
  const DocumentResult r = SaveModel(display_->model.get(), path, &diag, display_->ModelPath());
  if (!r.ok()) Fail(FileOperation::kSaveModel, r, diag, blocked);
  return r.ok();
}

bool CDocumentActions::SaveAnimationFile(const std::string& path, Window* blocked) {
  Diagnostics diag;
  // The index is worked out at the moment of writing, so the highlighted row wins over the playing
  // animation even if the two differ.
  const DocumentResult r =
      SaveAnimation(display_->model.get(), SelectedAnimation(), path, u"", &diag);
  if (!r.ok()) Fail(FileOperation::kSaveAnimation, r, diag, blocked);
  return r.ok();
}

// Sorts the paths by role, reads the model files, then either builds a new model with everything
// dropped along, or adds to the open one. A failure ends the whole drop with one message, and
// later files are not tried.
void CDocumentActions::OpenDropped(const std::vector<std::string>& paths, Window* blocked) {
  std::vector<std::string> models, animations, unknown;
  for (const std::string& p : paths) {
    const FileRole role = RoleOf(p);
    if (role == FileRole::kModel)
      models.push_back(p);
    else if (role == FileRole::kAnimation)
      animations.push_back(p);
    else if (role == FileRole::kUnknown)
      unknown.push_back(p);
  }
  // Every model file is read first. The first one that draws something (or, with no model
  // open, the first one) opens as the model, with the animations dropped along; files that
  // hold only a skeleton and its clips add their clips to it, or to the open model.
  struct Read {
    std::string path;
    OpenedModel opened;
    Diagnostics diag;
  };
  std::vector<Read> read;
  // Index into read of the file that becomes the model, or -1 while none has been chosen. An index
  // is kept rather than a pointer because push_back can move the elements.
  int main = -1;
  for (const std::string& path : models) {
    Read r{path, {}, {}};
    const DocumentResult result = OpenModel(path, {}, &r.opened, &r.diag);
    if (!result.ok()) {
      Fail(FileOperation::kOpenModel, result, r.diag, blocked);
      return;
    }
    const bool clips = HoldsOnlyClips(*r.opened.model);
    // With a model open, a clips-only file never becomes the main one. Dropping a skeleton file
    // and then a drawable one gives main = 1, and the skeleton file at index 0 adds its clips to
    // it. With no model open the skeleton file itself would be main.
    if (main < 0 && (!clips || !display_->model)) {
      // Taken before the push_back below, so the current size is the index this file is about to
      // get.
      main = static_cast<int>(read.size());
    } else if (!clips) {
      continue;  // one model opens; further ones are left alone
    }
    read.push_back(std::move(r));
  }
  bool opened = true;
  if (main >= 0) {
    Read& m = read[static_cast<size_t>(main)];
    // Animations and clips go into the model that is still held in read. If one of them fails, the
    // return discards that model and the current one remains on screen.
    for (const std::string& ani : animations) {
      const DocumentResult r = OpenAnimation(m.opened.model.get(), ani, &m.diag);
      if (!r.ok()) {
        Fail(FileOperation::kOpenAnimation, r, m.diag, blocked);
        return;
      }
    }
    for (size_t i = 0; i < read.size(); ++i) {
      if (static_cast<int>(i) == main) continue;
      const DocumentResult r =
          AddClips(m.opened.model.get(), *read[i].opened.model, read[i].path, &m.diag);
      if (!r.ok()) {
        Fail(FileOperation::kOpenAnimation, r, m.diag, blocked);
        return;
      }
    }
    ShowOpened(std::move(m.opened), m.diag);
  } else {
    // Entries can exist here only when a model is already open, since otherwise the first file
    // read would have become main. The clips therefore go straight into the open model.
    for (Read& r : read) {
      const DocumentResult added =
          AddClips(display_->model.get(), *r.opened.model, r.path, &r.diag);
      if (!added.ok()) {
        Fail(FileOperation::kOpenAnimation, added, r.diag, blocked);
        // Clips of earlier files are already in the model when a later one fails, so the drawable
        // model has to be rebuilt to match. If the third of three files fails, the clips of the
        // first two are shown; if the first fails, nothing was added before it.
        if (r.path != read.front().path) ShowAddedClips();
        return;
      }
    }
    if (!read.empty()) ShowAddedClips();
    // Each call reports its own failure, so the loop only has to stop.
    for (const std::string& ani : animations)
      if (!(opened = OpenAnimationFile(ani, blocked))) return;
  }
  if (!unknown.empty() && opened) {
    // A file the program cannot open is said, not skipped in silence.
    Diagnostics diag;
    // However many unknown files were dropped, the message names the first. The diagnostic
    // supplies the detail line and the stderr output that a loader would otherwise have given.
    diag.Error(DiagCode::kUnsupported, unknown.front(), 0, "unknown file type");
    Fail(FileOperation::kOpenModel, DocumentResult{DocumentError::kUnknownType, unknown.front()},
         diag, blocked);
  }
}

void CDocumentActions::ShowMessage(const std::string& title, std::vector<std::string> lines,
                                   Window* blocked) {
  if (messageBox_) messageBox_->Show(title, std::move(lines), blocked);
}

void CDocumentActions::ShowWarnings(Window* blocked) {
  if (!messageBox_) return;
  // Keeps what follows the last slash: "/a/b.mdl" becomes "b.mdl", and a path without a slash is
  // used whole.
  std::string name = display_->ModelPath();
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::vector<std::string> lines{
      "「" + name + "」を開いたときの警告: " + std::to_string(warnings_.size()) + " 件"};
  lines.insert(lines.end(), warnings_.begin(), warnings_.end());
  messageBox_->Show("警告", std::move(lines), blocked);
}

}  // namespace tess
