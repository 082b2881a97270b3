// tessarine-tool run as a user runs it: arguments in, output and exit code out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/mdl.h"
#include "platform/files.h"

namespace tess {
namespace {

const std::string kFormats = std::string(TESS_FIXTURES) + "/formats/";

struct ToolRun {
  int code;
  std::string out, err;
};

class ToolCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tess_tool_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the tool with args (already quoted where needed) in the test's directory.
  ToolRun Exec(const std::string& args) {
    std::string out = (dir_ / ".stdout").string(), err = (dir_ / ".stderr").string();
    std::string cmd = "cd '" + dir_.string() + "' && '" + std::string(TESS_TOOL) + "' " + args +
                      " >'" + out + "' 2>'" + err + "'";
    int status = std::system(cmd.c_str());
    ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, *ReadWholeFile(out),
              *ReadWholeFile(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
  }

  int FileCount() const {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  std::filesystem::path dir_;
};

TEST_F(ToolCli, InfoCountsAndWarns) {
  ToolRun r = Exec("info '" + kFormats + "small.mdl'");
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* line :
       {"model id: m1\n", "geometries: 1\n", "vertices: 3\n", "triangles: 1\n", "materials: 1\n",
        "textures: 1\n", "bones: 2\n", "root bones: 1\n", "animations: 0\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;

  r = Exec("info '" + kFormats + "small.ani' --model '" + kFormats + "small.mdl' --json");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
  for (const char* field : {"\"modelId\":\"m1\"", "\"animations\":1", "\"tracks\":2", "\"keys\":3",
                            "\"rootBones\":1", "track \\\"nobody\\\": the target matches no bone"})
    EXPECT_NE(r.out.find(field), std::string::npos) << field << r.out;
}

TEST_F(ToolCli, InfoWarnsAboutWhatTheViewerCannotShow) {
  CModel m;
  ASSERT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl")));
  CPolygonData* poly = m.Geometry(0)->polygonData.Ptr<CPolygonData>(0);
  poly->materialId.Assign(u"gone");
  int32_t outside = 9;
  poly->vertexIndices.AppendValue(outside);
  m.Geometry(0)->weights[0].slot[0].boneIndex = 400.0f;
  for (int i = 0; i < 254; ++i) {
    auto* b = new CBone();
    b->boneName.Assign(Ascii16("extra" + std::to_string(i)));
    m.bones.AppendPtr(b);
  }
  ASSERT_TRUE(SaveMdl(m, u"m1", Utf8ToUtf16((dir_ / "bad.mdl").string())));
  ToolRun r = Exec("info bad.mdl");
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* w :
       {"material \"gone\" matches no material", "not a multiple of 3",
        "1 vertex indices lie outside the 3 positions", "1 weights name bones beyond the 256",
        "256 bones; the viewer's bone palette holds 255"})
    EXPECT_NE(r.out.find(w), std::string::npos) << w << r.out;
}

// info names each material the viewer draws grey, and why; a material with a colour is drawn
// in it and needs no word.
TEST_F(ToolCli, InfoSaysWhyAMaterialIsDrawnGrey) {
  CModel m;
  ASSERT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl")));
  struct Given {
    const char16_t *name, *texture, *file;
    float red;
  } materials[] = {{u"bare", u"", u"", 0},
                   {u"lost", u"lostTex", u"lost.png", 0},
                   {u"garbled", u"garbledTex", u"C:\\maps\\garbled.png", 0},
                   {u"unmatched", u"noSuchTexture", u"", 0},
                   {u"coloured", u"lostTex", u"", 0.5f}};
  for (const Given& given : materials) {
    auto* material = new CMaterial;
    material->materialName.Assign(given.name);
    material->textureName.Assign(given.texture);
    material->diffuse[0] = given.red;
    m.materials.AppendPtr(material);
    if (*given.file) {
      auto* texture = new CTexture;
      texture->textureId.Assign(given.texture);
      texture->textureName.Assign(given.file);
      m.textures.AppendPtr(texture);
    }
  }
  ASSERT_TRUE(WriteFileAtomically((dir_ / "garbled.png").string(), "not an image"));
  ASSERT_TRUE(SaveMdl(m, u"m1", Utf8ToUtf16((dir_ / "grey.mdl").string())));
  ToolRun r = Exec("info grey.mdl");
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* w :
       {"material \"bare\" has no diffuse colour and no texture, so it is drawn grey",
        "material \"lost\" has no diffuse colour and the image of its texture \"lostTex\" is "
        "missing (\"lost.png\"), so it is drawn grey",
        "material \"garbled\" has no diffuse colour and the image of its texture \"garbledTex\" "
        "cannot be read",
        "material \"unmatched\": texture \"noSuchTexture\" matches no texture, so it is drawn "
        "grey"})
    EXPECT_NE(r.out.find(w), std::string::npos) << w << r.out;
  EXPECT_EQ(r.out.find("\"coloured\""), std::string::npos) << r.out;
}

TEST_F(ToolCli, InfoFailsClearly) {
  struct Case {
    std::string args;
    int code;
    const char* message;
  } cases[] = {
      {"info missing.mdl", 1, "cannot open the file"},
      {"info '" + kFormats + "cycle.mdl'", 1, "cycle"},
      {"info '" + kFormats + "small.ani'", 2, "needs --model"},
      {"info '" + kFormats + "small.mdl' --frobnicate", 2, "unknown option"},
      {"info", 2, "usage"},
      {"info model.obj", 1, "unknown model file type"},
  };
  for (const Case& c : cases) {
    ToolRun r = Exec(c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
}

TEST_F(ToolCli, EveryVerbHasHelp) {
  for (const char* verb : {"info", "convert"}) {
    ToolRun r = Exec(std::string(verb) + " --help");
    EXPECT_EQ(r.code, 0) << verb;
    EXPECT_EQ(r.out.rfind("usage: tessarine-tool " + std::string(verb), 0), 0u) << r.out;
  }
}

TEST_F(ToolCli, ConvertWritesWhatTheViewerWrites) {
  ToolRun r = Exec("convert '" + kFormats + "small.mdl' -o out --ani '" + kFormats +
                   "small.ani' --ani-out clip.ani");
  ASSERT_EQ(r.code, 0) << r.err;
  CModel m;
  ASSERT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl")));
  EXPECT_EQ(*ReadWholeFile((dir_ / "out.mdl").string()), WriteMdl(m, u"m1"));
  // The animation id is the output's name without ".ani".
  std::string ani = *ReadWholeFile(kFormats + "small.ani");
  ani.replace(ani.find("wave"), 4, "clip");
  EXPECT_EQ(*ReadWholeFile((dir_ / "clip.ani").string()), ani);

  r = Exec("convert '" + kFormats + "small.mdl' --ani '" + kFormats +
           "small.ani' --ani-out second --animation-id Run");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(FileExists((dir_ / "small.mdl").string()));  // input's name, current directory
  EXPECT_NE(ReadWholeFile((dir_ / "second.ani").string())->find("[ANIMATION_ID]\r\nRun\r\n"),
            std::string::npos);
}

TEST_F(ToolCli, ConvertWritesNothingOnFailure) {
  ASSERT_TRUE(WriteFileAtomically((dir_ / "keep.mdl").string(), "mine"));
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {"convert missing.mdl -o keep.mdl", "cannot load"},
      {"convert '" + kFormats + "cycle.mdl' -o keep.mdl", "cycle"},
      {"convert '" + kFormats + "small.mdl' -o keep.mdl --ani-out a.ani", "no animation"},
      {"convert '" + kFormats + "small.mdl' -o keep.mdl --ani missing.ani", "cannot load"},
      {"convert '" + kFormats + "small.mdl' -o keep.mdl --ani '" + kFormats +
           "small.ani' --ani-out no/dir/a.ani",
       "no directory"},
      {"convert '" + kFormats + "small.mdl' --animation-id x", "needs --ani-out"},
  };
  for (const Case& c : cases) {
    ToolRun r = Exec(c.args);
    EXPECT_NE(r.code, 0) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(*ReadWholeFile((dir_ / "keep.mdl").string()), "mine") << c.args;
    EXPECT_EQ(FileCount(), 1) << c.args;
  }
}

}  // namespace
}  // namespace tess
