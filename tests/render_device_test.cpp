// Device set-up failures and the render verb of tessarine-tool.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "render_test_support.h"

namespace tess::testing {
namespace {

// Sets an environment variable for the length of a scope. The destructor removes it and does not
// put an earlier value back. The name is kept as a pointer, so it must outlive the object; the
// callers pass constants.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(RenderDevice, EveryForcedStepFailsWithItsOwnText) {
  namespace step = device_step;
  const char* steps[] = {
      step::kCreateDevice,   step::kCreateSwapChain,
      step::kGetBackBuffer,  step::kCreateRenderTargetView,
      step::kDiffuseTexture, step::kDiffuseView,
      step::kDiffuseTarget,  step::kGdiTexture,
      step::kGdiView,        step::kGdiTarget,
      step::kDepthBuffer,    step::kDepthStencilView,
      step::kDepthTexture,   step::kDepthView,
      step::kDepthTarget,    step::kConstantBuffer,
      step::kInputLayout,    step::kVertexShader1,
      step::kVertexShader2,  step::kPixelShader1,
      step::kPixelShader2,
  };
  std::string why;
  auto context = EglContext::Create(nullptr, &why);
  ASSERT_TRUE(context) << "EGL surfaceless on Mesa is required: " << why;
  // The EGL context is shared by all rounds, while each round makes a fresh renderer, so no device
  // state carries over from one forced failure to the next.
  for (const char* forced : steps) {
    ScopedEnv env(kFailDeviceStepVariable, forced);
    CRenderer renderer(*context);
    std::string failed;
    EXPECT_FALSE(renderer.InitDevice(8, 8, &failed)) << forced;
    EXPECT_EQ(failed, forced);
    EXPECT_FALSE(renderer.DeviceReady());
    // A frame on a device that is not ready draws nothing and does not crash.
    renderer.Render(nullptr);
  }
  {
    // Nothing after the failing step is made.
    ScopedEnv env(kFailDeviceStepVariable, step::kDiffuseView);
    CRenderer renderer(*context);
    // The caller may pass null when the name of the failed step is not wanted.
    renderer.InitDevice(8, 8, nullptr);
    // The diffuse texture comes before its view and therefore exists; the GDI texture and the
    // shader program come later, so their handles are still 0.
    EXPECT_NE(renderer.device().diffuseTexture, 0u);
    EXPECT_EQ(renderer.device().gdiTexture, 0u);
    EXPECT_EQ(renderer.device().modelProgram, 0u);
  }
  // The scopes above have ended and removed the variable, so this set-up runs without a forced
  // failure.
  CRenderer renderer(*context);
  std::string failed;
  EXPECT_TRUE(renderer.InitDevice(8, 8, &failed)) << failed;
  EXPECT_FALSE(renderer.InitDevice(0, 8, &failed)) << "a target without area is refused";
}

struct ToolResult {
  int exitCode = -1;
  std::string errors;
};

// Runs the tool through the shell and returns its exit code and what it wrote to standard error;
// standard output is discarded. The second argument goes in front of the command as a NAME=value
// assignment and so affects that one process only.
ToolResult RunTool(const std::string& arguments, const char* env = "") {
  // ctest runs tests side by side: each process needs its own file.
  const std::string errFile =
      std::string(::testing::TempDir()) + "tool_stderr_" + std::to_string(getpid()) + ".txt";
  const std::string command =
      std::string(env) + " " + TESS_TOOL + " " + arguments + " 2>" + errFile + " >/dev/null";
  const int status = std::system(command.c_str());
  ToolResult result;
  // Only a normal exit carries a code. A tool ended by a signal gives -1, which matches none of
  // the codes expected here, so a crash cannot pass as a reported error.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errFile);
  result.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(errFile.c_str());
  return result;
}

TEST(RenderTool, DeviceFailureShowsTheStepTextAndEndsWithCodeOne) {
  const std::string out = std::string(::testing::TempDir()) + "forced.png";
  // A picture left by an earlier run would make the check for a missing file fail.
  std::remove(out.c_str());
  // The single quotes in the assignment keep the step text, which has spaces, together as one
  // value for the shell. The text must match the step's own letter for letter.
  const ToolResult r = RunTool("render " + std::string(TESS_SOURCE_DIR) +
                                   "/assets/model/pavo1.43a.dae -o " + out + " --size 64x64",
                               "TESS_FAIL_DEVICE_STEP='Create Diffuse Shader Reource View'");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("Error: Create Diffuse Shader Reource View"), std::string::npos)
      << r.errors;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Two kinds of failure are kept apart: code 2 for arguments the tool refuses, code 1 for files it
// cannot load or write. The first row fails because it names no output.
TEST(RenderTool, BadArgumentsAndFilesGiveClearMessages) {
  const std::string out = std::string(::testing::TempDir()) + "bad.png";
  const std::string model = std::string(TESS_SOURCE_DIR) + "/assets/model/pavo1.43a.dae";
  struct Case {
    std::string arguments;
    int exitCode;
    const char* message;
  } cases[] = {
      {model, 2, "usage"},
      {model + " -o " + out + " --size 0x10", 2, "--size"},
      {model + " -o " + out + " --size 10", 2, "--size"},
      {model + " -o " + out + " --size 99999x10", 2, "--size"},
      {model + " -o " + out + " --size 8192x8192", 2, "--size"},
      {model + " -o " + out + " --ticks -3", 2, "--ticks"},
      {model + " -o " + out + " --distance nan", 2, "--distance"},
      {model + " -o " + out + " --bogus", 2, "unknown"},
      {"/nonexistent/model.dae -o " + out, 1, "cannot load"},
      {model + " -o " + out + " --ani /nonexistent/a.ani", 1, "cannot load animation"},
      {model + " -o /nonexistent/dir/out.png --size 16x16", 1, "cannot write"},
  };
  for (const Case& c : cases) {
    const ToolResult r = RunTool("render " + c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments << "\n" << r.errors;
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.arguments << "\n" << r.errors;
  }
}

TEST(RenderTool, RendersEveryCorpusDocument) {
  int documents = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TESS_CORPUS)) {
    if (entry.path().extension() != ".dae") continue;
    ++documents;
    const std::string out = std::string(::testing::TempDir()) + "corpus.png";
    std::remove(out.c_str());
    const ToolResult r =
        RunTool("render '" + entry.path().string() + "' -o " + out + " --size 160x90 --ticks 7");
    EXPECT_EQ(r.exitCode, 0) << entry.path() << "\n" << r.errors;
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    // Reading the picture back shows that a complete PNG was written, which the exit code alone
    // does not prove.
    ASSERT_TRUE(ReadRgbPng(out, &rgba, &w, &h)) << entry.path();
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 90);
  }
  // Without this check an empty corpus directory would let the test pass with nothing rendered.
  EXPECT_GT(documents, 0) << "no documents under " << TESS_CORPUS;
}

