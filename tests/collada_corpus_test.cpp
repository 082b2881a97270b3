// COLLADA import on real documents: the shared corpus and assimp's test models.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../tools/gen-big-dae/big_dae.h"
#include "collada/collada.h"
#include "formats/ani.h"
#include "formats/mdl.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

// Loads every COLLADA document found under the corpus and assimp's model directory, then looks
// closer at a few of known content. Those are checked against counts in a table, written as mdl
// and ani text, read back and written again to compare. Further tests compare loading from disk
// with reading from memory, and run the command-line tool on the same kind of input. Documents
// missing from the machine are passed over, so a green run proves only what was present.
std::vector<std::string> Documents() {
  std::vector<std::string> found;
  for (const char* root : {TESS_CORPUS, "/usr/share/assimp/models/Collada"}) {
    std::error_code ec;
    // The error_code form reports a missing root as no directory instead of throwing, so either
    // root may be absent.
    if (!fs::is_directory(root, ec)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
      std::string ext = e.path().extension().string();
      // Only these two spellings are taken; the comparison is case-sensitive, so a file ending in
      // .Dae is not found.
      if (e.is_regular_file() && (ext == ".dae" || ext == ".DAE")) found.push_back(e.path());
    }
  }
  // Directory iteration has no specified order; sorting keeps the order of failure messages the
  // same from run to run.
  std::sort(found.begin(), found.end());
  return found;
}

std::string CorpusFile(const char* relative) {
  return std::string(TESS_CORPUS) + "/" + relative;
}

TEST(ColladaCorpus, EveryDocumentLoads) {
  std::vector<std::string> docs = Documents();
  if (docs.empty()) GTEST_SKIP() << "no COLLADA documents on this machine";
  for (const std::string& path : docs) {
    CModel m;
    Diagnostics d;
    EXPECT_TRUE(LoadCollada(m, Utf8ToUtf16(path), &d)) << path;
    EXPECT_FALSE(d.HasErrors()) << path;
    // Also required of documents that animate nothing: the count test below takes Animation(0)
    // without checking that it exists.
    EXPECT_GE(m.animations.Count, 1) << path;
  }
}

// One row of expected totals. Vertices and corners are summed over all geometries, tracks and keys
// come from the first animation alone, and a negative key total means that it is not compared.
struct Counts {
  const char* file;
  int geometries, vertices, corners, materials, textures, bones, tracks, keys;
};

// Counted by hand from the documents (positions = float_array count / stride, corners =
// 3 x the primitives' count, bones = distinct joint names over all skins, tracks = animated
// nodes, also those that move nothing drawn, 116 keys each for the stormtrooper's 65). Keys of
// documents whose channels are sampled between keys are not counted (-1).
const Counts kCounted[] = {
    {"box-nested-b280/box_nested_animation.dae", 1, 8, 36, 1, 0, 1, 1, 40},
    {"thinmatrix-cowboy/model.dae", 1, 740, 4260, 1, 1, 16, 16, 80},
    {"stormtrooper-threejs/stormtrooper.dae", 1, 3275, 19554, 1, 1, 52, 65, 7540},
    {"sintel-multimesh/SintelLowResOwnRig.dae", 6, 6446, 34773, 6, 5, 57, 65, -1},
};

TEST(ColladaCorpus, CountsOfKnownDocuments) {
  for (const Counts& c : kCounted) {
    std::string path = CorpusFile(c.file);
    // A missing document skips its own row only; the other rows are still checked.
    if (!fs::exists(path)) continue;
    CModel m;
    ASSERT_TRUE(LoadCollada(m, Utf8ToUtf16(path))) << c.file;
    int vertices = 0, corners = 0, keys = 0;
    for (int g = 0; g < m.geometries.Count; ++g) {
      CGeometry* geo = m.Geometry(g);
      vertices += geo->vertexCount;
      // One row of weights per vertex, so that a vertex index can be used on the weights directly.
      EXPECT_EQ(geo->weightsSize, geo->vertexCount) << c.file;
      // Each group adds its index list, three entries per triangle: the box's 12 triangles give
      // the 36 corners of its row.
      for (int p = 0; p < geo->polygonData.Count; ++p)
        corners += geo->polygonData.Ptr<CPolygonData>(p)->vertexIndices.Count;
    }
    CAnimation* a = m.Animation(0);
    for (int t = 0; t < a->tracks.Count; ++t)
      keys += a->tracks.Ptr<CAnimationTrack>(t)->keyTimes.Count;
    EXPECT_EQ(m.geometries.Count, c.geometries) << c.file;
    EXPECT_EQ(vertices, c.vertices) << c.file;
    EXPECT_EQ(corners, c.corners) << c.file;
    EXPECT_EQ(m.materials.Count, c.materials) << c.file;
    EXPECT_EQ(m.textures.Count, c.textures) << c.file;
    EXPECT_EQ(m.bones.Count, c.bones) << c.file;
    EXPECT_EQ(a->tracks.Count, c.tracks) << c.file;
    if (c.keys >= 0) {
      EXPECT_EQ(keys, c.keys) << c.file;
    }
    // Every skinning bone is placed in the tree by a node of the same sid.
    for (int b = 0; b < m.bones.Count; ++b)
      EXPECT_FALSE(m.Bone(b)->boneId.Empty()) << c.file << " bone " << b;
  }
}

