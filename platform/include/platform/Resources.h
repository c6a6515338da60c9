// Resources carried by the executable.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/String.h"

// RCDATA resource ids.
constexpr int kSettingsResourceId = 64832;
constexpr int kImagePackResourceId = 1;
constexpr int kCaBundleResourceId = 64833;

// The bytes of an RCDATA resource of the running executable; empty data when
// there is none. The bytes stay valid for the life of the process.
std::string_view FindRcData(int id);

// Where looking up a named resource stopped.
enum class ResourceLookup {
  Found,
  NotFound,   // no resource of that name (FindResource failed)
  NotLoaded,  // found but its bytes could not be had (LoadResource failed)
};

// The bytes of the RT_RCDATA resource called name (names match without
// regard to case, as Windows compares them; an empty name or one of more
// than 255 characters finds nothing). On Found, bytes holds the resource's
// bytes, valid for the life of the process; otherwise bytes is untouched.
// Headless: resources registered with Headless::RegisterNamedRcData.
[[nodiscard]] ResourceLookup FindNamedRcData(const String& name, std::string_view& bytes);

// The string-table entry id (0..65535) of the running executable, exactly
// as stored (trailing spaces and line feeds kept). False, with text
// emptied, when the table has no text for id: no entry or an empty one,
// which a string table does not tell apart. Headless: entries registered
// with Headless::RegisterString.
[[nodiscard]] bool LoadStringResource(int id, String& text);
