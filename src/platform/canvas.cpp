/*
 * Draws shapes, images and text through Cairo and Pango, and does the rectangle arithmetic and
 * text measuring that go with them. The Canvas methods work directly on the Cairo context they
 * were given; those that change the clip, transform or operator save and restore it, while the
 * others leave their colour and line width set. All text passes through MakeLayout, so drawing and
 * measuring share the same font set-up. Measuring needs no canvas, because it uses a throwaway
 * surface of one pixel.
 */
#include "platform/canvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/text.h"

namespace tess {

// Works on the edges: {0,0,10,10} and {5,5,10,10} give x from 5 to 10 and so {5,5,5,5}. Rectangles
// that merely touch share no area and give the default Rect.
Rect Rect::Intersect(const Rect& o) const {
  int x1 = std::max(x, o.x), y1 = std::max(y, o.y);
  int x2 = std::min(x + w, o.x + o.w), y2 = std::min(y + h, o.y + o.h);
  if (x2 <= x1 || y2 <= y1) return Rect{};
  return Rect{x1, y1, x2 - x1, y2 - y1};
}

Rect Rect::Union(const Rect& o) const {
  // An empty operand is ignored; otherwise its position would stretch the result although it
  // covers nothing.
  if (Empty()) return o;
  if (o.Empty()) return *this;
  int x1 = std::min(x, o.x), y1 = std::min(y, o.y);
  int x2 = std::max(x + w, o.x + o.w), y2 = std::max(y + h, o.y + o.h);
  return Rect{x1, y1, x2 - x1, y2 - y1};
}

Image::~Image() {
  if (surface_) cairo_surface_destroy(surface_);
}

bool Image::Load(const std::string& utf8Path) {
  // The old picture goes before the new one is read, so a failed load leaves the image empty.
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = nullptr;
  cairo_surface_t* s = cairo_image_surface_create_from_png(utf8Path.c_str());
  // Cairo reports failure through a surface in an error state, not a null pointer, and that
  // surface has to be destroyed too.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  surface_ = s;
  return true;
}

int Image::Width() const {
  return surface_ ? cairo_image_surface_get_width(surface_) : 0;
}
int Image::Height() const {
  return surface_ ? cairo_image_surface_get_height(surface_) : 0;
}

namespace {

void SetColor(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, Color::Wrap(c.r) / 255.0, Color::Wrap(c.g) / 255.0,
                        Color::Wrap(c.b) / 255.0, Color::Wrap(c.a) / 255.0);
}

constexpr double kDegree = M_PI / 180.0;

// An elliptic arc path; Cairo's angles already run clockwise on a y-down surface.
void ArcPath(cairo_t* cr, double x, double y, double w, double h, double startDeg,
             double sweepDeg) {
  if (w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, x + w / 2, y + h / 2);
  // The arc is drawn as a unit circle stretched to the box. Cairo's restore brings back the
  // transform but keeps the path, so a later stroke has an even width instead of a stretched one.
  cairo_scale(cr, w / 2, h / 2);
  double a1 = startDeg * kDegree, a2 = (startDeg + sweepDeg) * kDegree;
  // cairo_arc adds full turns until the end angle is not below the start, so a sweep of -90 would
  // come out as 270 degrees the other way.
  if (sweepDeg >= 0)
    cairo_arc(cr, 0, 0, 1, a1, a2);
  else
    cairo_arc_negative(cr, 0, 0, 1, a1, a2);
  cairo_restore(cr);
}

// Builds a one-line layout that the caller must release with g_object_unref. With absolute set,
// size is in device units and dpi does not affect it; otherwise it is in points, so 12 at 96 dpi
// is 16 pixels high.
PangoLayout* MakeLayout(cairo_t* cr, std::string_view utf8, double size, bool absolute,
                        double dpi) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoContext* pc = pango_layout_get_context(layout);
  pango_cairo_context_set_resolution(pc, dpi > 0 ? dpi : 96.0);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(pc, fo);
  cairo_font_options_destroy(fo);
  // Pango must be told that the context was altered after the layout was created, or the layout
  // may keep using what it worked out before.
  pango_layout_context_changed(layout);
  PangoFontDescription* fd = pango_font_description_from_string(kUiFontFamily);
  // Parsing can take trailing words of a name for a style or weight, so the whole string is set as
  // the family and both are reset to normal.
  pango_font_description_set_family(fd, kUiFontFamily);
  pango_font_description_set_style(fd, PANGO_STYLE_NORMAL);
  pango_font_description_set_weight(fd, PANGO_WEIGHT_NORMAL);
  // Pango counts in 1/1024 units: 12 becomes 12288. Sizes that are zero or negative end up as 1
  // unit.
  int scaled = int(std::max(0.0, size) * PANGO_SCALE + 0.5);
  if (scaled < 1) scaled = 1;
  if (absolute)
    pango_font_description_set_absolute_size(fd, scaled);
  else
    pango_font_description_set_size(fd, scaled);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  pango_layout_set_width(layout, -1);  // one line: nothing wraps
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  // The length is passed because a string_view need not end in a null character.
  pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
  return layout;
}

// A scratch surface for measuring outside a paint.
struct Scratch {
  // Must stay declared before cr, whose initializer uses it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  ~Scratch() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

}  // namespace

Canvas::Canvas(cairo_t* cr, double dpi) : cr_(cr), dpi_(dpi > 0 ? dpi : 96.0) {}

void Canvas::Clear(Color c) {
  cairo_save(cr_);
  // The source operator replaces the pixels, alpha included, where the default one would blend a
  // translucent colour over the old content.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  SetColor(cr_, c);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void Canvas::FillRect(Color c, double x, double y, double w, double h) {
  if (w <= 0 || h <= 0) return;
  SetColor(cr_, c);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_fill(cr_);
}

