/*
 * Turns command-line arguments into a launcher copy that carries one server's settings.
 * RunMoltrane passes the "pack" form to the pack builder; otherwise ParseArguments checks the
 * option texts, the input files are read, and a LauncherResources object collects the checked
 * resources for WriteLauncherCopy. Helpers report bad input by throwing InputError, and
 * RunMoltrane turns that and WriteError into messages and exit codes. Writing the copy is the last
 * step, so a rejected option or input file leaves the output path untouched.
 */
#include "Moltrane.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "ImagePack.h"
#include "PackBuilder.h"
#include "PeResources.h"
#include "ManifestSignature.h"
#include "SettingsRecord.h"
#include "platform/SysUtils.h"
#include "platform/Resources.h"
#include "platform/String.h"

namespace fs = std::filesystem;

// Printed to the error stream when no arguments are given and to the normal one for --help. The
// options of the main form are parsed from kValueOptions, so a change there needs one here too.
const char kMoltraneUsage[] =
    "Usage: Moltrane --launcher IN.exe --out OUT.exe\n"
    "                --base-address URL --news-address URL --shortcut-name NAME\n"
    "                --game-path PATH --skip-shortcut 0|1 --spare-flag 0|1\n"
    "                --pack-file PACK (unless IN.exe carries an image pack already)\n"
    "                [--fallback-address URL] [--link BUTTON=URL]...\n"
    "                [--ca-bundle CA.pem] [--public-key KEY.pem]\n"
    "       Moltrane pack --images FOLDER --out PACK\n"
    "\n"
    "Writes a copy of the launcher IN.exe to OUT.exe that carries one game server's\n"
    "settings and its image pack, and optionally a CA bundle to trust.\n"
    "\n"
    "  --launcher IN.exe        the launcher to copy (not changed)\n"
    "  --out OUT.exe            the copy to write (replaced if it exists)\n"
    "  --base-address URL       the update site: https://..., ending with \"/\"\n"
    "  --news-address URL       the news page (http:// or https://), or \"\" for none\n"
    "  --shortcut-name NAME     the desktop shortcut's name without .lnk; \"\" for none\n"
    "  --game-path PATH         the game client, relative to the launcher's folder,\n"
    "                           with backslashes (bin\\game.exe)\n"
    "  --skip-shortcut 0|1      1: never make the desktop shortcut\n"
    "  --spare-flag 0|1         handed to the first update job\n"
    "  --fallback-address URL   the update site to try when the first fails\n"
    "                           (https://..., ending with \"/\"); default: built in\n"
    "  --link BUTTON=URL        the address a link button opens (http:// or https://,\n"
    "                           or empty for none); BUTTON is one of WebsiteBtn,\n"
    "                           AccountBtn, DiscordBtn, FacebookBtn, InstagramBtn,\n"
    "                           ShopBtn, ForumBtn, FbBtn; default: built in\n"
    "  --pack-file PACK         an image pack as Moltrane pack writes it (the default\n"
    "                           artwork's: build/native/resources/art/default.pack);\n"
    "                           refused unless every picture decodes and every picture\n"
    "                           the window uses is there with its size and format.\n"
    "                           Without it OUT.exe keeps the pack IN.exe carries,\n"
    "                           checked the same way; IN.exe without one: no copy\n"
    "  --ca-bundle CA.pem       PEM certificates the launcher trusts besides the\n"
    "                           system's\n"
    "  --public-key KEY.pem     the Ed25519 public key (launcher-site keygen's\n"
    "                           public.pem) the update site signs files.xml with:\n"
    "                           the launcher then reads no manifest without a valid\n"
    "                           files.xml.sig; default: manifests are not checked\n"
    "  --help                   this text\n"
    "\n"
    "\n"
    "Moltrane pack makes an image pack from a folder of PNG files named by id:\n"
    "  -1.png            the whole window, 950 x 800 RGBA\n"
    "  50.png, 51.png    SwitchBtn_EN normal, highlighted: 25 x 17\n"
    "  55.png, 56.png    SwitchBtn_RU normal, highlighted: 24 x 17\n"
    "  52-54.png         FullCheckBtn disabled, normal, hover (English): 26 x 26\n"
    "  152-154.png       the same in Russian\n"
    "  57-59.png         StartBtn disabled, normal, hover (English): 104 x 99, or a\n"
    "                    104 x 8910 RGB or RGBA strip of 90 frames\n"
    "  157-159.png       the same in Russian\n"
    "Buttons take RGB, RGBA or palette pictures. Other ids are packed as well;\n"
    "files not ending in .png are left out. A missing picture, one of the wrong\n"
    "size or format, or one that does not decode: no pack is written.\n"
    "  --images FOLDER          the pictures\n"
    "  --out PACK               the pack to write (replaced if it exists)\n"
    "\n"
    "Exit codes: 0 written; 1 the copy could not be written; 2 bad input.\n";

