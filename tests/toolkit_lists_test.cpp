// The select list and the file-name box on a headless 1920 x 1080, 96 DPI screen.
#include "app/settings.h"
#include "toolkit_test_support.h"
#include "ui/toolkit/file_name_edit.h"
#include "ui/toolkit/select_list.h"
#include "ui/toolkit/ui_common.h"

namespace tess {
namespace {

using toolkit_testing::Argb;

// The file dialog as the list sees it.
struct FakeDialog : CSelectListOwner {
  int mode = 1;
  // A marker rather than an empty string, because some clicks are expected to empty the box and a
  // missing call must look different.
  std::u16string box = u"(untouched)";
  int okRuns = 0, repaints = 0;
  int DialogMode() const override { return mode; }
  void SetFileNameText(std::u16string_view t) override { box.assign(t); }
  void RunOkAction() override { ++okRuns; }
  void RepaintDialog() override { ++repaints; }
};

class ToolkitSelectListTest : public toolkit_testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // Created out of name order; the listing sorts each pass.
    for (const char* f : {"c.dae", "b.ani", "a.mdl", ".mdl", "A.MDL", "notes.txt", "x.md"})
      Touch(f);
    MakeDir("zdir");
    MakeDir("adir");
    // Lies inside a subdirectory, so it is listed once adir has been entered and not before.
    Touch("adir/inner.mdl");
    top = MakeHost(host, 768, 432);
    WithPictures([&] { list.Create(top, 38, 108, 692, 194, settings); });
    // The listing is read from the process's working directory, so this must come before the pump
    // that paints the rows. A failed ASSERT in SetUp also keeps the test body from running.
    ASSERT_TRUE(SetCurrentDirectory(Scratch()));
    P().PumpEvents();
  }
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> out;
    for (auto& e : list.Entries()) out.push_back(e.name);
    return out;
  }
  // A click on row r of the list, in the host's coordinates.
  void ClickRow(int r) { Click(top, 38 + 300, 108 + r * 24 + 5); }

  CSettings settings;
  Host host;
  Window* top = nullptr;
  FakeDialog dialog;
  // Takes the address of dialog, which therefore has to be declared above it.
  CSelectList list{&dialog};
};

TEST_F(ToolkitSelectListTest, GeometryAndListingOrder) {
  // 194 / 8 = 24.25, cut to 24, so eight rows take 192 of the 194 pixels.
  EXPECT_EQ(list.rowHeight, 24);
  EXPECT_EQ(list.visibleRows, 8);
  // The bar sits at the right edge of the list: 692 - 34 = 658.
  EXPECT_EQ(list.scrollBar.hwnd->Bounds().x, 658);
  EXPECT_EQ(list.scrollBar.width, 34);
  EXPECT_EQ(list.scrollBar.height, 194);
  EXPECT_FLOAT_EQ(RowFontSize(list.rowHeight, list.dpiScaleX), 14.4f);
  // Directories first, then files with the three extensions; a.mdl yes, .mdl and A.MDL no.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"adir", u"zdir", u"a.mdl", u"b.ani", u"c.dae"}));
  EXPECT_EQ(list.entryCount, 5);
  EXPECT_FALSE(list.scrollBar.hwnd->IsVisible());  // 8 entries or fewer
  // Background and highlight colours.
  EXPECT_EQ(list.hwnd->Pixel(600, 180), Argb(255, 120, 90, 90));
  ClickRow(2);
  // The middle of row 2, far enough right to miss the short name.
  EXPECT_EQ(list.hwnd->Pixel(600, 2 * 24 + 12), Argb(255, 100, 70, 70));
}

