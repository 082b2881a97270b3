// tessarine-tool convert over folders: a small library built from the fixtures, converted as a
// user converts one, with files that fail in every way a converter can.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kFixtures = TESS_FIXTURES;

struct ToolResult {
  int code;
  std::string out, err;
};

class BatchConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tess_batch_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The tool with args (quoted where needed) in the test's folder; env is prefixed as is.
  ToolResult Tool(const std::string& args, const std::string& env = "") {
    const std::string out = (dir_ / ".stdout").string(), err = (dir_ / ".stderr").string();
    const std::string cmd = "cd '" + dir_.string() + "' && " + env + " '" + TESS_TOOL + "' " +
                            args + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    ToolResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, *ReadWholeFile(out),
                 *ReadWholeFile(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  void Copy(const std::string& from, const std::string& to) {
    fs::create_directories((dir_ / to).parent_path());
    fs::copy_file(from, dir_ / to, fs::copy_options::overwrite_existing);
  }
  void Write(const std::string& to, const std::string& bytes) {
    fs::create_directories((dir_ / to).parent_path());
    ASSERT_TRUE(WriteFileAtomically((dir_ / to).string(), bytes));
  }
  std::string Read(const std::string& rel) {
    return ReadWholeFile((dir_ / rel).string()).value_or("");
  }

  // The report's lines by input file name; the summary under "".
  std::map<std::string, json> Report(const std::string& rel) {
    std::map<std::string, json> out;
    std::istringstream lines(Read(rel));
    std::string line;
    while (std::getline(lines, line)) {
      json j = json::parse(line);
      if (j.contains("summary"))
        out[""] = j["summary"];
      else
        out[fs::path(j["input"].get<std::string>()).lexically_relative(dir_).string()] = j;
    }
    return out;
  }

  // Every file under rel, relative to it.
  std::vector<std::string> Tree(const std::string& rel) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / rel))
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dir_ / rel).string());
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path dir_;
};

std::string Outcome(const std::map<std::string, json>& report, const std::string& input) {
  auto it = report.find(input);
  if (it == report.end()) return "(no entry)";
  // base.dae names an image that is not there: its conversions warn.
  const std::string outcome = it->second["outcome"].get<std::string>();
  return outcome == "converted-with-warnings" && input.find(".dae") != std::string::npos
             ? "converted"
             : outcome;
}

