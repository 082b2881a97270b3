// tessarine-tool thumbnail: a square picture of a model for file managers (the freedesktop
// thumbnailer runs it), headless and quick: the model is framed in the one pose it shows.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "load.h"
#include "platform/egl_context.h"
#include "platform/files.h"
#include "platform/png.h"
#include "render/renderer.h"
#include "tool.h"

namespace tool {

namespace {

constexpr const char* kThumbnailUsage =
    "usage: tessarine-tool thumbnail IN OUT.png [--size N]\n"
    "\n"
    "Writes a square N x N RGBA picture of the model IN (any model file the viewer opens)\n"
    "framed in the view's toon shading on a transparent background: the first animation at\n"
    "its start, or the rest pose when there is none. Textures that cannot be found are left\n"
    "out (the colours of their materials are drawn). N is 1 ... 2048, 256 by default.\n"
    "\n"
    "A file that cannot be read gives no picture (OUT is left as it was) and exit code 1;\n"
    "the work stops after 10 s and 1 GB of memory.\n";

constexpr int kDefaultSize = 256;
constexpr int kMaxSize = 2048;
constexpr unsigned kTimeLimitSeconds = 9;  // a second's margin under the promised 10
constexpr rlim_t kMemoryLimit = rlim_t{1} << 30;

extern "C" void OnTimeLimit(int) {
  static const char text[] = "tessarine-tool thumbnail: out of time\n";
  ssize_t ignored = write(2, text, sizeof text - 1);
  (void)ignored;
  _exit(1);
}

// The picture's memory and time stay bounded whatever the file holds: a file manager runs
// this on whatever it finds.
void LimitResources() {
  struct sigaction action {};
  action.sa_handler = OnTimeLimit;
  sigaction(SIGALRM, &action, nullptr);
  alarm(kTimeLimitSeconds);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The address sanitizer reserves terabytes of address space for its shadow memory.
  return;
#endif
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 &&
      (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kMemoryLimit)) {
    limit.rlim_cur = kMemoryLimit;
    setrlimit(RLIMIT_AS, &limit);
  }
}

bool ParseSize(const std::string& text, int* size) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty() || value < 1 || value > kMaxSize)
    return false;
  *size = value;
  return true;
}

// Brings the camera closer until the box's corners fill most of the square: framing by the
// sphere around the box leaves room for every angle, which a still picture does not need.
void TightenFrame(tess::CRenderer& r, const tess::CBox3& box) {
  const float start = r.distance;
  for (int pass = 0; pass < 3; ++pass) {
    const tess::CFrameCamera camera =
        tess::ComputeFrameCamera(r.polarAngle, r.azimuth, r.distance, r.targetHeight, r.panX,
                                 r.panY, 1.0f, r.targetX, r.targetY, r.viewScale);
    const tess::Matrix4 viewProj = tess::MatrixMultiply(camera.view, camera.proj);
    double reach = 0.0;
    for (int i = 0; i < 8; ++i) {
      float corner[3];
      box.Corner(i, corner);
      const float in[4] = {corner[0], corner[1], corner[2], 1.0f};
      float clip[4];
      tess::TransformRow(in, viewProj, clip);
      if (!(clip[3] > r.viewScale)) return;  // a corner before the near plane: keep as it is
      reach = std::max(
          {reach, std::fabs(double(clip[0]) / clip[3]), std::fabs(double(clip[1]) / clip[3])});
    }
    if (!(reach > 1e-6) || !std::isfinite(reach)) return;
    // The near plane stays where the sphere framing put it; the camera comes at most this close.
    r.distance = std::max(float(r.distance * reach / 0.92), start * 0.6f);
  }
}

// Straight (not premultiplied) RGBA from the composite over transparent black.
void Unpremultiply(std::vector<uint8_t>& rgba) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const int a = rgba[i + 3];
    if (a == 0) {
      rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
    } else if (a < 255) {
      for (int c = 0; c < 3; ++c)
        rgba[i + c] = uint8_t(std::min(255, (rgba[i + c] * 255 + a / 2) / a));
    }
  }
}

int Thumbnail(const std::string& input, const std::string& output, int size) {
  tess::CModel model;
  if (!OpenModelFiles("thumbnail", input, {}, model)) return 1;

  std::string why;
  std::unique_ptr<tess::EglContext> context = tess::EglContext::Create(nullptr, &why);
  if (!context) {
    std::fprintf(stderr, "tessarine-tool thumbnail: %s\n", why.c_str());
    return 1;
  }
  std::vector<uint8_t> pixels;
  {
    tess::CRenderer renderer(*context);
    std::string step, detail;
    if (!renderer.InitDevice(size, size, &step, &detail)) {
      std::fprintf(stderr, "tessarine-tool thumbnail: %s %s\n", step.c_str(), detail.c_str());
      return 1;
    }
    renderer.ApplySettings(tess::CSettings());
    renderer.layout.viewWidth = size;
    renderer.layout.viewHeight = size;
    renderer.transparentBackground = true;

    std::unique_ptr<tess::CGpuModel> gpuModel = renderer.BuildModel(&model, tess::FolderOf(input));
    const int animation = gpuModel->animations.Count > 0 ? 0 : -1;
    gpuModel->currentAnimation = animation;
    gpuModel->frameCounter = 0;
    const float start = 0.0f;
    tess::CJointBounds bounds;
    if (!tess::ComputeJointBounds(model, *gpuModel, animation, &bounds, &start) ||
        !renderer.Frame(bounds.box)) {
      std::fprintf(stderr, "tessarine-tool thumbnail: '%s' draws nothing\n", input.c_str());
      return 1;
    }
    TightenFrame(renderer, bounds.box);
    renderer.Render(gpuModel.get());
    if (!renderer.ReadComposite(&pixels)) {
      std::fprintf(stderr, "tessarine-tool thumbnail: cannot read the picture back\n");
      return 1;
    }
    gpuModel.reset();
  }
  Unpremultiply(pixels);
  std::string png;
  if (!tess::EncodePng(pixels.data(), size, size, 4, &png) ||
      !tess::WriteFileAtomically(output, png, &why)) {
    std::fprintf(stderr, "tessarine-tool thumbnail: cannot write '%s': %s\n", output.c_str(),
                 why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int RunThumbnail(const Args& args) {
  std::vector<std::string> files;
  int size = kDefaultSize;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kThumbnailUsage, stdout);
      return 0;
    } else if (a == "--size" || a == "-s") {
      if (i + 1 >= args.size() || !ParseSize(args[++i], &size)) {
        std::fprintf(stderr, "tessarine-tool thumbnail: --size wants a whole number 1 ... %d\n",
                     kMaxSize);
        return 2;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "tessarine-tool thumbnail: unknown option '%s'\n%s", a.c_str(),
                   kThumbnailUsage);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) {
    std::fputs(kThumbnailUsage, stderr);
    return 2;
  }
  LimitResources();
  try {
    return Thumbnail(files[0], files[1], size);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tessarine-tool thumbnail: '%s' needs more memory than a picture may\n",
                 files[0].c_str());
    return 1;
  }
}

}  // namespace tool