TEST_F(ToolkitSelectListTest, ThumbLengthFollowsTheEntryCount) {
  // Adds f10.ani to f24.ani, and 15 + 5 gives the 20 entries expected below.
  for (int i = 0; i < 15; ++i) Touch("f" + std::to_string(10 + i) + ".ani");
  // A repaint reads the directory again; without it the new files would not be counted yet.
  list.hwnd->Repaint();
  EXPECT_EQ(list.entryCount, 20);
  EXPECT_EQ(list.scrollBar.thumbLength, 77);
  EXPECT_TRUE(list.scrollBar.hwnd->IsVisible());
  // The wheel over the list moves the thumb 12 pixels a notch and scrolls the rows.
  Wheel(top, 38 + 100, 108 + 50, -120);
  EXPECT_EQ(list.scrollBar.thumbPosition, 12);
  // 12 of 117 pixels of travel over 12 hidden entries is 1.23, cut to 1.
  EXPECT_EQ(list.topIndex, int(12.0f / 117.0f * 12.0f));
  // Twenty notches ask for 240 more pixels, so the thumb stops at its limit of 117.
  Wheel(top, 38 + 100, 108 + 50, -120 * 20);
  EXPECT_EQ(list.scrollBar.thumbPosition, 117);
  EXPECT_EQ(list.topIndex, 12);
  // With the list scrolled, a click on the first row selects entry 12.
  ClickRow(0);
  // The index counts from the start of the listing, not from the top of the view: 12 + row 0.
  EXPECT_EQ(list.selectedIndex, 12);
}

TEST_F(ToolkitSelectListTest, ClicksSelectAndFillTheNameBoxByMode) {
  // Rows are 0 adir, 1 zdir, 2 a.mdl, 3 b.ani and 4 c.dae. The kind follows from the entry alone,
  // while the box also depends on the mode: a.mdl fills it in modes 1 and 2 but gives the default
  // .ani name in mode 4.
  struct Case {
    int mode, row;
    std::u16string box;
    int kind;
  } cases[] = {
      {1, 2, u"a.mdl", kKindModel},
      {1, 4, u"c.dae", kKindDae},
      {1, 3, u"", kKindAnim},
      {3, 3, u"b.ani", kKindAnim},
      {2, 2, u"a.mdl", kKindModel},
      {2, 4, u"名称未設定.mdl", kKindDae},
      {4, 2, u"名称未設定.ani", kKindModel},
      {4, 3, u"b.ani", kKindAnim},
      {1, 0, u"", kKindOther},
      {2, 0, u"名称未設定.mdl", kKindOther},
  };
  for (const Case& c : cases) {
    dialog.mode = c.mode;
    ClickRow(c.row);
    EXPECT_EQ(dialog.box, c.box) << c.mode << " " << c.row;
    EXPECT_EQ(list.kind, c.kind) << c.mode << " " << c.row;
    EXPECT_EQ(list.selectedIndex, c.row);
  }
  // Below the last entry: no row, the name stays, the box gets the mode's default.
  dialog.mode = 4;
  // Selecting b.ani first provides the name and kind that the click on the empty row must leave
  // alone.
  ClickRow(3);
  ClickRow(7);
  EXPECT_EQ(list.selectedIndex, 7);
  EXPECT_EQ(list.selectedName.View(), u"b.ani");
  EXPECT_EQ(dialog.box, u"名称未設定.ani");
  EXPECT_EQ(list.kind, kKindAnim);
}

TEST_F(ToolkitSelectListTest, DoubleClicksEnterDirectoriesAndRunOkOnFilesThatSuitTheMode) {
  DoubleClick(top, 38 + 300, 108 + 5);  // adir
  EXPECT_EQ(CurrentDirectory(), Scratch() + "/adir");
  // The old selection and scroll offset refer to the previous directory's rows, so entering a
  // directory resets both.
  EXPECT_EQ(list.selectedIndex, -1);
  EXPECT_EQ(list.topIndex, 0);
  EXPECT_GT(dialog.repaints, 0);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"inner.mdl"}));
  // Entering adir changed the working directory of the whole process; the rows used below exist in
  // the scratch directory.
  ASSERT_TRUE(SetCurrentDirectory(Scratch()));

  // Mode 1 accepts .mdl and .dae, mode 2 accepts .mdl, and modes 3 and 4 accept .ani. The other
  // pairs tried here must not run OK.
  struct Case {
    int mode, row, okRuns;
  } cases[] = {{1, 2, 1}, {1, 4, 1}, {1, 3, 0}, {3, 3, 1}, {2, 2, 1},
               {4, 3, 1}, {3, 2, 0}, {2, 3, 0}, {4, 4, 0}};
  for (const Case& c : cases) {
    dialog.mode = c.mode;
    dialog.okRuns = 0;
    DoubleClick(top, 38 + 300, 108 + c.row * 24 + 5);
    EXPECT_EQ(dialog.okRuns, c.okRuns) << c.mode << " " << c.row;
    // Double-clicking a file stays in the directory, whether or not OK ran.
    EXPECT_EQ(CurrentDirectory(), Scratch());
  }
}

