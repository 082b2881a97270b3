// tessarine-tool run as a user runs it: arguments in, output and exit code out.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formats/ani.h"
#include "formats/mdl.h"
#include "platform/files.h"
#include "render_test_support.h"

namespace tess {
namespace {

// Ends in a slash so that a file name can be appended directly. Where it goes into a command line,
// the tests put single quotes around the whole path.
const std::string kFormats = std::string(TESS_FIXTURES) + "/formats/";

// What one run of the tool left behind. The code is the exit status, or -1 when the shell that ran
// the command did not end by exiting.
struct ToolRun {
  int code;
  std::string out, err;
};

// Gives each test an empty directory of its own and runs the tool with that directory as the
// current one. Relative names in the arguments therefore land in dir_, where the test can look for
// them or count them.
class ToolCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart, and the test's name
    // keeps the tests of one process apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("tess_tool_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a directory of the same name, and its files would
    // upset the counts.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the tool with args (already quoted where needed) in the test's directory; with
  // kilobytes > 0, in that much address space.
  ToolRun Exec(const std::string& args, long kilobytes = 0) {
    // The captured output goes into the test's directory for as long as the run takes. Both files
    // are removed again before Exec returns, so that FileCount sees just what the test and the
    // tool wrote.
    std::string out = (dir_ / ".stdout").string(), err = (dir_ / ".stderr").string();
    std::string limit = kilobytes > 0 ? "ulimit -v " + std::to_string(kilobytes) + " && " : "";
    // The && chain keeps the tool from running when the directory change or the limit fails. args
    // is pasted in as it stands, so the shell splits it into words and callers quote paths that
    // may hold spaces. The limit is set inside this shell and does not touch the test process.
    std::string cmd = "cd '" + dir_.string() + "' && " + limit + "'" + std::string(TESS_TOOL) +
                      "' " + args + " >'" + out + "' 2>'" + err + "'";
    int status = std::system(cmd.c_str());
    // system() returns a wait status, not an exit code, so it has to be unpacked before it can be
    // compared with 0, 1 or 2.
    ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, *ReadWholeFile(out),
              *ReadWholeFile(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
  }

  int FileCount() const {
    // Counts the direct entries of dir_, folders and links included, without descending into them.
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  std::filesystem::path dir_;
};

// A Wavefront OBJ file as pose --obj writes it: objects, positions, texture coordinates,
// normals and triangles whose indices (from 1, 0 when absent) all name a written entry.
struct Obj {
  // One corner of a face, as numbers that count from 1. 0 means the part was not given, which is
  // allowed for vt and vn but not for v.
  struct Corner {
    int v = 0, vt = 0, vn = 0;
  };
  std::vector<std::string> objects;
  std::vector<std::array<float, 3>> v, vn;
  std::vector<std::array<float, 2>> vt;
  std::vector<std::array<Corner, 3>> faces;
  std::string problem;  // empty when every line was understood
};

// Reads the text line by line and checks the indices at the end. A fault does not stop the
// reading: it is noted in problem, where a later one replaces an earlier one. Tests compare
// problem with "" before they use face indices to look up entries.
Obj ParseObj(const std::string& text) {
  Obj obj;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag.empty() || tag[0] == '#') continue;
    if (tag == "o") {
      std::string name;
      in >> name;
      // Takes one word. If the tool wrote a name with white space in it, the name would arrive
      // here cut short and the comparison in the test would fail.
      obj.objects.push_back(name);
    } else if (tag == "v" || tag == "vn") {
      std::array<float, 3> p{};
      in >> p[0] >> p[1] >> p[2];
      (tag == "v" ? obj.v : obj.vn).push_back(p);
    } else if (tag == "vt") {
      std::array<float, 2> t{};
      in >> t[0] >> t[1];
      obj.vt.push_back(t);
    } else if (tag == "f") {
      std::array<Obj::Corner, 3> face;
      for (Obj::Corner& c : face) {
        std::string ref;
        in >> ref;
        // Positions of the two slashes. "3/1/2" gives a = 1 and b = 3; "3//2" gives a = 1 and b =
        // 2, so the text between them is empty and vt becomes 0. In "3/1" b is npos and vt takes
        // the rest; in "3" both are npos and the whole word is v.
        const size_t a = ref.find('/'), b = a == std::string::npos ? a : ref.find('/', a + 1);
        c.v = std::atoi(ref.substr(0, a).c_str());
        if (a != std::string::npos) c.vt = std::atoi(ref.substr(a + 1, b - a - 1).c_str());
        if (b != std::string::npos) c.vn = std::atoi(ref.substr(b + 1).c_str());
      }
      std::string more;
      // On a proper triangle this read finds nothing and sets the stream's fail bit, which is why
      // the check at the end of the loop leaves out "f". A face with fewer than three corners
      // shows up later instead: its missing corner has v = 0.
      if (in >> more) obj.problem = "more than three corners: " + line;
      obj.faces.push_back(face);
    } else {
      obj.problem = "unknown line: " + line;
    }
    // Catches a v, vn or vt line with too few numbers or with text where a number belongs. Reading
    // the last number up to the end of the line sets just the end-of-file bit, not the fail bit.
    if (in.fail() && tag != "f" && tag != "o") obj.problem = "unreadable line: " + line;
  }
  // Runs after the last line, when the final number of entries is known, so a face may stand
  // before the entries it names.
  for (const auto& face : obj.faces) {
    for (const Obj::Corner& c : face) {
      if (c.v < 1 || c.v > int(obj.v.size()) || c.vt < 0 || c.vt > int(obj.vt.size()) || c.vn < 0 ||
          c.vn > int(obj.vn.size()))
        obj.problem = "a corner names no entry";
    }
  }
  return obj;
}

std::array<float, 3> Minus(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

TEST_F(ToolCli, InfoCountsAndWarns) {
  ToolRun r = Exec("info '" + kFormats + "small.mdl'");
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* line :
       {"model id: m1\n", "geometries: 1\n", "vertices: 3\n", "triangles: 1\n", "materials: 1\n",
        "textures: 1\n", "bones: 2\n", "root bones: 1\n", "animations: 0\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  // The fixture has nothing to complain about, so a warning here would be a false alarm.
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;

  r = Exec("info '" + kFormats + "small.ani' --model '" + kFormats + "small.mdl' --json");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
  // In JSON the quotes around the track's target must be escaped, so the expected text holds a
  // backslash before each of them. The clip has two tracks, and the one for "nobody" is reported
  // because the model given with --model has no such bone.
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
  // One extra index sets off three of the warnings below: it makes four indices, which is not a
  // multiple of 3, and 9 lies outside both the three positions and the three weight rows, whose
  // valid indices are 0 to 2.
  poly->vertexIndices.AppendValue(outside);
  m.Geometry(0)->weights[0].slot[0].boneIndex = 400.0f;
  // 254 bones added to the two in the file make 256, the number the warning quotes. The bone index
  // 400 set above lies beyond them.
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
        "1 vertex indices lie outside the 3 weight rows"})
    EXPECT_NE(r.out.find(w), std::string::npos) << w << r.out;
}

// info names each material the viewer draws grey, and why; a material with a colour is drawn
// in it and needs no word.
TEST_F(ToolCli, InfoSaysWhyAMaterialIsDrawnGrey) {
  CModel m;
  ASSERT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl")));
  struct Given {
    const char16_t *name, *texture, *file;
    // Zero leaves the material without a colour. "coloured" gets 0.5 and names the same lost image
    // as "lost", so the colour is what must keep it out of the warnings.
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
    // "unmatched" names a texture but brings no file, so no texture of that id enters the model.
    // "coloured" brings none either, but its id was already added by "lost".
    if (*given.file) {
      auto* texture = new CTexture;
      texture->textureId.Assign(given.texture);
      texture->textureName.Assign(given.file);
      m.textures.AppendPtr(texture);
    }
  }
  // The texture's path points to a C: folder, yet an image of that name beside the document is
  // used. The file has to exist for the warning to say "cannot be read"; lost.png is not written
  // and is reported as missing.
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
    // Code 2 goes with a command line that makes no sense, such as an unknown option or a lacking
    // argument, and code 1 with an input that cannot be used. model.obj does not exist either, but
    // the complaint is about its type.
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
    // Errors go to stderr alone, so whatever reads the output of a failed run gets nothing rather
    // than half a report.
    EXPECT_EQ(r.out, "") << c.args;
  }
}

