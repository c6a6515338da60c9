// Moltrane on a real PE file: the record it writes decodes to what it was
// given, every other resource survives, the image stays well-formed, and bad
// input ends with exit code 2 and a message. Natively this runs our own
// resource writer; in the Windows build, under Wine, the system's
// resource-update calls.
#include "Moltrane.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <sstream>

#include "PeResources.h"
#include "SkinFixture.h"
#include "TestSite.h"
#include "Settings.h"
#include "platform/Resources.h"

namespace fs = std::filesystem;

namespace {

// Reads the file from disk anew on each call, so a test can use it both as input and later as the
// reference that its own copy in in.exe is compared with.
std::string Fixture() { return ReadWholeFile(LocalPath(LAUNCHER_PE_FIXTURE)); }

// Replaces whatever the file held. Binary mode matters under Windows, where text mode would turn
// each \n byte into CR LF and so damage the PE, pack and key bytes. A failed ASSERT here marks the
// test as failed but returns from this helper alone; the caller carries on.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// A complete image pack as the launcher reads it: every picture the window
// uses, at its size.
std::string ImagePackBytes() {
  // Built on the first call and kept, since encoding the set means drawing pictures such as the
  // 950 x 800 skin and a 90-frame strip. Callers get a copy, which they may damage freely without
  // touching the pack that other checks compare with.
  static const std::string pack = skin_fixture::PackOf(skin_fixture::CompleteSet());
  return pack;
}

// What one run leaves behind: the exit code and the two output streams kept apart, so that a test
// can tell a message on the error stream from one on standard output.
struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

// Runs the tool inside the test process instead of starting a program. args begins with the first
// option, without a program name, which is why the value of --launcher sits at index 1 in Args().
ToolRun Moltrane(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunMoltrane(args, out, err);
  return {code, out.str(), err.str()};
}

// The resources of interest with their bytes, for comparing before and after.
std::vector<Resource> Without(std::vector<Resource> resources, std::initializer_list<uint16_t> rcdataIds) {
  // The list was passed by value, so moving the kept entries out leaves the caller's list intact.
  // Their order is preserved, which ExpectSameResources depends on.
  std::vector<Resource> kept;
  for (Resource& r : resources) {
    bool drop = false;
    // The language is left out of the comparison on purpose: an id given here is dropped in each
    // language it occurs in, so a record at 0x409 before and a neutral one after both disappear
    // from the comparison.
    for (uint16_t id : rcdataIds)
      drop = drop || (r.type == ResourceKey::Id(kRtRcData) && r.name == ResourceKey::Id(id));
    if (!drop) kept.push_back(std::move(r));
  }
  return kept;
}

// Compares entry by entry at the same index, so a changed order fails just as changed bytes do.
// The size check has to be an ASSERT, because the loop indexes b with positions taken from a.
void ExpectSameResources(const std::vector<Resource>& a, const std::vector<Resource>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(a[i].type == b[i].type) << i;
    EXPECT_TRUE(a[i].name == b[i].name) << i;
    EXPECT_EQ(a[i].language, b[i].language) << i;
    EXPECT_EQ(a[i].data, b[i].data) << i;
  }
}

// Returns the first match in list order, whatever its language, or null when the id is absent. The
// pointer leads into the given list and is valid only while that list lives; a temporary list must
// be used up within the same full expression.
const Resource* FindRcDataIn(const std::vector<Resource>& resources, uint16_t id) {
  for (const Resource& r : resources) {
    if (r.type == ResourceKey::Id(kRtRcData) && r.name == ResourceKey::Id(id)) return &r;
  }
  return nullptr;
}

// Gives each test a launcher to pack, an output path and the input files for the options.
// GoogleTest makes a new instance per test, so the changes one test makes to these members do not
// reach the next.
class MoltraneTest : public testing::Test {
 protected:
  // out_ is only a name here and no file is made for it. Tests rely on this: after a run that must
  // fail, the absence of out_ shows that nothing was written.
  void SetUp() override {
    launcher_ = folder_.File("in.exe");
    out_ = folder_.File("out.exe");
    WriteBytes(launcher_, Fixture());
    WriteBytes(folder_.File("pack.bin"), ImagePackBytes());
    WriteBytes(folder_.File("ca.pem"), ReadWholeFile(LocalPath(LAUNCHER_TEST_CA_PEM)));
  }

