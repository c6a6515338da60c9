// The settings record that Moltrane writes into each launcher copy, its
// process-wide decoded copy AppSettings, and the stored manifest timestamp
// kept in data.dat. Part of the main window's unit; the record's stored form
// is in Units/SettingsRecord.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Units/Ed25519.h"
#include "Units/SettingsRecord.h"
#include "platform/String.h"

// A read position in the unscrambled record and the record's end. Reads
// never go past end.
struct RecordCursor {
  const unsigned char* position;
  const unsigned char* end;
};

// Reads the counted text at the cursor into text and moves the cursor past it
// (by 1 + n code units). False, with cursor and text unchanged, when the
// count or the text would run past the end of the record.
[[nodiscard]] bool ReadField(RecordCursor& cursor, String& text);

struct Settings {
  // Empty, as AppSettings is until LoadSettings has run.
  Settings() = default;

  // Fills every field from the RT_RCDATA resource resourceId of the running
  // executable and sets storedTimestamp to initialTimestamp. A resource that
  // is missing, empty or damaged (its texts run past its end, or its block of
  // extra fields is malformed) shows the "No settings. Please use
  // Moltrane.exe" box and raises Exception "No resource!"; no partly filled
  // record is ever returned.
  Settings(uint16_t resourceId, uint64_t initialTimestamp);

  String newsAddress;
  String baseAddress;
  String shortcutName;
  String gamePath;
  bool skipShortcut = false;
  bool spareFlag = false;
  // The bit pattern of a manifest timestamp (see data.dat).
  uint64_t storedTimestamp = 0;

  // From the extra fields. Empty: the update job keeps its built-in fallback.
  String fallbackAddress;
  // From the extra fields. None: the update job reads manifests unsigned.
  std::optional<Ed25519PublicKey> manifestKey;
  // Indexed by LinkButton; the built-in addresses unless the record names
  // others. An empty address opens nothing.
  std::array<String, kLinkButtonCount> linkAddresses;

  const String& LinkAddress(LinkButton button) const { return linkAddresses[static_cast<size_t>(button)]; }
};

// Decodes a stored (scrambled) record into out, leaving storedTimestamp as it
// is. False, with out unchanged, for a record that is empty or damaged as
// described at the constructor. Shows nothing.
[[nodiscard]] bool DecodeSettingsRecord(std::string_view stored, Settings& out);

// The built-in address of a link button.
String DefaultLinkAddress(LinkButton button);

// The settings of this run; filled by LoadSettings, read by everything else.
extern Settings AppSettings;

// The start-up step: reads the settings resource into AppSettings, hands the
// record's fallback address and manifest key (if any) to the update job, then reads data.dat
// into AppSettings.storedTimestamp. A missing or damaged settings resource
// shows its box and the "No resource!" error through the standard exception
// display and ends the process with exit code 1.
void LoadSettings();

// The game folder: the launcher's folder followed by the folder part of
// AppSettings.gamePath (up to and including its last backslash or colon).
// It holds data.dat, custom.dat and localization.ini.
String GameFolder();

// The stored timestamp in the file at path: up to its first 8 bytes, the first
// one lowest; a shorter file leaves the high bytes zero. 0 when the file does
// not exist or cannot be read.
uint64_t ReadStoredTimestamp(const String& path);