// Sintel's six skins list the skeleton's joints in different orders: each influence must
// still name the bone of its own joint.
TEST(ColladaCorpus, SkinsSharingASkeletonNameTheirOwnJoints) {
  std::string path = CorpusFile("sintel-multimesh/SintelLowResOwnRig.dae");
  if (!fs::exists(path)) GTEST_SKIP();
  CModel m;
  ASSERT_TRUE(LoadCollada(m, Utf8ToUtf16(path)));
  std::vector<std::u16string> names;
  for (int b = 0; b < m.bones.Count; ++b) names.emplace_back(m.Bone(b)->boneName.View());
  std::sort(names.begin(), names.end());
  // After sorting, equal names stand side by side, and unique returns the end only if it had
  // nothing to drop.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "a joint has two bones";
  for (int g = 0; g < m.geometries.Count; ++g) {
    CGeometry* geo = m.Geometry(g);
    // Every slot of a row is checked, also one that carries no weight, so unused slots must hold
    // an index in range too.
    for (int r = 0; r < geo->weightsSize; ++r)
      for (const CVertexWeight& w : geo->weights[r].slot)
        ASSERT_LT(static_cast<int>(w.boneIndex), m.bones.Count);
  }
}

TEST(ColladaCorpus, ConvertedFilesReadBackAndWriteTheSame) {
  for (const Counts& c : kCounted) {
    std::string path = CorpusFile(c.file);
    if (!fs::exists(path)) continue;
    CModel m;
    ASSERT_TRUE(LoadCollada(m, Utf8ToUtf16(path))) << c.file;
    std::string mdl = WriteMdl(m, m.modelId.View());
    std::string ani = WriteAni(m, m.modelId.View(), u"clip");

    CModel back;
    ASSERT_TRUE(ReadMdl(back, mdl)) << c.file;
    ASSERT_TRUE(ReadAni(back, ani)) << c.file;
    std::string mdl2 = WriteMdl(back, back.modelId.View());
    // The animation just read is the last one of the model, hence Count - 1. The ani text must
    // match to the byte, while the mdl text is compared below with one permitted difference.
    EXPECT_EQ(WriteAni(back, back.modelId.View(), u"clip", back.animations.Count - 1), ani)
        << c.file;

    // Line by line; on the weights line every bone index has grown by 0.00001.
    size_t a = 0, b = 0;
    int weightsLines = 0;
    while (a < mdl.size() && b < mdl2.size()) {
      // On a last line without a newline find gives npos, and substr then cuts the length to what
      // is left.
      size_t ea = mdl.find('\n', a), eb = mdl2.find('\n', b);
      std::string la = mdl.substr(a, ea - a), lb = mdl2.substr(b, eb - b);
      // A carriage return would otherwise stick to the last token and spoil the comparison of
      // numbers.
      if (!la.empty() && la.back() == '\r') la.pop_back();
      if (!lb.empty() && lb.back() == '\r') lb.pop_back();
      if (la != lb) {
        std::vector<std::string> ta, tb;
        for (auto* p : {&la, &lb}) {
          std::vector<std::string>& t = p == &la ? ta : tb;
          size_t s = 0;
          while (s < p->size()) {
            size_t e = p->find(' ', s);
            if (e == std::string::npos) e = p->size();
            // Runs of spaces give empty pieces; dropping them keeps the even and odd places of the
            // tokens meaningful.
            if (e > s) t.push_back(p->substr(s, e - s));
            s = e + 1;
          }
        }
        // Must stop the test on a mismatch, since the loop below indexes tb by the size of ta.
        ASSERT_EQ(ta.size(), tb.size()) << c.file;
        ++weightsLines;
        for (size_t i = 0; i < ta.size(); ++i) {
          // Tokens alternate between bone index and weight. An index of 2 must come back as
          // 2.00001, and the weight after it as the same text.
          std::string expected = i % 2 == 0 ? FormatFixed6(ParseFloat(ta[i]) + 0.00001f) : ta[i];
          ASSERT_EQ(tb[i], expected) << c.file << " token " << i;
        }
      }
      // Both texts must run out on the same line; if only one does, the positions differ and the
      // check fails.
      if (ea == std::string::npos || eb == std::string::npos) {
        EXPECT_EQ(ea, eb) << c.file;
        break;
      }
      a = ea + 1;
      b = eb + 1;
    }
    // Exactly one differing line per geometry, so a change on any further line fails here even if
    // its numbers happen to fit the pattern.
    EXPECT_EQ(weightsLines, m.geometries.Count) << c.file;
  }
}