TEST_F(BatchConvert, ConvertsAFolderAsEachFileAloneAndReportsEveryFile) {
  // COLLADA and glTF side by side (a.dae and a.gltf compete for one name), a .gltf with its
  // buffer in a .bin beside it, a damaged document, one that crashes the converter, and a
  // link back to the top that must not be followed twice.
  const std::string base = *ReadWholeFile(kFixtures + "/collada/base.dae");
  Copy(kFixtures + "/collada/base.dae", "in/a.dae");
  Copy(kFixtures + "/gltf/skin.gltf", "in/a.gltf");
  Copy(kFixtures + "/gltf/textured.gltf", "in/sub/textured.gltf");
  Copy(kFixtures + "/gltf/grid.glb", "in/sub/deeper/grid.glb");
  Write("in/sub/broken.dae", base.substr(0, base.size() / 2));
  Copy(kFixtures + "/collada/base.dae", "in/sub/crash.dae");
  Write("in/notes.txt", "not a model");
  fs::create_directories(dir_ / "in/ext");
  ASSERT_EQ(Tool("convert '" + kFixtures + "/gltf/skin.gltf' -o in/ext/ext.gltf").code, 0);
  fs::create_directory_symlink(dir_ / "in", dir_ / "in/sub/loop");

  const std::string fault = "TESS_BATCH_TEST_FAULT=crash:crash.dae";
  ToolResult r = Tool("convert in --out-dir out --jobs 2 --report r.json", fault);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  auto report = Report("r.json");
  EXPECT_EQ(report.size(), 8u) << Read("r.json");  // seven models and the summary
  for (const char* good : {"in/a.dae", "in/a.gltf", "in/sub/textured.gltf",
                           "in/sub/deeper/grid.glb", "in/ext/ext.gltf"}) {
    EXPECT_TRUE(Outcome(report, good) == "converted" ||
                Outcome(report, good) == "converted-with-warnings")
        << good << ": " << Outcome(report, good);
  }
  EXPECT_EQ(Outcome(report, "in/sub/broken.dae"), "refused");
  EXPECT_FALSE(report["in/sub/broken.dae"]["codes"].empty());
  EXPECT_EQ(Outcome(report, "in/sub/crash.dae"), "crashed");
  EXPECT_NE(report["in/sub/crash.dae"].value("note", ""), "");  // the signal, as a rule
  EXPECT_EQ(report[""]["files"], 7);
  const json& a = report["in/a.dae"];
  EXPECT_EQ(a["input_bytes"], base.size());
  EXPECT_EQ(a["output_bytes"], Read("out/a.glb").size());
  EXPECT_GT(a["seconds"].get<double>(), 0.0);
  EXPECT_EQ(a["codes"]["texture-image-file-missing"], 2) << a;  // base.dae's missing skin.png
  EXPECT_NE(r.out.find("7 file(s)"), std::string::npos) << r.out;

  // The colliding pair got distinct names, said in the report; the tree is mirrored; nothing
  // of the staging is left.
  EXPECT_EQ(report["in/a.dae"]["output"], "a.glb");
  EXPECT_EQ(report["in/a.gltf"]["output"], "a_gltf.glb");
  EXPECT_NE(report["in/a.gltf"]["renamed"].get<std::string>().find("a.glb"), std::string::npos);
  EXPECT_EQ(Tree("out"),
            (std::vector<std::string>{".tessarine-convert.jsonl", "a.glb", "a_gltf.glb",
                                      "ext/ext.glb", "sub/deeper/grid.glb", "sub/textured.glb"}));

  // Each output is what converting the file alone writes.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"in/a.dae", "out/a.glb"},
           {"in/a.gltf", "out/a_gltf.glb"},
           {"in/sub/deeper/grid.glb", "out/sub/deeper/grid.glb"}}) {
    ASSERT_EQ(Tool("convert " + in + " -o alone.glb").code, 0) << in;
    EXPECT_EQ(Read(out), Read("alone.glb")) << in;
  }

  // Again: the good ones are up to date and untouched; the failures are tried again.
  const auto written = fs::last_write_time(dir_ / "out/a.glb");
  r = Tool("convert in --out-dir out --jobs 2 --report r.json", fault);
  EXPECT_EQ(r.code, 1);
  report = Report("r.json");
  EXPECT_EQ(Outcome(report, "in/a.dae"), "skipped");
  EXPECT_EQ(report["in/a.dae"]["last_outcome"], "converted-with-warnings");
  EXPECT_EQ(Outcome(report, "in/sub/crash.dae"), "crashed");
  EXPECT_EQ(fs::last_write_time(dir_ / "out/a.glb"), written);

  // A changed input, or a changed file it reads, is converted again; --force redoes all.
  fs::last_write_time(dir_ / "in/a.dae", fs::file_time_type::clock::now() + std::chrono::hours(1));
  fs::last_write_time(dir_ / "in/ext/ext.bin",
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
  r = Tool("convert in --out-dir out --report r.json");
  report = Report("r.json");
  EXPECT_EQ(Outcome(report, "in/a.dae"), "converted");
  EXPECT_EQ(Outcome(report, "in/ext/ext.gltf"), "converted");
  EXPECT_EQ(Outcome(report, "in/a.gltf"), "skipped");
  EXPECT_EQ(Outcome(report, "in/sub/crash.dae"), "converted");  // no fault this time
  r = Tool("convert in --out-dir out --report r.json --force");
  report = Report("r.json");
  EXPECT_EQ(Outcome(report, "in/a.gltf"), "converted-with-warnings");  // normals replaced
  // Other options are another conversion: not skipped either.
  r = Tool("convert in/a.gltf in/a.dae --out-dir out --report r.json --verify");
  report = Report("r.json");
  EXPECT_EQ(Outcome(report, "in/a.gltf"), "converted-with-warnings");
  EXPECT_LE(report["in/a.gltf"]["verify"]["relative"].get<double>(), 1e-4);
}

TEST_F(BatchConvert, OneTreeUnderTwoRootsGetsDistinctNamesAndAFileIsConvertedOnce) {
  Copy(kFixtures + "/collada/base.dae", "r1/m/x.dae");
  Copy(kFixtures + "/collada/base.dae", "r2/m/x.dae");
  fs::create_directory_symlink(dir_ / "r1", dir_ / "r2/again");  // r1 reached twice
  ToolResult r = Tool("convert r1 r2 r1/m/x.dae --out-dir o --report r.json");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  auto report = Report("r.json");
  EXPECT_EQ(report.size(), 3u) << Read("r.json");  // two files and the summary
  EXPECT_EQ(report["r1/m/x.dae"]["output"], "m/x.glb");
  EXPECT_EQ(report["r2/m/x.dae"]["output"], "m/x_dae.glb");
  EXPECT_NE(report["r2/m/x.dae"].value("renamed", "").find("r1/m/x.dae"), std::string::npos);
  EXPECT_EQ(Read("o/m/x.glb"), Read("o/m/x_dae.glb"));
}

