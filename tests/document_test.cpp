// The document controller: formats by extension, paths as people type them, opens that change
// nothing when they fail, and saves that say why they failed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/command_line.h"
#include "app/document.h"
#include "formats/mdl.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tess {
namespace {

namespace fs = std::filesystem;
// These tests drive the document controller, the file kind table, the command line parser and the
// data file search against real files. The document tests go through OpenModel, OpenAnimation,
// SaveModel and SaveAnimation, then check three things together: the result's error, the messages
// in the Diagnostics sink, and what was handed out or left on disk. Tests that write files use a
// fixture with a folder of their own, while inputs come from the fixture folder, which is only
// read. Some tests change state the whole process shares, namely the current directory, the file
// size limit and a signal handler, and put it back before they end.
const std::string kFormats = TESS_FIXTURES "/formats/";

// Gives each test an empty folder named after the process id and the test, so test processes
// running side by side do not touch each other's files. Path() only joins a name to that folder
// and creates nothing.
class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tess_document_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have died before TearDown, so leftovers go first.
    // The test that looks for stray temporary files relies on an empty start.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST(DocumentFormatsTest, TheExtensionOfTheFileNameChoosesTheFormat) {
  // Case is ignored, but the extension must end the last path component and follow a stem:
  // "a.dae.txt" ends in .txt, "/models.dae/readme" has its .dae in a folder name, and ".mdl" is
  // all extension.
  const struct {
    const char* path;
    FileRole role;
  } cases[] = {
      {"a.dae", FileRole::kModel},       {"/x/A.DAE", FileRole::kModel},
      {"robot.Mdl", FileRole::kModel},   {"walk.ani", FileRole::kAnimation},
      {"x.obj", FileRole::kUnknown},     {"", FileRole::kUnknown},
      {".mdl", FileRole::kUnknown},      {"/models.dae/readme", FileRole::kUnknown},
      {"a.dae.txt", FileRole::kUnknown}, {"dae", FileRole::kUnknown},
      {"b.GLB", FileRole::kModel},       {"c.gltf", FileRole::kModel},
      {"avatar.VRM", FileRole::kModel},
  };
  for (const auto& c : cases) EXPECT_EQ(RoleOf(c.path), c.role) << c.path;
  // Compared as exact text, so the order of the formats and the single spaces between them count
  // as well.
  EXPECT_EQ(ExtensionsOf(FileRole::kModel), ".mdl .dae .gltf .glb .vrm");
  EXPECT_EQ(ExtensionsOf(FileRole::kAnimation), ".ani");
}

