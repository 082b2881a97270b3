#include "ui/windows/file_dialog.h"

#include "collada/collada.h"
#include "formats/ani.h"
#include "formats/mdl.h"
#include "platform/files.h"
#include "ui/toolkit/ui_common.h"
#include "ui/windows/animation_list.h"
#include "ui/windows/display_window.h"

namespace tess {

namespace {

std::u16string_view Last4(std::u16string_view s) {
  return s.size() >= 4 ? s.substr(s.size() - 4) : s;
}

// directory + separator + name; the root gets a doubled separator, which the file system
// accepts, as every other directory gets one.
std::u16string JoinPath(std::u16string_view directory, std::u16string_view name) {
  std::u16string path(directory);
  path += u'/';
  path += name;
  return path;
}

}  // namespace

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

const char* FileDialogTitle(int mode) {
  switch (mode) {
    case kModeOpenModel:
      return "モデルファイル(.mdl .dae)を開く";
    case kModeWriteModel:
      return "モデルファイル(.mdl)を書き出し";
    case kModeOpenAnimation:
      return "アニメーションファイル(.ani)を開く";
    case kModeWriteAnimation:
      return "アニメーションファイル(.ani)を書き出し";
    default:
      return "";
  }
}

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
  confirmDialog.Create(c.x, c.y, c.w, c.h, *settings, &selectList.selectedName);

  dirButton.Create(l.dirButton.x, l.dirButton.y, l.dirButton.w, l.dirButton.h, hwnd);
  dirButton.LoadOwnImages();
  dirButton.backColor = bkColor;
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
  hwnd->Show(false);
  return true;
}

void CFileDialog::RepaintDialog() {
  if (hwnd) hwnd->Repaint();
}

void CFileDialog::Open(int m) {
  mode = m;
  selectList.ResetList();
  selectList.Refresh();
  if (mainWindow_) mainWindow_->Enable(false);
  selectList.selectedName.Assign(u"");
  selectList.directory.Assign(u"");
  hwnd->SetTopmost(true);
  hwnd->Show(true);
  hwnd->SetFocus();
  hwnd->Repaint();
}

void CFileDialog::Close() {
  if (mainWindow_) mainWindow_->Enable(true);
  hwnd->Show(false);
}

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

void CFileDialog::OkAction() {
  confirmDialog.accepted = false;
  const std::u16string typed = nameEdit.Text();
  selectList.selectedName.Assign(typed);
  if (!typed.empty() && selectList.kind != kKindOther) {
    const std::u16string path = JoinPath(selectList.directory.View(), typed);
    confirmDialog.accepted = true;
    if ((mode == kModeWriteModel || mode == kModeWriteAnimation) && FileExists(Utf16ToUtf8(path))) {
      confirmDialog.Ask(hwnd);
    }
  }
  if (!confirmDialog.accepted) return;
  Dispatch(typed);
  if (mainWindow_) mainWindow_->Enable(true);
  hwnd->Show(false);
}

void CFileDialog::OpenModel(const std::u16string& path, bool collada) {
  CDisplayWindow& d = *display_;
  d.DestroyGpuModel();
  d.model = std::make_unique<CModel>();
  if (collada)
    LoadCollada(*d.model, path, settings_->ExtDae.View());
  else
    LoadMdl(*d.model, path);
  d.InstallGpuModel(d.BuildGpuModel(d.model.get(), Utf16ToUtf8(selectList.directory.View())));
  if (animationList_ && animationList_->hwnd) animationList_->hwnd->Repaint();
}

void CFileDialog::OpenAnimation(const std::u16string& path) {
  CDisplayWindow& d = *display_;
  CGpuModel* gpu = d.GpuModel();
  if (LoadAni(*d.model, path) && gpu) gpu->AddAnimation(*d.model, d.model->animations.Count - 1);
  if (gpu && gpu->animations.Count >= 1) {
    gpu->currentAnimation = gpu->animations.Count - 1;
    if (animationList_) animationList_->selectedIndex = gpu->animations.Count - 1;
  }
  if (animationList_ && animationList_->hwnd) animationList_->hwnd->Repaint();
}

void CFileDialog::Dispatch(const std::u16string& typed) {
  CDisplayWindow* d = display_;
  const int kind = selectList.kind;
  std::u16string path = JoinPath(selectList.directory.View(), typed);
  if (mode == kModeOpenModel && (kind == kKindDae || kind == kKindModel) && d) {
    OpenModel(path, kind == kKindDae);
  } else if (mode == kModeWriteModel) {
    const std::u16string_view ext = settings_->ExtModel.View();
    if (Last4(path) != ext) path += ext;
    if (d && d->model) SaveMdl(*d->model, d->model->modelId.View(), path);
  } else if (mode == kModeOpenAnimation && kind == kKindAnim && d && d->model) {
    OpenAnimation(path);
  } else if (mode == kModeWriteAnimation) {
    std::u16string name = typed;
    const std::u16string_view ext = settings_->ExtAnim.View();
    if (Last4(path) != ext) {
      path += ext;
      name += ext;
    }
    const std::u16string animationId = name.substr(0, name.size() - 4);
    if (!animationId.empty() && d && d->model)
      SaveAni(*d->model, d->model->modelId.View(), animationId, path);
  } else {
    return;
  }
  if (onOperation) onOperation(mode, Utf16ToUtf8(path));
}

void CFileDialog::OnPaint(Canvas& canvas) {
  PaintFrame(canvas);
  const float size = FrameFontSize();
  const Color text{bkColor.a, bkColor.r + 50, bkColor.g + 50, bkColor.b + 50};
  canvas.DrawText(FileDialogTitle(mode), size, text, width / 50.0, titleBarHeight * 0.1, width,
                  titleBarHeight);
  if (!selectList.driveList) selectList.directory.Assign(Utf8ToUtf16(CurrentDirectory()));
  canvas.DrawText(Utf16ToUtf8(selectList.directory.View()), size, text, float(width) * 0.12f,
                  float(height) * 0.12f, float(width) * 0.8f, float(height) * 0.8f);
}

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

void CFileDialog::OnMouseMove(const MouseEvent& e) {
  DragMove(e.x, e.y);
}

void CFileDialog::OnMouseUp(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  FocusForPress();
  DragEnd();
}

void CFileDialog::OnSize(int, int) {
  if (hwnd) hwnd->Invalidate();
}

}  // namespace tess
