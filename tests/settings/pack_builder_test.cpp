// The pack builder (Moltrane pack) on folders of real PNG files: a complete
// folder gives a pack that the launcher's own loader reads picture for
// picture; a folder that lacks a picture the window uses, or holds one of the
// wrong size or format or one that does not decode, gives no pack at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Moltrane.h"
#include "SkinFixture.h"
#include "TestSite.h"
#include "PngPack.h"
#ifndef _WIN32
#include "platform/Headless.h"
#endif

namespace fs = std::filesystem;
using skin_fixture::CompleteSet;
using skin_fixture::Png;

namespace {

// What one run of the tool leaves behind. The two streams are kept apart so that a test can ask
// for a text where it belongs: the summary and help in out, warnings and refusals in err. The
// tests take code 0 as a pack built and 2 as a refusal.
struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

// Calls the tool's entry function in this process with string streams in place of the console. The
// list holds no program name: its first element is already "pack" or an option.
ToolRun Moltrane(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunMoltrane(args, out, err);
  return {code, out.str(), err.str()};
}

// Binary mode keeps 0x0A bytes inside a PNG from being translated on Windows, and trunc lets a
// case replace a good picture under the same name. A failed ASSERT_TRUE returns from this helper
// only, so the calling test runs on with a failure recorded.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// Gives each test a folder of its own with the complete picture set. The members have to be
// public: the case table's lambdas reach them through a PackBuilderTest reference, which protected
// access would not allow from the class that TEST_F derives.
class PackBuilderTest : public testing::Test {
 public:
  // Also called by hand for each case of the refusal test, so it has to work more than once on one
  // object. The files are named by decimal id, which makes the background "-1.png".
  void SetUp() override {
    images_ = folder_.File("images");
    fs::create_directories(fs::u8path(images_));
    for (const auto& [id, png] : Set()) WriteBytes(Image(std::to_string(id) + ".png"), png);
    pack_ = folder_.File("pack.bin");
  }

  // Built on the first call and then shared, so the many refills of the folder do not encode the
  // pictures again.
  static const std::map<int32_t, std::string>& Set() {
    static const std::map<int32_t, std::string> set = CompleteSet();
    return set;
  }
  std::string Image(const std::string& name) const { return images_ + "/" + name; }
  // Reads images_ at the moment of the call; the "folder missing" case relies on this when it
  // changes the path after SetUp.
  ToolRun Build() const { return Moltrane({"pack", "--images", images_, "--out", pack_}); }