// Sanitizers reserve far more address space than a limit on it leaves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(ToolCli, RunningOutOfMemoryEndsInTheOutOfMemoryCode) {
  // A forest of <instance_node>s, as SketchUp writes them: 4^4 copies of a mesh of 4000
  // positions, which the importer allows and which a heap of 180 MB cannot hold once the
  // drawable model is built beside it.
  std::string positions, corners;
  for (int i = 0; i < 4000; ++i) {
    positions +=
        std::to_string(i % 7) + " " + std::to_string(i % 5) + " " + std::to_string(i) + " ";
    // A triangle joins each position from the third on to the two before it: 4000 positions make
    // the 3998 triangles the document declares.
    if (i >= 2)
      corners +=
          std::to_string(i - 2) + " " + std::to_string(i - 1) + " " + std::to_string(i) + " ";
  }
  std::string doc =
      "<COLLADA><asset><up_axis>Z_UP</up_axis></asset><library_geometries><geometry id=\"g\">"
      "<mesh><source id=\"p\"><float_array count=\"12000\">" +
      positions +
      "</float_array><technique_common><accessor stride=\"3\"/></technique_common></source>"
      "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
      "<triangles count=\"3998\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>" +
      corners +
      "</p></triangles></mesh></geometry></library_geometries><library_nodes>"
      "<node id=\"n0\"><translate>1 0 0</translate><instance_geometry url=\"#g\"/></node>";
  // n0 places the mesh once, and each level above it places the level below four times. n4
  // therefore stands for 256 copies, or 1,024,000 positions, while the document itself stays
  // small.
  for (int level = 1; level < 5; ++level) {
    doc += "<node id=\"n" + std::to_string(level) + "\"><translate>0 1 0</translate>";
    for (int k = 0; k < 4; ++k)
      doc += "<instance_node url=\"#n" + std::to_string(level - 1) + "\"/>";
    doc += "</node>";
  }
  doc +=
      "</library_nodes><library_visual_scenes><visual_scene id=\"s\"><node id=\"top\">"
      "<instance_node url=\"#n4\"/></node></visual_scene></library_visual_scenes></COLLADA>";
  ASSERT_TRUE(WriteFileAtomically((dir_ / "forest.dae").string(), doc));
  for (const char* args :
       {"info forest.dae", "convert forest.dae -o f.mdl --ani-out f.ani --verify",
        "pose forest.dae --obj f.obj"}) {
    // The number is in kilobytes, the unit of ulimit -v. It limits address space, so the tool's
    // code and libraries count towards it as well as its heap.
    ToolRun r = Exec(args, 180000);
    EXPECT_EQ(r.code, 1) << args << ": "
                         << r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0);
    // The failure must be reported in the tool's own words and with its ordinary failure code, not
    // as an uncaught exception that ends the process.
    EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << args;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << args;
  }
}
#endif

