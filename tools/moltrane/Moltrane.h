// Moltrane, the packaging tool: writes a copy of the launcher that carries
// one game server's settings record (RCDATA 64832), an image pack (RCDATA 1:
// the one given, or the one the input launcher carries) and, when given, a
// CA bundle (RCDATA 64833).
#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "LauncherWriter.h"
#include "SettingsWriter.h"

// Bad input: a missing or malformed option, a file that cannot be read or is
// not what it should be. Moltrane reports it and ends with kExitBadInput.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 2;

struct MoltraneOptions {
  bool help = false;
  std::string launcher;  // paths as UTF-8
  std::string out;
  SettingsFields settings;
  std::optional<std::string> packFile;
  std::optional<std::string> caBundle;
  std::optional<std::string> publicKey;  // the PEM file of the manifest key
};

// Parses and checks the arguments (without the program name). Throws
// InputError naming the option at fault.
MoltraneOptions ParseArguments(const std::vector<std::string>& args);

// The resources a launcher copy gets: the settings record first, then what
// else is added. The image pack goes through AddImagePack whichever way its
// bytes were made.
class LauncherResources {
 public:
  void AddSettings(const SettingsFields& settings);
  // Throws InputError when pack is not an image pack the launcher accepts.
  void AddImagePack(std::string pack);
  // Throws InputError when pem holds no certificate, or a block that does
  // not parse; returns the number of certificates.
  int AddCaBundle(std::string pem);
  const std::vector<RcDataItem>& Items() const { return items_; }

 private:
  std::vector<RcDataItem> items_;
};

// The settings record's value for the key the launcher checks manifest
// signatures with, from the PEM text of an Ed25519 public key. Throws
// InputError when pem holds no such key; never shows pem's text.
std::u16string ManifestKeyValue(const std::string& pem);

// The whole program: its exit code, kExitOk, kExitBadInput (also for a copy
// that would carry no usable image pack) or 1 when the copy cannot be
// written. Messages go to out (the summary, --help) and err (errors, notes).
int RunMoltrane(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char kMoltraneUsage[];