  // A complete packing of the fixture, which carries no image pack itself.
  std::vector<std::string> Args() const {
    // A flat list of option and value pairs, and the order is part of the contract: tests write to
    // args[1] (the launcher) and args[15] (the spare flag) by number. The paths are read at the
    // time of the call, so launcher_ and out_ can be changed first. Insert new pairs at the end,
    // or adjust those indexes.
    return {"--launcher",      launcher_,
            "--out",           out_,
            "--base-address",  "https://update.example/game/",
            "--news-address",  "https://news.example/?a=1&b=2",
            "--shortcut-name", "Играть VARNHOLT",
            "--game-path",     "bin\\игра.exe",
            "--skip-shortcut", "0",
            "--spare-flag",    "1",
            "--pack-file",     folder_.File("pack.bin")};
  }

  // Appends without looking for an earlier use, so adding an option that Args() already has yields
  // it twice, which the "option twice" case needs. A single extra word makes the count odd and
  // leaves an option without a value.
  static std::vector<std::string> Plus(std::vector<std::string> args,
                                       std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
  }

  // args without option and its value.
  static std::vector<std::string> WithoutOption(std::vector<std::string> args, const std::string& option) {
    // Steps over whole pairs, so a value that happens to equal an option's name is not mistaken
    // for one. After an erase the next pair slides into position i and is not looked at, which is
    // enough because Args() names each option once.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == option)
        args.erase(args.begin() + static_cast<ptrdiff_t>(i), args.begin() + static_cast<ptrdiff_t>(i + 2));
    }
    return args;
  }

  TempFolder folder_;
  // Input and output paths for the next call of Args(); a test that packs twice points them at
  // other files in between.
  std::string launcher_;
  std::string out_;
};

TEST_F(MoltraneTest, WritesTheRecordAndKeepsEveryOtherResource) {
  // Adds the optional options to the full set. FbBtn is given an empty address, WebsiteBtn a real
  // one and DiscordBtn none, so that the three outcomes of a link can be told apart in the decoded
  // record.
  const ToolRun run = Moltrane(Plus(
      Args(), {"--fallback-address", "https://mirror.example/", "--link", "WebsiteBtn=https://site.example/",
               "--link", "FbBtn=", "--ca-bundle", folder_.File("ca.pem")}));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("wrote"), std::string::npos);

  const std::vector<Resource> before = ReadResources(Fixture());
  const std::vector<Resource> after = ReadResources(ReadWholeFile(out_));
  // The fixture's stale record in another language is gone: one, neutral.
  EXPECT_EQ(RcDataLanguages(before, kSettingsResourceId), std::vector<uint16_t>{0x409});
  EXPECT_EQ(RcDataLanguages(after, kSettingsResourceId), std::vector<uint16_t>{kLangNeutral});
  // Three ids are left out after the run but only the record before it. This holds because the
  // fixture carries neither an image pack nor a CA bundle; if it gained one, the counts would
  // differ here.
  ExpectSameResources(Without(after, {kSettingsResourceId, kImagePackResourceId, kCaBundleResourceId}),
                      Without(before, {kSettingsResourceId}));
  // The ASSERT protects the next line, which dereferences the result of the same search.
  ASSERT_NE(FindRcDataIn(after, kImagePackResourceId), nullptr);
  EXPECT_EQ(FindRcDataIn(after, kImagePackResourceId)->data, ImagePackBytes());
  ASSERT_NE(FindRcDataIn(after, kCaBundleResourceId), nullptr);
  EXPECT_EQ(FindRcDataIn(after, kCaBundleResourceId)->data, ReadWholeFile(folder_.File("ca.pem")));

  Settings s;
  ASSERT_TRUE(DecodeSettingsRecord(FindRcDataIn(after, kSettingsResourceId)->data, s));
  // The arguments are UTF-8 and the record holds UTF-16. The Cyrillic letters in the shortcut name
  // and the game path would come out wrong if bytes were simply widened, which plain ASCII values
  // would not reveal.
  EXPECT_EQ(s.baseAddress, u"https://update.example/game/");
  EXPECT_EQ(s.newsAddress, u"https://news.example/?a=1&b=2");
  EXPECT_EQ(s.shortcutName, u"Играть VARNHOLT");
  EXPECT_EQ(s.gamePath, u"bin\\игра.exe");
  EXPECT_FALSE(s.skipShortcut);
  EXPECT_TRUE(s.spareFlag);
  EXPECT_EQ(s.fallbackAddress, u"https://mirror.example/");
  EXPECT_EQ(s.LinkAddress(LinkButton::Website), u"https://site.example/");
  // An empty address given on purpose is stored as empty and must not fall back to the default,
  // unlike Discord below, which was not named at all.
  EXPECT_EQ(s.LinkAddress(LinkButton::Fb), u"");
  EXPECT_EQ(s.LinkAddress(LinkButton::Discord), DefaultLinkAddress(LinkButton::Discord));

  // A checksum that matches the image (the system call path fixes the one
  // Wine leaves stale).
  const std::string written = ReadWholeFile(out_);
  // Compares the checksum field in the written file with one computed from its bytes, so a change
  // made to the image after the field was set would show.
  EXPECT_EQ(StoredPeChecksum(written), PeChecksum(written));

  // The launcher itself is not touched.
  EXPECT_EQ(ReadWholeFile(launcher_), Fixture());
}