// A document large enough to be read into its own mapping loads as the same bytes do from
// memory.
TEST(ColladaCorpus, LargeFileLoadsAsFromMemory) {
  std::string doc = gen_big_dae::Generate(1);
  // Guards the purpose of the test: a generated document of 4 MiB (4194304 bytes) or less would no
  // longer count as large.
  ASSERT_GT(doc.size(), size_t{4} << 20);
  // The process id keeps test processes running side by side from writing to the same file.
  fs::path path = fs::temp_directory_path() / ("tess-big-" + std::to_string(getpid()) + ".dae");
  ASSERT_TRUE(WriteFileAtomically(path.string(), doc));
  CModel fromFile, fromMemory;
  ASSERT_TRUE(LoadCollada(fromFile, Utf8ToUtf16(path.string())));
  // Given the same path as the file, so anything the reader takes from the path cannot make the
  // two models differ.
  ASSERT_TRUE(ReadCollada(fromMemory, doc, Utf8ToUtf16(path.string())));
  fs::remove(path);
  EXPECT_EQ(fromFile.bones.Count, 128);
  EXPECT_EQ(fromFile.Geometry(0)->vertexCount, 5000);
  EXPECT_EQ(WriteMdl(fromFile, fromFile.modelId.View()),
            WriteMdl(fromMemory, fromMemory.modelId.View()));
  EXPECT_EQ(WriteAni(fromFile, u"m", u"a"), WriteAni(fromMemory, u"m", u"a"));
}

// A file that cannot be read gives an empty string, so the comparison on it fails with a message.
std::string Slurp(const fs::path& p) {
  std::optional<std::string> s = ReadWholeFile(p.string());
  return s.value_or("");
}

// The tool writes what the viewer's write operations write, and nothing for a bad document.
TEST(ColladaCorpus, ToolConvertsDocuments) {
  std::string doc = CorpusFile("box-nested-b280/box_nested_animation.dae");
  if (!fs::exists(doc)) GTEST_SKIP();
  fs::path dir = fs::temp_directory_path() / ("tess-collada-tool-" + std::to_string(getpid()));
  // Output left by an earlier process with the same id could otherwise pass for the tool's.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Runs the tool inside the scratch directory, so relative output names land there. Each run
  // overwrites out.txt and err.txt, which must be read before the next one. Paths are put in
  // single quotes and so must not contain one.
  auto run = [&](const std::string& args) {
    std::string cmd =
        "cd '" + dir.string() + "' && '" + TESS_TOOL + "' " + args + " >out.txt 2>err.txt";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(run("convert '" + doc + "' --ani-out walk.ani"), 0) << Slurp(dir / "err.txt");
  CModel m;
  ASSERT_TRUE(LoadCollada(m, Utf8ToUtf16(doc)));
  // No mdl name was given, so the tool has to derive it from the document's name; the same name
  // serves as the model id in the text.
  EXPECT_EQ(Slurp(dir / "box_nested_animation.mdl"), WriteMdl(m, u"box_nested_animation"));
  EXPECT_EQ(Slurp(dir / "walk.ani"), WriteAni(m, u"box_nested_animation", u"walk"));

  ASSERT_TRUE(WriteFileAtomically((dir / "bad.dae").string(), "<COLLADA><library_images>"));
  // Both outputs are asked for, since a failed conversion must leave neither behind.
  EXPECT_NE(run("convert bad.dae -o bad.mdl --ani-out bad.ani"), 0);
  EXPECT_FALSE(fs::exists(dir / "bad.mdl"));
  EXPECT_FALSE(fs::exists(dir / "bad.ani"));
  EXPECT_NE(Slurp(dir / "err.txt").find("not well-formed XML"), std::string::npos)
      << Slurp(dir / "err.txt");

  EXPECT_EQ(run("info '" + CorpusFile("stormtrooper-threejs/stormtrooper.dae") + "'"), 0);
  // Both streams are joined, so the checks do not depend on which of them the tool prints to. The
  // 52 bones are those of the table above.
  std::string out = Slurp(dir / "out.txt") + Slurp(dir / "err.txt");
  EXPECT_NE(out.find("bones: 52"), std::string::npos) << out;
  // The armature's translate, rotate and scale are read, not reported as lost.
  EXPECT_EQ(out.find("its transform is given by"), std::string::npos) << out;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tess