namespace {

constexpr int kExitWriteFailed = 1;
// 256 shifted left by 20 bits is 268435456 bytes, or 256 MiB. The limit also keeps the size of a
// CA bundle within the int that AddCaBundle passes to OpenSSL.
constexpr uintmax_t kMaxInputFile = uintmax_t{256} << 20;

// Ends both errors of CheckCarriedImagePack, so that the user learns how to get a pack whether the
// launcher's own is missing or unusable.
constexpr char kWherePacksComeFrom[] =
    "give --pack-file PACK: a pack of your own artwork (Moltrane pack --images FOLDER --out PACK),\n"
    "or the default artwork's build/native/resources/art/default.pack (the native build makes it)";

// Options that take a value, and whether they may be given more than once.
const std::map<std::string, bool> kValueOptions = {
    {"--launcher", false},      {"--out", false},           {"--base-address", false},
    {"--news-address", false},  {"--shortcut-name", false}, {"--game-path", false},
    {"--skip-shortcut", false}, {"--spare-flag", false},    {"--fallback-address", false},
    {"--link", true},           {"--pack-file", false},     {"--ca-bundle", false},
    {"--public-key", false},
};

// The common gate for option texts that go into the settings; the stricter checks below call it
// first. Empty text passes, so a caller that needs a value must test for one.
std::u16string Text(const std::string& option, const std::string& utf8) {
  String text = Utf8ToString(utf8);
  // Converting back and comparing finds malformed input: bytes that do not survive the round trip
  // are refused instead of being stored altered.
  if (StringToUtf8(text) != utf8) throw InputError(option + " is not valid UTF-8");
  // The length counts UTF-16 units, so a character outside the basic plane counts as two.
  if (text.size() > 0xFFFF) throw InputError(option + " is longer than 65535 characters");
  for (char16_t c : text) {
    if (c < 0x20 || c == 0x7F) throw InputError(option + " holds a control character");
  }
  return text;
}

bool IsWebAddress(const std::u16string& text) {
  // The prefixes are 8 and 7 characters long, so the size tests demand at least one character
  // after the scheme.
  return (StartsText(u"https://", text) && text.size() > 8) ||
         (StartsText(u"http://", text) && text.size() > 7);
}

// The update job appends file names to a base address; one without the
// final "/" would fetch the wrong files, and the launcher refuses it.
std::u16string BaseAddress(const std::string& option, const std::string& value) {
  std::u16string text = Text(option, value);
  if (!StartsText(u"https://", text) || text.size() <= 8) {
    throw InputError(option + " must be an https:// address");
  }
  if (text.back() != u'/') throw InputError(option + " must end with \"/\"");
  for (char16_t c : text) {
    if (c == u' ') throw InputError(option + " holds a space");
  }
  return text;
}

std::u16string WebAddressOrEmpty(const std::string& option, const std::string& value) {
  std::u16string text = Text(option, value);
  // Empty text means no address and is accepted; the caller gets it back as it is.
  if (!text.empty() && !IsWebAddress(text))
    throw InputError(option + " must be an http:// or https:// address");
  return text;
}

bool Flag(const std::string& option, const std::string& value) {
  // Only these two spellings count; "true", "yes" or an empty value are errors rather than a
  // silent false.
  if (value != "0" && value != "1") throw InputError(option + " must be 0 or 1");
  return value == "1";
}

// The shortcut is a file on the desktop; a name the file system refuses
// would make the launcher fail silently at every start.
std::u16string ShortcutName(const std::string& option, const std::string& value) {
  std::u16string text = Text(option, value);
  for (char16_t c : text) {
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) {
      throw InputError(option + " holds a character that file names cannot hold (\\ / : * ? \" < > |)");
    }
  }
  // Windows drops trailing dots and spaces from file names, so the shortcut would get another name
  // than the one given. Empty text means no shortcut and skips the test, which also keeps back()
  // off an empty string.
  if (!text.empty() && (text.back() == u'.' || text.back() == u' ')) {
    throw InputError(option + " must not end with a dot or a space");
  }
  return text;
}