// Pixels that are not the background, and their centre as a fraction of the picture.
struct Coverage {
  double fraction = 0, x = 0, y = 0;
};
Coverage ModelPixels(const std::string& png) {
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  Coverage c;
  // An unreadable picture gives all zeros, the same result as one that shows only the background.
  if (!ReadRgbPng(png, &rgba, &w, &h)) return c;
  long count = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Four bytes a pixel, rows from the top. The cast makes the index arithmetic run in size_t.
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      if (p[0] == 220 && p[1] == 220 && p[2] == 220) continue;  // the default background
      ++count;
      // Half a pixel is added to count from pixel centres: a single pixel at x 80 in a picture 160
      // wide gives 80.5 / 160, about 0.503.
      c.x += x + 0.5;
      c.y += y + 0.5;
    }
  }
  // Returns before the divisions below, which would otherwise divide by zero.
  if (count == 0) return c;
  c.fraction = double(count) / (double(w) * h);
  c.x /= double(count) * w;
  c.y /= double(count) * h;
  return c;
}

TEST(RenderTool, FramesTheModelUnlessTheCameraIsPlacedByHand) {
  // A 2 x 2 panel around (40, -30, 25): far outside the default camera's view.
  const std::string model = std::string(TESS_FIXTURES) + "/formats/offcentre.mdl";
  const std::string out = std::string(::testing::TempDir()) + "framed.png";
  struct Case {
    const char* camera;
    bool shown;
  } cases[] = {
      {"", true},
      {"--distance 6 --target-height 0.2", false},
      {"--distance 60", false},
  };
  // The first row sets no camera option, so the tool fits the view to the model. In the last row
  // --distance alone is enough to switch that off: even from 60 away the panel stays out of view.
  for (const Case& c : cases) {
    std::remove(out.c_str());
    const ToolResult r = RunTool("render " + model + " -o " + out + " --size 160x120 " + c.camera);
    ASSERT_EQ(r.exitCode, 0) << c.camera << "\n" << r.errors;
    const Coverage seen = ModelPixels(out);
    if (c.shown) {
      // Seen at an angle, the framed panel fills a good part of the picture around its middle.
      EXPECT_GT(seen.fraction, 0.08) << c.camera;
      EXPECT_NEAR(seen.x, 0.5, 0.1) << c.camera;
      EXPECT_NEAR(seen.y, 0.5, 0.1) << c.camera;
    } else {
      // The comparison is exact because no pixel may differ from the background, and a count of
      // zero leaves the fraction at its initial 0.
      EXPECT_EQ(seen.fraction, 0.0) << c.camera;
    }
  }
}

TEST(RenderTool, DefaultFramingShowsEveryCorpusModel) {
  int documents = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TESS_CORPUS)) {
    if (entry.path().extension() != ".dae") continue;
    ++documents;
    const std::string out = std::string(::testing::TempDir()) + "corpus_framed.png";
    std::remove(out.c_str());
    const ToolResult r =
        RunTool("render '" + entry.path().string() + "' -o " + out + " --size 640x480 --ticks 20");
    ASSERT_EQ(r.exitCode, 0) << entry.path() << "\n" << r.errors;
    const Coverage seen = ModelPixels(out);
    // The bounds are looser than for the single panel, as real models differ in shape: at least 3
    // percent of the picture covered, with the centre within 0.15 of the middle.
    EXPECT_GT(seen.fraction, 0.03) << entry.path();
    EXPECT_NEAR(seen.x, 0.5, 0.15) << entry.path();
    EXPECT_NEAR(seen.y, 0.5, 0.15) << entry.path();
  }
  // A missing corpus counts as skipped here and not as failed.
  if (documents == 0) GTEST_SKIP() << "corpus not present: " << TESS_CORPUS;
}

}  // namespace
}  // namespace tess::testing
