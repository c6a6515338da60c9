// Manifest paths that a hostile or careless site could publish and that
// Windows cannot store below the game folder. Shared by the parser's table
// and the whole-job test, natively and under Wine.
#pragma once

#include <string>
#include <vector>

// Each as the text of a path attribute (reserved XML characters already
// written as entities or character references).
std::vector<std::string> HostilePaths();
