// The image pack resource (RCDATA 1): the scrambled plain pack followed by
// the SHA-1 of the plain pack, which is also the scrambling key.
#pragma once

#include <string>
#include <string_view>

// Empty when bytes form a pack the launcher can use: the digest matches, the
// index leads from the end back to the image at byte 0, every image decodes,
// and every picture the window asks for is there with the size and format it
// needs (Units/formats/SkinImages.h). Otherwise every problem found, one a line. A
// launcher carrying a bad pack ends at start-up on every player's machine, so
// Moltrane refuses one.
std::string ImagePackProblem(std::string_view bytes);
