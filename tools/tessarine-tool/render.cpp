// tessarine-tool render: one frame of the toon-shaded view, headless through EGL, to PNG.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/settings.h"
#include "formats/ani.h"
#include "load.h"
#include "platform/egl_context.h"
#include "platform/files.h"
#include "platform/png.h"
#include "platform/text.h"
#include "render/renderer.h"
#include "tool.h"

namespace tool {

namespace {

// Draws one frame of a model off screen and saves it as PNG. RunRender parses the options, loads
// settings and model, creates the EGL context and then a renderer on it, which builds its own GPU
// model from the loaded one. The camera is framed on the model's bounds unless a camera option was
// given; then the clip and clock are set, the frame is rendered, read back into memory and passed
// to WritePng. Each stage needs the one before it, and the model and context must outlive the
// renderer. Bad usage returns 2, a failed load, read-back or write 1.
constexpr const char* kRenderUsage =
    "usage: tessarine-tool render FILE -o OUT.png [--ani FILE.ani ...] [--clips FILE ...]\n"
    "                             [--animation N] [--ticks T] [--size WxH] [--settings "
    "config.ini]\n"
    "                             [--distance D] [--target-height H]\n"
    "\n"
    "Renders one frame of the viewer's toon-shaded view of FILE (.dae, .gltf, .glb, .vrm or\n"
    ".mdl) without a display and writes it as PNG. --size is the screen size the targets\n"
    "have (default 1920x1080); --ticks sets the animation clock (50 ticks are one unit of key "
    "time);\n"
    "--animation chooses the clip (--clips adds those of other COLLADA or glTF files, as\n"
    "convert --clips does); --settings reads camera angles, light and background\n"
    "colour from a config.ini (built-in defaults otherwise).\n"
    "\n"
    "The camera frames the model as the viewer does when it opens one: it looks at the centre\n"
    "of the box the model fills while the clip plays, from the settings' angles, far enough\n"
    "away to show all of it. --distance and --target-height place it by hand instead, as the\n"
    "viewer's start-up camera does: looking at (0, 0, H) from distance D (defaults 6 and 0.2\n"
    "for the one not given).\n"
    "Textures are looked up beside FILE.\n";

// A whole decimal number, nothing before or after it.
template <class T>
bool ParseWhole(std::string_view text, T* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Splits at the first x or X and needs a whole number on both sides: "1920x1080" gives 1920 and
// 1080, while "1920x1080x2" fails because "1080x2" is not a whole number. The outputs are written
// only on success, so a refused size leaves them alone.
bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  int w = 0, h = 0;
  if (!ParseWhole(std::string_view(text).substr(0, x), &w) ||
      !ParseWhole(std::string_view(text).substr(x + 1), &h)) {
    return false;
  }
  // Five targets of this size take 36 bytes a pixel: at most an 8K frame (about 1.2 GB).
  if (w < 1 || h < 1 || w > 8192 || h > 8192 || static_cast<long long>(w) * h > 7680LL * 4320LL) {
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

// Writes top-row-first RGBA pixels as an opaque PNG (the view shows every pixel opaque),
// replacing the file only with a complete one.
bool WritePng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i)
    std::memcpy(&rgb[3 * i], &rgba[4 * i], 3);
  std::string png;
  return tess::EncodePng(rgb.data(), width, height, 3, &png) &&
         tess::WriteFileAtomically(path, png);
}

}  // namespace

int RunRender(const Args& args) {
  std::string input, output, settingsPath;
  std::vector<std::string> aniFiles, clips;
  int width = 1920, height = 1080, animation = 0;
  uint32_t ticks = 0;
  float distance = 6.0f, targetHeight = 0.2f;
  bool byHand = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that needs a value but comes last matches none of the hasValue branches and ends
    // at the "unknown or incomplete option" message.
    const bool hasValue = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      std::fputs(kRenderUsage, stdout);
      return 0;
    } else if (a == "-o" && hasValue) {
      output = args[++i];
    } else if (a == "--ani" && hasValue) {
      aniFiles.push_back(args[++i]);
    } else if (a == "--clips") {
      if (!TakeClipFiles("render", args, &i, &clips)) return 2;
    } else if (a == "--settings" && hasValue) {
      settingsPath = args[++i];
    } else if (a == "--size" && hasValue) {
      if (!ParseSize(args[++i], &width, &height)) {
        std::fprintf(stderr,
                     "tessarine-tool render: --size wants WxH, 1 to 8192 each, at most 7680x4320 "
                     "pixels, not '%s'\n",
                     args[i].c_str());
        return 2;
      }
    } else if ((a == "--distance" || a == "--target-height") && hasValue) {
      float value = 0;
      // from_chars accepts "inf" and "nan" for a float, hence the isfinite test. Only the distance
      // has a lower bound; a target height may be zero or negative.
      if (!ParseWhole(args[++i], &value) || !std::isfinite(value) ||
          (a == "--distance" && value < 0.1f)) {
        std::fprintf(stderr, "tessarine-tool render: %s wants a number%s\n", a.c_str(),
                     a == "--distance" ? " >= 0.1" : "");
        return 2;
      }
      (a == "--distance" ? distance : targetHeight) = value;
      byHand = true;
    } else if (a == "--animation" && hasValue) {
      // Only the sign can be judged here; whether the model has that many clips is known once the
      // GPU model is built.
      if (!ParseWhole(args[++i], &animation) || animation < 0) {
        std::fprintf(stderr, "tessarine-tool render: --animation wants an index >= 0\n");
        return 2;
      }
    } else if (a == "--ticks" && hasValue) {
      if (!ParseWhole(args[++i], &ticks)) {
        std::fprintf(stderr, "tessarine-tool render: --ticks wants a count 0 ... 4294967295\n");
        return 2;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "tessarine-tool render: unknown or incomplete option '%s'\n%s",
                   a.c_str(), kRenderUsage);
      return 2;
    } else if (input.empty()) {
      input = a;
    } else {
      std::fprintf(stderr, "tessarine-tool render: more than one model file\n%s", kRenderUsage);
      return 2;
    }
  }
  if (input.empty() || output.empty()) {
    std::fputs(kRenderUsage, stderr);
    return 2;
  }

  tess::CSettings settings;
  if (!settingsPath.empty() && !settings.LoadFile(settingsPath)) {
    std::fprintf(stderr, "tessarine-tool render: cannot read settings '%s'\n",
                 settingsPath.c_str());
    return 1;
  }

  tess::CModel model;
  if (!OpenModelFiles("render", input, aniFiles, model)) return 1;
  if (!AddClipFiles("render", clips, model, false)) return 1;

  std::string why;
  std::unique_ptr<tess::EglContext> context = tess::EglContext::Create(nullptr, &why);
  if (!context) {
    std::fprintf(stderr, "tessarine-tool render: %s\n", why.c_str());
    tess::FailDeviceStep(tess::device_step::kCreateDevice, false);
  }
  {
    // The inner block destroys the renderer before the context it was created on.
    tess::CRenderer renderer(*context);
    std::string step, detail;
    if (!renderer.InitDevice(width, height, &step, &detail)) {
      if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
      tess::FailDeviceStep(step, false);
    }
    // Settings go in first, so that the distance, target height and view size assigned next are
    // the ones that hold.
    renderer.ApplySettings(settings);
    renderer.distance = distance;
    renderer.targetHeight = targetHeight;
    renderer.layout.viewWidth = width;
    renderer.layout.viewHeight = height;

    // Textures are looked up relative to the model file's folder, not the working directory.
    std::unique_ptr<tess::CGpuModel> gpuModel = renderer.BuildModel(&model, tess::FolderOf(input));
    tess::CJointBounds bounds;
    // Bounds are taken for the chosen clip. When none can be computed, the camera stays at the
    // distance and height set above, 6 and 0.2.
    if (!byHand && tess::ComputeJointBounds(model, *gpuModel, animation, &bounds))
      renderer.Frame(bounds.box);
    // Too high an index only warns, and the frame is still rendered and written.
    if (animation >= gpuModel->animations.Count && gpuModel->animations.Count > 0) {
      std::fprintf(stderr,
                   "tessarine-tool render: the model has %d animation(s); --animation %d shows "
                   "the bind pose\n",
                   gpuModel->animations.Count, animation);
    }
    gpuModel->currentAnimation = animation;
    gpuModel->frameCounter = ticks;
    renderer.Render(gpuModel.get());

    std::vector<uint8_t> pixels;
    if (!renderer.ReadComposite(&pixels)) {
      std::fprintf(stderr, "tessarine-tool render: cannot read the frame back\n");
      return 1;
    }
    // The pixels are already in main memory, so the GPU model can go before the PNG is encoded.
    gpuModel.reset();
    if (!WritePng(output, pixels, width, height)) {
      std::fprintf(stderr, "tessarine-tool render: cannot write '%s'\n", output.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace tool
