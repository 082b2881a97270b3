/*
 * Checks that settings survive the trip between text and the fields of CSettings. Text goes in
 * through Load and comes back through Write, so most checks compare written lines, not fields, and
 * a default that shows up again proves that an input line was ignored. Lines cuts the written text
 * apart for the first two tests. The last test takes the same path through a real file, which
 * needs the process's current directory moved to a temporary one and back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/files.h"

namespace tess {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
    // EXPECT_NE records the failure but does not stop, so the loop must end here: npos + 2 wraps
    // round to 1 and would restart the scan near the front.
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

TEST(Settings, DefaultsWrite33LinesInOrder) {
  CSettings s;
  std::vector<std::string> lines = Lines(s.Write());
  ASSERT_EQ(lines.size(), 33u);
  const std::vector<std::string> expected = {
      "ModelPath = pavo1.43a.dae", "ExtModel = .mdl",       "ExtAnim = .ani",
      "ExtDae = .dae",             "BKColorA = 255",        "BKColorR = 140",
      "BKColorG = 110",            "BKColorB = 110",        "TextColorA = 255",
      "TextColorR = 200",          "TextColorG = 180",      "TextColorB = 180",
      "BarColorA = 255",           "BarColorR = 100",       "BarColorG = 70",
      "BarColorB = 70",            "ViewerBKColorA = 255",  "ViewerBKColorR = 220",
      "ViewerBKColorG = 220",      "ViewerBKColorB = 220",  "MenuBKColorA = 255",
      "MenuBKColorR = 110",        "MenuBKColorG = 80",     "MenuBKColorB = 80",
      "MenuTextColorA = 255",      "MenuTextColorR = 220",  "MenuTextColorG = 200",
      "MenuTextColorB = 200",      "LightPosX = -5.000000", "LightPosY = 3.000000",
      "LightPosZ = 5.000000",      "RotationX = 1.100000",  "RotationZ = -2.500000",
  };
  EXPECT_EQ(lines, expected);
}

TEST(Settings, LoadAppliesRecognisedLines) {
  struct Case {
    const char* file;
    const char* expectLine;  // the line of Write() that must appear
  } cases[] = {
      {"MenuBKColorR = 20\r\n", "MenuBKColorR = 20"},
      {"MenuBKColorR=20", "MenuBKColorR = 20"},
      {"MenuBKColorR   20\n", "MenuBKColorR = 20"},
      {"menubkcolorr = 20\n", "MenuBKColorR = 110"},  // other letter case: ignored
      {"LightPosY = 2.5\n", "LightPosY = 2.500000"},
      {"ModelPath = my model.dae\n", "ModelPath = my"},  // a value ends at its first space
      {"BKColorR = 1\nBKColorR = 2\n", "BKColorR = 2"},   // the later line wins
      {"BKColorR = abc\n", "BKColorR = 0"},
      {"RotationX = x\n", "RotationX = 0.000000"},
      {"BKColorR =\n", "BKColorR = 140"},  // no value: the line is ignored
      {"\n\nunknown = 5\n", "BKColorR = 140"},
      {"ModelPath = \x83\x82\x83\x66\x83\x8b.dae\r\n", "ModelPath = \x83\x82\x83\x66\x83\x8b.dae"},
  };
  // Each case starts from fresh defaults, so "BKColorR =" must leave 140. Load returns true even
  // when it recognises nothing.
  for (const Case& c : cases) {
    CSettings s;
    EXPECT_TRUE(s.Load(c.file));
    std::vector<std::string> lines = Lines(s.Write());
    EXPECT_EQ(lines.size(), 33u);
    bool found = false;
    for (const auto& l : lines) found = found || l == c.expectLine;
    EXPECT_TRUE(found) << c.file << " should give " << c.expectLine;
  }
  // Write gives back the file's own bytes, while the field holds UTF-16: the six bytes before
  // ".dae" become three characters.
  CSettings s;
  s.Load("ModelPath = \x83\x82\x83\x66\x83\x8b.dae");
  EXPECT_EQ(s.ModelPath.View(), u"モデル.dae");
}

TEST(Settings, LongLinesAreReadInPiecesWithoutOverflow) {
  // A line of 3000 bytes is read as pieces of 1023: the key in the third piece still counts.
  std::string line(2046, 'x');
  // 2046 is 2 * 1023, so the key starts exactly at the third piece; a key straddling two pieces is
  // not covered here.
  line += "BKColorG = 7";
  line += std::string(1000, ' ');
  CSettings s;
  s.Load(line);
  EXPECT_EQ(s.BKColorG, 7);
  CSettings t;
  t.ModelPath.Assign(std::u16string(4000, u'a'));
  EXPECT_EQ(t.ModelPath.View().size(), 1023u);
}

TEST(Settings, SaveWritesConfigIniInTheCurrentDirectory) {
  // mkdtemp fills in the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/tess-settings-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string old = CurrentDirectory();
  ASSERT_TRUE(SetCurrentDirectory(tmpl));
  CSettings s;
  s.Load("MenuBKColorR = 20\r\n");
  EXPECT_TRUE(s.Save());
  auto written = ReadWholeFile("config.ini");
  ASSERT_TRUE(written.has_value());
  CSettings back;
  back.Load(*written);
  EXPECT_EQ(back.Write(), s.Write());
  EXPECT_EQ(back.MenuBKColorR, 20);
  // The relative name only resolves while the temporary directory is current, and rmdir needs that
  // directory empty, so the file goes first.
  std::remove("config.ini");
  SetCurrentDirectory(old);
  rmdir(tmpl);
  // A directory that cannot take the file: false, nothing written.
  EXPECT_FALSE(s.SaveTo("/nonexistent-dir/config.ini"));
}

}  // namespace
}  // namespace tess