TEST_F(MoltraneTest, PackingAPackedLauncherReplacesItsRecord) {
  ASSERT_EQ(Moltrane(Args()).code, 0);
  const std::string first = ReadWholeFile(out_);
  // The first output becomes the input. out_ needs a new name, since the tool refuses an output
  // that is the launcher itself.
  launcher_ = out_;
  out_ = folder_.File("again.exe");
  // Without --pack-file the only source for a pack is the one stored by the first run. The option
  // is the last pair of Args(), so removing it leaves index 15 below in place.
  std::vector<std::string> args = WithoutOption(Args(), "--pack-file");
  // Turns the flag from 1 to 0. With the same value as in the first packing, a record that had not
  // been replaced could not be noticed.
  args[15] = "0";  // --spare-flag
  const ToolRun run = Moltrane(args);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("the image pack it carried"), std::string::npos) << run.out;
  const std::vector<Resource> after = ReadResources(ReadWholeFile(out_));
  EXPECT_EQ(RcDataLanguages(after, kSettingsResourceId), std::vector<uint16_t>{kLangNeutral});
  Settings s;
  ASSERT_TRUE(DecodeSettingsRecord(FindRcDataIn(after, kSettingsResourceId)->data, s));
  EXPECT_FALSE(s.spareFlag);
  // Kept from the first packing.
  ASSERT_NE(FindRcDataIn(after, kImagePackResourceId), nullptr);
  EXPECT_EQ(FindRcDataIn(after, kImagePackResourceId)->data, ImagePackBytes());
  // The image pack stays in this comparison, because only the record may differ between the first
  // and the second output.
  ExpectSameResources(Without(after, {kSettingsResourceId}),
                      Without(ReadResources(first), {kSettingsResourceId}));
}

