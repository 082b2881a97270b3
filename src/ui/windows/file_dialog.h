// The program's own file chooser and the file operations it starts: open a model (.dae, .mdl),
// write the model (.mdl, .glb, .gltf), open an animation (.ani), write an animation (.ani).
#pragma once

#include <functional>
#include <string>

#include "app/settings.h"
#include "platform/canvas.h"
#include "platform/window.h"
#include "ui/toolkit/confirm_dialog.h"
#include "ui/toolkit/custom_button.h"
#include "ui/toolkit/file_name_edit.h"
#include "ui/toolkit/select_list.h"

namespace tess {

class CDisplayWindow;
class CAnimationListWindow;
class CDocumentActions;

enum FileDialogMode {
  kModeNone = 0,
  kModeOpenModel = 1,
  kModeWriteModel = 2,
  kModeOpenAnimation = 3,
  kModeWriteAnimation = 4,
};

// Rectangles inside a w x h dialog with title bar T.
struct FileDialogLayout {
  Rect list, nameBox, dirButton;
  static FileDialogLayout For(int w, int h, int titleBarHeight);
};

// The title drawn for a mode (UTF-8; empty for 0). The open modes name the extensions the
// document controller opens.
std::string FileDialogTitle(int mode);

// Directory one level up from a directory path ("/a/b" -> "/a", "/a" -> "/"); "" when path
// is the root of the file system.
std::string ParentDirectory(const std::string& path);

class CFileDialog : public CDialogFrame, public CSelectListOwner {
 public:
  CFileDialog();
  ~CFileDialog() override;

  // A hidden popup at the rectangle; settings must outlive the dialog. mainWindow is disabled
  // while the dialog is open; display and animationList are where the operations land.
  bool Create(int x, int y, int w, int h, const CSettings* settings, Window* mainWindow,
              CDisplayWindow* display, CAnimationListWindow* animationList);

  // A menu button's action: shows the dialog in mode with a fresh list.
  void Open(int mode);
  // Close and Cancel: re-enable the main window and hide.
  void Close();
  // The directory-up button.
  void DirectoryUp();
  // The OK button (and Enter, and a double-click on a file): the typed name decides. A folder
  // is entered; a file is opened by its extension in the open modes, or written in the write
  // modes. Whatever cannot be done keeps the dialog open and says why.
  void OkAction();
  // Tab order: the list, the name box, OK, Cancel, the directory-up button.
  void MoveFocus(bool forward);
  bool IsOpen() const { return hwnd && hwnd->IsVisible(); }

  int mode = kModeNone;
  CSelectList selectList;
  CFileNameEdit nameEdit;
  CConfirmDialog confirmDialog;
  CButtonDialogClose closeButton;
  CButtonDir dirButton;
  CButtonCancel cancelButton;
  CButtonOK okButton;

  // Reports each completed operation (for tests and figures): the mode and the path used.
  std::function<void(int mode, const std::string& path)> onOperation;
  // Where the operations go (set by the main window).
  CDocumentActions* documents = nullptr;

  void OnPaint(Canvas& canvas) override;
  void OnMouseDown(const MouseEvent& e) override;
  void OnMouseMove(const MouseEvent& e) override;
  void OnMouseUp(const MouseEvent& e) override;
  void OnSize(int w, int h) override;
  void OnKeyDown(const KeyEvent& e) override;
  bool OnKeyPreview(const KeyEvent& e) override;
  void OnCloseRequest() override { Close(); }

  int DialogMode() const override { return mode; }
  int OtherFileKind(std::u16string_view name) const override;
  void SetFileNameText(std::u16string_view text) override { nameEdit.SetText(text); }
  void RunOkAction() override { OkAction(); }
  void RepaintDialog() override;

 private:
  void FocusForPress();
  // The folder a typed relative name is joined to.
  std::string BaseDirectory() const;
  void EnterDirectory(const std::string& path);
  bool Dispatch(const std::string& path);

  const CSettings* settings_ = nullptr;
  Window* mainWindow_ = nullptr;
  CDisplayWindow* display_ = nullptr;
  CAnimationListWindow* animationList_ = nullptr;
};

}  // namespace tess
