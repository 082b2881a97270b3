/*
 * Lists the folders and loadable files of the current directory, or the file-system roots, and
 * hands the selected name to the owner. Entries() reads the disk anew for painting, refreshing and
 * key presses, so a stored index may be out of date and is checked against the fresh list before
 * an entry is read. A click runs Select and then Refresh, which sets selectedName and, through
 * Classify, kind. A double-click goes on to Activate, which depends on both and either enters a
 * folder or runs the owner's OK action. Painting also sets the thumb length that the scroll bar
 * works with.
 */
#include "ui/toolkit/select_list.h"

#include <algorithm>

#include "platform/directory.h"
#include "platform/files.h"
#include "ui/toolkit/ui_common.h"

namespace tess {

namespace {

const std::u16string kUntitled = u"名称未設定";

// The last four units of a name longer than four, or nothing.
std::u16string_view Last4(std::u16string_view name) {
  // "a.mdl" gives ".mdl", but ".mdl" alone gives nothing. The result points into name, whose text
  // must outlive it.
  return name.size() > 4 ? name.substr(name.size() - 4) : std::u16string_view{};
}

}  // namespace

// The bar's constructor only stores the pointer, so it can be given this before the list is fully
// built.
CSelectList::CSelectList(CSelectListOwner* owner) : scrollBar(this), owner_(owner) {
  ScreenInfo s = CurrentScreen();
  dpiScaleX = s.DpiScaleX();
  dpiScaleY = s.DpiScaleY();
}

CSelectList::~CSelectList() {
  if (Platform::Active()) Platform::Get().DestroyWindow(hwnd);
  scrollBar.hwnd = nullptr;  // went with the list
}

bool CSelectList::Create(Window* parent, int x_, int y_, int w, int h, const CSettings& settings) {
  bkColor = Color{settings.BKColorA, settings.BKColorR, settings.BKColorG, settings.BKColorB};
  textColor =
      Color{settings.TextColorA, settings.TextColorR, settings.TextColorG, settings.TextColorB};
  extModel = settings.ExtModel;
  extAnim = settings.ExtAnim;
  extDae = settings.ExtDae;
  x = x_;
  y = y_;
  width = w;
  height = h;
  hwnd = Platform::Get().CreateWindow(this, parent, kWindowDoubleClicks, Rect{x, y, w, h},
                                      "select list");
  visibleRows = 8;
  topIndex = 0;
  // One eighth of the height, rounded down: 405 gives rows of 50 and leaves a 5-pixel strip where
  // a ninth row begins.
  rowHeight = int(float(h) * 0.125f);
  int sw = int(float(w) * 0.05f);
  // The bar is a child of hwnd, so the list's window has to exist first. Its Create shows it; the
  // next paint of the list hides it again when eight entries or fewer are there.
  scrollBar.Create(hwnd, w - sw, 0, sw, h, settings);
  iconModel.Load(FindDataFile("pict/IconModel.png"));
  iconAnim.Load(FindDataFile("pict/IconAnim.png"));
  iconDae.Load(FindDataFile("pict/IconDae.png"));
  iconDir.Load(FindDataFile("pict/IconDir.png"));
  hwnd->Show(true);
  return true;
}

int CSelectList::FileKind(std::u16string_view name) const {
  std::u16string_view tail = Last4(name);
  // Names of four units or fewer are not listed, and the owner is not asked about them. The
  // comparisons below are exact, case included, so an extension of any length but four cannot
  // match.
  if (tail.empty()) return kKindNone;
  if (tail == extModel.View()) return kKindModel;
  if (tail == extAnim.View()) return kKindAnim;
  if (tail == extDae.View()) return kKindDae;
  return owner_ ? owner_->OtherFileKind(name) : kKindNone;
}

bool CSelectList::SelectionIsDirectory() const {
  if (selectedIndex < 0) return false;
  const std::vector<Entry> entries = Entries();
  return selectedIndex < int(entries.size()) && entries[selectedIndex].isDirectory;
}

std::vector<CSelectList::Entry> CSelectList::Entries() const {
  std::vector<Entry> out;
  if (driveList) {
    for (const std::string& root : FileSystemRoots()) out.push_back({Utf8ToUtf16(root), true});
    return out;
  }
  // Both passes walk the same listing, so folders come before files without a sort and a change on
  // disk between the passes cannot drop or repeat an entry.
  std::vector<DirectoryEntry> all = ListDirectory(CurrentDirectory());
  for (const DirectoryEntry& e : all)
    if (e.isDirectory) out.push_back({Utf8ToUtf16(e.name), true});
  for (const DirectoryEntry& e : all) {
    if (e.isDirectory) continue;
    std::u16string name = Utf8ToUtf16(e.name);
    if (FileKind(name) != kKindNone) out.push_back({std::move(name), false});
  }
  return out;
}

void CSelectList::Refresh() {
  int mode = owner_ ? owner_->DialogMode() : 0;
  // The name box is reset first, to the default name in the write modes and to empty otherwise. A
  // suitable file replaces that below; an unsuitable one leaves the reset text, not the name of an
  // earlier selection.
  std::u16string box;
  if (mode == 2) box = kUntitled + u".mdl";
  if (mode == 4) box = kUntitled + u".ani";
  if (owner_) owner_->SetFileNameText(box);

  std::vector<Entry> entries = Entries();
  if (driveList) {
    if (selectedIndex >= 0 && selectedIndex < int(entries.size())) {
      // The root goes into directory and selectedName is emptied, so that Activate uses the root
      // as the whole path and appends nothing to it.
      directory.Assign(entries[selectedIndex].name);
      selectedName.Assign(u"");
    }
    entryCount = int(entries.size());
    Classify();
    return;
  }
  directory.Assign(Utf8ToUtf16(CurrentDirectory()));
  if (selectedIndex >= 0 && selectedIndex < int(entries.size())) {
    const Entry& e = entries[selectedIndex];
    selectedName.Assign(e.name);
    if (e.isDirectory) {
      if (mode != 2 && mode != 4 && owner_) owner_->SetFileNameText(u"");
    } else {
      // Opening a model takes model and DAE files, opening an animation takes animation and DAE
      // files, and the write modes take only their own kind. In mode 2 a selected DAE file thus
      // leaves the default .mdl name in the box.
      const int k = FileKind(e.name);
      bool suits = (mode == 1 && (k == kKindModel || k == kKindDae)) ||
                   (mode == 2 && k == kKindModel) || ((mode == 3 || mode == 4) && k == kKindAnim) ||
                   (mode == 3 && k == kKindDae);
      if (suits && owner_) owner_->SetFileNameText(e.name);
    }
  }
  entryCount = int(entries.size());
  Classify();
}

void CSelectList::Classify() {
  if (selectedIndex < 0) {
    // With this kind Activate does nothing.
    kind = kKindNone;
    return;
  }
  std::u16string_view name = selectedName.View();
  std::u16string_view tail = Last4(name);
  if (tail == u".mdl") {
    kind = kKindModel;
  } else if (tail == u".ani") {
    kind = kKindAnim;
  } else if (tail == u".dae") {
    kind = kKindDae;
  } else {
    // Files listed through the owner's table (glTF, "A.DAE"); anything else is a folder or a
    // drive.
    const int k = owner_ ? owner_->OtherFileKind(name) : kKindNone;
    kind = k != kKindNone ? k : kKindOther;
  }
}

void CSelectList::ResetList() {
  entryCount = 0;
  topIndex = 0;
  selectedIndex = -1;
  // A length of 0 draws no thumb and keeps OnKeyDown from computing a thumb position until a paint
  // has set the length again.
  scrollBar.thumbLength = 0;
  scrollBar.thumbPosition = 0;
}

void CSelectList::EnterDriveList() {
  ResetList();
  driveList = true;
  selectedName.Assign(u"");
  if (hwnd) hwnd->Repaint();
}

void CSelectList::Activate() {
  int mode = owner_ ? owner_->DialogMode() : 0;
  if (kind == kKindOther) {
    ResetList();
    driveList = false;
    // ResetList leaves directory and selectedName alone, so the path can still be built here.
    // "/home" and "models" give "/home/models"; "/" already ends in a slash and gives "/models".
    std::u16string path(directory.View());
    std::u16string_view name = selectedName.View();
    if (!name.empty()) {
      if (path.empty() || path.back() != u'/') path += u'/';
      path += name;
    }
    directory.Assign(path);
    // The next paint copies CurrentDirectory() back into directory, so if the change fails the
    // text returns to the folder that is really listed.
    SetCurrentDirectory(Utf16ToUtf8(directory.View()));
    if (owner_) owner_->RepaintDialog();
    if (hwnd) hwnd->Repaint();
  } else if (((kind == kKindDae || kind == kKindModel) && (mode == 1 || mode == 2)) ||
             (kind == kKindAnim && (mode == 3 || mode == 4)) || (kind == kKindDae && mode == 3)) {
    // A file that suits the mode is in the name box now: the double-click is OK.
    if (owner_) owner_->RunOkAction();
  }
}

void CSelectList::OnPaint(Canvas& canvas) {
  canvas.FillRect(bkColor.Shade(-20), 0, 0, width, height);
  Color highlight = bkColor.Shade(-40);
  float size = RowFontSize(rowHeight, dpiScaleX);
  std::vector<Entry> entries = Entries();
  // In the drive list directory holds the chosen root, which this copy would overwrite before
  // Activate could use it.
  if (!driveList) directory.Assign(Utf8ToUtf16(CurrentDirectory()));
  // With rows of 50 the icon covers 25 to 75 and the text starts at 100.
  int icon = int(rowHeight * 0.5);
  for (int i = topIndex; i < int(entries.size()); ++i) {
    int t = (i - topIndex) * rowHeight;
    if (t >= height) break;  // rows below the list are never seen
    if (i == selectedIndex) canvas.FillRect(highlight, 0, t, width, rowHeight);
    const Entry& e = entries[i];
    canvas.DrawText(Utf16ToUtf8(e.name), size, textColor, 2 * rowHeight, t, width, rowHeight);
    const Image* image = &iconDir;
    if (!e.isDirectory) {
      int k = FileKind(e.name);
      image = k == kKindModel ? &iconModel : k == kKindAnim ? &iconAnim : &iconDae;
    }
    canvas.DrawImage(*image, icon, t, rowHeight, rowHeight);
  }
  if (hwnd->HasFocus()) {
    // The keyboard is here: a thin frame says so.
    const Color frame = textColor;
    canvas.DrawLine(frame, 2.0, 1, 1, width - 1, 1);
    canvas.DrawLine(frame, 2.0, 1, height - 1, width - 1, height - 1);
    canvas.DrawLine(frame, 2.0, 1, 1, 1, height - 1);
    canvas.DrawLine(frame, 2.0, width - 1, 1, width - 1, height - 1);
  }
  // Height 400 with 20 entries gives a thumb of 160. Eight or fewer give at least the full height,
  // for which Wheel does nothing.
  entryCount = int(entries.size());
  // An empty list keeps a full-length thumb; its bar is hidden anyway.
  scrollBar.thumbLength =
      entryCount > 0 ? int(float(height) * 8.0f / float(entryCount)) : scrollBar.height;
  if (scrollBar.hwnd) scrollBar.hwnd->Show(entryCount > 8);
}

void CSelectList::Select(int py) {
  // At y 130, with rows of 50 and topIndex 3, this is row 2 + 3 = 5. The result can lie past the
  // last entry; Refresh checks it.
  selectedIndex = rowHeight > 0 ? py / rowHeight + topIndex : -1;
}

void CSelectList::StoreMouse(const MouseEvent& e) {
  lastMouseX = e.x;
  lastMouseY = e.y;
  hwnd->ClientToScreen(&lastMouseX, &lastMouseY);
}

void CSelectList::OnMouseDown(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  hwnd->SetFocus();
  Select(e.y);
  Refresh();
  StoreMouse(e);
  mouseDown = true;
  hwnd->Repaint();
}

void CSelectList::OnDoubleClick(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  Window* self = hwnd;
  hwnd->SetFocus();
  Select(e.y);
  Refresh();
  Activate();
  // The OK action run by Activate may end with this window destroyed, so the local copy is checked
  // before any member is read again.
  if (!Platform::Get().Exists(self)) return;
  StoreMouse(e);
  mouseDown = true;
  hwnd->Repaint();
}

void CSelectList::OnKeyDown(const KeyEvent& e) {
  if (e.key != kKeyUp && e.key != kKeyDown) return;
  const int n = int(Entries().size());
  if (n == 0) return;
  // Without a selection either key picks the first row.
  int i = selectedIndex < 0 ? 0 : selectedIndex + (e.key == kKeyDown ? 1 : -1);
  i = std::clamp(i, 0, n - 1);
  selectedIndex = i;
  // Keep the row in sight (the list shows eight rows).
  if (i < topIndex) topIndex = i;
  // Moving down to row 8 from topIndex 0 makes topIndex 1, which puts the row last in view.
  if (i >= topIndex + visibleRows) topIndex = i - visibleRows + 1;
  // The reverse of ApplyThumb: a track of 240 and 20 entries put topIndex 6 at 240 * 6 / 12 = 120.
  // More than eight entries are required, or n - 8 could be zero.
  if (n > visibleRows && scrollBar.thumbLength > 0)
    scrollBar.thumbPosition = (scrollBar.height - scrollBar.thumbLength) * topIndex / (n - 8);
  Refresh();
  hwnd->Repaint();
}

void CSelectList::OnFocus(bool) {
  // The frame in OnPaint depends on the focus, so both gaining and losing it need a new paint.
  if (hwnd) hwnd->Invalidate();
}

void CSelectList::OnMouseMove(const MouseEvent& e) {
  if (!mouseDown) return;
  StoreMouse(e);
  hwnd->Repaint();
}

void CSelectList::OnMouseUp(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  mouseDown = false;
  hwnd->Repaint();
}

bool CSelectList::OnWheel(int delta, const MouseEvent&) {
  hwnd->SetFocus();
  // Wheel changes topIndex through ScrollTopIndex but repaints nothing, hence the repaint after
  // it.
  scrollBar.Wheel(delta);
  hwnd->Repaint();
  return true;
}

void CSelectList::OnSize(int, int) {
  if (hwnd) hwnd->Repaint();
}

void CSelectList::RepaintScrollOwner() {
  if (hwnd) hwnd->Repaint();
}

}  // namespace tess