TEST_F(BatchConvert, HangingAndGreedyConversionsAreStoppedAndTheRestGoesOn) {
  for (const char* name : {"hang.dae", "eat.dae", "fine.dae"})
    Copy(kFixtures + "/collada/base.dae", std::string("in/") + name);
  const auto start = std::chrono::steady_clock::now();
  ToolResult r = Tool("convert in --out-dir out --jobs 3 --timeout 2 --memory 512 --report r.json",
                      "TESS_BATCH_TEST_FAULT=hang:hang.dae,eat:eat.dae");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_LT(seconds, 30.0);
  auto report = Report("r.json");
  EXPECT_EQ(Outcome(report, "in/hang.dae"), "timed-out");
  EXPECT_EQ(Outcome(report, "in/eat.dae"), "out-of-memory") << report["in/eat.dae"];
  EXPECT_EQ(Outcome(report, "in/fine.dae"), "converted");
  EXPECT_EQ(Tree("out"), (std::vector<std::string>{".tessarine-convert.jsonl", "fine.glb"}));
}

TEST_F(BatchConvert, ToMdlWritesAnAniPerClipAndTheImagesAndSaysWhatTheCodePageLoses) {
  // Two clips, one named with a character code page 932 lacks.
  json two = json::parse(*ReadWholeFile(kFixtures + "/gltf/skin.gltf"));
  ASSERT_TRUE(two.contains("animations"));
  json clip = two["animations"][0];
  two["animations"][0]["name"] = "walk/run";
  clip["name"] = "wave\xF0\x9F\x91\x8B";
  two["animations"].push_back(clip);
  Write("in/clips.gltf", two.dump());
  // Two models whose images have one file name (as a Windows path) and other pixels.
  int n = 1;
  for (const char* source : {"textured.gltf", "as_exported.gltf"}) {
    const std::string name = n == 1 ? "one" : "other", tex = "tex" + std::to_string(n++);
    ASSERT_EQ(Tool("convert '" + kFixtures + "/gltf/" + source + "' -o in/" + name + ".mdl").code,
              0);
    std::string mdl = Read("in/" + name + ".mdl");
    const std::string was = "<TEXTURE_NAME>" + name + "_0.png";
    ASSERT_NE(mdl.find(was), std::string::npos) << mdl;
    mdl.replace(mdl.find(was), was.size(), "<TEXTURE_NAME>C:\\" + tex + "\\pic.png");
    Write("in/" + name + ".mdl", mdl);
    fs::create_directories(dir_ / "in" / tex);
    fs::rename(dir_ / "in" / (name + "_0.png"), dir_ / "in" / tex / "pic.png");
  }

  ToolResult r = Tool("convert in --out-dir out --to mdl --verify --report r.json --jobs 1");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  auto report = Report("r.json");
  EXPECT_EQ(Outcome(report, "in/clips.gltf"), "converted-with-warnings");
  const json& clips = report["in/clips.gltf"];
  EXPECT_EQ(clips["files"],
            json({"clips.walk_run.ani", "clips.wave\xF0\x9F\x91\x8B.ani", "clips.mdl"}))
      << clips;
  ASSERT_EQ(clips["names_not_in_code_page"].size(), 1u) << clips;
  EXPECT_NE(clips["names_not_in_code_page"][0].get<std::string>().find("animation"),
            std::string::npos);
  EXPECT_EQ(clips["codes"]["name-not-in-code-page"], 1);
  EXPECT_LE(clips["verify"]["relative"].get<double>(), 1e-4);
  EXPECT_NE(Read("out/clips.walk_run.ani").find("[ANIMATION_ID]\r\nwalk/run\r\n"),
            std::string::npos);

  // Both images go beside the .mdl files; the one moved into place second, its name taken,
  // under another name that its .mdl now names (and the report says so).
  const bool oneFirst = Read("out/pic.png") == Read("in/tex1/pic.png");
  const std::string first = oneFirst ? "one" : "other", second = oneFirst ? "other" : "one";
  EXPECT_EQ(Read("out/pic.png"), Read(oneFirst ? "in/tex1/pic.png" : "in/tex2/pic.png"));
  EXPECT_EQ(Read("out/pic_2.png"), Read(oneFirst ? "in/tex2/pic.png" : "in/tex1/pic.png"));
  EXPECT_NE(Read("out/" + second + ".mdl").find("<TEXTURE_NAME>pic_2.png\r\n"), std::string::npos);
  EXPECT_NE(Read("out/" + first + ".mdl").find("<TEXTURE_NAME>C:\\tex"), std::string::npos);
  EXPECT_NE(report["in/" + second + ".mdl"].value("note", "").find("pic_2.png"), std::string::npos);
  // The same as glTF: images beside the .gltf, the second renamed and named so in it.
  r = Tool("convert in/one.mdl in/other.mdl --out-dir gl --to gltf --verify --jobs 1");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const bool oneFirstGl = Read("gl/pic.png") == Read("in/tex1/pic.png");
  EXPECT_NE(Read(oneFirstGl ? "gl/other.gltf" : "gl/one.gltf").find("\"uri\": \"pic_2.png\""),
            std::string::npos);
  EXPECT_NE(Read(oneFirstGl ? "gl/one.gltf" : "gl/other.gltf").find("\"uri\": \"pic.png\""),
            std::string::npos);

  // A file that is no output is not written over either: an image that came inside the
  // source goes beside it under another name, which the .mdl names.
  Copy(kFixtures + "/gltf/textured.gltf", "emb/textured.gltf");
  Write("o3/textured_0.png", "mine");
  r = Tool("convert emb/textured.gltf in/clips.gltf --out-dir o3 --to mdl");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Read("o3/textured_0.png"), "mine");
  EXPECT_NE(Read("o3/textured.mdl").find("<TEXTURE_NAME>textured_0_2.png\r\n"), std::string::npos);
  EXPECT_NE(Read("o3/textured_0_2.png"), "");

  // Inputs are never written over, even with the outputs in the same folder: an output that
  // would take an input's name gets another.
  const std::string before = Read("in/one.mdl");
  r = Tool("convert in --out-dir in --to mdl --report r2.json");
  report = Report("r2.json");
  EXPECT_EQ(Read("in/one.mdl"), before);
  EXPECT_EQ(report["in/one.mdl"]["output"], "one_mdl.mdl");
  EXPECT_EQ(report["in/clips.gltf"]["output"], "clips.mdl");
  // What it wrote there is not taken for input the next time.
  r = Tool("convert in --out-dir in --to mdl --report r2.json");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Report("r2.json").count("in/one_mdl.mdl"), 0u);
  EXPECT_EQ(Report("r2.json")[""]["outcomes"]["skipped"], 3) << Read("r2.json");
}

