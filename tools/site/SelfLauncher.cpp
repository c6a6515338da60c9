/*
 * Two checks on a launcher, each giving an empty string when it passes and a readable reason when
 * it does not. The image check reads the resources, test-decodes the matching settings entries
 * until one fails, and needs at least one.
 */
#include "SelfLauncher.h"

#include "PeResources.h"
#include "SettingsRecord.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"

namespace site {

std::string WhySelfNameUnscriptable(std::string_view name) {
  for (const char c : name) {
    if (c == '"') return "holds '\"'";
    // In a batch file %...% is expanded even inside double quotes, and so is !...! under delayed
    // expansion, so quoting does not protect them.
    if (c == '%' || c == '!' || c == '^' || c == '&') return std::string("holds \"") + c + "\"";
  }
  return {};
}

std::string WhyNotPackedLauncher(const std::string& image) {
  std::vector<Resource> resources;
  try {
    resources = ReadResources(image);
  } catch (const PeError& e) {
    return std::string("not a Windows executable (") + e.what() + ")";
  }
  int records = 0;
  for (const Resource& r : resources) {
    if (!(r.type == ResourceKey::Id(kRtRcData) && r.name == ResourceKey::Id(kSettingsResourceId))) continue;
    ++records;
    // Whichever language Windows picks must be readable.
    Settings settings;
    // The prefix test comes before back(), which must not be called on an empty address.
    if (!DecodeSettingsRecord(r.data, settings) || !StartsText(u"https://", settings.baseAddress) ||
        settings.baseAddress.back() != u'/') {
      return "a settings record that the launcher cannot read: pack it again with Moltrane";
    }
  }
  if (records == 0) {
    return "a launcher with no settings record: pack it with Moltrane first and publish Moltrane's output";
  }
  return {};
}

}  // namespace site