// The launcher joins its own folder and this path, and takes the part up to
// the last backslash as the game folder.
std::u16string GamePath(const std::string& option, const std::string& value) {
  std::u16string text = Text(option, value);
  // Has to come first, because the front() and back() calls below need at least one character.
  if (text.empty()) throw InputError(option + " must name the game client");
  if (text.find(u'/') != std::u16string::npos) throw InputError(option + " must use backslashes, not \"/\"");
  // The colon rules out drive letters, as in C:\game.exe, and the leading backslash rules out
  // rooted and network paths.
  if (text.find(u':') != std::u16string::npos || text.front() == u'\\') {
    throw InputError(option + " must be relative to the launcher's folder");
  }
  if (text.back() == u'\\') throw InputError(option + " must name a file, not a folder");
  return text;
}

// Returns the button and its address as a pair that ParseArguments stores as an extra settings
// field. An empty address still yields a field, which sets "no address" apart from a button that
// was not mentioned.
std::pair<std::u16string, std::u16string> Link(const std::string& value) {
  // The first "=" separates, so an address with a query such as ?id=7 stays whole.
  const size_t eq = value.find('=');
  if (eq == std::string::npos) throw InputError("--link must be BUTTON=URL");
  const std::u16string button = Text("--link", value.substr(0, eq));
  bool known = false;
  // The name must equal one in the list exactly, including case.
  for (const char16_t* name : kLinkButtonNames) known = known || button == name;
  if (!known) throw InputError("--link: unknown button \"" + value.substr(0, eq) + "\"");
  return {button, WebAddressOrEmpty("--link " + value.substr(0, eq), value.substr(eq + 1))};
}

// Returns the whole file or throws, never a part of it. The option name is passed in only so that
// the message can say which argument was wrong.
std::string ReadInputFile(const std::string& option, const std::string& path) {
  const fs::path file = fs::u8path(path);
  std::error_code error;
  // The overloads taking an error code do not throw, so a missing path or a folder ends in an
  // InputError like other bad input.
  if (!fs::is_regular_file(file, error)) throw InputError(option + ": no such file: " + path);
  const uintmax_t size = fs::file_size(file, error);
  if (error || size > kMaxInputFile) throw InputError(option + ": cannot read " + path);
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that became shorter after its size was taken delivers fewer bytes and is refused here.
  // An empty file passes and is left to the caller's own checks.
  if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    throw InputError(option + ": cannot read " + path);
  }
  return bytes;
}

// Without --pack-file the copy keeps the image pack the input carries. A
// launcher without a usable pack ends at start-up on every player's machine,
// before any box or request, so Moltrane writes no such copy.
void CheckCarriedImagePack(const std::vector<Resource>& resources, const std::string& launcher) {
  bool carried = false;
  for (const Resource& r : resources) {
    // The language is not compared and the loop does not stop at the first match: if the launcher
    // holds packs in several languages, each of them has to pass.
    if (!(r.type == ResourceKey::Id(kRtRcData) && r.name == ResourceKey::Id(kImagePackResourceId))) continue;
    carried = true;
    const std::string problem = ImagePackProblem(r.data);
    if (!problem.empty()) {
      throw InputError("--launcher " + launcher + " carries an image pack the launcher cannot use:\n  " +
                       problem + "\n" + kWherePacksComeFrom);
    }
  }
  if (!carried) {
    throw InputError("--launcher " + launcher +
                     " carries no image pack, and a launcher without one ends at start-up on every player's "
                     "machine:\n" +
                     kWherePacksComeFrom);
  }
}

}  // namespace