TEST(DocumentPathsTest, TypedPathsBecomeAbsolute) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ASSERT_FALSE(home.empty());
  // Relative paths hang off /base/dir, and ".." stops at the root, so "/../../a" gives "/a". The
  // "~" rows take their expected value from ResolveUserPath too, so a HOME with a trailing slash
  // or dots is normalised the same way on both sides. "~root" expects the root account's home to
  // be /root, and an unknown user leaves the text as an ordinary relative name.
  const struct {
    const char* typed;
    std::string expected;
  } cases[] = {
      {"a.dae", "/base/dir/a.dae"},
      {"/abs/a.dae", "/abs/a.dae"},
      {"../up.dae", "/base/up.dae"},
      {"./sub//x/./y.dae", "/base/dir/sub/x/y.dae"},
      {"/../../a", "/a"},
      {"..", "/base"},
      {"", "/base/dir"},
      {"~", ResolveUserPath(home, "/")},
      {"~/m/a.dae", ResolveUserPath(home + "/m/a.dae", "/")},
      {"~root/a", "/root/a"},
      {"~no-such-user-here/a", "/base/dir/~no-such-user-here/a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolveUserPath(c.typed, "/base/dir"), c.expected) << c.typed;
}

TEST_F(DocumentTest, FailedOpensSayWhyAndHandOutNothing) {
  ASSERT_TRUE(WriteFileAtomically(Path("page.dae"), "<html/>"));
  ASSERT_TRUE(WriteFileAtomically(Path("cut.dae"), "<COLLADA>\n<asset>"));
  fs::create_directory(Path("folder.dae"));
  // notes.txt is never created, so its row also fixes the order of checks: the type is refused
  // before the file is looked for. The load code stays kOk wherever no loader ran or the loader
  // itself succeeded.
  const struct {
    std::string path;
    DocumentError error;
    LoadCode load;  // the loader's code, when a loader ran and failed
    DiagCode code;  // an error the sink must hold
  } cases[] = {
      {Path("missing.dae"), DocumentError::kNotFound, LoadCode::kOk, DiagCode::kNotFound},
      {Path("folder.dae"), DocumentError::kNotAFile, LoadCode::kOk, DiagCode::kUnreadable},
      {Path("notes.txt"), DocumentError::kUnknownType, LoadCode::kOk, DiagCode::kUnsupported},
      {kFormats + "small.ani", DocumentError::kWrongRole, LoadCode::kOk, DiagCode::kUnsupported},
      // XML that is no COLLADA: the loader reads it, the controller finds no model in it.
      {Path("page.dae"), DocumentError::kUnreadable, LoadCode::kOk, DiagCode::kMalformed},
      {Path("cut.dae"), DocumentError::kUnreadable, LoadCode::kMalformed, DiagCode::kMalformed},
      {kFormats + "cycle.mdl", DocumentError::kUnreadable, LoadCode::kRefused, DiagCode::kRefused},
  };
  for (const auto& c : cases) {
    // A fresh output and sink for each row, so neither a model nor an error from the row before
    // can satisfy the checks.
    OpenedModel out;
    Diagnostics diag;
    const DocumentResult r = OpenModel(c.path, {}, &out, &diag);
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_EQ(out.model, nullptr) << c.path;
    EXPECT_EQ(r.load, c.load) << c.path;
    ASSERT_TRUE(diag.HasErrors()) << c.path;
    // The sink may hold other messages too, so it is enough that one of them is an error with the
    // expected code.
    bool found = false;
    for (const Diagnostic& d : diag.Messages())
      found = found || (d.kind == Diagnostic::Kind::kError && d.code == c.code);
    EXPECT_TRUE(found) << c.path << ": " << DiagCodeName(c.code);
  }
}

// One table of extensions: any case, only in the file name, never a bare extension.
TEST(FileKinds, ExtensionsMatchInTheFileNameInAnyCase) {
  const struct {
    const char* path;
    FileKind kind;
  } cases[] = {
      {"a.dae", FileKind::kCollada},
      {"/x/A.DAE", FileKind::kCollada},
      {"m.Mdl", FileKind::kMdl},
      {"s.gltf", FileKind::kGltf},
      {"s.GLB", FileKind::kGlb},
      {"avatar.vrm", FileKind::kVrm},
      {"clip.ANI", FileKind::kAni},
      {"pose.obj", FileKind::kObj},
      {"t.JPEG", FileKind::kJpeg},
      {".dae", FileKind::kUnknown},
      {"x.dae/", FileKind::kUnknown},
      {"x.dae.bak", FileKind::kUnknown},
      {"dir.dae/notes", FileKind::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(FileKindOf(std::string_view(c.path)), c.kind) << c.path;
  // The document controller opens by the same table.
  EXPECT_EQ(FormatOf("/x/A.DAE")->kind, FileKind::kCollada);
  // The kind table knows .obj, as the rows above show, but the controller has no document format
  // for it. A known kind is therefore not always one that opens, and callers must expect null
  // here.
  EXPECT_EQ(FormatOf("pose.obj"), nullptr);
}

// The desktop's file types cover every model extension the table opens (glTF's own types
// come with the desktop's shared MIME database).
TEST(FileKinds, DesktopFileTypesNameEveryModelExtension) {
  const auto xml = ReadWholeFile(std::string(TESS_SOURCE_DIR) + "/assets/desktop/tessarine.xml");
  ASSERT_TRUE(xml);
  for (const FileKindInfo& k : FileKinds()) {
    // Skips kinds that are not models, and glTF kinds apart from VRM: .glb is passed over, .vrm
    // must be named in the file.
    if (!k.model || (IsGltfKind(k.kind) && k.kind != FileKind::kVrm)) continue;
    // The closing quote is part of the search, so a longer extension that merely begins with this
    // one does not count.
    EXPECT_NE(xml->find(std::string("<glob pattern=\"*") + k.extension + "\""), std::string::npos)
        << k.extension;
  }
}

// A VRM avatar is glTF binary under its own name.
TEST_F(DocumentTest, VrmAvatarOpensAsGlb) {
  OpenedModel out;
  Diagnostics diag;
  ASSERT_TRUE(OpenModel(TESS_FIXTURES "/gltf/avatar.vrm", {}, &out, &diag).ok());
  // The model id is the file name without folder and extension.
  EXPECT_EQ(Utf16ToUtf8(out.model->modelId.View()), "avatar");
  EXPECT_EQ(out.model->geometries.Count, 1);
  EXPECT_EQ(out.model->bones.Count, 2);
}

TEST_F(DocumentTest, AnimationsOpenIntoTheirOwnModelOnly) {
  OpenedModel out;
  Diagnostics diag;
  ASSERT_TRUE(OpenModel(kFormats + "small.mdl", {kFormats + "small.ani"}, &out, &diag).ok());
  ASSERT_EQ(out.model->animations.Count, 1);
  // The folder comes back without the trailing slash that kFormats has.
  EXPECT_EQ(out.folder, TESS_FIXTURES "/formats");

  // An animation of another model: refused, and the model keeps what it had.
  ASSERT_TRUE(SaveAnimation(out.model.get(), 0, Path("other.ani"), u"x", &diag).ok());
  std::string other = *ReadWholeFile(Path("other.ani"));
  // The swap keeps the length, and the animation was saved under the id "x", so the first "m1" is
  // not in that id. The file stays well formed and only names another model.
  other.replace(other.find("m1"), 2, "zz");
  ASSERT_TRUE(WriteFileAtomically(Path("other.ani"), other));
  Diagnostics otherDiag;
  EXPECT_EQ(OpenAnimation(out.model.get(), Path("other.ani"), &otherDiag).error,
            DocumentError::kOtherModel);
  EXPECT_EQ(out.model->animations.Count, 1);
  EXPECT_EQ(OpenAnimation(nullptr, Path("other.ani"), &otherDiag).error, DocumentError::kNoModel);

  // A failing animation among those opened with a model: nothing is handed out.
  OpenedModel none;
  Diagnostics noneDiag;
  const DocumentResult r = OpenModel(kFormats + "small.mdl",
                                     {kFormats + "small.ani", Path("other.ani")}, &none, &noneDiag);
  EXPECT_EQ(r.error, DocumentError::kOtherModel);
  // The result names the file that failed, not the model. small.ani comes before it in the list
  // and fits, yet the model is still withheld.
  EXPECT_EQ(r.path, Path("other.ani"));
  EXPECT_EQ(none.model, nullptr);
}

TEST_F(DocumentTest, SavesWriteWhereTheySayAndExplainFailures) {
  OpenedModel out;
  Diagnostics diag;
  ASSERT_TRUE(OpenModel(kFormats + "small.mdl", {kFormats + "small.ani"}, &out, &diag).ok());
  CModel* model = out.model.get();

  DocumentResult r = SaveModel(model, Path("robot"), &diag);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.path, Path("robot.mdl"));
  // The saved bytes must equal a fresh serialisation under the model's own id, so the file name
  // "robot" does not leak into the content.
  EXPECT_EQ(*ReadWholeFile(Path("robot.mdl")), WriteMdl(*model, model->modelId.View()));
  // A missing folder is reported, not created.
  EXPECT_EQ(SaveAnimation(model, 0, Path("sub/walk"), u"", &diag).error, DocumentError::kNotFound);
  // With an empty id the animation takes its id from the file name, here "walk".
  r = SaveAnimation(model, 0, Path("walk"), u"", &diag);
  EXPECT_TRUE(r.ok());
  EXPECT_NE(ReadWholeFile(r.path)->find("[ANIMATION_ID]\r\nwalk\r\n"), std::string::npos);
  // The model holds one animation, so index 0 is the last valid one.
  EXPECT_EQ(SaveAnimation(model, 1, Path("second"), u"", &diag).error, DocumentError::kNoAnimation);
  EXPECT_EQ(SaveModel(nullptr, Path("x"), &diag).error, DocumentError::kNoModel);
  EXPECT_EQ(AnimationIdOf("/a/b/run.ani"), u"run");
  // Unlike opening, saving matches the extension by exact case: "run.ANI" keeps its ending as part
  // of the id, and "a.MDL" gets a second extension.
  EXPECT_EQ(AnimationIdOf("run.ANI"), u"run.ANI");
  EXPECT_EQ(ModelSavePath("a.MDL"), "a.MDL.mdl");

  // A write the file system refuses midway (here: too large for the process's file size
  // limit) says the system's reason and leaves the old file as it was.
  ASSERT_TRUE(WriteFileAtomically(Path("big.mdl"), "old"));
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error the code can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit drops, to 16 bytes, because an unprivileged process could not raise a
  // lowered hard limit again.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Diagnostics writeDiag;
  r = SaveModel(model, Path("big.mdl"), &writeDiag);
  // Restored before the checks, since a failing ASSERT returns at once and would leave the limit
  // in force for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r.error, DocumentError::kWriteFailed);
  ASSERT_TRUE(writeDiag.HasErrors());
  EXPECT_NE(writeDiag.Messages().back().reason.find("File too large"), std::string::npos)
      << writeDiag.Messages().back().reason;
  EXPECT_EQ(*ReadWholeFile(Path("big.mdl")), "old");
  // Counts temporary files left beside the target; a refused write must remove its own.
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir_))
    files += e.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(files, 0u);
}

