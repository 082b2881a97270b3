// Draws the interface pictures (assets/pict/*.png): button faces in an up and a pressed state,
// and the four list icons. The output depends only on this code and the installed fonts.
//
//   gen-pict OUTDIR
//
// The main window keys out pure white, so no picture uses (255, 255, 255).
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/canvas.h"

using namespace tess;

namespace {

// Renders each picture on a cairo image surface of its own and saves it as a PNG in the folder
// named on the command line. main hands drawing lambdas to TitleButton, TextButton and Icon, or
// straight to Write for the folder button; they all end in Write, which runs the lambda, replaces
// opaque white pixels and saves. Buttons are drawn twice, up and then pressed, with Plate beneath
// the content. A failed save sets g_failed and the run goes on, so the other pictures are still
// attempted and main exits with 1.
bool g_failed = false;

constexpr Color kInk{255, 236, 228, 228};  // light glyphs, never pure white
constexpr Color kInkDown{255, 196, 186, 186};

// Only builds the path; the caller fills, strokes or clips it. The new sub-path keeps cairo from
// drawing a line from an earlier current point to the first arc, and cairo joins the four arcs
// with straight lines, which become the sides. r must not exceed half the shorter side, or the
// corners overlap.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Cairo wants channels from 0 to 1, so 51 becomes 0.2. The source stays set until it is changed,
// so each shape sets its colour before its fill or stroke.
void Rgba(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// A button face: a rounded plate with a vertical shade. Pressed plates are darker, lit from
// below and their content sits lower right, so the pressed state reads at a glance.
void Plate(cairo_t* cr, double w, double h, Color top, Color bottom, bool down) {
  double r = std::min(w, h) * 0.18;
  // The inset equals the border width set below (for sides of 25 px and up). The stroke is centred
  // on the path, so half of it falls outside: on a 482 x 108 button both are 4.32, which leaves
  // 2.16 px clear at the picture's edge.
  double inset = std::min(w, h) * 0.04;
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
  // Pressed swaps the two ends of the gradient as well as shading them, so the plate's lighter
  // colour ends up at the bottom.
  Color a = down ? bottom.Shade(-25) : top, b = down ? top.Shade(-35) : bottom;
  cairo_pattern_add_color_stop_rgb(g, 0, a.r / 255.0, a.g / 255.0, a.b / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 1, b.r / 255.0, b.g / 255.0, b.b / 255.0);
  RoundedRect(cr, inset, inset, w - 2 * inset, h - 2 * inset, r);
  cairo_set_source(cr, g);
  // Keeps the path so that the stroke below can use it again. The context holds its own reference
  // to the pattern, so it can be released right after.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(g);
  cairo_set_line_width(cr, std::max(1.0, std::min(w, h) * 0.04));
  Rgba(cr, down ? Color{255, 30, 20, 20} : bottom.Shade(-40));
  cairo_stroke(cr);
  if (down) {
    // Inner shadow along the top edge.
    cairo_save(cr);
    // The stroke consumed the path, so it is built again for the clip, which keeps the shadow
    // inside the rounded corners. Without the save and restore around it, the clip would also cut
    // the content drawn on the plate later.
    RoundedRect(cr, inset, inset, w - 2 * inset, h - 2 * inset, r);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_rectangle(cr, 0, 0, w, h * 0.12);
    cairo_fill(cr);
    cairo_restore(cr);
  }
}

// The lambda gets the raw context and a 96 DPI Canvas over the same context, and can draw with
// either. Callers ignore the result; a failure reaches main through g_failed.
bool Write(const std::string& dir, const std::string& name, int w, int h,
           const std::function<void(cairo_t*, Canvas&)>& draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  Canvas canvas(cr, 96.0);
  draw(cr, canvas);
  cairo_destroy(cr);
  // Guard against pure white sneaking in through anti-aliasing or a colour change.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  // Rows are addressed by cairo's stride in bytes, which may be larger than w * 4.
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t* p = reinterpret_cast<uint32_t*>(data + y * stride + x * 4);
      // An ARGB32 pixel is one native-endian word with alpha in the top byte. Only 0xFFFFFFFF
      // matches, and it becomes opaque (240, 240, 240).
      if ((*p & 0xFFFFFFu) == 0xFFFFFFu && (*p >> 24) == 0xFF) *p = 0xFFF0F0F0u;
    }
  // Cairo must be told that the pixels were changed directly before it uses the surface again.
  cairo_surface_mark_dirty(s);
  std::string path = dir + "/" + name;
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  if (!ok) {
    std::fprintf(stderr, "gen-pict: cannot write %s\n", path.c_str());
    g_failed = true;
  }
  return ok;
}

// Text centred in a w x h box at pixel size px (1 pt = 1 px at 72 DPI).
void CenteredText(Canvas& canvas, const std::string& text, double px, Color c, double w, double h,
                  double dx, double dy) {
  double tw = 0, th = 0;
  MeasureText(text, px, 72.0, &tw, &th);
  // Write's canvas runs at 96 DPI, where a size in points comes out 96/72 times as large. This
  // second one draws on the same context at 72, matching the measurement above; with 100 px wide
  // text on a 216 px button, x is 58 plus dx.
  Canvas at72(canvas.Cairo(), 72.0);
  at72.DrawText(text, px, c, (w - tw) / 2 + dx, (h - th) / 2 + dy, tw + 2, th + 2);
}

using Glyph = std::function<void(cairo_t*, double s, Color ink)>;

// The glyph draws in a fixed 56 px square and knows nothing of the pressed state: the 2 px shift
// is a translation around it, and the dimmer ink is passed in.
void TitleButton(const std::string& dir, const std::string& up, const std::string& down,
                 const Glyph& glyph) {
  const int s = 56;
  for (int pressed = 0; pressed < 2; ++pressed) {
    Write(dir, pressed ? down : up, s, s, [&](cairo_t* cr, Canvas&) {
      Plate(cr, s, s, Color{255, 96, 66, 66}, Color{255, 64, 40, 40}, pressed);
      cairo_save(cr);
      if (pressed) cairo_translate(cr, 2, 2);
      glyph(cr, s, pressed ? kInkDown : kInk);
      cairo_restore(cr);
    });
  }
}

void TextButton(const std::string& dir, const std::string& up, const std::string& down, int w,
                int h, const std::string& caption, Color top, Color bottom) {
  for (int pressed = 0; pressed < 2; ++pressed) {
    Write(dir, pressed ? down : up, w, h, [&](cairo_t* cr, Canvas& canvas) {
      Plate(cr, w, h, top, bottom, pressed);
      // Sizes follow the height: a 108 px button gets a 45.36 px caption that moves 4.32 px right
      // and down when pressed. The width plays no part, so a longer caption needs a wider button.
      double shift = pressed ? h * 0.04 : 0;
      CenteredText(canvas, caption, h * 0.42, pressed ? kInkDown : kInk, w, h, shift, shift);
    });
  }
}

// The tab spans 0.18 to 0.38 of s and the body starts at 0.28, so the body must be drawn second to
// cover the tab's lower half.
void Folder(cairo_t* cr, double x, double y, double s, Color body, Color tab) {
  Rgba(cr, tab);
  RoundedRect(cr, x + s * 0.06, y + s * 0.18, s * 0.42, s * 0.2, s * 0.04);
  cairo_fill(cr);
  Rgba(cr, body);
  RoundedRect(cr, x + s * 0.06, y + s * 0.28, s * 0.88, s * 0.58, s * 0.06);
  cairo_fill(cr);
}

// Icons have no plate and no pressed picture. A new surface starts fully transparent, so whatever
// the lambda leaves undrawn stays see-through.
void Icon(const std::string& dir, const std::string& name,
          const std::function<void(cairo_t*, Canvas&, double)>& draw) {
  const int s = 48;
  Write(dir, name, s, s, [&](cairo_t* cr, Canvas& canvas) { draw(cr, canvas, s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen-pict OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  std::error_code ec;
  // A folder that already exists is no error. If it cannot be made, nothing is printed here; the
  // saves then fail and name their paths.
  std::filesystem::create_directories(dir, ec);

  TitleButton(dir, "ButtonClose.png", "ButtonCloseDown.png", [](cairo_t* cr, double s, Color c) {
    Rgba(cr, c);
    cairo_set_line_width(cr, s * 0.1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, s * 0.3, s * 0.3);
    cairo_line_to(cr, s * 0.7, s * 0.7);
    cairo_move_to(cr, s * 0.7, s * 0.3);
    cairo_line_to(cr, s * 0.3, s * 0.7);
    cairo_stroke(cr);
  });
  TitleButton(dir, "ButtonSize.png", "ButtonSizeDown.png", [](cairo_t* cr, double s, Color c) {
    Rgba(cr, c);
    cairo_set_line_width(cr, s * 0.07);
    cairo_rectangle(cr, s * 0.28, s * 0.3, s * 0.44, s * 0.4);
    cairo_stroke(cr);
    // A filled bar over the top quarter of the frame, like a window's title bar.
    cairo_rectangle(cr, s * 0.28, s * 0.3, s * 0.44, s * 0.1);
    cairo_fill(cr);
  });
  TitleButton(dir, "ButtonMin.png", "ButtonMinDown.png", [](cairo_t* cr, double s, Color c) {
    Rgba(cr, c);
    cairo_rectangle(cr, s * 0.28, s * 0.62, s * 0.44, s * 0.09);
    cairo_fill(cr);
  });

  const Color menuTop{255, 150, 104, 104}, menuBottom{255, 112, 72, 72};
  TextButton(dir, "ButtonModelOpen.png", "ButtonModelOpenDown.png", 482, 108, "モデルを開く",
             menuTop, menuBottom);
  TextButton(dir, "ButtonModelWrite.png", "ButtonModelWriteDown.png", 482, 108, "モデルを書き出す",
             menuTop, menuBottom);
  TextButton(dir, "ButtonAnimOpen.png", "ButtonAnimOpenDown.png", 482, 108, "アニメを開く", menuTop,
             menuBottom);
  TextButton(dir, "ButtonAnimWrite.png", "ButtonAnimWriteDown.png", 482, 108, "アニメを書き出す",
             menuTop, menuBottom);

  const Color dlgTop{255, 120, 86, 86}, dlgBottom{255, 90, 60, 60};
  TextButton(dir, "ButtonOK.png", "ButtonOKDown.png", 216, 72, "OK", dlgTop, dlgBottom);
  TextButton(dir, "ButtonCancel.png", "ButtonCancelDown.png", 216, 72, "キャンセル", dlgTop,
             dlgBottom);

  // Goes to Write directly because TitleButton is fixed at 56 px. The pressed shift is added by
  // hand as o, so every coordinate of the content must include it.
  for (int pressed = 0; pressed < 2; ++pressed) {
    const int s = 86;
    Write(dir, pressed ? "ButtonDirDown.png" : "ButtonDir.png", s, s, [&](cairo_t* cr, Canvas&) {
      Plate(cr, s, s, dlgTop, dlgBottom, pressed);
      double o = pressed ? 3 : 0;
      Folder(cr, s * 0.14 + o, s * 0.2 + o, s * 0.72, Color{255, 226, 186, 110},
             Color{255, 196, 150, 80});
      // An arrow pointing up out of the folder.
      Rgba(cr, Color{255, 70, 40, 40});
      // Tip of the arrow, traced clockwise from here. On the unpressed 86 px button it is at (43,
      // 25.8), and the shaft ends 34.4 px lower.
      double cx = s * 0.5 + o, top = s * 0.3 + o;
      cairo_move_to(cr, cx, top);
      cairo_line_to(cr, cx + s * 0.16, top + s * 0.18);
      cairo_line_to(cr, cx + s * 0.06, top + s * 0.18);
      cairo_line_to(cr, cx + s * 0.06, top + s * 0.4);
      cairo_line_to(cr, cx - s * 0.06, top + s * 0.4);
      cairo_line_to(cr, cx - s * 0.06, top + s * 0.18);
      cairo_line_to(cr, cx - s * 0.16, top + s * 0.18);
      cairo_close_path(cr);
      cairo_fill(cr);
    });
  }

  Icon(dir, "IconDir.png", [](cairo_t* cr, Canvas&, double s) {
    Folder(cr, 0, 0, s, Color{255, 226, 186, 110}, Color{255, 196, 150, 80});
  });
  Icon(dir, "IconModel.png", [](cairo_t* cr, Canvas&, double s) {
    // A cube: three shaded faces.
    double cx = s * 0.5, t = s * 0.1, m = s * 0.32, b = s * 0.9, l = s * 0.12, r = s * 0.88;
    // The three faces meet at (cx, m + s * 0.14), which is (24, 22.08) on the 48 px icon. Moving
    // that corner means changing it in all three paths.
    Rgba(cr, Color{255, 120, 170, 220});
    cairo_move_to(cr, cx, t);
    cairo_line_to(cr, r, t + s * 0.18);
    cairo_line_to(cr, cx, m + s * 0.14);
    cairo_line_to(cr, l, t + s * 0.18);
    cairo_close_path(cr);
    cairo_fill(cr);
    Rgba(cr, Color{255, 70, 120, 180});
    cairo_move_to(cr, l, t + s * 0.18);
    cairo_line_to(cr, cx, m + s * 0.14);
    cairo_line_to(cr, cx, b);
    cairo_line_to(cr, l, b - s * 0.2);
    cairo_close_path(cr);
    cairo_fill(cr);
    Rgba(cr, Color{255, 40, 84, 140});
    cairo_move_to(cr, r, t + s * 0.18);
    cairo_line_to(cr, cx, m + s * 0.14);
    cairo_line_to(cr, cx, b);
    cairo_line_to(cr, r, b - s * 0.2);
    cairo_close_path(cr);
    cairo_fill(cr);
  });
  Icon(dir, "IconAnim.png", [](cairo_t* cr, Canvas&, double s) {
    // A film frame with a play mark.
    Rgba(cr, Color{255, 60, 60, 70});
    RoundedRect(cr, s * 0.06, s * 0.14, s * 0.88, s * 0.72, s * 0.08);
    cairo_fill(cr);
    Rgba(cr, Color{255, 200, 200, 210});
    // Four holes along each edge, starting at 0.14, 0.34, 0.54 and 0.74 of s. All eight rectangles
    // gather in one path, filled once after the loop.
    for (int i = 0; i < 4; ++i) {
      cairo_rectangle(cr, s * (0.14 + 0.2 * i), s * 0.18, s * 0.1, s * 0.08);
      cairo_rectangle(cr, s * (0.14 + 0.2 * i), s * 0.74, s * 0.1, s * 0.08);
    }
    cairo_fill(cr);
    Rgba(cr, Color{255, 120, 210, 120});
    cairo_move_to(cr, s * 0.4, s * 0.34);
    cairo_line_to(cr, s * 0.66, s * 0.5);
    cairo_line_to(cr, s * 0.4, s * 0.66);
    cairo_close_path(cr);
    cairo_fill(cr);
  });
  Icon(dir, "IconDae.png", [](cairo_t* cr, Canvas& canvas, double s) {
    // A document with a folded corner and the letters of the format.
    Rgba(cr, Color{255, 232, 226, 214});
    cairo_move_to(cr, s * 0.16, s * 0.06);
    cairo_line_to(cr, s * 0.64, s * 0.06);
    cairo_line_to(cr, s * 0.84, s * 0.26);
    cairo_line_to(cr, s * 0.84, s * 0.94);
    cairo_line_to(cr, s * 0.16, s * 0.94);
    cairo_close_path(cr);
    cairo_fill(cr);
    // The flap fills the inner side of the slanted cut from (0.64, 0.06) to (0.84, 0.26), so its
    // corners must match the page outline.
    Rgba(cr, Color{255, 180, 170, 150});
    cairo_move_to(cr, s * 0.64, s * 0.06);
    cairo_line_to(cr, s * 0.64, s * 0.26);
    cairo_line_to(cr, s * 0.84, s * 0.26);
    cairo_close_path(cr);
    cairo_fill(cr);
    CenteredText(canvas, "DAE", s * 0.26, Color{255, 170, 60, 40}, s, s, 0, s * 0.08);
  });
  // One failed save is enough for exit code 1, even when the other pictures were written.
  return g_failed ? 1 : 0;
}
