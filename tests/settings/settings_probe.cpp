// A launcher stand-in for the packing tests under Wine: reads its settings
// exactly as the launcher does at start-up and prints what it found, one
// "name=value" UTF-8 line each, together with the other resources it carries.
// Without a usable settings record it ends as the launcher does (exit code 1,
// after the boxes, which the test-support watcher answers).
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <imagehlp.h>
// clang-format on
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ShownBoxes.h"
#include "DownloaderThread.h"
#include "Settings.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"

namespace {

void Line(const std::string& name, const std::string& value) {
  std::printf("%s=%s\n", name.c_str(), value.c_str());
}

void Line(const std::string& name, const String& value) { Line(name, StringToUtf8(value)); }

// Writes the high half of each byte first, so 0xA3 becomes "a3" and the text is twice as long as
// the input.
std::string Hex(const unsigned char* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

// Size and SHA-1 of an RCDATA resource, or "none".
std::string Digest(int id) {
  const std::string_view data = FindRcData(id);
  // An empty resource gives the same answer as an absent one.
  if (data.empty()) return "none";
  unsigned char sha[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sha);
  return std::to_string(data.size()) + " " + Hex(sha, sizeof sha);
}

// The last argument carries the address of the caller's vector through the Windows callback.
// Returning TRUE keeps the enumeration going; FALSE would stop it after the first language.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) {
  reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
  return TRUE;
}

// Lists the language ids under which the settings resource is stored in the running executable,
// separated by commas, such as "0,1033" for two copies. The list is empty when there is no such
// resource.
std::string SettingsLanguages() {
  std::vector<WORD> languages;
  EnumResourceLanguagesW(nullptr, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(kSettingsResourceId),
                         CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
  std::string list;
  for (WORD l : languages) list += (list.empty() ? "" : ",") + std::to_string(l);
  return list;
}

std::string FileVersion(const std::wstring& exe) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  if (size == 0) return "none";
  std::vector<char> block(size);
  // Will point into block rather than to a copy, so block has to live until the version numbers
  // have been read.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(exe.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info) {
    return "unreadable";
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) +
         "." + std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

// The length comes from SizeofResource because resource data need not end in a zero. The bytes are
// returned unconverted. LoadResource's handle needs no release, as the data stays mapped with the
// executable.
std::string ResourceText(LPCWSTR name, LPCWSTR type) {
  HRSRC info = FindResourceW(nullptr, name, type);
  if (!info) return "none";
  const void* data = LockResource(LoadResource(nullptr, info));
  return std::string(static_cast<const char*>(data), SizeofResource(nullptr, info));
}

}  // namespace

int main() {
  // Has to run before LoadSettings, whose error boxes would otherwise wait for a user.
  StartAnsweringMessageBoxes();
  // What applies when the record leaves the extra fields out.
  Line("builtin.fallbackAddress", FallbackBaseAddress());
  for (size_t b = 0; b < kLinkButtonCount; ++b) {
    Line(std::string("builtin.link.") + StringToUtf8(kLinkButtonNames[b]),
         DefaultLinkAddress(static_cast<LinkButton>(b)));
  }
  // The builtin lines have to be printed before this call, since it can replace the fallback
  // address that is printed again below. Without usable settings the process ends here and none of
  // the later lines appear.
  LoadSettings();

  Line("newsAddress", AppSettings.newsAddress);
  Line("baseAddress", AppSettings.baseAddress);
  Line("shortcutName", AppSettings.shortcutName);
  Line("gamePath", AppSettings.gamePath);
  Line("skipShortcut", AppSettings.skipShortcut ? "1" : "0");
  Line("spareFlag", AppSettings.spareFlag ? "1" : "0");
  // Sixteen digits and the closing zero need 17 characters. The value is padded to full width, so
  // 0x332211 prints as 0000000000332211.
  char timestamp[24];
  std::snprintf(timestamp, sizeof timestamp, "%016llx",
                static_cast<unsigned long long>(AppSettings.storedTimestamp));
  Line("storedTimestamp", timestamp);
  Line("fallbackAddress", FallbackBaseAddress());
  for (size_t b = 0; b < kLinkButtonCount; ++b) {
    Line(std::string("link.") + StringToUtf8(kLinkButtonNames[b]), AppSettings.linkAddresses[b]);
  }

  Line("settingsLanguages", SettingsLanguages());
  Line("imagePack", Digest(kImagePackResourceId));
  Line("caBundle", Digest(kCaBundleResourceId));

  const String exe = ApplicationExeName();
  // Copies unit by unit, which loses nothing here because wchar_t is 16 bits wide on Windows, like
  // char16_t.
  const std::wstring exeW(exe.begin(), exe.end());
  Line("version", FileVersion(exeW));
  Line("icon", LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)) ? "yes" : "no");
  wchar_t text[64] = {};
  const int length = LoadStringW(GetModuleHandleW(nullptr), 7, text, 64);
  // LoadStringW returns the length without the closing zero, and 0 when there is no such string,
  // which prints an empty value. The 64-unit buffer holds at most 63 characters of text.
  Line("string7", String(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(std::max(length, 0))));
  Line("manifestBytes", std::to_string(ResourceText(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)).size()));
  Line("probeNote", ResourceText(L"PROBENOTE", MAKEINTRESOURCEW(10)));

  DWORD stored = 0;
  DWORD computed = 0;
  // Yields both the checksum stored in the executable's header and the one computed from its
  // bytes. Printing the pair lets the reader compare them, which matters after resources have been
  // changed.
  const DWORD result = MapFileAndCheckSumW(exeW.c_str(), &stored, &computed);
  Line("checksum",
       result == CHECKSUM_SUCCESS ? std::to_string(stored) + " " + std::to_string(computed) : "unreadable");
  std::fflush(stdout);
  return 0;
}
