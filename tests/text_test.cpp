/*
 * Checks the platform helpers for numbers, text and lines against exact expected values. The
 * number tests walk tables of inputs, broken and overflowing ones among them, and the printing
 * test takes its expected strings from snprintf. The text tests convert a string to another
 * encoding and back, then feed in bytes or characters that have no counterpart. The line test
 * drives a reader and a tokenizer, which hand out one piece per call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/lines.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace tess {
namespace {

TEST(Numbers, ReadsDecimalFormsAsTheCLibraryDoes) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"1.5", 1.5},     {"  -2.25xyz", -2.25}, {"+3", 3.0},      {".5", 0.5},
      {"1e3", 1000.0},  {"1e", 1.0},           {"", 0.0},        {"abc", 0.0},
      {"inf", 0.0},     {"-nan", 0.0},         {"0x1A", 0.0},    {"1,5", 1.0},
      {"-", 0.0},       {"\t7\r", 7.0},        {"1e400", HUGE_VAL}, {"1e-400", 0.0},
  };
  // Reading stops at the first character that does not fit: "1e" keeps 1 because no exponent
  // digits follow, and "0x1A" gives the 0 before the x. "inf" and "-nan" read as 0.
  for (const Case& c : cases) EXPECT_EQ(ParseDouble(c.text), c.want) << c.text;
}

TEST(Numbers, ReadsIntegersAsAtoiWithSaturation) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"42", 42},          {" -7x", -7},          {"+5", 5},
      {"", 0},             {"x1", 0},             {"3.9", 3},
      {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
      {"99999999999999999999", 2147483647},       {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt(c.text), c.want) << c.text;
}

TEST(Numbers, WritesExactlyAsPrintf) {
  // The f suffixes matter: 1.1f widened to double is not 1.1, and the digits printed must be those
  // of the widened value.
  const double values[] = {0.0,     -0.0,       1.1f,     -2.5,  1e-7,   0.0000005,
                           123456.789, 1e30f,   -1e-30,   2.5f,  0.1f,   3.00001f,
                           std::numeric_limits<float>::infinity()};
  for (double v : values) {
    char expected[512];
    std::snprintf(expected, sizeof expected, "%.6f", v);
    EXPECT_EQ(FormatFixed6(v), expected);
  }
  std::string s;
  AppendInt(s, -2147483648LL);
  EXPECT_EQ(s, "-2147483648");
}

TEST(Text, BufferCutsAt1023UnitsAndComparesExactly) {
  std::u16string longText(5000, u'a');
  TextBuffer t(longText);
  EXPECT_EQ(t.View().size(), 1023u);
  // 1023 units of text leave index 1023 for the terminating zero.
  EXPECT_EQ(t.units[1023], 0);
  EXPECT_TRUE(TextBuffer(u"Bone") == TextBuffer(u"Bone"));
  EXPECT_FALSE(TextBuffer(u"Bone") == TextBuffer(u"bone"));
  EXPECT_TRUE(TextBuffer().Empty());
}

TEST(Text, Cp932RoundTripAndReplacement) {
  std::u16string jp = u"名称未設定～ファイル";
  std::string bytes = Utf16ToCp932(jp);
  EXPECT_EQ(bytes.substr(0, 2), "\x96\xbc");  // 名
  EXPECT_EQ(Cp932ToUtf16(bytes), jp);
  // Characters that code page 932 cannot hold become "?", and the rest is kept.
  EXPECT_EQ(Utf16ToCp932(u"a\u00e9b\U0001F600c"), "a?b?c");
  // A broken sequence reads as "?" without losing what follows.
  EXPECT_EQ(Cp932ToUtf16("a\x81"), u"a?");
  EXPECT_EQ(Cp932ToUtf16("x\xff" "y"), u"x?y");
}

TEST(Text, Utf8RoundTrip) {
  std::u16string s = u"/tmp/モデル/\U0001F600.dae";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
  // 0xC0 cannot begin a valid UTF-8 sequence, so it alone becomes U+FFFD and the z after it
  // survives.
  EXPECT_EQ(Utf8ToUtf16("a\xC0z"), u"a\uFFFDz");
}

TEST(Lines, CrLfAndLfAreLineEnds) {
  LineReader r("a\r\nb\n\r\nc");
  std::string_view line;
  std::vector<std::string> got;
  while (r.Next(line)) got.emplace_back(line);
  // The lone "\r\n" yields an empty line, and the last line counts although no line end follows
  // it.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "c"}));
  static constexpr Separators seps(" <>");
  Tokenizer t("  <TAG>value  x", seps);
  std::string_view tok;
  ASSERT_TRUE(t.Next(tok));
  // Runs of separators are skipped whole, so no empty token comes out before TAG.
  EXPECT_EQ(tok, "TAG");
  ASSERT_TRUE(t.Next(tok));
  EXPECT_EQ(tok, "value");
}

}  // namespace
}  // namespace tess