TEST_F(ToolCli, EveryVerbHasHelp) {
  for (const char* verb : {"info", "convert", "pose", "render", "thumbnail"}) {
    ToolRun r = Exec(std::string(verb) + " --help");
    EXPECT_EQ(r.code, 0) << verb;
    // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
    // output begins with the usage line.
    EXPECT_EQ(r.out.rfind("usage: tessarine-tool " + std::string(verb), 0), 0u) << r.out;
  }
}

TEST_F(ToolCli, ThumbnailIsASquareTransparentPictureOfTheModelOrNothing) {
  const std::string model = std::string(TESS_FIXTURES) + "/gltf/textured.gltf";
  // A document whose textures are not beside it: drawn without them.
  std::filesystem::copy_file(std::string(TESS_CORPUS) + "/thinmatrix-cowboy/model.dae",
                             dir_ / "lonely.dae");
  struct Picture {
    std::string args, file;
    // Expected width and height in pixels. The first command gives no size and so pins the default
    // of 256; the others try the long and the short option.
    int size;
  } pictures[] = {
      {"thumbnail '" + model + "' a.png", "a.png", 256},
      {"thumbnail '" + model + "' b.png --size 64", "b.png", 64},
      {"thumbnail lonely.dae c.png -s 100", "c.png", 100},
  };
  for (const Picture& p : pictures) {
    ToolRun r = Exec(p.args);
    ASSERT_EQ(r.code, 0) << p.args << ": " << r.err;
    // cairo returns a surface object even when the file is missing or broken, so the status tells
    // whether there is a picture to look at.
    cairo_surface_t* png = cairo_image_surface_create_from_png((dir_ / p.file).c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS) << p.args;
    // cairo loads a PNG without an alpha channel in another format, so this also shows that the
    // file carries transparency.
    EXPECT_EQ(cairo_image_surface_get_format(png), CAIRO_FORMAT_ARGB32) << p.args;
    const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
    EXPECT_EQ(w, p.size);
    EXPECT_EQ(h, p.size);
    // Transparent around the model, opaque on it, and the model fills much of the square.
    const uint32_t* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(png));
    // cairo gives the stride in bytes. Divided by 4 it counts 32-bit pixels, the unit in which
    // data is indexed below. A row may be longer than w, so the stride has to be used to step from
    // row to row.
    const int stride = cairo_image_surface_get_stride(png) / 4;
    // The bounds start inside out, so that the first opaque pixel sets all four. If there is none,
    // bottom - top and right - left stay negative and the check on the extent fails.
    int opaque = 0, top = h, bottom = -1, left = w, right = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Alpha sits in the top 8 bits of an ARGB32 pixel. Smooth edges are partly transparent, so
        // a pixel counts as part of the model from half opacity on.
        if ((data[y * stride + x] >> 24) < 128) continue;
        ++opaque;
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, x), right = std::max(right, x);
      }
    EXPECT_EQ(data[0] >> 24, 0u) << p.args;
    // More than a fiftieth of the square must be covered: for 256 by 256 that is over 1310 pixels.
    // The next check wants the longer side of the model to span more than half the square, here
    // over 128 pixels.
    EXPECT_GT(opaque, w * h / 50) << p.args;
    EXPECT_GT(std::max(bottom - top, right - left), p.size / 2) << p.args;
    cairo_surface_destroy(png);
  }

  struct Failure {
    std::string args;
    // Sizes that are too small, too large or followed by other text are refused as usage errors;
    // "12px" is not quietly read as 12. An input that cannot be loaded or a path that cannot be
    // written gives 1.
    int code;
    const char* message;
  } failures[] = {
      {"thumbnail '" + model + "'", 2, "usage"},
      {"thumbnail '" + model + "' x.png --size 0", 2, "--size"},
      {"thumbnail '" + model + "' x.png --size 4096", 2, "--size"},
      {"thumbnail '" + model + "' x.png --size 12px", 2, "--size"},
      {"thumbnail '" + model + "' x.png --size", 2, "--size"},
      {"thumbnail '" + model + "' x.png --frobnicate", 2, "unknown option"},
      {"thumbnail missing.dae x.png", 1, "cannot load"},
      {"thumbnail '" + kFormats + "small.ani' x.png", 1, "cannot load"},
      {"thumbnail '" + model + "' no/such/folder/x.png", 1, "cannot write"},
  };
  // Taken after the pictures above were written. The failing commands name x.png, so a file left
  // behind by any of them would raise the count.
  const int files = FileCount();
  for (const Failure& f : failures) {
    ToolRun r = Exec(f.args);
    EXPECT_EQ(r.code, f.code) << f.args;
    EXPECT_NE(r.err.find(f.message), std::string::npos) << f.args << ": " << r.err;
  }
  EXPECT_EQ(FileCount(), files);  // no picture, whole or partial
}