// The launcher ends at start-up, with no box and no request, on every
// player's machine when it carries no usable image pack: Moltrane writes no
// such copy, whether the pack is missing or the one the input carries is bad,
// and says where a pack comes from.
TEST_F(MoltraneTest, WritesNoLauncherWithoutAUsableImagePack) {
  std::string tampered = ImagePackBytes();
  // Flips a single bit of one byte, so the pack keeps its length and the digest is what gives it
  // away.
  tampered[3] = static_cast<char>(tampered[3] ^ 1);
  std::map<int32_t, std::string> set = skin_fixture::CompleteSet();
  // This pack is put together anew without the picture instead of being cut from finished bytes,
  // so its digest matches and only the check of the contents can reject it.
  set.erase(158);
  const std::string no158 = skin_fixture::PackOf(set);
  // The fixture with these image packs (neutral language first).
  const auto carrying = [&](const std::string& name, std::vector<std::string> packs) {
    std::vector<Resource> resources = ReadResources(Fixture());
    // Starts from the fixture's own resources, so each launcher made here differs from the plain
    // one only in the packs it carries.
    SetRcData(resources, static_cast<uint16_t>(kImagePackResourceId), packs.front());
    // Further packs are added as separate entries of the same id: the second one (k = 1) gets
    // language 0x409. This makes a launcher whose first pack can be good while another is bad.
    for (size_t k = 1; k < packs.size(); ++k) {
      resources.push_back({ResourceKey::Id(kRtRcData),
                           ResourceKey::Id(static_cast<uint16_t>(kImagePackResourceId)),
                           static_cast<uint16_t>(0x408 + k), 0, packs[k]});
    }
    WriteBytes(folder_.File(name), WithResources(Fixture(), resources));
    return folder_.File(name);
  };
  // The launchers are built while this table is initialised, before the first run. The
  // two-language cases matter most: one bad pack is enough to refuse even if the neutral one is
  // good, while a pack given by option replaces bad ones in both languages.
  const struct {
    const char* name;
    std::string launcher;
    bool packFile;
    const char* message;  // empty: written, carrying pack.bin
  } cases[] = {
      {"no pack anywhere", launcher_, false, "carries no image pack"},
      {"a tampered pack carried", carrying("tampered.exe", {tampered}), false, "its digest does not match"},
      {"a carried pack without a picture", carrying("no158.exe", {no158}), false,
       "id 158 (StartBtn, Russian, normal): missing"},
      {"a bad pack in a second language", carrying("two.exe", {ImagePackBytes(), no158}), false,
       "id 158 (StartBtn, Russian, normal): missing"},
      {"a good pack carried", carrying("good.exe", {ImagePackBytes()}), false, ""},
      {"a bad pack carried, a good one given", carrying("replaced.exe", {tampered, no158}), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that succeeds leaves its output behind, and the check for a missing file in a later
    // case would then fail. Removing a file that does not exist is no error.
    fs::remove(out_);
    std::vector<std::string> args = Args();
    args[1] = c.launcher;
    if (!c.packFile) args = WithoutOption(args, "--pack-file");
    const ToolRun run = Moltrane(args);
    if (*c.message == '\0') {
      ASSERT_EQ(run.code, 0) << run.err;
      const std::vector<Resource> after = ReadResources(ReadWholeFile(out_));
      // A single neutral entry must remain, also in the last case, where the input carried packs
      // in two languages.
      EXPECT_EQ(RcDataLanguages(after, kImagePackResourceId), std::vector<uint16_t>{kLangNeutral});
      EXPECT_EQ(FindRcDataIn(after, kImagePackResourceId)->data, ImagePackBytes());
      continue;
    }
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The message has to blame the pack inside the launcher by naming that file, as no --pack-file
    // was given that could be at fault.
    EXPECT_NE(run.err.find("--launcher " + c.launcher + " carries"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Moltrane pack --images"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("build/native/resources/art/default.pack"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out_));
  }
}

TEST_F(MoltraneTest, BadInputEndsWithExitCode2AndSaysWhy) {
  // Starts with MZ, so it passes the first test that text.txt fails, and is refused one step later
  // for its missing PE signature.
  WriteBytes(folder_.File("notpe.exe"),
             "MZ but nothing else follows here, certainly no PE header at all....");
  // Five bytes that serve several cases: a launcher without an MZ header, a pack that is too short
  // and a CA bundle that is not PEM.
  WriteBytes(folder_.File("text.txt"), "hello");
  // At 64 bytes it is long enough to get past the length check that stops text.txt, so it reaches
  // the check of whether it is an image pack at all.
  WriteBytes(folder_.File("badpack.bin"), std::string(64, '\x42'));
  std::string tamperedPack = ImagePackBytes();
  tamperedPack[3] = static_cast<char>(tamperedPack[3] ^ 1);
  WriteBytes(folder_.File("tampered.bin"), tamperedPack);
  // The BEGIN and END lines are right and only the body is broken, so looking for the PEM markers
  // alone would wrongly accept it.
  WriteBytes(folder_.File("bad.pem"),
             "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n");
  const std::string missing = folder_.File("missing.file");
  // Packs whose digest and index are sound, but that would end the launcher
  // at start-up on every player's machine.
  std::map<int32_t, std::string> set = skin_fixture::CompleteSet();
  set.erase(158);
  WriteBytes(folder_.File("no158.bin"), skin_fixture::PackOf(set));
  set = skin_fixture::CompleteSet();
  // The eight bytes of the PNG signature followed by junk: a check of the signature alone would
  // let this through, so the picture has to be decoded.
  set[53] = std::string("\x89PNG\r\n\x1a\n", 8) + "image data";
  WriteBytes(folder_.File("undecodable.bin"), skin_fixture::PackOf(set));
  set = skin_fixture::CompleteSet();
  // Two faults in one pack. The skin has the right size but no alpha channel, and picture 55 is 25
  // pixels wide instead of 24. Two cases below each look for one of the messages, so the tool must
  // report both and not stop at the first.
  set[-1] = skin_fixture::Png(TPngFormat::RGB, 950, 800);
  set[55] = skin_fixture::Png(TPngFormat::RGB, 25, 17);
  WriteBytes(folder_.File("wrongsizes.bin"), skin_fixture::PackOf(set));
  set = skin_fixture::CompleteSet();
  // The window does not use id 700, yet a picture in the pack must decode even when nothing asks
  // for it.
  set[700] = "\x89PNG\r\n\x1a\n garbage";
  WriteBytes(folder_.File("badextra.bin"), skin_fixture::PackOf(set));

  // Args() with one option changed: an option already present gets the new value in its place, and
  // one that is not, such as --fallback-address, is appended. The rest stays valid, so a case
  // fails for the reason it names.
  auto with = [&](const std::string& option, const std::string& value) {
    std::vector<std::string> args = Args();
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == option) {
        args[i + 1] = value;
        return args;
      }
    }
    args.push_back(option);
    args.push_back(value);
    return args;
  };
  auto without = [&](const std::string& option) { return WithoutOption(Args(), option); };
  // message is a part of the expected error text, not the whole. "option without value" appends a
  // second --pack-file with nothing after it and expects the complaint about the value, so that
  // check must come before the one for repeated options.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"no arguments", {}, "Usage: Moltrane"},
      {"unknown option", Plus(Args(), {"--colour", "blue"}), "unknown argument \"--colour\""},
      {"option without value", Plus(Args(), {"--pack-file"}), "--pack-file needs a value"},
      {"option twice", Plus(Args(), {"--spare-flag", "0"}), "--spare-flag is given twice"},
      {"missing base address", without("--base-address"), "--base-address is missing"},
      {"missing launcher option", without("--launcher"), "--launcher is missing"},
      {"launcher missing", with("--launcher", missing), "--launcher: no such file"},
      {"launcher is a folder", with("--launcher", folder_.File("")), "--launcher: no such file"},
      {"launcher not PE", with("--launcher", folder_.File("text.txt")), "not a PE file (no MZ header)"},
      {"launcher without PE header", with("--launcher", folder_.File("notpe.exe")),
       "not a PE file (no PE signature)"},
      {"out is the launcher", with("--out", launcher_), "--out must name another file than --launcher"},
      {"base address without slash", with("--base-address", "https://update.example/game"),
       "--base-address must end with \"/\""},
      {"base address not https", with("--base-address", "http://update.example/"),
       "--base-address must be an https:// address"},
      {"base address empty", with("--base-address", ""), "--base-address must be an https:// address"},
      {"fallback without slash", with("--fallback-address", "https://m.example"),
       "--fallback-address must end with \"/\""},
      {"news not a web address", with("--news-address", "javascript:alert(1)"),
       "--news-address must be an http:// or https:// address"},
      {"flag not 0 or 1", with("--skip-shortcut", "yes"), "--skip-shortcut must be 0 or 1"},
      {"shortcut with colon", with("--shortcut-name", "a:b"), "--shortcut-name holds a character"},
      {"shortcut ending with dot", with("--shortcut-name", "Play."), "must not end with a dot"},
      {"game path with slash", with("--game-path", "bin/game.exe"), "--game-path must use backslashes"},
      {"game path absolute", with("--game-path", "C:\\game.exe"), "--game-path must be relative"},
      {"game path rooted", with("--game-path", "\\game.exe"), "--game-path must be relative"},
      {"game path empty", with("--game-path", ""), "--game-path must name the game client"},
      {"control character", with("--news-address", "https://a.example/\n"), "holds a control character"},
      {"not UTF-8", with("--shortcut-name", "Play \xC3"), "--shortcut-name is not valid UTF-8"},
      {"unknown link button", Plus(Args(), {"--link", "TwitterBtn=https://t.example/"}), "unknown button"},
      {"link without =", Plus(Args(), {"--link", "WebsiteBtn"}), "--link must be BUTTON=URL"},
      {"link to a program", Plus(Args(), {"--link", "WebsiteBtn=C:\\Windows\\calc.exe"}),
       "must be an http:// or https:// address"},
      {"link twice", Plus(Args(), {"--link", "ShopBtn=", "--link", "ShopBtn=https://s.example/"}),
       "--link names ShopBtn twice"},
      {"pack missing", with("--pack-file", missing), "--pack-file: no such file"},
      {"pack not a pack", with("--pack-file", folder_.File("badpack.bin")),
       "--pack-file: the launcher cannot use this image pack:\n  not an image pack"},
      {"pack tampered", with("--pack-file", folder_.File("tampered.bin")), "its digest does not match"},
      {"pack too short", with("--pack-file", folder_.File("text.txt")), "too short to be an image pack"},
      {"pack without a picture", with("--pack-file", folder_.File("no158.bin")),
       "id 158 (StartBtn, Russian, normal): missing"},
      {"pack with a picture that does not decode", with("--pack-file", folder_.File("undecodable.bin")),
       "id 53 (FullCheckBtn, English, normal): does not decode as PNG"},
      {"pack with a wrong skin", with("--pack-file", folder_.File("wrongsizes.bin")),
       "id -1 (background, the whole window): is 950 x 800 RGB, wants 950 x 800 RGBA"},
      {"pack with a wrong button", with("--pack-file", folder_.File("wrongsizes.bin")),
       "id 55 (SwitchBtn_RU, normal): is 25 x 17 RGB, wants 24 x 17"},
      {"pack with an extra picture that does not decode", with("--pack-file", folder_.File("badextra.bin")),
       "id 700: does not decode as PNG"},
      {"CA bundle missing", with("--ca-bundle", missing), "--ca-bundle: no such file"},
      {"CA bundle not PEM", with("--ca-bundle", folder_.File("text.txt")),
       "not a bundle of PEM certificates"},
      {"CA bundle damaged", with("--ca-bundle", folder_.File("bad.pem")), "not a bundle of PEM certificates"},
  };
  // out_ is not removed between the runs because none of them may create it; once one did, the
  // cases after it would fail too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Moltrane(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out_));
  }
  // Nothing half-written beside the output either.
  for (const auto& entry : fs::directory_iterator(folder_.File(""))) {
    EXPECT_EQ(entry.path().string().find("moltrane-tmp"), std::string::npos) << entry.path();
  }
}

