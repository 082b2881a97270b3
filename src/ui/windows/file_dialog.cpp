/*
 * Drives a modal-style file chooser: a list, a name box and buttons inside one top-level window.
 * Open() sets the mode, disables the main window and shows the dialog; OkAction() resolves the
 * typed name, then enters a folder or passes the path to Dispatch(), which calls the document
 * actions for that mode. The dialog hides and the main window is enabled again only on success or
 * through Close(). The process's current directory is the shared state that the list, the drawn
 * path and relative names follow, except in the roots list. Create() must run before the others,
 * because they use the child windows.
 */
#include "ui/windows/file_dialog.h"

#include "app/document.h"
#include "platform/files.h"
#include "ui/toolkit/ui_common.h"
#include "ui/windows/animation_list.h"
#include "ui/windows/display_window.h"
#include "ui/windows/document_actions.h"

namespace tess {

// Sizes are fractions of the dialog, cut to whole pixels. For w = 410, h = 310, t = 21 the list is
// at (20, 77), 370 wide and 139 high; the name box starts half a title bar below it, at y = 226,
// and the folder button is a 25-pixel square.
FileDialogLayout FileDialogLayout::For(int w, int h, int t) {
  FileDialogLayout l;
  const int m = int(float(w) * 0.05f);
  const int listTop = int(float(h) * 0.25f);
  const int listHeight = int(float(h) * 0.45f);
  l.list = Rect{m, listTop, w - 2 * m, listHeight};
  l.nameBox = Rect{m, int(float(listTop + listHeight) + float(t) * 0.5f), w - 2 * m, t};
  const int b = int(t * double(1.2f));
  l.dirButton = Rect{int(float(w) * 0.05f), int(float(h) * 0.1f), b, b};
  return l;
}

std::string FileDialogTitle(int mode) {
  switch (mode) {
    case kModeOpenModel:
      return "モデルファイル(" + ExtensionsOf(FileRole::kModel) + ")を開く";
    case kModeWriteModel:
      return "モデルファイル(" + ModelSaveExtensions() + ")を書き出し";
    case kModeOpenAnimation:
      return "アニメーションファイル(" + ExtensionsOf(FileRole::kAnimation) + " " +
             ClipSourceExtensions() + ")を開く";
    case kModeWriteAnimation:
      return "アニメーションファイル(.ani)を書き出し";
    default:
      return "";
  }
}

// Works on the text alone, without asking the file system. "/a/b//" loses its trailing slashes and
// gives "/a", "/a" gives "/", and both "/" and a name without a slash give "", which DirectoryUp()
// takes as the sign to show the roots.
std::string ParentDirectory(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return "";
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

CFileDialog::CFileDialog() : selectList(this) {}

CFileDialog::~CFileDialog() {
  // The members are destroyed after this body has run, so their handles are cleared below rather
  // than left pointing at windows that no longer exist. With the platform already shut down there
  // is no window to destroy.
  if (Platform::Active()) Platform::Get().DestroyWindow(hwnd);
  hwnd = nullptr;
  // The children went with the window.
  selectList.hwnd = nullptr;
  selectList.scrollBar.hwnd = nullptr;
  nameEdit.hwnd = nullptr;
  closeButton.hwnd = dirButton.hwnd = cancelButton.hwnd = okButton.hwnd = nullptr;
}

bool CFileDialog::Create(int x_, int y_, int w, int h, const CSettings* settings,
                         Window* mainWindow, CDisplayWindow* display,
                         CAnimationListWindow* animationList) {
  settings_ = settings;
  mainWindow_ = mainWindow;
  display_ = display;
  animationList_ = animationList;
  bkColor = Color{settings->BKColorA, settings->BKColorR, settings->BKColorG, settings->BKColorB};
  barColor =
      Color{settings->BarColorA, settings->BarColorR, settings->BarColorG, settings->BarColorB};
  x = x_;
  y = y_;
  width = w;
  height = h;
  hwnd =
      Platform::Get().CreateWindow(this, nullptr, kWindowTopLevel, Rect{x, y, w, h}, "Select File");

  const FileDialogLayout l = FileDialogLayout::For(w, h, titleBarHeight);
  selectList.Create(hwnd, l.list.x, l.list.y, l.list.w, l.list.h, *settings);
  nameEdit.Create(hwnd, l.nameBox.x, l.nameBox.y, l.nameBox.w, l.nameBox.h, *settings);
  const Rect c = CConfirmDialog::DefaultRect(screenWidth, screenHeight);
  // The confirm dialog receives a pointer to selectedName, not a copy of the text. OkAction()
  // relies on this to change the name in the question.
  confirmDialog.Create(c.x, c.y, c.w, c.h, *settings, &selectList.selectedName);

  dirButton.Create(l.dirButton.x, l.dirButton.y, l.dirButton.w, l.dirButton.h, hwnd);
  dirButton.LoadOwnImages();
  dirButton.backColor = bkColor;
  // The button actions capture this, so the dialog object must stay at the same address once
  // created.
  dirButton.action = [this] { DirectoryUp(); };
  const FrameButtonLayout f = FrameButtonLayout::For(w, h, titleBarHeight);
  closeButton.Create(f.close.x, f.close.y, f.close.w, f.close.h, hwnd);
  closeButton.LoadOwnImages();
  closeButton.action = [this] { Close(); };
  cancelButton.Create(f.cancel.x, f.cancel.y, f.cancel.w, f.cancel.h, hwnd);
  cancelButton.LoadOwnImages();
  cancelButton.backColor = bkColor;
  cancelButton.action = [this] { Close(); };
  okButton.Create(f.ok.x, f.ok.y, f.ok.w, f.ok.h, hwnd);
  okButton.LoadOwnImages();
  okButton.backColor = bkColor;
  okButton.action = [this] { OkAction(); };
  // Stays hidden until Open() gives it a mode.
  hwnd->Show(false);
  return true;
}

void CFileDialog::RepaintDialog() {
  if (hwnd) hwnd->Repaint();
}

void CFileDialog::Open(int m) {
  // Set before the list is refreshed, because DialogMode() hands this value to the list.
  mode = m;
  selectList.ResetList();
  selectList.Refresh();
  // Must be paired with Enable(true), which happens in Close() or at the end of a successful
  // OkAction(). Any new way of hiding the dialog has to do the same, or the main window stays dead
  // to input.
  if (mainWindow_) mainWindow_->Enable(false);
  selectList.selectedName.Assign(u"");
  selectList.directory.Assign(u"");
  hwnd->SetTopmost(true);
  hwnd->Show(true);
  // Typing goes into the name box at once: a name or a whole path.
  nameEdit.hwnd->SetFocus();
  hwnd->Repaint();
}

void CFileDialog::Close() {
  if (mainWindow_) mainWindow_->Enable(true);
  hwnd->Show(false);
}

// Has two behaviours: among the roots it makes the chosen one current and stays there; elsewhere
// it moves one level up, from "/a/b" to "/a". From "/" there is no parent, so the list switches to
// the roots.
void CFileDialog::DirectoryUp() {
  selectList.ResetList();
  if (selectList.driveList) {
    // In the roots list the chosen root becomes current and the list keeps showing roots.
    if (!selectList.directory.Empty())
      SetCurrentDirectory(Utf16ToUtf8(selectList.directory.View()));
    selectList.selectedName.Assign(u"");
    RepaintDialog();
    return;
  }
  const std::string parent = ParentDirectory(Utf16ToUtf8(selectList.directory.View()));
  if (parent.empty()) {
    selectList.EnterDriveList();
  } else {
    selectList.directory.Assign(Utf8ToUtf16(parent));
    SetCurrentDirectory(parent);
    selectList.selectedName.Assign(u"");
  }
  RepaintDialog();
}

// Tells the list how to show a file, from its format. No known format gives kKindNone, the
// animation role is tested next, and of the rest only kMdl counts as a model, with the other
// formats sharing kKindDae.
int CFileDialog::OtherFileKind(std::u16string_view name) const {
  // Files the controller opens under other spellings ("A.DAE") are listed too.
  const FileFormat* f = FormatOf(Utf16ToUtf8(name));
  if (!f) return kKindNone;
  if (f->role == FileRole::kAnimation) return kKindAnim;
  return f->kind == FileKind::kMdl ? kKindModel : kKindDae;
}

// In the roots list the current directory need not be the root on display, so the chosen root is
// used instead, or "/" when none is chosen.
std::string CFileDialog::BaseDirectory() const {
  if (!selectList.driveList) return CurrentDirectory();
  const std::string root = Utf16ToUtf8(selectList.directory.View());
  return root.empty() ? "/" : root;
}

void CFileDialog::EnterDirectory(const std::string& path) {
  // Changing the directory comes first because it can fail; the list, the name and the folder
  // shown are then still those from before.
  if (!SetCurrentDirectory(path)) {
    if (documents)
      documents->ShowMessage(
          "エラー", {"フォルダーを開けませんでした。", path, "アクセスが許可されていません。"},
          hwnd);
    return;
  }
  selectList.driveList = false;
  selectList.ResetList();
  selectList.directory.Assign(Utf8ToUtf16(path));
  selectList.selectedName.Assign(u"");
  selectList.Refresh();
  nameEdit.SetText(mode == kModeWriteModel || mode == kModeWriteAnimation ? nameEdit.Text() : u"");
  RepaintDialog();
}

// Tries the cases in a fixed order: empty name, folder, then file. The folder test comes before
// the mode is looked at, so a typed folder is entered in the write modes too instead of being
// taken as a target.
void CFileDialog::OkAction() {
  confirmDialog.accepted = false;
  const std::u16string typed = nameEdit.Text();
  selectList.selectedName.Assign(typed);
  if (typed.empty()) {
    // Nothing typed: a folder chosen in the list is entered, as a double-click would.
    if (selectList.SelectionIsDirectory()) selectList.Activate();
    return;
  }
  const std::string path = ResolveUserPath(Utf16ToUtf8(typed), BaseDirectory());
  if (IsDirectory(path)) {
    EnterDirectory(path);
    return;
  }
  if (mode == kModeWriteModel || mode == kModeWriteAnimation) {
    // The question names the file that will really be written.
    const std::string target =
        mode == kModeWriteModel ? ModelSavePath(path) : AnimationSavePath(path);
    if (FileExists(target)) {
      // The question reads selectedName, so it holds the real target while the question is up and
      // gets the typed text back right after, whatever the answer.
      selectList.selectedName.Assign(Utf8ToUtf16(target));
      const bool yes = confirmDialog.Ask(hwnd);
      selectList.selectedName.Assign(typed);
      // The dialog may have been hidden while the question was waiting; a yes must not then write
      // a file for a dialog that is closed.
      if (!yes || !hwnd->IsVisible()) return;
    }
  }
  confirmDialog.accepted = true;
  // On failure the dialog stays open with the typed name, so the user can correct it.
  if (!Dispatch(path)) return;
  if (mainWindow_) mainWindow_->Enable(true);
  hwnd->Show(false);
}

// Returns true only when the operation was carried out; without document actions, or in a mode
// that is none of the four, nothing is done and the result is false.
bool CFileDialog::Dispatch(const std::string& path) {
  if (!documents) return false;
  bool done = false;
  // An .ani typed in the open-model mode is therefore opened as an animation, and a model file
  // that is no clip source goes to OpenModelFile() even in the open-animation mode.
  if (mode == kModeOpenModel || mode == kModeOpenAnimation) {
    // The typed name's extension chooses what is opened, whatever the list shows; in the
    // open-animation mode a COLLADA or glTF file gives its clips to the open model.
    if (RoleOf(path) == FileRole::kAnimation || (mode == kModeOpenAnimation && IsClipSource(path)))
      done = documents->OpenAnimationFile(path, hwnd);
    else
      done = documents->OpenModelFile(path, hwnd);
  } else if (mode == kModeWriteModel) {
    done = documents->SaveModelFile(path, hwnd);
  } else if (mode == kModeWriteAnimation) {
    done = documents->SaveAnimationFile(path, hwnd);
  }
  if (done && onOperation) {
    // The save helpers can change the name, so the callback gets the path they produce, by the
    // same calls OkAction() uses for its overwrite question.
    const std::string used = mode == kModeWriteModel       ? ModelSavePath(path)
                             : mode == kModeWriteAnimation ? AnimationSavePath(path)
                                                           : path;
    onOperation(mode, used);
  }
  return done;
}

void CFileDialog::MoveFocus(bool forward) {
  Window* order[5] = {selectList.hwnd, nameEdit.hwnd, okButton.hwnd, cancelButton.hwnd,
                      dirButton.hwnd};
  int at = -1;
  for (int i = 0; i < 5; ++i)
    if (order[i] && order[i]->HasFocus()) at = i;
  // Adding 4 modulo 5 is one step back without going negative: from 0 it gives 4, from 3 it gives
  // 2. With no focus among the five, forward starts at the list and backward at the folder button.
  const int next = at < 0 ? (forward ? 0 : 4) : (at + (forward ? 1 : 4)) % 5;
  if (order[next]) order[next]->SetFocus();
}

// Returning true means the key has been used up here; false lets it go on to the focused control,
// as for characters typed into the name box.
bool CFileDialog::OnKeyPreview(const KeyEvent& e) {
  switch (e.key) {
    case kKeyTab:
      MoveFocus((e.modifiers & kModShift) == 0);
      return true;
    case kKeyEscape:
      Close();
      return true;
    case kKeyReturn:
      // In the name box Enter counts as OK, so a typed path needs no move to the button.
      if (okButton.hwnd->HasFocus() || nameEdit.hwnd->HasFocus()) {
        OkAction();
        return true;
      }
      if (selectList.hwnd->HasFocus()) {
        // Enter on a folder in the list goes into it; on a file it is OK.
        if (selectList.SelectionIsDirectory())
          selectList.Activate();
        else
          OkAction();
        return true;
      }
      return false;  // Cancel and directory-up click themselves
    default:
      return false;
  }
}

void CFileDialog::OnKeyDown(const KeyEvent& e) {
  // The dialog itself has the focus until something inside it takes it.
  if (e.key == kKeyTab) {
    MoveFocus((e.modifiers & kModShift) == 0);
  } else if (e.key == kKeyEscape) {
    Close();
  } else if (e.key == kKeyReturn) {
    OkAction();
  }
}

void CFileDialog::OnPaint(Canvas& canvas) {
  PaintFrame(canvas);
  const float size = FrameFontSize();
  const Color text{bkColor.a, bkColor.r + 50, bkColor.g + 50, bkColor.b + 50};
  canvas.DrawText(FileDialogTitle(mode), size, text, width / 50.0, titleBarHeight * 0.1, width,
                  titleBarHeight);
  // The drawn path is taken from the current directory at each paint, and DirectoryUp() later
  // reads the same string to find the parent. In the roots list it holds the chosen root and must
  // not be overwritten.
  if (!selectList.driveList) selectList.directory.Assign(Utf8ToUtf16(CurrentDirectory()));
  canvas.DrawText(Utf16ToUtf8(selectList.directory.View()), size, text, float(width) * 0.12f,
                  float(height) * 0.12f, float(width) * 0.8f, float(height) * 0.8f);
}

// While an overwrite question is waiting, a press on this window sends the focus to the question,
// so that keys go on reaching it.
void CFileDialog::FocusForPress() {
  if (confirmDialog.waiting && confirmDialog.hwnd)
    confirmDialog.hwnd->SetFocus();
  else
    hwnd->SetFocus();
}

void CFileDialog::OnMouseDown(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  FocusForPress();
  DragStart(e.x, e.y);
}

// Passed on for every move; whether a drag is under way is left to the frame, which DragStart()
// and DragEnd() inform on left press and release.
void CFileDialog::OnMouseMove(const MouseEvent& e) {
  DragMove(e.x, e.y);
}

void CFileDialog::OnMouseUp(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  FocusForPress();
  DragEnd();
}

void CFileDialog::OnSize(int, int) {
  // hwnd is assigned only once CreateWindow has returned, so a size event arriving earlier has no
  // window to invalidate.
  if (hwnd) hwnd->Invalidate();
}

}  // namespace tess
