// Resources carried by the executable.
#pragma once

#include <cstdint>
#include <string_view>

// RCDATA resource ids.
constexpr int kSettingsResourceId = 64832;
constexpr int kImagePackResourceId = 1;
constexpr int kCaBundleResourceId = 64833;

// The bytes of an RCDATA resource of the running executable; empty data when
// there is none. The bytes stay valid for the life of the process.
std::string_view FindRcData(int id);
