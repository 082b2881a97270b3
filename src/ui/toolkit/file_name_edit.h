// The file-name box: the program's one text input, a single line that scrolls sideways.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "platform/canvas.h"
#include "platform/window.h"

namespace tess {

class CFileNameEdit : public WindowHandler {
 public:
  CFileNameEdit();
  ~CFileNameEdit() override;
  CFileNameEdit(const CFileNameEdit&) = delete;
  CFileNameEdit& operator=(const CFileNameEdit&) = delete;

  bool Create(Window* parent, int x, int y, int w, int h, const CSettings& settings);
  // At most 1023 units are kept, as a name buffer holds.
  void SetText(std::u16string_view text);
  const std::u16string& Text() const { return text_; }
  // The input method's text being composed (UTF-8), shown at the caret.
  const std::string& Composition() const { return composition_; }
  int Caret() const { return caret_; }
  int SelectionStart() const { return std::min(anchor_, caret_); }
  int SelectionEnd() const { return std::max(anchor_, caret_); }
  int ScrollX() const { return scrollX_; }
  Color Background() const { return bkColor.Shade(-20).Opaque(); }

  Window* hwnd = nullptr;
  float dpiScaleX = 1.0f, dpiScaleY = 1.0f;
  float dpiX = 96.0f, dpiY = 96.0f;
  int fontHeight = 0;  // cell height in pixels: 0.7 x the box height
  int width = 0, height = 0, x = 0, y = 0;
  Color bkColor, textColor;

  void OnPaint(Canvas& canvas) override;
  void OnMouseDown(const MouseEvent& e) override;
  void OnMouseMove(const MouseEvent& e) override;
  void OnMouseUp(const MouseEvent& e) override;
  void OnKeyDown(const KeyEvent& e) override;
  void OnTextInput(std::string_view utf8) override;
  void OnTextEditing(std::string_view utf8, int cursor) override;
  void OnFocus(bool gained) override;

 private:
  static constexpr int kMaxUnits = 1023;
  static constexpr int kPad = 2;
  double PixelSize() const;
  int IndexAt(int px) const;
  void Insert(std::u16string_view s);
  void DeleteSelection();
  void MoveCaret(int to, bool extend);
  void Changed();
  bool HasFocusHere() const;

  std::u16string text_;
  int caret_ = 0;
  int anchor_ = 0;
  int scrollX_ = 0;
  bool selecting_ = false;
  std::string composition_;
};

}  // namespace tess
