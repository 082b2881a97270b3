/*
 * Shows a modal message with a title, a scrolling list of lines, and close and OK buttons. Show
 * fills in the content and runs a nested event loop until Dismiss clears the waiting flag, whether
 * from a button or a key. The text area holds no copy of the lines but reads them from its box, so
 * Update must run after the lines or topIndex change, to clamp the position and refit the scroll
 * bar.
 */
#include "ui/toolkit/message_box.h"

#include <algorithm>

#include "ui/toolkit/ui_common.h"

namespace tess {

CMessageText::CMessageText(CMessageBox* box) : scrollBar(this), box_(box) {}

CMessageText::~CMessageText() {
  if (Platform::Active()) Platform::Get().DestroyWindow(hwnd);
  scrollBar.hwnd = nullptr;  // went with the text
}

bool CMessageText::Create(Window* parent, Rect r, const CSettings& settings) {
  bkColor = Color{settings.BKColorA, settings.BKColorR, settings.BKColorG, settings.BKColorB};
  textColor =
      Color{settings.TextColorA, settings.TextColorR, settings.TextColorG, settings.TextColorB};
  rowHeight = std::max(1, r.h / kRows);
  hwnd = Platform::Get().CreateWindow(this, parent, kWindowChild, r, "message text");
  const int sw = std::max(1, int(float(r.w) * 0.03f));
  scrollBar.Create(hwnd, r.w - sw, 0, sw, r.h, settings);
  hwnd->Show(true);
  return true;
}

int CMessageText::ScrollEntryCount() const {
  return int(box_->lines.size());
}

void CMessageText::Update() {
  const int n = ScrollEntryCount();
  // Callers may leave topIndex out of range. The upper limit lets the last line reach the bottom
  // row but go no higher, and a list that fits stays at 0.
  topIndex = std::clamp(topIndex, 0, std::max(0, n - kRows));
  // For a bar 200 high and 20 lines, the thumb is 200 * 8 / 20 = 80 long. At the last topIndex, n
  // - kRows, its position is the full free travel of 120.
  scrollBar.thumbLength = n > kRows ? int(float(scrollBar.height) * 8.0f / float(n)) : 0;
  // The thumb follows keys that scroll the text, as it follows the wheel.
  scrollBar.thumbPosition =
      n > kRows ? (scrollBar.height - scrollBar.thumbLength) * topIndex / (n - kRows) : 0;
  if (scrollBar.hwnd) scrollBar.hwnd->Show(n > kRows);
  if (hwnd) hwnd->Repaint();
}

void CMessageText::OnPaint(Canvas& canvas) {
  canvas.FillRect(bkColor.Shade(-20), 0, 0, hwnd->Width(), hwnd->Height());
  const float size = RowFontSize(rowHeight, CurrentScreen().DpiScaleX());
  // The text gives up the scroll bar's width only while the bar is visible.
  const int textWidth = hwnd->Width() - rowHeight / 2 -
                        (scrollBar.hwnd && scrollBar.hwnd->IsVisible() ? scrollBar.width : 0);
  const auto& lines = box_->lines;
  for (int i = topIndex; i < int(lines.size()) && i - topIndex < kRows; ++i) {
    const int t = (i - topIndex) * rowHeight;
    canvas.DrawText(lines[i], size, textColor, rowHeight / 4, t + rowHeight * 0.1, textWidth,
                    rowHeight, true);
  }
}

bool CMessageText::OnWheel(int delta, const MouseEvent&) {
  scrollBar.Wheel(delta);
  hwnd->Repaint();
  return true;
}

void CMessageText::RepaintScrollOwner() {
  if (hwnd) hwnd->Repaint();
}

CMessageBox::CMessageBox() : text(this) {}

CMessageBox::~CMessageBox() {
  // The child windows go with this one. The members and the base class are destroyed after this
  // body and would each pass their own pointer to DestroyWindow, so those pointers are cleared
  // here.
  if (Platform::Active()) Platform::Get().DestroyWindow(hwnd);
  hwnd = nullptr;
  text.hwnd = nullptr;
  text.scrollBar.hwnd = nullptr;
  closeButton.hwnd = okButton.hwnd = nullptr;
}

Rect CMessageBox::DefaultRect(int sw, int sh) {
  const int w = int(float(sw) * 0.4f), h = int(float(sh) * 0.3f);
  return Rect{(sw - w) / 2, (sh - h) / 2, w, h};
}

bool CMessageBox::Create(int x_, int y_, int w, int h, const CSettings& settings, Window* owner) {
  bkColor = Color{settings.BKColorA, settings.BKColorR, settings.BKColorG, settings.BKColorB};
  barColor = Color{settings.BarColorA, settings.BarColorR, settings.BarColorG, settings.BarColorB};
  x = x_;
  y = y_;
  width = w;
  height = h;
  hwnd = Platform::Get().CreateWindow(this, nullptr, kWindowTopLevel, Rect{x, y, w, h}, "Tessarine",
                                      owner);
  const FrameButtonLayout f = FrameButtonLayout::For(w, h, titleBarHeight);
  // The text fills the space between title bar and buttons. With w=768, h=324 and a 36 pixel title
  // bar, the margin is 30, top is 50 and bottom is 278 - 12 = 266, giving 708 x 216. The minimum
  // of 8 keeps the height positive in a very low box.
  const int margin = int(float(w) * 0.04f);
  const int top = int(titleBarHeight * 1.4);
  const int bottom = f.ok.y - titleBarHeight / 3;
  text.Create(hwnd, Rect{margin, top, w - 2 * margin, std::max(8, bottom - top)}, settings);
  closeButton.Create(f.close.x, f.close.y, f.close.w, f.close.h, hwnd);
  closeButton.LoadOwnImages();
  closeButton.action = [this] { Dismiss(); };
  okButton.Create(f.ok.x, f.ok.y, f.ok.w, f.ok.h, hwnd);
  okButton.LoadOwnImages();
  okButton.backColor = bkColor;
  okButton.action = [this] { Dismiss(); };
  hwnd->Show(false);
  return true;
}

void CMessageBox::Show(const std::string& t, std::vector<std::string> l, Window* blocked) {
  title = t;
  lines = std::move(l);
  text.topIndex = 0;
  text.scrollBar.thumbPosition = 0;
  // Must follow the new lines, since the thumb and the bar's visibility depend on their count.
  text.Update();
  hwnd->SetTopmost(true);
  hwnd->Show(true);
  hwnd->SetFocus();
  hwnd->Repaint();
  // A call made during the wait returns at once; the first call's loop goes on, and its blocked
  // window is the one restored.
  if (waiting) return;  // already asking: the new text replaces the old
  waiting = true;
  // Remembered so that a window which was already disabled before this message stays disabled
  // after it.
  const bool wasEnabled = blocked && blocked->IsEnabled();
  if (blocked) blocked->Enable(false);
  Platform::Get().RunUntil([this] { return !waiting; });
  waiting = false;
  // Events handled in the loop may have destroyed either window, so both are checked before use.
  if (!Platform::Get().Exists(hwnd)) return;
  hwnd->Show(false);
  if (blocked && wasEnabled && Platform::Get().Exists(blocked)) {
    blocked->Enable(true);
    blocked->SetFocus();
  }
}

void CMessageBox::Dismiss() {
  // Only ends the wait; Show then hides the window and gives the blocked one back its focus.
  waiting = false;
}

void CMessageBox::OnPaint(Canvas& canvas) {
  PaintFrame(canvas);
  const TextRect r{width / 50.0, titleBarHeight * 0.1, double(width), double(titleBarHeight)};
  canvas.DrawText(title, FrameFontSize(), TextColor(), r.x, r.y, r.w, r.h);
}

void CMessageBox::OnMouseDown(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  hwnd->SetFocus();
  DragStart(e.x, e.y);
}

void CMessageBox::OnMouseMove(const MouseEvent& e) {
  DragMove(e.x, e.y);
}

void CMessageBox::OnMouseUp(const MouseEvent& e) {
  if (e.button == kButtonLeft) DragEnd();
}

void CMessageBox::OnKeyDown(const KeyEvent& e) {
  if (e.key == kKeyReturn || e.key == kKeyEscape || e.key == kKeySpace) {
    Dismiss();
  } else if (e.key == 'c' && (e.modifiers & kModCtrl)) {
    // Ctrl+C copies the whole list, scrolled-out lines included, with a line break after each; the
    // title is left out.
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    Platform::Get().SetClipboardText(all);
  } else if (e.key == kKeyDown || e.key == kKeyUp) {
    // This may step past either end; Update clamps it and moves the thumb to match.
    text.topIndex += e.key == kKeyDown ? 1 : -1;
    text.Update();
  }
}

}  // namespace tess
