// How texture names find their image files: one resolver for the COLLADA import's warning,
// the renderer's loader and the tool, so all three agree on every form a document writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "model/texture_path.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tess {
namespace {

namespace fs = std::filesystem;

class TextureFolder {
 public:
  TextureFolder() {
    char name[] = "/tmp/tess_tex_XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~TextureFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  void Add(const std::string& relative) {
    fs::create_directories(fs::path(path_ + "/" + relative).parent_path());
    ASSERT_TRUE(WriteFileAtomically(path_ + "/" + relative, "x")) << relative;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(TexturePath, EveryFormADocumentWritesFindsTheSameFile) {
  TextureFolder folder;
  ASSERT_FALSE(folder.path().empty());
  for (const char* file : {"a b.png", "sub/c.png", "character Texture.png", "sub dir/a.png",
                           "b.png", "bad%2", "Mixed.Case.PNG"})
    folder.Add(file);
  fs::create_directories(folder.path() + "/sub/folder.png");
  const std::string d = folder.path();
  std::string slashes(2000, '/');
  struct Case {
    std::string name;
    std::string found;  // relative to the folder; "" when nothing is found
  } cases[] = {
      // As written and percent-decoded.
      {"a b.png", "a b.png"},
      {"a%20b.png", "a b.png"},
      {"character%20Texture.png", "character Texture.png"},
      {"sub%20dir/a.png", "sub dir/a.png"},
      {"bad%2", "bad%2"},  // a broken escape is kept as written
      {d + "/a b.png", "a b.png"},
      // Backslashes separate folders.
      {"sub\\c.png", "sub/c.png"},
      {"sub dir\\a.png", "sub dir/a.png"},
      // file: URIs, with an empty or localhost authority, one slash or none, any case.
      {"file://" + d + "/a%20b.png", "a b.png"},
      {"file://localhost" + d + "/a b.png", "a b.png"},
      {"file:" + d + "/a%20b.png", "a b.png"},
      {"file:a%20b.png", "a b.png"},
      {"FILE:///" + d.substr(1) + "/b.png", "b.png"},
      {"file://" + d + "/sub%20dir/a.png", "sub dir/a.png"},
      {"file://.\\sub dir\\a.png", "./sub dir/a.png"},  // a relative path after "file://"
      // Exporters' absolute paths: the image beside the document, or in a folder beside it.
      {"C:\\Users\\me\\a b.png", "a b.png"},
      {"C:\\Users\\someone\\textures\\b.png", "b.png"},
      {"/elsewhere/textures/a%20b.png", "a b.png"},
      {"/Users/someone/Dropbox/b.png", "b.png"},
      {"file:///Users/someone/b.png", "b.png"},
      {"file:///C:/Users/someone/b.png", "b.png"},
      {"file://localhost/C:/x/b.png", "b.png"},
      {"/Users/me/project/sub dir/a.png", "sub dir/a.png"},
      {"D:\\work\\sub\\c.png", "sub/c.png"},
      {slashes + "b.png", "b.png"},
      // Names written on Windows in another case than the file's.
      {"mixed.case.png", "Mixed.Case.PNG"},
      {"C:\\Textures\\B.PNG", "b.png"},
      {"\\..\\" + fs::path(d).filename().string() + "\\sub\\C.PNG",
       "../" + fs::path(d).filename().string() + "/sub/c.png"},
      // Nothing to find: missing files, folders, empty names, an escaped NUL.
      {"missing.png", ""},
      {"/elsewhere/missing.png", ""},
      {"sub", ""},
      {"sub/folder.png", ""},
      {"", ""},
      {"b.png%00", ""},
  };
  for (const Case& c : cases) {
    const std::string expected = c.found.empty() ? "" : d + "/" + c.found;
    EXPECT_EQ(ResolveTexturePath(d, Utf8ToUtf16(c.name)), expected) << c.name.substr(0, 80);
    EXPECT_EQ(ResolveTexturePath(d + "/", Utf8ToUtf16(c.name)), expected) << c.name.substr(0, 80);
  }
}

// "" and "." stand for the current directory, and relative names stay relative to it.
TEST(TexturePath, CurrentDirectory) {
  TextureFolder folder;
  ASSERT_FALSE(folder.path().empty());
  folder.Add("b.png");
  const std::string previous = CurrentDirectory();
  ASSERT_TRUE(SetCurrentDirectory(folder.path()));
  const std::string atEmpty = ResolveTexturePath("", u"C:\\x\\b.png");
  const std::string atDot = ResolveTexturePath(".", u"file:b.png");
  ASSERT_TRUE(SetCurrentDirectory(previous));
  EXPECT_EQ(atEmpty, "b.png");
  EXPECT_EQ(atDot, "b.png");
}

}  // namespace
}  // namespace tess
