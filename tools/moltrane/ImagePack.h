// The image pack resource (RCDATA 1): the scrambled plain pack followed by
// the SHA-1 of the plain pack, which is also the scrambling key.
#pragma once

#include <string>
#include <string_view>

// Empty when bytes form a pack the launcher accepts (digest matches, room for
// at least one index entry); otherwise why not. A launcher carrying a bad
// pack ends at start-up, so Moltrane refuses one.
std::string ImagePackProblem(std::string_view bytes);
