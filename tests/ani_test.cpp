/*
 * Tests reading, writing, saving and loading of animation clips against a small fixture model. A
 * clip is read into a model that already has its bones, because tracks are bound to bones by id
 * while reading. The in-memory tests cover exact round trips, refusal of another model's file and
 * tolerance of partial text; the AniFiles tests repeat the path through real files in a temporary
 * directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "formats/ani.h"
#include "formats/mdl.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tess {
namespace {

using namespace std::string_literals;

const std::string kFixtures = std::string(TESS_FIXTURES) + "/formats/";

// A missing fixture records a failure and yields an empty string, so the calling test goes on
// rather than stopping here.
std::string Fixture(const std::string& name) {
  auto data = ReadWholeFile(kFixtures + name);
  EXPECT_TRUE(data) << name;
  return data ? *data : std::string();
}

// The fixture model "m1": bones root (root_id), arm (arm_id), hand (tree only).
void LoadSmall(CModel& m) {
  ASSERT_TRUE(ReadMdl(m, Fixture("small.mdl")));
}

TEST(AniRead, AppendsTheClipAndFindsItsBones) {
  CModel m;
  LoadSmall(m);
  ASSERT_TRUE(ReadAni(m, Fixture("small.ani")));
  ASSERT_EQ(m.animations.Count, 1);
  CAnimation* a = m.Animation(0);
  EXPECT_TRUE(a->animationId.Equals(u"wave"));
  ASSERT_EQ(a->tracks.Count, 2);
  CAnimationTrack* arm = a->tracks.Ptr<CAnimationTrack>(0);
  EXPECT_TRUE(arm->target.Equals(u"arm_id"));
  // The track names its target by id, and reading resolves that to the model's second bone.
  EXPECT_EQ(arm->targetBone, m.Bone(1));
  ASSERT_EQ(arm->keyTimes.Count, 2);
  EXPECT_FLOAT_EQ(*arm->keyTimes.At<float>(1), 0.5f);
  ASSERT_EQ(arm->poseMatrices.Count, 2);
  EXPECT_FLOAT_EQ(arm->poseMatrices.At<float>(1)[3], 1.5f);
  // A target that no bone matches keeps its track, with a null bone.
  EXPECT_EQ(a->tracks.Ptr<CAnimationTrack>(1)->targetBone, nullptr);  // "nobody"
}

TEST(AniWrite, RoundTripsExactly) {
  CModel m;
  LoadSmall(m);
  std::string file = Fixture("small.ani");
  ASSERT_TRUE(ReadAni(m, file));
  // Byte-for-byte equality, so any change in number format or line order in the writer fails here.
  EXPECT_EQ(WriteAni(m, u"m1", u"wave"), file);
  // Reading the written file again appends a second, equal clip; the first is what is saved.
  ASSERT_TRUE(ReadAni(m, WriteAni(m, u"m1", u"other")));
  ASSERT_EQ(m.animations.Count, 2);
  EXPECT_TRUE(m.Animation(1)->animationId.Equals(u"other"));
  EXPECT_EQ(WriteAni(m, u"m1", u"wave", 1), file);
  EXPECT_EQ(WriteAni(m, u"m1", u"wave"), file);
}

TEST(AniRead, AFileForAnotherModelIsRefused) {
  CModel m;
  LoadSmall(m);
  ASSERT_TRUE(ReadAni(m, Fixture("small.ani")));
  Diagnostics diag;
  std::string other = Fixture("small.ani");
  // Both ids are two characters long, so only the model id differs from the good file.
  other.replace(other.find("m1"), 2, "m2");
  EXPECT_FALSE(ReadAni(m, other, &diag));
  EXPECT_TRUE(diag.HasErrors());
  // The refused file left nothing behind: the count is still that of the first read.
  EXPECT_EQ(m.animations.Count, 1);
}

TEST(AniRead, LooseAndPartialContent) {
  // Each text must be accepted and append one clip, even the empty file; the numbers say how much
  // of it survives. A track counts only once its end tag is read, and a pose block without its own
  // end swallows that tag, so both give 0 tracks. Blank pose lines are skipped: "1 2 3", "" and
  // "4" make 2 poses. The noise case needs the s suffix because a plain literal would stop at its
  // leading zero byte.
  struct Case {
    const char* what;
    std::string text;
    int tracks;
    int keys;   // of the first track
    int poses;  // of the first track
  } cases[] = {
      {"empty file", "", 0, 0, 0},
      {"no model id: any model", "<ANIMATION_BEGIN>\n<ANIMATION_END>\n", 1, 0, 0},
      {"empty key line", "<ANIMATION_BEGIN>\n<KEY_TIME>\n\n<ANIMATION_END>\n", 1, 0, 0},
      {"track without end", "<ANIMATION_BEGIN>\n<KEY_TIME>\n1 2\n", 0, 0, 0},
      {"poses without end", "<ANIMATION_BEGIN>\n<POSE_MATRIX>\n1 2 3\n<ANIMATION_END>\n", 0, 0, 0},
      {"lines outside a track",
       "<TARGET>arm_id\n<KEY_TIME>\n1 2 3\n<POSE_MATRIX>\n1\n<POSE_MATRIX_END>\n<ANIMATION_END>\n"
       "<ANIMATION_BEGIN>\n<ANIMATION_END>\n<ANIMATION_END>\n",
       1, 0, 0},
      {"short and empty pose lines",
       "<ANIMATION_BEGIN>\n<POSE_MATRIX>\n1 2 3\n\n4\n<POSE_MATRIX_END>\n<ANIMATION_END>\n", 1, 0,
       2},
      {"more keys than poses",
       "<ANIMATION_BEGIN>\r\n<KEY_TIME>\r\n0 1 2 \r\n<POSE_MATRIX>\r\n<POSE_MATRIX_END>\r\n"
       "<ANIMATION_END>\r\n",
       1, 3, 0},
      {"binary noise", "\0\xff[<>]\r\n<ANIMATION_BEGIN\n\n"s, 0, 0, 0},
  };
  // A fresh model for each case keeps the clip count at 1 and the cases independent.
  for (const Case& c : cases) {
    CModel m;
    LoadSmall(m);
    ASSERT_TRUE(ReadAni(m, c.text)) << c.what;
    ASSERT_EQ(m.animations.Count, 1) << c.what;
    CAnimation* a = m.Animation(0);
    ASSERT_EQ(a->tracks.Count, c.tracks) << c.what;
    if (c.tracks > 0) {
      CAnimationTrack* t = a->tracks.Ptr<CAnimationTrack>(0);
      EXPECT_EQ(t->keyTimes.Count, c.keys) << c.what;
      EXPECT_EQ(t->poseMatrices.Count, c.poses) << c.what;
    }
  }
  // A short pose line fills with zeros.
  CModel m;
  LoadSmall(m);
  ASSERT_TRUE(ReadAni(m,
                      "<ANIMATION_BEGIN>\n<POSE_MATRIX>\n1 2 3\n<POSE_MATRIX_END>\n"
                      "<ANIMATION_END>\n"));
  // Index 2 is the last value given and index 15 the last of the 4 x 4 matrix, which the line
  // never reached.
  const float* pose = m.Animation(0)->tracks.Ptr<CAnimationTrack>(0)->poseMatrices.At<float>(0);
  EXPECT_FLOAT_EQ(pose[2], 3.0f);
  EXPECT_FLOAT_EQ(pose[15], 0.0f);
}

class AniFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and other tests out of this directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("tess_ani_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same name may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::u16string Path(const std::string& name) const { return Utf8ToUtf16((dir_ / name).string()); }
  std::filesystem::path dir_;
};

TEST_F(AniFiles, SaveWritesTheFirstClipAndKeepsGoodFilesOnFailure) {
  CModel m;
  LoadSmall(m);
  const std::string keep = "user data";
  ASSERT_TRUE(WriteFileAtomically((dir_ / "clip.ani").string(), keep));
  Diagnostics diag;
  EXPECT_FALSE(SaveAni(m, u"m1", u"clip", Path("clip.ani"), &diag));  // no animation yet
  EXPECT_TRUE(diag.HasErrors());
  // The failed save must leave the existing file's content untouched.
  EXPECT_EQ(*ReadWholeFile((dir_ / "clip.ani").string()), keep);

  ASSERT_TRUE(ReadAni(m, Fixture("small.ani")));
  ASSERT_TRUE(SaveAni(m, u"m1", u"wave", Path("clip")));  // ".ani" appended
  // The save without an extension replaced the user's file at clip.ani, this time with a valid
  // clip.
  EXPECT_EQ(*ReadWholeFile((dir_ / "clip.ani").string()), Fixture("small.ani"));
  ASSERT_TRUE(LoadAni(m, Path("clip.ani")));
  EXPECT_EQ(m.animations.Count, 2);
  EXPECT_FALSE(LoadAni(m, Path("missing.ani")));
  // A failed load appends nothing.
  EXPECT_EQ(m.animations.Count, 2);

  // Any animation can be written by its index; one past the last is refused.
  ASSERT_TRUE(SaveAni(m, u"m1", u"second", Path("second.ani"), nullptr, 1));
  EXPECT_EQ(*ReadWholeFile((dir_ / "second.ani").string()), WriteAni(m, u"m1", u"second", 1));
  // Two clips are loaded, so the valid indexes are 0 and 1; index 2 must fail without creating a
  // file.
  EXPECT_FALSE(SaveAni(m, u"m1", u"third", Path("third.ani"), &diag, 2));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "third.ani"));
}

}  // namespace
}  // namespace tess