TEST_F(ToolCli, ConvertWritesWhatTheViewerWrites) {
  ToolRun r = Exec("convert '" + kFormats + "small.mdl' -o out --ani '" + kFormats +
                   "small.ani' --ani-out clip.ani");
  ASSERT_EQ(r.code, 0) << r.err;
  CModel m;
  ASSERT_TRUE(LoadMdl(m, Utf8ToUtf16(kFormats + "small.mdl")));
  // The output must match, byte for byte, what the library writes for the same loaded model. "out"
  // received its extension, but the model id stays m1 and does not follow the file name.
  EXPECT_EQ(*ReadWholeFile((dir_ / "out.mdl").string()), WriteMdl(m, u"m1"));
  // The animation id is the output's name without ".ani".
  std::string ani = *ReadWholeFile(kFormats + "small.ani");
  // Swaps the id in the fixture's own text, so that the comparison covers the whole file:
  // converting the clip may change its id and nothing else.
  ani.replace(ani.find("wave"), 4, "clip");
  EXPECT_EQ(*ReadWholeFile((dir_ / "clip.ani").string()), ani);

  r = Exec("convert '" + kFormats + "small.mdl' --ani '" + kFormats +
           "small.ani' --ani-out second --animation-id Run");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(FileExists((dir_ / "small.mdl").string()));  // input's name, current directory
  // --animation-id takes precedence over the name of the output, which would have given "second".
  // The file name itself still gets its .ani.
  EXPECT_NE(ReadWholeFile((dir_ / "second.ani").string())->find("[ANIMATION_ID]\r\nRun\r\n"),
            std::string::npos);
}

TEST_F(ToolCli, ConvertWritesNothingOnFailure) {
  // Stands where most of the commands below want to write, so it shows whether a failed run
  // replaced an existing file.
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
    // keep.mdl alone. In the case of the missing folder the model is sound and could have been
    // written, so the path of the animation must be checked before the first file is replaced. The
    // last case names no output and would otherwise leave a small.mdl here.
    EXPECT_EQ(FileCount(), 1) << c.args;
  }
}

