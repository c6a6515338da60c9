/*
 * Fills AppSettings at start-up and then reads the stored timestamp. GameFolder builds its path
 * from AppSettings.gamePath, so it gives the right folder only once LoadSettings has decoded the
 * record.
 */
#include "Settings.h"

#include "DownloaderThread.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"

Settings AppSettings;

void LoadSettings() {
  try {
    AppSettings = Settings(static_cast<uint16_t>(kSettingsResourceId), 0);
  } catch (const Exception& e) {
    ShowException(e);
    ExitProcessNow(1);
  }
  if (!AppSettings.fallbackAddress.empty()) SetFallbackBaseAddress(AppSettings.fallbackAddress);
  SetManifestPublicKey(AppSettings.manifestKey);
  AppSettings.storedTimestamp = ReadStoredTimestamp(GameFolder() + u"data.dat");
}

String GameFolder() { return ApplicationFolder() + ExtractFilePath(AppSettings.gamePath); }

uint64_t ReadStoredTimestamp(const String& path) {
  if (!FileExists(path)) return 0;
  SystemError error = 0;
  TFile file = TFile::OpenForReading(path, TFile::Share::ReadWrite, error);
  // Locked or not ours to read: the first job then checks every file by its
  // hash, as without data.dat.
  if (!file.IsOpen()) return 0;
  unsigned char bytes[8] = {};
  size_t filled = 0;
  // One read may bring fewer bytes than asked for, hence the loop; a failed read drops the bytes
  // already gathered.
  while (filled < sizeof bytes) {
    size_t read = 0;
    if (!file.Read(bytes + filled, sizeof bytes - filled, read)) return 0;
    if (read == 0) break;
    filled += read;
  }
  uint64_t value = 0;
  // A file holding just the bytes 01 02 gives 0x0201, which is 513.
  for (size_t i = 0; i < sizeof bytes; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}
