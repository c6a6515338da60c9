// launcher-site: the command line of the site builder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "Console.h"
#include "Progress.h"
#include "Signing.h"
#include "SiteBuilder.h"
#include "SiteFiles.h"

namespace {

// The limits and defaults in this text are written out, not built from constants such as
// kLeastChunkMin, so a change there has to be repeated here.
constexpr const char* kUsage = R"(Usage: launcher-site --game <folder> --out <folder> [options]
       launcher-site --prune-chunks --out <folder>
       launcher-site keygen <folder>

Publishes a game folder as the update site the launcher reads: files.xml,
one bzip2 stream per file (data\a.dat -> <out>/data/a.dat.bz2), the
launcher's own entry and download.php. Upload the site folder to the web
host as it is. Reruns only compress files whose content changed; those get a
new timestamp, the others keep theirs.

Options:
  --game <folder>       the game folder, laid out as next to the launcher
  --out <folder>        the site folder (created when missing; not inside
                        the game folder)
  --self <file>         publish this launcher as the self entry; its stream
                        is <out>/<file name>.bz2. It must be Moltrane's
                        output (a launcher carrying its settings): every
                        player's launcher replaces itself with this file.
                        Its name must not hold % ! ^ & or "
  --critical <pattern>  files the launcher always verifies by hash
  --once <pattern>      files the launcher fetches only when they are missing
  --exclude <pattern>   files (or folders) not to publish
  --strict              fail when a --critical, --once or --exclude pattern
                        matches no file (without it: a warning)
  --php <file>          copy this download.php instead of the built-in one
  --no-php              leave the site's download.php as it is
  --state <file>        where the builder remembers what it published
                        (default <out>/.site-state; keep it between runs)
  --jobs <n>            files compressed at once (default: one per processor)
  --timestamp <n>       timestamp of the files that change in this run
                        (default: now in Unix seconds, and always newer than
                        the previous run's)
  --signing-key <pem>   sign files.xml with this Ed25519 private key: writes
                        files.xml.sig beside it. Keep the key on the build
                        machine, never in the game or site folder. Up to 4
                        keys (an old and a new one while launchers move to
                        the new key). Without it the site is unsigned (an
                        earlier files.xml.sig is removed, with a warning)
  --expires-days <n>    the signature expires n days (1 to 36500) after this
                        run; launchers refuse it from then on
  --chunk-min <bytes>   files of at least this size also get a chunk index
                        (<out>/chunks/index/<path>.idx) and their chunks in
                        the store (<out>/chunks/), so that launchers holding
                        an older version fetch only the parts that changed.
                        Default and least value 8388608 (8 MiB): launchers
                        look for the index of a file only from that size on
  --prune-chunks        remove the chunks that no index names any longer
                        (after publishing, when given with --game). Run it
                        once players had time to update: a launcher in the
                        middle of an update may still fetch chunks of the
                        previous version
  --help                this text

The three pattern options may be given many times, --signing-key up to 4 times. Patterns match the path
relative to the game folder with backslashes, ignoring case; "/" counts as
"\":
  *     any run of characters within one name
  ?     any one character within one name
  **    any run of characters across folders ("**\" may match none)
  A pattern without a backslash matches any file or folder of that name at
  any depth: "*.ini", "logs". A pattern with a backslash, or starting with
  one, matches from the game folder's root: "bin\game.exe", "\readme.txt",
  "data\**\*.cfg". A pattern that matches a folder matches all files in it.

keygen writes a new Ed25519 key pair into the folder: private.pem (for
--signing-key, readable by its owner only) and public.pem (for Moltrane
--public-key). It never replaces an existing key.

Names the launcher cannot take are refused: ":" and the other characters
Windows forbids (< > " / \ | ? * and control characters), names ending in a
dot or space, device names (CON, NUL, COM1...), names that differ only in
case, invalid UTF-8, paths over 4094 bytes.

Exit status: 0 published; 2 bad input (missing game folder, --out inside the
game folder, unreadable file, unusable name, a --self file that is not a
packed launcher, a pattern matching nothing with --strict, bad option); 1 the
site could not be written.
)";

// Returns the exit status for bad input, so that callers can report and leave in one statement.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "launcher-site: %s\nTry 'launcher-site --help'.\n", message.c_str());
  return 2;
}

// The digit test comes first because strtoull would accept leading spaces and a sign. 19 digits
// reach at most 9999999999999999999, which is below 2^64, so the conversion cannot overflow. value
// is untouched on failure.
bool ParseCount(const std::string& text, uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
    return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  site::PrepareConsole();
  // Everything below reads args, not argv, because u8path expects its input in UTF-8.
  const std::vector<std::string> args = site::Utf8Arguments(argc, argv);
  // keygen is a command only as the first argument, and it is handled apart from the option loop
  // since it shares no options with publishing.
  if (args.size() > 1 && args[1] == "keygen") {
    // rfind from position 0 tests for a prefix. "keygen --help" is therefore a usage error instead
    // of creating keys in a folder named "--help".
    if (args.size() != 3 || args[2].empty() || args[2].rfind("--", 0) == 0) {
      return UsageError("keygen wants one folder");
    }
    const std::filesystem::path folder = std::filesystem::u8path(args[2]);
    try {
      site::GenerateKeyPair(folder);
    } catch (const site::SiteError& e) {
      std::fprintf(stderr, "launcher-site: %s\n", e.what());
      // Status values serve directly as exit codes, so their numbers must stay in step with the
      // exit statuses listed in the usage text.
      return static_cast<int>(e.status());
    }
    std::fprintf(stderr, "launcher-site: wrote %s (keep it secret, off the web host) and %s\n",
                 site::ShowPath(folder / std::filesystem::u8path(std::string(site::kPrivateKeyName))).c_str(),
                 site::ShowPath(folder / std::filesystem::u8path(std::string(site::kPublicKeyName))).c_str());
    return 0;
  }
  // Options that are not given keep the defaults of this structure, as the loop only writes the
  // fields it meets.
  site::Options options;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    // Splits "--name=value" at the first equals sign, so "--critical=a=b" gives the value "a=b".
    // "--out=" counts as having a value, an empty one.
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    // Prefers the value joined by an equals sign and otherwise consumes the next argument.
    // Advancing i here keeps the loop from reading that argument as an option. It must run at most
    // once for each option.
    const auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    uint64_t number = 0;
    // Flags are handled before any value is taken, so that they do not swallow the argument after
    // them, and "--strict=yes" is refused.
    if (name == "--help" || name == "-h" || name == "--no-php" || name == "--strict" ||
        name == "--prune-chunks") {
      if (hasValue) return UsageError(name + " takes no value");
      if (name == "--prune-chunks") {
        options.pruneChunks = true;
        continue;
      }
      if (name == "--no-php") {
        options.writePhp = false;
        continue;
      }
      if (name == "--strict") {
        options.strict = true;
        continue;
      }
      // Help ends the run at once: arguments after it are not looked at, while an error before it
      // has already been reported. It goes to stdout, unlike the messages main writes to stderr.
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Checked before a value is taken, so a misspelt option at the end of the line is reported as
    // unknown and not as lacking a value. A new option that takes a value needs an entry here and
    // a branch below.
    static const char* const kValueOptions[] = {
        "--game",    "--out",  "--self",      "--php",         "--state",        "--critical", "--once",
        "--exclude", "--jobs", "--timestamp", "--signing-key", "--expires-days", "--chunk-min"};
    if (std::find(std::begin(kValueOptions), std::end(kValueOptions), name) == std::end(kValueOptions)) {
      return UsageError("unknown option " + name);
    }
    if (!takeValue()) return UsageError("missing value after " + name);
    if (name == "--game") {
      options.game = std::filesystem::u8path(value);
    } else if (name == "--out") {
      options.out = std::filesystem::u8path(value);
    } else if (name == "--self") {
      options.self = std::filesystem::u8path(value);
    } else if (name == "--php") {
      options.php = std::filesystem::u8path(value);
    } else if (name == "--state") {
      options.state = std::filesystem::u8path(value);
    } else if (name == "--critical") {
      // The pattern options and --signing-key add to a list at each use, whereas a repeated --game
      // or --out replaces the earlier value.
      options.critical.push_back(value);
    } else if (name == "--once") {
      options.once.push_back(value);
    } else if (name == "--exclude") {
      options.exclude.push_back(value);
    } else if (name == "--jobs") {
      // The range test comes before the narrowing cast below, so the value always fits in
      // unsigned.
      if (!ParseCount(value, number) || number == 0 || number > 256)
        return UsageError("--jobs wants 1 to 256");
      options.jobs = static_cast<unsigned>(number);
    } else if (name == "--timestamp") {
      if (!ParseCount(value, number) || number == 0 || number > site::kMaxTimestamp) {
        return UsageError("--timestamp wants a positive decimal number");
      }
      options.publication = number;
    } else if (name == "--signing-key") {
      options.signingKeys.push_back(std::filesystem::u8path(value));
    } else if (name == "--expires-days") {
      if (!ParseCount(value, number) || number == 0 || number > site::kMaxExpiresDays) {
        return UsageError("--expires-days wants 1 to " + std::to_string(site::kMaxExpiresDays));
      }
      options.expiresDays = number;
    } else if (name == "--chunk-min") {
      // A smaller value is refused, not raised to the limit: 4194304 ends the run with status 2.
      if (!ParseCount(value, number) || number < site::kLeastChunkMin) {
        return UsageError("--chunk-min wants a number of bytes of at least " +
                          std::to_string(site::kLeastChunkMin) +
                          " (launchers look for chunk indexes of files from 8 MiB on)");
      }
      options.chunkMin = number;
    } else {
      // Reached only when a name is in the table above but has no branch here.
      return UsageError("unknown option " + name);
    }
  }
  // Without --game this is a run of its own that reads nothing but options.out. With --game,
  // pruneChunks stays set and travels to BuildSite with the other options.
  if (options.pruneChunks && options.game.empty()) {
    if (options.out.empty()) return UsageError("--prune-chunks needs --out");
    const site::Report pruned = site::PruneSiteChunks(options.out);
    if (pruned.status != site::Status::Ok) {
      std::fprintf(stderr, "launcher-site: %s\n", pruned.message.c_str());
      return static_cast<int>(pruned.status);
    }
    std::fprintf(stderr, "launcher-site: %zu chunks no index names removed\n", pruned.chunksPruned);
    return 0;
  }
  // Combinations can be judged only after the whole command line is read, because options may come
  // in any order.
  if (options.game.empty() || options.out.empty()) return UsageError("--game and --out are required");
  if (!options.writePhp && !options.php.empty()) return UsageError("--php and --no-php exclude each other");

  // The printer has to outlive BuildSite, whose progress callback holds a reference to it.
  site::ProgressPrinter printer(stderr, site::IsTerminal(stderr));
  // A steady clock keeps the reported duration right even if the system time is changed during the
  // run.
  const auto started = std::chrono::steady_clock::now();
  const site::Report report = site::BuildSite(options, [&](const site::Progress& p) { printer.Show(p); });
  // Progress and messages share stderr, so the progress output is finished before anything else is
  // printed.
  printer.Finish();
  // Warnings are printed before the status is examined, so they also appear when the run failed.
  for (const std::string& warning : report.warnings) {
    std::fprintf(stderr, "launcher-site: warning: %s\n", warning.c_str());
  }
  if (report.status != site::Status::Ok) {
    std::fprintf(stderr, "launcher-site: %s\n", report.message.c_str());
    return static_cast<int>(report.status);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::fprintf(stderr, "launcher-site: %s\n", site::SummaryLine(report, took.count()).c_str());
  return 0;
}