TEST_F(ToolCli, PoseObjIsTheDrawnMeshTurnedYUp) {
  // small.mdl: vertex 0 at the origin on bone 0, vertex 1 at (1, 0, 0) on bones 1 (0.75) and
  // 0 (0.25), vertex 2 at (0, 1, -0.5) on none. small.ani moves bone 1, jointed at x 2, from
  // x 0 (ticks 0) to 1.5 (ticks 25): its skinning matrix moves x by -2 + 1.5 ticks / 25.
  const std::string model = "'" + kFormats + "small.mdl' --ani '" + kFormats + "small.ani'";
  struct Case {
    std::string args;
    // At ticks 12 bone 1 moves x by -2 + 0.72 = -1.28, so the vertex lands at 0.75 * (1 - 1.28) +
    // 0.25 = 0.04. Without --ticks the clock stands at 0 and the result is 0.75 * (1 - 2) + 0.25 =
    // -0.5. At rest the vertex stays at 1.
    float x1;  // vertex 1's x
    // An empty string is found in any text, so "" means that the case makes no demand on stderr.
    const char* warning;
  } cases[] = {
      {"--ticks 12", 0.75f * (1 - 2 + 1.5f * 12 / 25) + 0.25f, ""},
      {"", 0.75f * (1 - 2) + 0.25f, ""},
      {"--animation 5", 1.0f, "shows the bind pose"},  // no such clip: at rest
      {"--animation -1 --ticks 12", 1.0f, ""},         // none chosen: at rest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = Exec("pose " + model + " " + c.args + " --obj out.obj");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "wrote out.obj: 1 object(s), 3 vertices, 1 triangles\n");
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    const Obj obj = ParseObj(*ReadWholeFile((dir_ / "out.obj").string()));
    EXPECT_EQ(obj.problem, "");
    EXPECT_EQ(obj.objects, std::vector<std::string>{"geo"});
    // OBJ is Y up: the viewer's (x, y, z) is (x, z, -y) there.
    const std::vector<std::array<float, 3>> want = {{0, 0, 0}, {c.x1, 0, 0}, {0, -0.5f, -1}};
    ASSERT_EQ(obj.v.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(obj.v[i][a], want[i][a], 1e-6) << i << " " << a;
    ASSERT_EQ(obj.vt.size(), 3u);
    // The three vertices share one pair of texture coordinates, yet the pair is written once for
    // each of them, which lets a face use the same number for v and vt.
    for (const auto& t : obj.vt) EXPECT_EQ(t, (std::array<float, 2>{0.25f, 0.75f}));
    EXPECT_TRUE(obj.vn.empty());  // the geometry has no normals
    ASSERT_EQ(obj.faces.size(), 1u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(obj.faces[0][i].v, i + 1);
      EXPECT_EQ(obj.faces[0][i].vt, i + 1);
      EXPECT_EQ(obj.faces[0][i].vn, 0);
    }
  }

  // The bind-shape matrix places the panel around (40, -30, 25); its normal -Y becomes +Z.
  ToolRun r = Exec("pose '" + kFormats + "offcentre.mdl' --obj panel.obj");
  ASSERT_EQ(r.code, 0) << r.err;
  const Obj panel = ParseObj(*ReadWholeFile((dir_ / "panel.obj").string()));
  EXPECT_EQ(panel.problem, "");
  EXPECT_EQ(panel.objects, std::vector<std::string>{"panel"});
  const std::vector<std::array<float, 3>> corners = {
      {39, 24, 30}, {41, 24, 30}, {41, 26, 30}, {39, 26, 30}};
  // Compared exactly, since these whole numbers have exact float values. The centre (40, -30, 25)
  // becomes (40, 25, 30) by the same change of axes as above.
  EXPECT_EQ(panel.v, corners);
  EXPECT_TRUE(panel.vt.empty());
  const std::vector<std::array<float, 3>> up(4, {0, 0, 1});
  EXPECT_EQ(panel.vn, up);
  ASSERT_EQ(panel.faces.size(), 2u);
  // The panel is two triangles over four shared corners. The last corner of the second one has
  // number 4 because the numbers count from 1.
  EXPECT_EQ(panel.faces[1][2].v, 4);
  EXPECT_EQ(panel.faces[1][2].vn, 4);
}

TEST_F(ToolCli, PoseObjNormalsAndWindingFollowTheTransform) {
  // A triangle facing (0, -1, 1) by its normals and by the turn of its corners, through bind
  // shapes that scale, mirror and turn it: the written normals stay perpendicular to the
  // written triangle and on the side its corners' turn gives.
  struct Case {
    const char* name;
    // "stretched" catches normals that are moved like positions: (0, -1, 1) would become (0, -3,
    // 0.5), which is not perpendicular to the edge (0, 3, 0.5). Dividing by the scales instead
    // gives (0, -1/3, 2), whose product with that edge is -1 + 1 = 0.
    float bindShape[16];  // rows of a column-vector matrix, as the model holds it
  } cases[] = {
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"stretched", {1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1}},
      {"mirrored", {-1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"turned and mirrored", {0, -2, 0, 0, 1, 0, 0, 0, 0, 0, -1, 5, 0, 0, 0, 1}},
  };
  // Makes (0, -n, n) a unit vector, as 0.5 + 0.5 = 1.
  const float n = std::sqrt(0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CModel model;
    testing::AddMesh(model,
                     {{{0, 0, 0}, {0, -n, n}, {0, 0}},
                      {{1, 0, 0}, {0, -n, n}, {1, 0}},
                      {{0, 1, 1}, {0, -n, n}, {0, 1}}},
                     {0, 1, 2}, u"");
    // Has to happen before SaveMdl, since the tool sees the matrix through the file alone. sizeof
    // c.bindShape covers all 16 floats because bindShape is an array member, not a pointer.
    std::memcpy(model.Geometry(0)->bindShapeMatrix, c.bindShape, sizeof c.bindShape);
    ASSERT_TRUE(SaveMdl(model, u"m", Utf8ToUtf16((dir_ / "t.mdl").string())));
    ToolRun r = Exec("pose t.mdl --obj t.obj");
    ASSERT_EQ(r.code, 0) << r.err;
    const Obj obj = ParseObj(*ReadWholeFile((dir_ / "t.obj").string()));
    ASSERT_EQ(obj.problem, "");
    ASSERT_EQ(obj.faces.size(), 1u);
    const auto& f = obj.faces[0];
    // Face numbers count from 1, hence the - 1. The lookups rely on the check of obj.problem
    // above, which guarantees that each v names an entry.
    const std::array<float, 3> e1 = Minus(obj.v[f[1].v - 1], obj.v[f[0].v - 1]);
    const std::array<float, 3> e2 = Minus(obj.v[f[2].v - 1], obj.v[f[0].v - 1]);
    // The cross product of the two edges. It points to the side from which the corners, in the
    // order written, run anticlockwise.
    const std::array<float, 3> turn = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                       e1[0] * e2[1] - e1[1] * e2[0]};
    for (const Obj::Corner& corner : f) {
      // ParseObj accepts 0 for an absent normal, and 0 - 1 would index far outside vn, so the test
      // stops here in that case.
      ASSERT_GT(corner.vn, 0);
      const auto& v = obj.vn[corner.vn - 1];
      EXPECT_NEAR(std::hypot(v[0], v[1], v[2]), 1.0f, 1e-5);
      EXPECT_NEAR(v[0] * e1[0] + v[1] * e1[1] + v[2] * e1[2], 0.0f, 1e-5);
      EXPECT_NEAR(v[0] * e2[0] + v[1] * e2[1] + v[2] * e2[2], 0.0f, 1e-5);
      // Mirroring x leaves the normal (0, -1, 1) as it is but reverses the corners' turn to (0, 1,
      // -1). The two agree again only if the tool makes up for a matrix that mirrors.
      EXPECT_GT(v[0] * turn[0] + v[1] * turn[1] + v[2] * turn[2], 0.0f);
    }
  }
}