TEST_F(BatchConvert, AnInterruptedBatchLeavesNoPartialOutputAndTheNextRunFinishes) {
  for (const char* name : {"a.dae", "b.dae", "c.dae", "hang.dae"})
    Copy(kFixtures + "/collada/base.dae", std::string("in/") + name);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TESS_BATCH_TEST_FAULT", "hang:hang.dae", 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string in = (dir_ / "in").string(), out = (dir_ / "out").string();
    ::execl(TESS_TOOL, TESS_TOOL, "convert", in.c_str(), "--out-dir", out.c_str(), "--jobs", "1",
            "--report", (dir_ / "r.json").c_str(), nullptr);
    _exit(127);
  }
  // a, b and c convert, then the batch hangs on the fourth: interrupt it there.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until && !fs::exists(dir_ / "out/c.glb"))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  auto report = Report("r.json");
  EXPECT_EQ(Outcome(report, "in/hang.dae"), "interrupted");
  EXPECT_EQ(report[""]["stopped"], "interrupted");
  EXPECT_EQ(Tree("out"),
            (std::vector<std::string>{".tessarine-convert.jsonl", "a.glb", "b.glb", "c.glb"}));

  ToolResult r = Tool("convert in --out-dir out --report r.json");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  report = Report("r.json");
  EXPECT_EQ(Outcome(report, "in/a.dae"), "skipped");
  EXPECT_EQ(Outcome(report, "in/hang.dae"), "converted");
}

TEST_F(BatchConvert, AFullDiskStopsTheBatchWithWhatWasDoneRecorded) {
  for (const char* name : {"a.dae", "b.dae", "c.dae"})
    Copy(kFixtures + "/collada/base.dae", std::string("in/") + name);
  ToolResult r = Tool("convert in --out-dir out --jobs 1 --report r.json",
                      "TESS_BATCH_TEST_FAULT=nospace:b.dae");
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("stopped: the disk is full"), std::string::npos) << r.out;
  auto report = Report("r.json");
  EXPECT_EQ(Outcome(report, "in/a.dae"), "converted");
  EXPECT_EQ(Outcome(report, "in/b.dae"), "write-failed");
  EXPECT_EQ(Outcome(report, "in/c.dae"), "not-run");
  EXPECT_NE(Read("out/.tessarine-convert.jsonl").find("a.dae"), std::string::npos);
}

TEST_F(BatchConvert, CommandLineMistakesAreUsageErrors) {
  Copy(kFixtures + "/collada/base.dae", "in/a.dae");
  for (const char* args : {"convert in", "convert in/a.dae in/a.dae", "convert in --out-dir",
                           "convert in --out-dir o --to obj", "convert in --out-dir o --jobs 0",
                           "convert in --out-dir o -o x.glb", "convert in --out-dir o --bogus"}) {
    ToolResult r = Tool(args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << args << ": " << r.err;
  }
  // The single-file form is as it was.
  ToolResult r = Tool("convert in/a.dae -o one.glb");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "wrote one.glb\n");
}

}  // namespace
}  // namespace tess
