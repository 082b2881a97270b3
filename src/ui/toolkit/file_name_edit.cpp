/*
 * Implements single-line text editing over a UTF-16 string, with a caret, a selection, the
 * clipboard and input-method composition. The selection is the span between anchor_ and caret_,
 * and is empty when they are equal. Handlers that alter the text or the caret finish with Changed,
 * which scrolls the caret into view and repaints. Text being composed is kept apart in
 * composition_ and joins text_ only when OnTextInput delivers the committed form.
 */
#include "ui/toolkit/file_name_edit.h"

#include <algorithm>
#include <cmath>

#include "platform/text.h"
#include "ui/toolkit/ui_common.h"

namespace tess {

CFileNameEdit::CFileNameEdit() {
  ScreenInfo s = CurrentScreen();
  dpiX = s.dpiX;
  dpiY = s.dpiY;
  dpiScaleX = s.DpiScaleX();
  dpiScaleY = s.DpiScaleY();
}

CFileNameEdit::~CFileNameEdit() {
  if (Platform::Active()) Platform::Get().DestroyWindow(hwnd);
}

bool CFileNameEdit::Create(Window* parent, int x_, int y_, int w, int h,
                           const CSettings& settings) {
  bkColor = Color{255, settings.BKColorR, settings.BKColorG, settings.BKColorB};
  textColor = Color{255, settings.TextColorR, settings.TextColorG, settings.TextColorB};
  x = x_;
  y = y_;
  width = w;
  height = h;
  fontHeight = int(float(h) * 0.7f);
  hwnd = Platform::Get().CreateWindow(this, parent, kWindowTextInput, Rect{x, y, w, h});
  hwnd->Show(true);
  return true;
}

// The font is given by its cell height; the em is somewhat smaller than the cell.
double CFileNameEdit::PixelSize() const {
  return fontHeight * 0.8;
}

void CFileNameEdit::SetText(std::u16string_view text) {
  text_.assign(text.substr(0, std::min<size_t>(text.size(), kMaxUnits)));
  caret_ = anchor_ = int(text_.size());
  // Starting from 0, Changed scrolls just far enough to show the caret at the end of a long name.
  scrollX_ = 0;
  Changed();
}

void CFileNameEdit::Changed() {
  // Keep the caret inside the box.
  std::vector<double> offsets = CaretOffsets(text_, PixelSize());
  // Offsets are indexed by caret position, from 0 up to and including the text's length, so the
  // last one is the width of the whole text.
  int cx = int(std::lround(offsets[std::clamp(caret_, 0, int(text_.size()))]));
  int room = std::max(1, width - 2 * kPad);
  // With width 204 the room is 200, so a caret at 250 scrolls the text by 50. If the text then
  // shrinks to 180, the check on the total brings the scroll back to 0, leaving no needless gap on
  // the right.
  if (cx - scrollX_ > room) scrollX_ = cx - room;
  if (cx < scrollX_) scrollX_ = cx;
  int total = int(std::lround(offsets.back()));
  if (total - scrollX_ < room) scrollX_ = std::max(0, total - room);
  if (hwnd) {
    int sx = kPad + cx - scrollX_, sy = 0;
    int ox, oy;
    hwnd->OffsetInTopLevel(&ox, &oy);
    // The input rectangle is given in top-level window coordinates, and only while this box has
    // the focus, so that it does not take the rectangle from another input.
    if (HasFocusHere()) Platform::Get().SetTextInputRect(Rect{ox + sx, oy + sy, 1, height});
    hwnd->Repaint();
  }
}

bool CFileNameEdit::HasFocusHere() const {
  return hwnd && hwnd->HasFocus();
}

// Finds the caret position nearest to a client x by undoing the padding and scroll. With offsets
// 0, 10, 20 and no scroll, x 18 becomes 16 and gives index 2. On a tie the earlier index wins, and
// a point beyond either end gives that end.
int CFileNameEdit::IndexAt(int px) const {
  std::vector<double> offsets = CaretOffsets(text_, PixelSize());
  double target = px - kPad + scrollX_;
  int best = 0;
  double bestDist = 1e300;
  for (int i = 0; i < int(offsets.size()); ++i) {
    double d = std::fabs(offsets[i] - target);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

void CFileNameEdit::DeleteSelection() {
  int a = SelectionStart(), b = SelectionEnd();
  if (a == b) return;
  text_.erase(a, b - a);
  caret_ = anchor_ = a;
}

void CFileNameEdit::Insert(std::u16string_view s) {
  // The selection goes first, which frees its units for the new text and puts the caret at the
  // insertion point.
  DeleteSelection();
  std::u16string clean;
  for (char16_t c : s)
    if (c >= 0x20 && c != 0x7F) clean += c;  // one line: no line breaks or controls
  // The inner min keeps the unsigned subtraction from wrapping. With 1020 units stored there is
  // room for 3.
  size_t room = kMaxUnits - std::min<size_t>(kMaxUnits, text_.size());
  if (clean.size() > room) clean.resize(room);
  // The cut may fall inside a surrogate pair; a high half left at the end is dropped.
  if (!clean.empty() && clean.back() >= 0xD800 && clean.back() <= 0xDBFF) clean.pop_back();
  text_.insert(size_t(caret_), clean);
  caret_ += int(clean.size());
  anchor_ = caret_;
}

void CFileNameEdit::MoveCaret(int to, bool extend) {
  caret_ = std::clamp(to, 0, int(text_.size()));
  // Leaving the anchor in place is what extends the selection; moving it along with the caret
  // clears it.
  if (!extend) anchor_ = caret_;
}

void CFileNameEdit::OnKeyDown(const KeyEvent& e) {
  bool shift = (e.modifiers & kModShift) != 0;
  bool ctrl = (e.modifiers & kModCtrl) != 0;
  // The result may be -1 or one past the length, so callers clamp it. With a surrogate pair at
  // units 1 and 2, a step right from 1 gives 3 and a step left from 3 gives 1.
  auto step = [&](int dir) {
    int to = caret_ + dir;
    // Never stop between the halves of a surrogate pair.
    if (to > 0 && to < int(text_.size()) && text_[to] >= 0xDC00 && text_[to] <= 0xDFFF) to += dir;
    return to;
  };
  if (!composition_.empty()) return;  // the input method owns the keys while composing
  switch (e.key) {
    case kKeyLeft:
      // Without Shift, an arrow key collapses a selection to its edge on that side instead of
      // moving one step.
      if (!shift && caret_ != anchor_)
        MoveCaret(SelectionStart(), false);
      else
        MoveCaret(step(-1), shift);
      break;
    case kKeyRight:
      if (!shift && caret_ != anchor_)
        MoveCaret(SelectionEnd(), false);
      else
        MoveCaret(step(1), shift);
      break;
    case kKeyHome:
      MoveCaret(0, shift);
      break;
    case kKeyEnd:
      MoveCaret(int(text_.size()), shift);
      break;
    case kKeyBackspace:
      if (caret_ != anchor_)
        DeleteSelection();
      else if (caret_ > 0) {
        int from = step(-1);
        from = std::max(0, from);
        text_.erase(from, caret_ - from);
        caret_ = anchor_ = from;
      }
      break;
    case kKeyDelete:
      if (caret_ != anchor_)
        DeleteSelection();
      else if (caret_ < int(text_.size())) {
        int to = std::min(int(text_.size()), step(1));
        text_.erase(caret_, to - caret_);
      }
      break;
    case 'a':
      // Typed letters are inserted by OnTextInput, so without Ctrl this key changes nothing here.
      if (!ctrl) return;
      anchor_ = 0;
      caret_ = int(text_.size());
      break;
    case 'c':
    case 'x':
      if (!ctrl) return;
      // With nothing selected the clipboard keeps its contents.
      if (caret_ != anchor_) {
        Platform::Get().SetClipboardText(Utf16ToUtf8(std::u16string_view(text_).substr(
            SelectionStart(), SelectionEnd() - SelectionStart())));
        if (e.key == 'x') DeleteSelection();
      }
      break;
    case 'v':
      if (!ctrl) return;
      Insert(Utf8ToUtf16(Platform::Get().ClipboardText()));
      break;
    default:
      return;
  }
  Changed();
}

void CFileNameEdit::OnTextInput(std::string_view utf8) {
  // The composition must be emptied on commit, since OnKeyDown ignores keys while it holds text.
  composition_.clear();
  Insert(Utf8ToUtf16(utf8));
  Changed();
}

void CFileNameEdit::OnTextEditing(std::string_view utf8, int) {
  composition_.assign(utf8);
  // Composed text replaces the selection as soon as it appears; an empty update leaves the
  // selection alone.
  if (!composition_.empty()) DeleteSelection();
  Changed();
}

void CFileNameEdit::OnFocus(bool) {
  if (hwnd) hwnd->Repaint();
}

void CFileNameEdit::OnMouseDown(const MouseEvent& e) {
  hwnd->SetFocus();
  if (e.button != kButtonLeft) return;
  MoveCaret(IndexAt(e.x), (e.modifiers & kModShift) != 0);
  selecting_ = true;
  // The capture lets a selection drag go on outside the box.
  hwnd->SetCapture();
  Changed();
}

void CFileNameEdit::OnMouseMove(const MouseEvent& e) {
  // The box takes the keyboard as soon as the pointer passes over it.
  if (!hwnd->HasFocus()) hwnd->SetFocus();
  if (!selecting_) return;
  MoveCaret(IndexAt(e.x), true);
  Changed();
}

void CFileNameEdit::OnMouseUp(const MouseEvent& e) {
  if (e.button != kButtonLeft) return;
  selecting_ = false;
  if (Platform::Get().Capture() == hwnd) Platform::Get().ReleaseCapture();
}

void CFileNameEdit::OnPaint(Canvas& canvas) {
  canvas.FillRect(Background(), 0, 0, width, height);
  double px = PixelSize();
  double ty = (height - fontHeight) / 2.0;
  double base = kPad - scrollX_;
  std::vector<double> offsets = CaretOffsets(text_, px);
  int a = SelectionStart(), b = SelectionEnd();
  if (a != b && hwnd && hwnd->HasFocus())
    canvas.FillRect(bkColor.Shade(-60).Opaque(), base + offsets[a], ty, offsets[b] - offsets[a],
                    fontHeight);
  std::u16string_view all(text_);
  // The line is drawn in three runs: the text before the caret, the composition, and the text
  // after it, moved right by the composition's width. The caret bar stands after the composition.
  std::string before = Utf16ToUtf8(all.substr(0, caret_));
  std::string after = Utf16ToUtf8(all.substr(caret_));
  DrawTextPixels(canvas, before, px, textColor, base, ty, false);
  double cx = base + offsets[caret_];
  double compWidth = 0;
  if (!composition_.empty()) {
    std::vector<double> c = CaretOffsets(Utf8ToUtf16(composition_), px);
    compWidth = c.back();
    DrawTextPixels(canvas, composition_, px, textColor, cx, ty, true);
  }
  DrawTextPixels(canvas, after, px, textColor, cx + compWidth, ty, false);
  if (hwnd && hwnd->HasFocus())
    canvas.FillRect(textColor, std::floor(cx + compWidth), ty, 1, fontHeight);
}

}  // namespace tess