TEST_F(ToolCli, PoseObjLeavesOutWhatDrawsNothingAndFailsClearly) {
  // A geometry without a whole triangle is no object; a name with white space keeps one word.
  CModel model;
  // Two vertices and two indices cannot make a triangle, so this geometry must leave no trace in
  // the output.
  testing::AddMesh(model, {{{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 0, 1}, {0, 0}}}, {0, 1},
                   u"");
  testing::AddMesh(model,
                   {{{0, 0, 0}, {0, 0, 1}, {0, 0}},
                    {{1, 0, 0}, {0, 0, 1}, {0, 0}},
                    {{0, 1, 0}, {0, 0, 1}, {0, 0}}},
                   {0, 1, 2}, u"");
  // Geometry 1 is the second mesh, the one that is drawn. A tab would split the name in two for a
  // reader that goes by words, so it is expected as an underscore.
  model.Geometry(1)->geometryId.Assign(u"my\tgeo");
  ASSERT_TRUE(SaveMdl(model, u"m", Utf8ToUtf16((dir_ / "two.mdl").string())));
  ToolRun r = Exec("pose two.mdl --obj two.obj");
  ASSERT_EQ(r.code, 0) << r.err;
  const Obj two = ParseObj(*ReadWholeFile((dir_ / "two.obj").string()));
  EXPECT_EQ(two.problem, "");
  EXPECT_EQ(two.objects, std::vector<std::string>{"my_geo"});
  // The second mesh's vertices alone: the two of the first are left out along with its object
  // line.
  EXPECT_EQ(two.v.size(), 3u);

  // A bone whose joint matrix is zero has no inverse: at a clock value where it moves the
  // triangle, the triangle has no place and nothing is left to write.
  std::string text = *ReadWholeFile(kFormats + "small.mdl");
  const std::string arm =
      "1.000000 0.000000 0.000000 2.000000 0.000000 1.000000 0.000000 0.000000 0.000000 "
      "0.000000 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000";
  ASSERT_NE(text.find(arm), std::string::npos);
  // Puts a single 0 where the sixteen numbers stood and fills the rest with blanks, so the file
  // keeps its length and what follows keeps its place. The assertion before it matters, because
  // replace throws when the text was not found.
  text.replace(text.find(arm), arm.size(), std::string(arm.size(), ' ').replace(0, 1, "0"));
  ASSERT_TRUE(WriteFileAtomically((dir_ / "zero.mdl").string(), text));
  ASSERT_TRUE(WriteFileAtomically((dir_ / "keep.obj").string(), "mine"));
  // Counted once the inputs are in place, keep.obj among them. The commands below must neither add
  // a file nor remove one.
  const int files = FileCount();
  struct Case {
    std::string args;
    int code;
    // The first two cases run the same command and look for two messages in the same stderr: how
    // many triangles were dropped, and that none was left. The quoted '' reaches the tool as an
    // empty argument, which is reported differently from a missing one.
    const char* message;
  } cases[] = {
      {"pose zero.mdl --ani '" + kFormats + "small.ani' --obj keep.obj", 1,
       "1 triangle(s) have a corner without a finite position"},
      {"pose zero.mdl --ani '" + kFormats + "small.ani' --obj keep.obj", 1, "draws no triangle"},
      {"pose two.mdl --obj", 2, "--obj needs a value"},
      {"pose two.mdl --obj ''", 2, "--obj needs a file name"},
      {"pose two.mdl --obj no/dir/x.obj", 1, "cannot write 'no/dir/x.obj'"},
      {"pose missing.mdl --obj x.obj", 1, "cannot load"},
  };
  for (const Case& c : cases) {
    ToolRun run = Exec(c.args);
    EXPECT_EQ(run.code, c.code) << c.args;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(FileCount(), files) << c.args;
  }
  EXPECT_EQ(*ReadWholeFile((dir_ / "keep.obj").string()), "mine");
}