TEST_F(ToolkitSelectListTest, TheDriveListShowsTheRootsAndEntersOne) {
  list.EnterDriveList();
  std::vector<std::u16string> names = Names();
  // Fatal, because names[0] is read next.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], u"/");
  DoubleClick(top, 38 + 300, 108 + 5);
  EXPECT_FALSE(list.driveList);
  EXPECT_EQ(CurrentDirectory(), "/");
}

TEST(ToolkitClassifyTest, KindComesFromTheLastFourCharacters) {
  // The extension needs a name in front of it, so .mdl alone is kKindOther, and its case matters.
  // An index of -1 means nothing is selected and wins over a valid name.
  struct Case {
    const char16_t* name;
    int index, kind;
  } cases[] = {{u"x.mdl", 0, kKindModel}, {u"x.ani", 3, kKindAnim}, {u"x.dae", 1, kKindDae},
               {u".mdl", 0, kKindOther},  {u"", 0, kKindOther},     {u"x.MDL", 0, kKindOther},
               {u"dir", 2, kKindOther},   {u"x.mdl", -1, kKindNone}};
  // Needs neither owner nor window: Classify is fed through the two fields set in the loop.
  CSelectList list(nullptr);
  for (const Case& c : cases) {
    list.selectedName.Assign(c.name);
    list.selectedIndex = c.index;
    list.Classify();
    EXPECT_EQ(list.kind, c.kind) << std::string(c.name, c.name + 0);
  }
}

class ToolkitEditTest : public toolkit_testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    top = MakeHost(host, 768, 432);
    edit.Create(top, 38, 320, 692, 36, settings);
    P().PumpEvents();
  }
  // Pointer movement over the box is what gives it the focus, so the typing tests call this first.
  void Hover() { Post(InputEvent::kMouseMove, top, 38 + 10, 320 + 10); }
  CSettings settings;
  Host host;
  Window* top = nullptr;
  CFileNameEdit edit;
};

TEST_F(ToolkitEditTest, SizeColoursAndFocusOnPointerMovement) {
  EXPECT_EQ(edit.fontHeight, 25);
  EXPECT_EQ(edit.hwnd->Pixel(600, 5), Argb(255, 120, 90, 90));
  Text("ignored");  // no focus yet: typing goes nowhere
  EXPECT_EQ(edit.Text(), u"");
  Hover();
  EXPECT_TRUE(edit.hwnd->HasFocus());
  Text("a.mdl");
  EXPECT_EQ(edit.Text(), u"a.mdl");
  int textPixels = 0;
  // Looks for the exact text colour, since glyph positions depend on the font.
  for (int x = 0; x < 80; ++x)
    for (int y = 0; y < 36; ++y) textPixels += edit.hwnd->Pixel(x, y) == Argb(255, 200, 180, 180);
  EXPECT_GT(textPixels, 10);
  // A disabled dialog takes no typing.
  top->Enable(false);
  Text("x");
  EXPECT_EQ(edit.Text(), u"a.mdl");
}