  TempFolder folder_;
  std::string images_;
  std::string pack_;
};

TEST_F(PackBuilderTest, CompleteFolderGivesAPackTheLauncherReads) {
  // A picture the window does not use may travel too.
  WriteBytes(Image("700.png"), Png(TPngFormat::RGB, 5, 5, 0x77));
  // A stray file that is no picture gets a mention in err but does not stop the build, unlike a
  // .png whose name is no id.
  WriteBytes(Image("notes.txt"), "not a picture");
  const ToolRun run = Build();
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("18 pictures"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("700.png: id 700 is not used by the window"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("notes.txt"), std::string::npos) << run.err;

#ifndef _WIN32
  // The launcher's own loader, given the pack as its resource.
  Headless::RegisterRcData(1, ReadWholeFile(pack_));
  // The number has to match the one the pack was registered under just above, and the registration
  // has to come first.
  TPngPack pack(1);
  for (const skin_fixture::Picture& p : skin_fixture::kWindowPictures) {
    SCOPED_TRACE(p.id);
    TPngImage image;
    pack.GetImage(p.id, image);
    EXPECT_EQ(image.Width(), p.width);
    // Picture 58 is a strip of 90 frames one above the other, while the table lists the height of
    // one frame: a frame of 99 rows would give 99 * 90 = 8910.
    EXPECT_EQ(image.Height(), p.id == 58 ? p.height * 90 : p.height);
    // The expected red value is the low byte of the id, 255 for -1 and 158 for 158, so a picture
    // stored under another's id shows up even when both have the same size.
    EXPECT_EQ(image.Pixel(0, 0).r, static_cast<uint8_t>(p.id & 0xFF));
  }
  TPngImage extra;
  pack.GetImage(700, extra);
  EXPECT_EQ(extra.Pixel(0, 0).r, 0x77);
#endif

  // Moltrane takes what the builder made.
  const std::string launcher = folder_.File("in.exe");
  WriteBytes(launcher, ReadWholeFile(LocalPath(LAUNCHER_PE_FIXTURE)));
  const ToolRun packed =
      Moltrane({"--launcher", launcher, "--out", folder_.File("out.exe"), "--base-address",
                "https://u.example/", "--news-address", "", "--shortcut-name", "", "--game-path", "game.exe",
                "--skip-shortcut", "1", "--spare-flag", "0", "--pack-file", pack_});
  EXPECT_EQ(packed.code, 0) << packed.err;
}

TEST_F(PackBuilderTest, RefusesAFolderTheWindowCannotUse) {
  // Kept as a copy for the "PNG cut short" case, which writes back only the first half of these
  // bytes.
  const std::string skin = Set().at(-1);
  // Each case spoils a complete folder in one way and lists texts that must all appear in err.
  // std::function is needed because one lambda captures the skin. The numbers sit close to valid
  // ones: 89 frames give 99 * 89 = 8811 rows instead of 8910, and 4294967346 is 2^32 + 50, which
  // would pass for id 50 if it were cut to 32 bits.
  const struct {
    const char* name;
    std::function<void(PackBuilderTest&)> change;
    std::vector<const char*> messages;
  } cases[] = {
      {"a picture missing",
       [](PackBuilderTest& t) { fs::remove(fs::u8path(t.Image("158.png"))); },
       {"id 158 (StartBtn, Russian, normal): missing"}},
      {"two pictures missing",
       [](PackBuilderTest& t) {
         // Two pictures go at once to show that the builder reports every missing one instead of
         // stopping at the first.
         fs::remove(fs::u8path(t.Image("-1.png")));
         fs::remove(fs::u8path(t.Image("55.png")));
       },
       {"id -1 (background, the whole window): missing", "id 55 (SwitchBtn_RU, normal): missing"}},
      {"skin without alpha",
       [](PackBuilderTest& t) { WriteBytes(t.Image("-1.png"), Png(TPngFormat::RGB, 950, 800)); },
       {"id -1 (background, the whole window): is 950 x 800 RGB, wants 950 x 800 RGBA"}},
      {"skin of another size",
       [](PackBuilderTest& t) { WriteBytes(t.Image("-1.png"), Png(TPngFormat::RGBA, 951, 800)); },
       {"id -1 (background, the whole window): is 951 x 800 RGBA"}},
      {"language button too wide",
       [](PackBuilderTest& t) { WriteBytes(t.Image("51.png"), Png(TPngFormat::RGB, 26, 17)); },
       {"id 51 (SwitchBtn_EN, highlighted): is 26 x 17 RGB, wants 25 x 17"}},
      {"Russian and English language buttons swapped",
       [](PackBuilderTest& t) { WriteBytes(t.Image("56.png"), Png(TPngFormat::RGB, 25, 17)); },
       {"id 56 (SwitchBtn_RU, highlighted): is 25 x 17 RGB, wants 24 x 17"}},
      {"full check of Start's size",
       [](PackBuilderTest& t) { WriteBytes(t.Image("153.png"), Png(TPngFormat::RGBA, 104, 99)); },
       {"id 153 (FullCheckBtn, Russian, normal): is 104 x 99 RGBA, wants 26 x 26"}},
      {"Start strip one frame short",
       [](PackBuilderTest& t) { WriteBytes(t.Image("157.png"), Png(TPngFormat::RGBA, 104, 99 * 89)); },
       {"id 157 (StartBtn, Russian, disabled): is 104 x 8811 RGBA, wants 104 x 99, or a strip of 90 frames, "
        "104 x 8910 RGB or RGBA"}},
      {"Start strip in a palette",
       [](PackBuilderTest& t) { WriteBytes(t.Image("59.png"), Png(TPngFormat::Palette, 104, 8910)); },
       {"id 59 (StartBtn, English, hover): is a 104 x 8910 palette strip"}},
      {"not a PNG",
       [](PackBuilderTest& t) { WriteBytes(t.Image("53.png"), "GIF89a, not a PNG"); },
       {"53.png: id 53 (FullCheckBtn, English, normal): does not decode as PNG"}},
      {"PNG cut short",
       [skin](PackBuilderTest& t) { WriteBytes(t.Image("-1.png"), skin.substr(0, skin.size() / 2)); },
       {"-1.png: id -1 (background, the whole window): does not decode as PNG"}},
      {"name that is no id",
       [](PackBuilderTest& t) { WriteBytes(t.Image("start.png"), Png(TPngFormat::RGB, 4, 4)); },
       {"start.png: not named <id>.png"}},
      {"id written with a leading zero",
       [](PackBuilderTest& t) { WriteBytes(t.Image("057.png"), Png(TPngFormat::RGB, 104, 99)); },
       {"057.png: not named <id>.png"}},
      {"id beyond 32 bits",
       [](PackBuilderTest& t) { WriteBytes(t.Image("4294967346.png"), Png(TPngFormat::RGB, 4, 4)); },
       {"4294967346.png: not named <id>.png"}},
#ifndef _WIN32
      {"one id in two names",
       [](PackBuilderTest& t) { WriteBytes(t.Image("57.PNG"), Png(TPngFormat::RGB, 104, 99)); },
       {"is given twice"}},
#endif
      {"folder missing", [](PackBuilderTest& t) { t.images_ += "/nowhere"; }, {"--images: no such folder"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stray files such as start.png would survive SetUp, which only writes the good names, and
    // would spoil the following cases.
    fs::remove_all(fs::u8path(images_));
    images_ = folder_.File("images");
    SetUp();
    // Has to follow SetUp, which would otherwise write the good picture over the damaged one.
    c.change(*this);
    const ToolRun run = Build();
    EXPECT_EQ(run.code, 2);
    for (const char* message : c.messages) EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    // The cases share one output path that is not cleared between them, so a pack written by one
    // case makes the later ones fail here too; the first failing trace names the culprit.
    EXPECT_FALSE(fs::exists(fs::u8path(pack_)));
  }
}

TEST_F(PackBuilderTest, CommandLineMistakes) {
  // These runs must fail on the arguments alone: "x", "y" and "z" are placeholders, and the
  // expected message is about the command line, not about a folder.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"pack"}, "pack: --images is missing"},
      {{"pack", "--images", "x"}, "pack: --out is missing"},
      {{"pack", "--images", "x", "--out", "y", "--colour", "z"}, "unknown argument \"--colour\""},
      {{"pack", "--images", "x", "--images", "y", "--out", "z"}, "--images is given twice"},
      {{"pack", "--out"}, "--out needs a value"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Moltrane(c.args);
    EXPECT_EQ(run.code, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  const ToolRun help = Moltrane({"--help"});
  EXPECT_NE(help.out.find("Moltrane pack --images FOLDER --out PACK"), std::string::npos) << help.out;
}

}  // namespace