TEST_F(ToolCli, ConvertWritesTheChosenAnimation) {
  std::string lift = *ReadWholeFile(kFormats + "small.ani");
  lift.replace(lift.find("wave"), 4, "lift");
  // Gives the second clip another movement as well as another id, so that writing the wrong clip
  // cannot pass. Both replacements keep the length of the text.
  lift.replace(lift.find("1.500000"), 8, "3.000000");
  ASSERT_TRUE(WriteFileAtomically((dir_ / "lift.ani").string(), lift));
  const std::string inputs =
      "'" + kFormats + "small.mdl' --ani '" + kFormats + "small.ani' --ani lift.ani";
  // Clips are numbered in the order they are loaded. This model loads them as the command line
  // names them, small.ani as 0 and lift.ani as 1, so the same index means the same clip on both
  // sides.
  CModel model;
  ASSERT_TRUE(LoadMdl(model, Utf8ToUtf16(kFormats + "small.mdl")));
  ASSERT_TRUE(LoadAni(model, Utf8ToUtf16(kFormats + "small.ani")));
  ASSERT_TRUE(LoadAni(model, Utf8ToUtf16((dir_ / "lift.ani").string())));
  for (int index : {0, 1}) {
    ToolRun r =
        Exec("convert " + inputs + " -o out --ani-out clip --animation " + std::to_string(index));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(*ReadWholeFile((dir_ / "clip.ani").string()), WriteAni(model, u"m1", u"clip", index))
        << index;
  }
  // The outputs of the loop have to go, so that lift.ani is the one file left when the failing
  // commands are counted.
  std::filesystem::remove(dir_ / "clip.ani");
  std::filesystem::remove(dir_ / "out.mdl");

  struct Case {
    std::string args;
    // An index that is no number or is negative is a usage error and gives 2. Index 2 is well
    // formed but beyond the two clips, which shows only once the inputs are loaded, and gives 1.
    int code;
    const char* message;
  } cases[] = {
      {inputs + " --ani-out c.ani --animation 2", 1, "the model has 2 animation(s); --animation 2"},
      {inputs + " --ani-out c.ani --animation -1", 2, "--animation wants an index >= 0"},
      {inputs + " --ani-out c.ani --animation one", 2, "--animation wants an index >= 0"},
      {inputs + " --ani-out c.ani --animation", 2, "--animation needs a value"},
      {inputs + " --animation 1", 2, "--animation needs --ani-out"},
  };
  for (const Case& c : cases) {
    ToolRun r = Exec("convert " + c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(FileCount(), 1) << c.args;  // lift.ani alone: nothing written
  }
}

// The relative difference verify printed: "..., R of the model's size ...".
double VerifiedDifference(const std::string& out) {
  const size_t at = out.find(" of the model's size");
  // A real difference is not negative, so -1 tells a missing report apart from a perfect match.
  if (at == std::string::npos) return -1;
  // Searches backwards from the phrase for the nearest comma and space. In "..., 0.5 of the
  // model's size" the 2 added to start skips that pair and the text passed on is "0.5".
  const size_t start = out.rfind(", ", at);
  return std::atof(out.substr(start + 2, at - start - 2).c_str());
}

TEST_F(ToolCli, ConvertVerifyComparesTheFilesReadBack) {
  const std::string small = "'" + kFormats + "small.mdl' --ani '" + kFormats + "small.ani'";
  ToolRun r = Exec("convert " + small + " -o a --ani-out a --verify");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("verify: 3 clock value(s) for 2 key time(s)"), std::string::npos) << r.out;
  // Exactly zero: the fixture's numbers come through writing and reading back unchanged.
  EXPECT_EQ(VerifiedDifference(r.out), 0.0) << r.out;
  r = Exec("convert " + small + " -o b --verify");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("verify: 1 clock value(s) at rest"), std::string::npos) << r.out;

  // A model a thousandth of a unit across whose arm is jointed at x 0.0021234567: the
  // format's six decimals keep 0.002123, which moves the arm by 2 % of the model's size.
  std::string text = *ReadWholeFile(kFormats + "small.mdl");
  const std::string positions =
      "0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000 -0.500000";
  ASSERT_NE(text.find(positions), std::string::npos);
  text.replace(text.find(positions), positions.size(), "0 0 0 0.001 0 0 0 0.001 -0.0005");
  // The 17 characters are two numbers of eight and the space between them. The second is the x of
  // the arm's joint, and the longer value put in its place has more decimals than the format
  // keeps.
  text.replace(text.find("0.000000 2.000000"), 17, "0.000000 0.0021234567");
  ASSERT_TRUE(WriteFileAtomically((dir_ / "tiny.mdl").string(), text));
  r = Exec("convert tiny.mdl --ani '" + kFormats + "small.ani' -o c --ani-out c --verify");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("differ from the source by more than 0.0001 of the model's size"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("at geometry geo, bone arm_id"), std::string::npos) << r.out;
  // Rounding drops 4.567e-7 from the joint's x. The model's box measures 0.001 by 0.001 by 0.0005,
  // so its diagonal is 0.0015 and the ratio comes to about 3.0e-4, above the 1e-4 that is allowed.
  EXPECT_NEAR(VerifiedDifference(r.out), 4.567e-7 / std::hypot(0.001, 0.001, 0.0005), 1e-3);
  EXPECT_TRUE(FileExists((dir_ / "c.mdl").string()));  // written, then found wanting
  // At rest the joint does not show.
  r = Exec("convert tiny.mdl -o d --verify");
  EXPECT_EQ(r.code, 0) << r.err;

  // The read-back that fails is reported as such.
  r = Exec("convert " + small + " -o /dev/null/x --verify");
  // /dev/null is not a folder, so no file can be created below it.
  EXPECT_NE(r.code, 0);
}

TEST_F(ToolCli, ConvertVerifyPassesOnEveryCorpusDocument) {
  int documents = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TESS_CORPUS)) {
    if (entry.path().extension() != ".dae") continue;
    ++documents;
    // The names are the same for each document, so every round replaces the files of the one
    // before. Failures are recorded without stopping, and one run lists all the documents that do
    // not pass.
    ToolRun r = Exec("convert '" + entry.path().string() + "' -o v --ani-out v --verify");
    EXPECT_EQ(r.code, 0) << entry.path() << "\n" << r.err;
    const double difference = VerifiedDifference(r.out);
    // Fails when no report was printed at all, since VerifiedDifference then returns -1, which the
    // upper limit alone would let through.
    EXPECT_GE(difference, 0.0) << r.out;
    EXPECT_LE(difference, 1e-4) << r.out;
  }
  // Without documents the loop checks nothing, so the test is reported as skipped instead of
  // passed.
  if (documents == 0) GTEST_SKIP() << "corpus not present: " << TESS_CORPUS;
}