void Canvas::DrawLine(Color c, double width, double x1, double y1, double x2, double y2) {
  SetColor(cr_, c);
  cairo_set_line_width(cr_, width);
  // The stroke is centred on the line: with width 1, a horizontal line at y = 10 covers 9.5 to
  // 10.5.
  cairo_move_to(cr_, x1, y1);
  cairo_line_to(cr_, x2, y2);
  cairo_stroke(cr_);
}

void Canvas::FillPie(Color c, double x, double y, double w, double h, double startDeg,
                     double sweepDeg) {
  if (w <= 0 || h <= 0) return;
  SetColor(cr_, c);
  // Starting at the centre makes Cairo join it to the start of the arc with a straight edge;
  // closing the path adds the other edge.
  cairo_move_to(cr_, x + w / 2, y + h / 2);
  ArcPath(cr_, x, y, w, h, startDeg, sweepDeg);
  cairo_close_path(cr_);
  cairo_fill(cr_);
}

void Canvas::DrawArc(Color c, double width, double x, double y, double w, double h, double startDeg,
                     double sweepDeg) {
  if (w <= 0 || h <= 0) return;
  SetColor(cr_, c);
  cairo_set_line_width(cr_, width);
  // Without a fresh sub-path, a current point left by earlier drawing would be joined to the arc
  // by a line.
  cairo_new_sub_path(cr_);
  ArcPath(cr_, x, y, w, h, startDeg, sweepDeg);
  cairo_stroke(cr_);
}

void Canvas::DrawImage(const Image& image, double x, double y, double w, double h) {
  if (image.Empty() || w <= 0 || h <= 0 || image.Width() <= 0 || image.Height() <= 0) return;
  cairo_save(cr_);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_clip(cr_);
  cairo_translate(cr_, x, y);
  // Maps image pixels to the target size: an image 100 wide drawn at w = 50 is scaled by 0.5. The
  // check at the top rules out division by zero.
  cairo_scale(cr_, w / image.Width(), h / image.Height());
  cairo_set_source_surface(cr_, image.Surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  // Repeating the edge pixels keeps the filter from blending the border with transparency. It also
  // extends the picture without end, so the clip above is what confines it to the box.
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void Canvas::DrawText(std::string_view utf8, double pointSize, Color c, double x, double y,
                      double w, double h, bool ellipsize) {
  if (utf8.empty() || w <= 0 || h <= 0) return;
  cairo_save(cr_);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_clip(cr_);
  PangoLayout* layout = MakeLayout(cr_, utf8, pointSize, false, dpi_);
  if (ellipsize) {
    // Pango shortens text only when the layout has a width, given here in its own units; without
    // ellipsize the clip simply cuts off what does not fit.
    pango_layout_set_width(layout, int(w * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
  }
  SetColor(cr_, c);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, layout);
  g_object_unref(layout);
  cairo_restore(cr_);
}

// Unlike Canvas::DrawText this takes a size in pixels and neither clips nor saves, so the colour
// stays set on the context.
void DrawTextPixels(Canvas& canvas, std::string_view utf8, double pixelSize, Color c, double x,
                    double y, bool underline) {
  if (utf8.empty()) return;
  cairo_t* cr = canvas.Cairo();
  PangoLayout* layout = MakeLayout(cr, utf8, pixelSize, true, canvas.Dpi());
  if (underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes over the attribute, and the layout holds its own reference to the list, so
    // only the list is released here.
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  SetColor(cr, c);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// Returns one x offset per UTF-16 position plus one for the end, so n units give n + 1 entries.
// The loop walks the UTF-16 text while counting UTF-8 bytes, since Pango addresses text by byte.
std::vector<double> CaretOffsets(std::u16string_view text, double pixelSize) {
  std::vector<double> out(text.size() + 1, 0.0);
  if (text.empty()) return out;
  Scratch scratch;
  std::string utf8 = Utf16ToUtf8(text);
  PangoLayout* layout = MakeLayout(scratch.cr, utf8, pixelSize, true, 96.0);
  size_t byte = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, int(byte), &pos);
    out[i] = double(pos.x) / PANGO_SCALE;
    if (i == text.size()) break;
    char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < text.size()) {
        out[i + 1] = out[i];  // no caret between the halves of a pair
        ++i;
      }
      // A surrogate pair is two units but four bytes: for "a", a pair and "b" the look-ups fall on
      // bytes 0, 1, 5 and 6, and the fifth entry repeats the pair's offset.
      byte += 4;
    } else {
      byte += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
  }
  // Once the count has reached the end of the text, the last caret is put at the full width of the
  // layout.
  if (byte >= utf8.size()) {
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    out.back() = double(w) / PANGO_SCALE;
  }
  g_object_unref(layout);
  return out;
}

// Counts the characters for which no font supplied a glyph, with the same point-sized layout that
// DrawText uses.
int UnknownGlyphCount(std::string_view utf8, double pointSize, double dpi) {
  Scratch scratch;
  PangoLayout* layout = MakeLayout(scratch.cr, utf8, pointSize, false, dpi);
  int unknown = pango_layout_get_unknown_glyphs_count(layout);
  g_object_unref(layout);
  return unknown;
}

// Gives the unclipped, unshortened size that DrawText would need at this dpi; either result
// pointer may be null.
void MeasureText(std::string_view utf8, double pointSize, double dpi, double* width,
                 double* height) {
  Scratch scratch;
  PangoLayout* layout = MakeLayout(scratch.cr, utf8, pointSize, false, dpi);
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  g_object_unref(layout);
  if (width) *width = double(w) / PANGO_SCALE;
  if (height) *height = double(h) / PANGO_SCALE;
}

}  // namespace tess
