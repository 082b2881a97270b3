// Drawing for the self-drawn interface: Cairo for shapes and pictures, Pango for text.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

// Four 0-255 channels, kept as plain integers so shades can be made by adding or subtracting
// per channel; each channel is taken modulo 256 only when the colour is packed.
struct Color {
  int a = 255, r = 0, g = 0, b = 0;

  static int Wrap(int channel) { return ((channel % 256) + 256) % 256; }
  // ARGB = a * 2^24 + r * 2^16 + g * 2^8 + b, each channel modulo 256.
  uint32_t Pack() const {
    return (uint32_t(Wrap(a)) << 24) | (uint32_t(Wrap(r)) << 16) | (uint32_t(Wrap(g)) << 8) |
           uint32_t(Wrap(b));
  }
  // The same colour with delta added to red, green and blue (alpha unchanged).
  Color Shade(int delta) const { return Color{a, r + delta, g + delta, b + delta}; }
  Color Opaque() const { return Color{255, r, g, b}; }
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  bool Empty() const { return w <= 0 || h <= 0; }
  Rect Intersect(const Rect& o) const;
  Rect Union(const Rect& o) const;
};

// The UI font's family list: fontconfig knows no "メイリオ", so the Japanese fallbacks are named.
inline constexpr const char* kUiFontFamily = "メイリオ,IPAexGothic,Noto Sans CJK JP,sans-serif";

// A picture loaded from a PNG file. A file that cannot be read leaves the image empty, and
// drawing an empty image does nothing.
class Image {
 public:
  Image() = default;
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  bool Load(const std::string& utf8Path);
  bool Empty() const { return surface_ == nullptr; }
  int Width() const;
  int Height() const;
  cairo_surface_t* Surface() const { return surface_; }

 private:
  cairo_surface_t* surface_ = nullptr;
};

// One paint's drawing context. Coordinates are the window's own; the layer has already clipped
// to the window's visible rectangle.
class Canvas {
 public:
  // Draws through cr (not owned). dpi is the program's one resolution for point sizes.
  Canvas(cairo_t* cr, double dpi);

  cairo_t* Cairo() const { return cr_; }
  double Dpi() const { return dpi_; }

  void Clear(Color c);
  void FillRect(Color c, double x, double y, double w, double h);
  void DrawLine(Color c, double width, double x1, double y1, double x2, double y2);
  // Angles in degrees, clockwise from the x axis (y points down), of the ellipse inscribed in
  // the box (x, y, w, h).
  void FillPie(Color c, double x, double y, double w, double h, double startDeg, double sweepDeg);
  void DrawArc(Color c, double width, double x, double y, double w, double h, double startDeg,
               double sweepDeg);
  // Stretches the whole image to the rectangle.
  void DrawImage(const Image& image, double x, double y, double w, double h);
  // One line of UTF-8 text in the UI font at pointSize, left-aligned at the top of the layout
  // rectangle and cut at its edges; with ellipsize, a line too long for the rectangle loses
  // its middle to "…" instead, so both ends (a path's folder and file name) stay readable.
  void DrawText(std::string_view utf8, double pointSize, Color c, double x, double y, double w,
                double h, bool ellipsize = false);

 private:
  cairo_t* cr_;
  double dpi_;
};

// Pixel-sized UI-font text, for the edit box whose font is given as a cell height in pixels.
void DrawTextPixels(Canvas& canvas, std::string_view utf8, double pixelSize, Color c, double x,
                    double y, bool underline);
// x offset of the caret before each UTF-16 unit of text and after the last (size n + 1).
std::vector<double> CaretOffsets(std::u16string_view text, double pixelSize);

// Glyphs the UI font cannot show for text (0 when every character has a real glyph).
int UnknownGlyphCount(std::string_view utf8, double pointSize, double dpi);

// Width and height in pixels of one line of UI-font text.
void MeasureText(std::string_view utf8, double pointSize, double dpi, double* width,
                 double* height);

}  // namespace tess
