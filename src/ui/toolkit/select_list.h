// The file list of the file dialog: directories and model, animation and COLLADA files of the
// current directory, or the file-system roots.
#pragma once

#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/canvas.h"
#include "platform/text.h"
#include "platform/window.h"
#include "ui/toolkit/scroll_bar.h"

namespace tess {

// What the list needs of the file dialog that owns it.
class CSelectListOwner {
 public:
  virtual ~CSelectListOwner() = default;
  // 0 nothing chosen, 1 open model, 2 write model, 3 open animation, 4 write animation.
  virtual int DialogMode() const = 0;
  virtual void SetFileNameText(std::u16string_view text) = 0;
  // The dialog's OK action (opens the file in the open modes).
  virtual void RunOkAction() = 0;
  virtual void RepaintDialog() = 0;
  // The icon kind of a file the settings' extensions do not name but the owner can open
  // (kKindNone: not listed).
  virtual int OtherFileKind(std::u16string_view /*name*/) const { return 0; }
};

enum SelectKind { kKindNone = 0, kKindModel = 1, kKindAnim = 2, kKindDae = 3, kKindOther = 4 };

class CSelectList : public WindowHandler, public CScrollBarOwner {
 public:
  struct Entry {
    std::u16string name;
    bool isDirectory = false;
  };

  explicit CSelectList(CSelectListOwner* owner);
  ~CSelectList() override;
  CSelectList(const CSelectList&) = delete;
  CSelectList& operator=(const CSelectList&) = delete;

  bool Create(Window* parent, int x, int y, int w, int h, const CSettings& settings);
  // Rebuilds the list state from the disk and the selection.
  void Refresh();
  // Sets kind from selectedName.
  void Classify();
  // The double-click action on the selected entry.
  void Activate();
  // Shows the file-system roots in place of a directory (the directory-up button at a root).
  void EnterDriveList();
  // Forgets the selection and the scroll position.
  void ResetList();

  // The entries in index order: the roots in the drive list, else directories then files
  // with the three extensions, each pass sorted by name.
  std::vector<Entry> Entries() const;
  // Which icon a file gets (kKindModel/Anim/Dae), or kKindNone when it is not listed.
  int FileKind(std::u16string_view name) const;
  // The selected entry is a directory (or a root of the drive list).
  bool SelectionIsDirectory() const;

  TextBuffer directory;
  TextBuffer selectedName;
  TextBuffer extModel, extAnim, extDae;
  Window* hwnd = nullptr;
  CScrollBar scrollBar;
  int x = 0, y = 0, width = 0, height = 0;
  Color bkColor, textColor;
  int selectedIndex = -1;
  float dpiScaleX = 1.0f, dpiScaleY = 1.0f;
  int visibleRows = 8;
  int topIndex = 0;
  int rowHeight = 0;
  int entryCount = 0;
  int lastMouseX = 0, lastMouseY = 0;
  bool mouseDown = false;
  int kind = kKindNone;
  bool driveList = false;
  Image iconModel, iconAnim, iconDae, iconDir;

  void OnPaint(Canvas& canvas) override;
  void OnMouseDown(const MouseEvent& e) override;
  void OnDoubleClick(const MouseEvent& e) override;
  void OnMouseMove(const MouseEvent& e) override;
  void OnMouseUp(const MouseEvent& e) override;
  // Up and Down move the selection, as a click on the row above or below would.
  void OnKeyDown(const KeyEvent& e) override;
  void OnFocus(bool gained) override;
  bool OnWheel(int delta, const MouseEvent& e) override;
  void OnSize(int w, int h) override;

  int ScrollEntryCount() const override { return entryCount; }
  int& ScrollTopIndex() override { return topIndex; }
  void RepaintScrollOwner() override;

 private:
  void Select(int py);
  void StoreMouse(const MouseEvent& e);
  CSelectListOwner* owner_;
};

}  // namespace tess