TEST_F(ToolkitEditTest, KeysEditAndSelect) {
  Hover();
  // The steps build on one another: each expects the text and selection left by the one before.
  // Positions count UTF-16 units, so the first name ends at 7. Typing x replaces the selection 0
  // to 4 made by Shift+End.
  struct Step {
    const char* type;  // text to type, or empty for key
    int key, mods;
    std::u16string text;
    int selStart, selEnd;
  } steps[] = {
      {"モデル.mdl", 0, 0, u"モデル.mdl", 7, 7},
      {"", kKeyBackspace, 0, u"モデル.md", 6, 6},
      {"", kKeyHome, 0, u"モデル.md", 0, 0},
      {"", kKeyRight, kModShift, u"モデル.md", 0, 1},
      {"", kKeyRight, kModShift, u"モデル.md", 0, 2},
      {"", kKeyDelete, 0, u"ル.md", 0, 0},
      {"", kKeyEnd, kModShift, u"ル.md", 0, 4},
      {"x", 0, 0, u"x", 1, 1},
      {"", kKeyLeft, 0, u"x", 0, 0},
      {"", kKeyDelete, 0, u"", 0, 0},
      {"", kKeyBackspace, 0, u"", 0, 0},
  };
  for (const Step& s : steps) {
    if (*s.type)
      Text(s.type);
    else
      Key(s.key, s.mods);
    EXPECT_EQ(edit.Text(), s.text);
    EXPECT_EQ(edit.SelectionStart(), s.selStart);
    EXPECT_EQ(edit.SelectionEnd(), s.selEnd);
  }
}

TEST_F(ToolkitEditTest, ClipboardCopyCutPasteAndMouseSelection) {
  Hover();
  Text("abc.ani");
  Key('a', kModCtrl);
  Key('c', kModCtrl);
  EXPECT_EQ(P().ClipboardText(), "abc.ani");
  // Drops the selection and puts the caret at the end; otherwise the paste would replace the text
  // instead of appending to it.
  Key(kKeyEnd);
  Key('v', kModCtrl);
  EXPECT_EQ(edit.Text(), u"abc.aniabc.ani");
  Key('a', kModCtrl);
  Key('x', kModCtrl);
  EXPECT_EQ(edit.Text(), u"");
  P().SetClipboardText("名前\r\n.mdl");  // pasted as one line
  Key('v', kModCtrl);
  EXPECT_EQ(edit.Text(), u"名前.mdl");

  // Dragging from the far right to the left edge selects everything.
  Post(InputEvent::kMouseDown, top, 38 + 600, 330);
  // The press lies right of the text, so it anchors at the end, 6, and the drag to the left edge
  // carries the selection back to 0.
  Post(InputEvent::kMouseMove, top, 38 + 1, 330);
  Post(InputEvent::kMouseUp, top, 38 + 1, 330);
  EXPECT_EQ(edit.SelectionStart(), 0);
  EXPECT_EQ(edit.SelectionEnd(), 6);
}

TEST_F(ToolkitEditTest, CompositionShowsUnderlinedAtTheCaretAndLongNamesScroll) {
  Hover();
  Text("ab");
  // Puts the caret between a and b, where the committed text has to land.
  Key(kKeyLeft);
  // Stored row by row, 200 pixels wide, to match the y * 200 + x lookup below.
  std::vector<uint32_t> before;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 200; ++x) before.push_back(edit.hwnd->Pixel(x, y));
  Text("にほん", InputEvent::kTextEditing);
  EXPECT_EQ(edit.Composition(), "にほん");
  EXPECT_EQ(edit.Text(), u"ab");
  int changed = 0;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 200; ++x) changed += edit.hwnd->Pixel(x, y) != before[y * 200 + x];
  EXPECT_GT(changed, 30);  // the underline and the glyphs
  // Committing inserts at the caret and clears the composition, which until then was drawn but was
  // not part of Text().
  Text("日本");
  EXPECT_EQ(edit.Composition(), "");
  EXPECT_EQ(edit.Text(), u"a日本b");

  edit.SetText(std::u16string(200, u'w'));
  EXPECT_GT(edit.ScrollX(), 0);
  Key(kKeyHome);
  EXPECT_EQ(edit.ScrollX(), 0);
  edit.SetText(std::u16string(5000, u'w'));
  // Longer text is cut to 1023 units.
  EXPECT_EQ(edit.Text().size(), 1023u);
}

}  // namespace
}  // namespace tess