// A fresh key of the given OpenSSL type ("ED25519", "EC"), both halves as PEM.
struct PemPair {
  std::string privatePem;
  std::string publicPem;
};
// The curve has to be named for EC, while ED25519 takes no further parameter. The key itself is
// freed on return; only the two PEM texts are handed on.
PemPair NewKey(const char* type) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      std::string(type) == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                : EVP_PKEY_Q_keygen(nullptr, nullptr, type),
      &EVP_PKEY_free);
  EXPECT_TRUE(key) << type;
  // Runs one of the PEM writers on a memory BIO. The data pointer belongs to the BIO, so the bytes
  // are copied into a string before the BIO is freed at the end of the lambda.
  auto pem = [](auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    EXPECT_EQ(write(bio.get()), 1);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
  };
  EVP_PKEY* k = key.get();
  // No cipher and no passphrase are passed, so the private half is written unencrypted and can be
  // read back without a prompt.
  return {pem([k](BIO* b) { return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr); }),
          pem([k](BIO* b) { return PEM_write_bio_PUBKEY(b, k); })};
}

TEST_F(MoltraneTest, TheManifestKeyTravelsInTheRecordAndMustBeAnEd25519PublicKey) {
  const PemPair ed = NewKey("ED25519");
  WriteBytes(folder_.File("public.pem"), ed.publicPem);
  const ToolRun run = Moltrane(Plus(Args(), {"--public-key", folder_.File("public.pem")}));
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("manifest signature key"), std::string::npos) << run.out;
  Settings s;
  // The resource list is a temporary and the pointer into it is used within the same expression;
  // storing that pointer for later lines would leave it dangling.
  ASSERT_TRUE(DecodeSettingsRecord(FindRcDataIn(ReadResources(ReadWholeFile(out_)), kSettingsResourceId)->data, s));
  Ed25519PublicKey expected{};
  // The expected key is parsed from the PEM text directly, so the record is compared with the
  // key's own bytes and not with what the tool printed.
  ASSERT_TRUE(Ed25519PublicKeyFromPem(ed.publicPem, expected));
  ASSERT_TRUE(s.manifestKey.has_value());
  EXPECT_EQ(*s.manifestKey, expected);
  EXPECT_EQ(s.baseAddress, u"https://update.example/game/");

  // Without the option the record has no key: the launcher checks nothing.
  fs::remove(out_);
  // The earlier output was removed first, so the record read next can only come from this run.
  ASSERT_EQ(Moltrane(Args()).code, 0);
  ASSERT_TRUE(DecodeSettingsRecord(FindRcDataIn(ReadResources(ReadWholeFile(out_)), kSettingsResourceId)->data, s));
  EXPECT_FALSE(s.manifestKey.has_value());
  // Clears the way for the cases below, each of which checks that no output exists.
  fs::remove(out_);

  const PemPair ec = NewKey("EC");
  WriteBytes(folder_.File("private.pem"), ed.privatePem);
  WriteBytes(folder_.File("ec.pem"), ec.publicPem);
  WriteBytes(folder_.File("text.txt"), "hello");
  const struct {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"the private half", folder_.File("private.pem"), "this file holds a private key"},
      {"a key of another type", folder_.File("ec.pem"), "not an Ed25519 public key"},
      {"not PEM", folder_.File("text.txt"), "not an Ed25519 public key"},
      {"no such file", folder_.File("missing.pem"), "--public-key: no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun bad = Moltrane(Plus(Args(), {"--public-key", c.file}));
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    // PEM blocks open with a BEGIN line, so finding that word in the error text would mean that
    // the key file was quoted, which for the private half would print the secret.
    EXPECT_EQ(bad.err.find("BEGIN"), std::string::npos) << "the key file's text was shown";
    EXPECT_FALSE(fs::exists(out_));
  }
}

// Asking for help is a success even though no required option is given, and the error stream stays
// empty. An empty argument list, in contrast, ends with code 2 and puts the usage text on the
// error stream.
TEST_F(MoltraneTest, HelpGoesToStandardOutput) {
  const ToolRun run = Moltrane({"--help"});
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(run.out.find("--base-address URL"), std::string::npos);
  EXPECT_NE(run.out.find("--link BUTTON=URL"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

}  // namespace
