// Moltrane pack: makes an image pack from a folder of PNG files named by id
// (-1.png, 50.png, ...), refusing a folder that lacks a picture the window
// uses or holds one it cannot show.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The whole command (its arguments after "pack"): its exit code, 0 written,
// 1 the pack could not be written, 2 bad input. The summary goes to out;
// errors and notes go to err.
int RunPackBuilder(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