TEST_F(ToolCli, ConvertWritesGltfAndVerifiesIt) {
  const std::string small = "'" + kFormats + "small.mdl' --ani '" + kFormats + "small.ani'";
  ToolRun r = Exec("convert " + small + " -o 'out put.gltf' --verify");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(FileExists((dir_ / "out put.bin").string()));
  // The space is kept in the name on disk but must be escaped in the document, where the reference
  // is a URI.
  EXPECT_NE(ReadWholeFile((dir_ / "out put.gltf").string())->find("\"uri\": \"out%20put.bin\""),
            std::string::npos);
  EXPECT_NE(r.out.find("verify: 4 pose(s) for 2 key time(s)"), std::string::npos) << r.out;
  EXPECT_LE(VerifiedDifference(r.out), 1e-4) << r.out;

  // glTF in, glTF out; never over the input, also not through a link.
  r = Exec("convert 'out put.gltf' -o again.glb --verify");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string before = *ReadWholeFile((dir_ / "again.glb").string());
  std::filesystem::create_symlink(dir_ / "again.glb", dir_ / "link.glb");
  // Three ways to name one file. Comparing the names as text would catch the first alone; the link
  // and the "./" form have to be recognised as the same file.
  for (const char* target : {"again.glb", "link.glb", "./again.glb"}) {
    r = Exec(std::string("convert again.glb -o ") + target);
    EXPECT_EQ(r.code, 1) << target;
    EXPECT_NE(r.err.find("would replace the file the model was read from"), std::string::npos)
        << r.err;
  }
  // The refusals must come before anything is written, as the input is also the output here.
  EXPECT_EQ(*ReadWholeFile((dir_ / "again.glb").string()), before);
}

TEST_F(ToolCli, ConvertAddsClipsFromSkeletonFiles) {
  const std::string gltf = std::string(TESS_FIXTURES) + "/gltf/";
  const std::string skeleton = std::string(TESS_FIXTURES) + "/collada/skeleton_clips.dae";
  ToolRun r = Exec("convert '" + gltf + "skin.gltf' --clips '" + gltf + "clip_wave.gltf' '" +
                   skeleton + "' -o merged.glb --verify");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("clips: 1 from"), std::string::npos) << r.out;
  // The clip's own name says nothing about its content, so it takes the name of its file, and the
  // user is told of the change on stderr.
  EXPECT_NE(r.err.find("clip 'mixamo.com' is named 'clip_wave' after its file"), std::string::npos)
      << r.err;
  EXPECT_LE(VerifiedDifference(r.out), 1e-4) << r.out;
  r = Exec("info merged.glb");
  EXPECT_NE(r.out.find("animations: 3"), std::string::npos) << r.out;

  // A merged clip is written to .ani like the model's own, and verified.
  r = Exec("convert '" + gltf + "skin.gltf' --clips '" + skeleton +
           "' -o m.mdl --ani-out wave.ani --animation 1 --verify");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_LE(VerifiedDifference(r.out), 1e-4) << r.out;

  // A skeleton that does not fit names what it cannot place, and nothing is written.
  r = Exec("convert '" + gltf + "skin.gltf' --clips '" + gltf + "clip_tail.gltf' -o no.glb");
  // The clip moves a joint that the model lacks. The message has to name the joint, so that the
  // user can see what does not fit.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("mixamorig:tail"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists((dir_ / "no.glb").string()));
  // -o follows directly, so --clips has no file to take, which is a usage error and not an empty
  // list.
  EXPECT_EQ(Exec("convert '" + gltf + "skin.gltf' --clips -o x.glb").code, 2);

  // The skeleton file alone opens in every verb: its joints are what is verified and drawn.
  r = Exec("convert '" + skeleton + "' -o skeleton.glb --verify");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("joint"), std::string::npos) << r.out;
  EXPECT_LE(VerifiedDifference(r.out), 1e-4) << r.out;
  // Takes the skeleton on through the other pair of formats: a model without geometry must survive
  // .mdl and .ani as well.
  EXPECT_EQ(Exec("convert skeleton.glb -o back.mdl --ani-out back.ani --verify").code, 0);
  EXPECT_EQ(Exec("thumbnail '" + skeleton + "' thumb.png").code, 0);
  EXPECT_TRUE(FileExists((dir_ / "thumb.png").string()));
  r = Exec("info '" + gltf + "clip_wave.gltf'");
  EXPECT_NE(r.out.find("geometries: 0"), std::string::npos) << r.out;
  // Its joints' box over the clip: the root moves 0.5 m along -Y, the tip stands 1 m above.
  EXPECT_NE(r.out.find("animated bounds: 0.000000 -0.500000 0.000000 to 0.000000 0.000000 "
                       "1.000000"),
            std::string::npos)
      << r.out;

  // pose and render take --clips as convert does: halfway through the clip the root is
  // 0.25 m along -Y.
  r = Exec("pose '" + gltf + "skin.gltf' --clips '" + gltf +
           "clip_wave.gltf' --animation 1 --ticks 25");
  ASSERT_EQ(r.code, 0) << r.err;
  // The matrix is printed with the translation in its last four numbers: the 13th is x, here 0,
  // and the 14th is y, here -0.25. The expected text ends there.
  EXPECT_NE(r.out.find("root\t1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 "
                       "0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 -0.250000"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Exec("pose '" + gltf + "skin.gltf' --clips '" + gltf + "clip_tail.gltf'").code, 1);
}

}  // namespace
}  // namespace tess
