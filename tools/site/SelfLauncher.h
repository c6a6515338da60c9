// The launcher published as the self entry. Every player's launcher replaces
// itself with this file through a batch script, so a file the launcher cannot
// start from, or a name the script cannot quote, reaches every player.
#pragma once

#include <string>
#include <string_view>

namespace site {

// Empty when the update script that the launcher writes (it names the file
// in double quotes, under cmd.exe with delayed expansion possible) can take
// name; otherwise why not. The launcher itself refuses to replace itself by
// such a name, so once published, no player's game would be updated again.
std::string WhySelfNameUnscriptable(std::string_view name);

// Empty when image is a Windows executable carrying a settings record the
// launcher reads (RCDATA 64832, as Moltrane writes it, with a base address
// ending in "/"); otherwise why not. Publishing the launcher as it leaves the
// build, before Moltrane, would replace every player's launcher by one that
// ends at start-up with "No settings".
std::string WhyNotPackedLauncher(const std::string& image);

}  // namespace site
