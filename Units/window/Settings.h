// The launcher's settings of this run: the decoded copy AppSettings of the
// settings record that Moltrane writes into each launcher copy, and the
// stored manifest timestamp kept in data.dat. Part of the main window's unit;
// the record itself, stored and decoded, is in Units/formats/SettingsRecord.h.
#pragma once

#include <cstdint>

#include "SettingsRecord.h"
#include "platform/String.h"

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