// Works in two passes: the loop collects raw values by option name, then the values are checked
// and converted. Missing options are therefore reported before any wrong value, whatever the order
// of the arguments.
MoltraneOptions ParseArguments(const std::vector<std::string>& args) {
  MoltraneOptions options;
  std::map<std::string, std::vector<std::string>> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help ends the parsing at once, leaving the other fields unset, so the caller must test it
    // first. Directly after an option that takes a value, "--help" is taken as that value instead.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    const auto option = kValueOptions.find(arg);
    if (option == kValueOptions.end()) throw InputError("unknown argument \"" + arg + "\"");
    if (i + 1 == args.size()) throw InputError(arg + " needs a value");
    // Only an option marked true in kValueOptions may repeat; its values keep their order.
    if (!option->second && given.count(arg)) throw InputError(arg + " is given twice");
    given[arg].push_back(args[++i]);
  }
  for (const char* required : {"--launcher", "--out", "--base-address", "--news-address", "--shortcut-name",
                               "--game-path", "--skip-shortcut", "--spare-flag"}) {
    // Tests presence, not content: an empty --news-address or --shortcut-name is a valid choice
    // but has to be made explicitly.
    if (!given.count(required)) throw InputError(std::string(required) + " is missing");
  }
  // Call this only for names known to be present. For others operator[] would add an empty list,
  // and front() on that is undefined.
  auto one = [&](const char* name) { return given[name].front(); };
  options.launcher = one("--launcher");
  options.out = one("--out");
  if (options.launcher.empty() || options.out.empty())
    throw InputError("--launcher and --out must name files");

  SettingsFields& s = options.settings;
  s.baseAddress = BaseAddress("--base-address", one("--base-address"));
  s.newsAddress = WebAddressOrEmpty("--news-address", one("--news-address"));
  s.shortcutName = ShortcutName("--shortcut-name", one("--shortcut-name"));
  s.gamePath = GamePath("--game-path", one("--game-path"));
  s.skipShortcut = Flag("--skip-shortcut", one("--skip-shortcut"));
  s.spareFlag = Flag("--spare-flag", one("--spare-flag"));
  // Without the option no field is added at all, and the launcher keeps its built-in address.
  if (given.count("--fallback-address")) {
    s.extraFields.emplace_back(kFallbackAddressField,
                               BaseAddress("--fallback-address", one("--fallback-address")));
  }
  std::set<std::u16string> linked;
  // Without any --link the lookup creates an empty list and the loop does nothing.
  for (const std::string& value : given["--link"]) {
    auto link = Link(value);
    // The repeat check in the first pass does not cover --link, so a button named twice is caught
    // here by its name.
    if (!linked.insert(link.first).second)
      throw InputError("--link names " + value.substr(0, value.find('=')) + " twice");
    s.extraFields.push_back(std::move(link));
  }
  // The three file options stay unset when not given, and RunMoltrane decides by that. Their files
  // are read there, not here.
  if (given.count("--pack-file")) options.packFile = one("--pack-file");
  if (given.count("--ca-bundle")) options.caBundle = one("--ca-bundle");
  if (given.count("--public-key")) options.publicKey = one("--public-key");
  return options;
}

void LauncherResources::AddSettings(const SettingsFields& settings) {
  items_.push_back({static_cast<uint16_t>(kSettingsResourceId), EncodeSettingsRecord(settings)});
}

// The pack is checked before it is moved into the list, so a refused one is never among the items
// to write.
void LauncherResources::AddImagePack(std::string pack) {
  const std::string problem = ImagePackProblem(pack);
  if (!problem.empty()) throw InputError("--pack-file: the launcher cannot use this image pack:\n  " + problem);
  items_.push_back({static_cast<uint16_t>(kImagePackResourceId), std::move(pack)});
}

// Returns the number of certificates for the summary line. They are parsed only as a check and
// freed at once; what gets stored is the text as given.
int LauncherResources::AddCaBundle(std::string pem) {
  // The launcher hands the bundle to TLS as it is; a block that does not
  // parse would make every transfer fail.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio) throw InputError("--ca-bundle: cannot read the bundle");
  int certificates = 0;
  for (;;) {
    // Each call continues where the last one stopped. Null means either the end of the text or a
    // broken block, which the error queue tells apart below.
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!certificate) break;
    X509_free(certificate);
    ++certificates;
  }
  const unsigned long error = ERR_peek_last_error();
  // Empties OpenSSL's queue for this thread, so that the expected end-of-text error is not
  // mistaken for a failure of a later call.
  ERR_clear_error();
  // "No start line" means that no further PEM block was found, which is the normal way for the
  // loop to end.
  const bool atEnd = ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
  // Text without any certificate also ends with "no start line", so the count has to be tested as
  // well.
  if (certificates == 0 || (error != 0 && !atEnd)) {
    throw InputError("--ca-bundle: not a bundle of PEM certificates");
  }
  items_.push_back({static_cast<uint16_t>(kCaBundleResourceId), std::move(pem)});
  return certificates;
}