TEST(CommandLineTest, ArgumentsAsTheUsageSaysThem) {
  const struct {
    std::vector<std::string> args;
    std::string model;
    std::vector<std::string> animations;
    bool help, version;
    const char* error;  // "" when none
  } cases[] = {
      {{}, "", {}, false, false, ""},
      {{"a.dae"}, "a.dae", {}, false, false, ""},
      {{"a.mdl", "--ani", "w.ani", "--ani=r.ani"}, "a.mdl", {"w.ani", "r.ani"}, false, false, ""},
      {{"--ani", "w.ani"}, "", {"w.ani"}, false, false, ""},
      {{"--help"}, "", {}, true, false, ""},
      {{"-h", "--version"}, "", {}, true, true, ""},
      {{"--", "-odd.dae"}, "-odd.dae", {}, false, false, ""},
      {{"a.dae", "b.dae"}, "a.dae", {}, false, false, "more than one model"},
      {{"--ani"}, "", {}, false, false, "--ani needs a file"},
      {{"--ani="}, "", {""}, false, false, "--ani needs a file"},
      {{"--frobnicate"}, "", {}, false, false, "unknown option"},
  };
  for (const auto& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    const std::string where = c.args.empty() ? "(none)" : c.args.front();
    // Rows with an expected error check only that the message contains these words. Their other
    // columns are not compared, such as the empty animation name in the "--ani=" row.
    if (*c.error) {
      EXPECT_NE(cl.error.find(c.error), std::string::npos) << where << ": " << cl.error;
      continue;
    }
    EXPECT_EQ(cl.error, "") << where;
    EXPECT_EQ(cl.model, c.model) << where;
    EXPECT_EQ(cl.animations, c.animations) << where;
    EXPECT_EQ(cl.help, c.help) << where;
    EXPECT_EQ(cl.version, c.version) << where;
  }
  // The usage names the keys and the mouse.
  for (const char* words :
       {"right drag", "wheel", "space", "--ani", "pause", "Home", "[ ]", "skeleton", "screenshot"})
    EXPECT_NE(UsageText().find(words), std::string::npos) << words;
}

TEST(DataFilesTest, TheCurrentFolderComesFirst) {
  // The current directory belongs to the whole process, so it is kept here and set back before the
  // temporary folder is deleted.
  const std::string previous = CurrentDirectory();
  const fs::path empty = fs::temp_directory_path() / ("tess_data_" + std::to_string(::getpid()));
  fs::create_directories(empty);
  ASSERT_TRUE(SetCurrentDirectory(empty.string()));
  // A file found nowhere still yields a path, under the current folder, so a returned path does
  // not prove that the file exists.
  EXPECT_EQ(FindDataFile("nothing/here.png"), "./nothing/here.png");
  EXPECT_EQ(FindDataFile("/abs/x.png"), "/abs/x.png");
  fs::create_directories(empty / "pict");
  ASSERT_TRUE(WriteFileAtomically((empty / "pict/ButtonOK.png").string(), "x"));
  // A leading "./" is not doubled.
  EXPECT_EQ(FindDataFile("./pict/ButtonOK.png"), "./pict/ButtonOK.png");
  SetCurrentDirectory(previous);
  fs::remove_all(empty);
  EXPECT_FALSE(ExecutableDirectory().empty());
}

}  // namespace
}  // namespace tess
