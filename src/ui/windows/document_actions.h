// What the windows do with files: each operation goes through the document controller
// (app/document.h) and lands in the 3D view and the animation list, or, when it fails, in the
// message box with the reason; the model on screen then stays as it was.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/document.h"
#include "platform/window.h"

namespace tess {

class CDisplayWindow;
class CAnimationListWindow;
class CMessageBox;

// The interface's texts for a failed operation and for warnings.
enum class FileOperation { kOpenModel, kOpenAnimation, kSaveModel, kSaveAnimation };
// The lines the message box shows: what failed, the file, why (in Japanese) and the loader's
// first error as it gave it.
std::vector<std::string> FailureLines(FileOperation op, const DocumentResult& result,
                                      const Diagnostics& diag);
// One line per diagnostic ("行 12: reason").
std::string DiagnosticLine(const Diagnostic& d);

class CDocumentActions {
 public:
  CDocumentActions(CDisplayWindow* display, CAnimationListWindow* animationList,
                   CMessageBox* messageBox);

  // Each returns true when the operation was done. On failure the message box shows why,
  // disabling `blocked` (the window the operation came from) while it is open.
  bool OpenModelFile(const std::string& path, Window* blocked);
  // An .ani into the open model, or the clips of a COLLADA or glTF file (OpenClips); the
  // last animation then plays.
  bool OpenAnimationFile(const std::string& path, Window* blocked);
  bool SaveModelFile(const std::string& path, Window* blocked);
  // Writes the animation highlighted in the animation list (else the one playing).
  bool SaveAnimationFile(const std::string& path, Window* blocked);
  // Files dropped on the window: the first model that draws something, with the animations
  // dropped with it, or the animations into the open model. A dropped file that holds only a
  // skeleton and its clips adds its clips to that model (or to the open one).
  void OpenDropped(const std::vector<std::string>& paths, Window* blocked);
  // A model opened elsewhere (the command line) becomes the current one.
  void ShowOpened(OpenedModel opened, const Diagnostics& diag, bool frame = true);

  // The animation a write saves: the highlighted row when it names one, else the one playing.
  int SelectedAnimation() const;
  // Warnings of the last model opened, one line each; shown on request only.
  const std::vector<std::string>& Warnings() const { return warnings_; }
  void ShowWarnings(Window* blocked);
  void ShowMessage(const std::string& title, std::vector<std::string> lines, Window* blocked);

  // Runs after the current model changed (the main window shows its name).
  std::function<void()> onModelChanged;

 private:
  void Fail(FileOperation op, const DocumentResult& result, const Diagnostics& diag,
            Window* blocked);
  void RefreshList();
  // After clips from another file were added to the open model.
  void ShowAddedClips();

  CDisplayWindow* display_;
  CAnimationListWindow* animationList_;
  CMessageBox* messageBox_;
  std::vector<std::string> warnings_;
};

}  // namespace tess