// Gives the key as hexadecimal text, the form in which it is stored in the settings field.
std::u16string ManifestKeyValue(const std::string& pem) {
  Ed25519PublicKey key;
  if (Ed25519PublicKeyFromPem(pem, key)) return AsciiToString(PublicKeyHex(key));
  // Reached only when the text did not parse as a public key. The marker has no "BEGIN" in front,
  // so it also matches headers with a word before it, such as "ENCRYPTED PRIVATE KEY".
  if (pem.find("PRIVATE KEY-----") != std::string::npos) {
    throw InputError("--public-key: this file holds a private key; give Moltrane public.pem and keep "
                     "private.pem on the build machine only");
  }
  throw InputError("--public-key: not an Ed25519 public key in PEM form (launcher-site keygen writes one)");
}

int RunMoltrane(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) {
      err << kMoltraneUsage;
      return kExitBadInput;
    }
    // "pack" selects the other form only as the first argument; the builder receives the arguments
    // after it.
    if (args.front() == "pack") return RunPackBuilder(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    const MoltraneOptions options = ParseArguments(args);
    if (options.help) {
      out << kMoltraneUsage;
      return kExitOk;
    }
    std::error_code error;
    const fs::path launcherPath = fs::u8path(options.launcher);
    const fs::path outPath = fs::u8path(options.out);
    // Compares the files themselves, so another spelling of the path or a link to the launcher is
    // found too. An output that does not exist yet cannot be the launcher, and the first test
    // skips the comparison then.
    if (fs::exists(outPath, error) && fs::equivalent(launcherPath, outPath, error)) {
      throw InputError("--out must name another file than --launcher");
    }
    const std::string launcher = ReadInputFile("--launcher", options.launcher);
    std::vector<Resource> launcherResources;
    try {
      // These resources serve only the check of a carried pack; the writer receives the file's
      // bytes and not this list.
      launcherResources = ReadResources(launcher);
    } catch (const PeError& e) {
      throw InputError("--launcher " + options.launcher + ": " + e.what());
    }

    // A copy, because the options are const and the key field is added here. It has to be added
    // before AddSettings, which encodes the record at once.
    SettingsFields settings = options.settings;
    std::string keyNote;
    if (options.publicKey) {
      settings.extraFields.emplace_back(kManifestKeyField,
                                        ManifestKeyValue(ReadInputFile("--public-key", *options.publicKey)));
      keyNote = ", manifest signature key";
    }
    LauncherResources resources;
    resources.AddSettings(settings);
    std::string summary = "settings" + keyNote;
    if (options.packFile) {
      resources.AddImagePack(ReadInputFile("--pack-file", *options.packFile));
      summary += ", image pack";
    } else {
      // With no pack given, the copy keeps the one from the input, so that one is checked before
      // anything is written.
      CheckCarriedImagePack(launcherResources, options.launcher);
      summary += ", the image pack it carried";
    }
    if (options.caBundle) {
      const int count = resources.AddCaBundle(ReadInputFile("--ca-bundle", *options.caBundle));
      summary += ", CA bundle of " + std::to_string(count) + " certificate" + (count == 1 ? "" : "s");
    }

    std::vector<std::string> notes;
    try {
      // Everything the user supplied has been checked by now. A PeError from here means that the
      // writer cannot handle this launcher file, so it is reported as bad input too.
      notes = WriteLauncherCopy(launcher, resources.Items(), outPath);
    } catch (const PeError& e) {
      throw InputError("--launcher " + options.launcher + ": " + e.what());
    }
    // Notes go to the error stream, so the normal one carries just the result line.
    for (const std::string& note : notes) err << "Moltrane: note: " << note << "\n";
    out << "Moltrane: wrote " << options.out << " (" << summary << ")\n";
    return kExitOk;
  } catch (const InputError& e) {
    err << "Moltrane: error: " << e.what() << "\n(Moltrane --help shows the options)\n";
    return kExitBadInput;
  } catch (const WriteError& e) {
    // No pointer to --help here, unlike above: the options were accepted and only the writing
    // failed.
    err << "Moltrane: error: " << e.what() << "\n";
    return kExitWriteFailed;
  }
}
