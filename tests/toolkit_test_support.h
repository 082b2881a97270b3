// Shared set-up for the tests of the windowing layer and the controls: a headless 1920 x 1080
// screen at 96 DPI, synthetic input, and a scratch folder as the current directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/window.h"

namespace tess::toolkit_testing {

inline uint32_t Argb(int a, int r, int g, int b) {
  return Color{a, r, g, b}.Pack();
}

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformOptions o;
    o.backend = BackendKind::kHeadless;
    ASSERT_TRUE(Platform::Init(o));
    savedDirectory_ = CurrentDirectory();
    scratch_ = std::filesystem::temp_directory_path() /
               ("tess_toolkit_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(scratch_);
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override {
    SetCurrentDirectory(savedDirectory_);
    std::filesystem::remove_all(scratch_);
    Platform::Shutdown();
  }

  // Runs f with the bundled pictures' folder current, as the program runs from its own folder.
  template <typename F>
  void WithPictures(F f) {
    std::string before = CurrentDirectory();
    ASSERT_TRUE(SetCurrentDirectory(std::string(TESS_SOURCE_DIR) + "/assets"));
    f();
    SetCurrentDirectory(before);
  }

  void Touch(const std::string& relative) {
    std::filesystem::path p = scratch_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  void MakeDir(const std::string& relative) {
    std::filesystem::create_directories(scratch_ / relative);
  }
  std::string Scratch() const { return scratch_.string(); }

  static Platform& P() { return Platform::Get(); }
  // Input at a point of a top-level window, delivered through the layer's queue.
  static void Post(InputEvent::Type type, Window* top, int x, int y, int clicks = 1) {
    InputEvent e;
    e.type = type;
    e.topLevel = top;
    e.x = x;
    e.y = y;
    e.clicks = clicks;
    P().PostInput(e);
    P().PumpEvents();
  }
  static void Click(Window* top, int x, int y) {
    Post(InputEvent::kMouseDown, top, x, y);
    Post(InputEvent::kMouseUp, top, x, y);
  }
  static void DoubleClick(Window* top, int x, int y) {
    Click(top, x, y);
    Post(InputEvent::kMouseDown, top, x, y, 2);
    Post(InputEvent::kMouseUp, top, x, y, 2);
  }
  static void Wheel(Window* top, int x, int y, int delta) {
    InputEvent e;
    e.type = InputEvent::kWheel;
    e.topLevel = top;
    e.x = x;
    e.y = y;
    e.wheel = delta;
    P().PostInput(e);
    P().PumpEvents();
  }
  static void Key(int key, int modifiers = 0) {
    InputEvent e;
    e.type = InputEvent::kKeyDown;
    e.key = key;
    e.modifiers = modifiers;
    P().PostInput(e);
    P().PumpEvents();
  }
  static void Text(const std::string& utf8, InputEvent::Type type = InputEvent::kText) {
    InputEvent e;
    e.type = type;
    e.text = utf8;
    P().PostInput(e);
    P().PumpEvents();
  }

  // A plain top-level window filled with one colour, to hold controls.
  struct Host : WindowHandler {
    Color fill{255, 10, 20, 30};
    Window* window = nullptr;
    void OnPaint(Canvas& c) override { c.Clear(fill); }
  };
  Window* MakeHost(Host& host, int w = 800, int h = 600) {
    host.window = P().CreateWindow(&host, nullptr, kWindowTopLevel, Rect{100, 50, w, h});
    host.window->Show(true);
    return host.window;
  }

 private:
  std::string savedDirectory_;
  std::filesystem::path scratch_;
};

}  // namespace tess::toolkit_testing
