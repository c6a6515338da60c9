// Game file paths as the site names them: relative, backslash-separated UTF-8,
// the form files.xml and the download.php item list use. Which names the
// launcher can take, how they compare without regard to case, and the glob
// patterns of --critical, --once and --exclude.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace site {

// Longest path in bytes: the launcher converts paths through buffers of 4096
// bytes including the terminator and cuts anything that fills one.
constexpr size_t kMaxPathBytes = 4094;
// Longest file or folder name on Windows file systems, in UTF-16 units.
constexpr size_t kMaxNameUnits = 255;

// Code points of well-formed UTF-8; false for malformed input (overlong forms,
// surrogates, values above U+10FFFF, cut sequences).
[[nodiscard]] bool DecodeUtf8(std::string_view text, std::u32string& out);

// The path with every byte that is not printable ASCII or part of valid UTF-8
// shown as \xNN, for messages.
std::string Printable(std::string_view text);

// The letter Windows compares in place of c when case does not count
// (Units/formats/WindowsCase.h): two names are one file on a player's disk exactly
// when their folded forms are equal.
char32_t FoldCase(char32_t c);

// A key that orders and compares paths without regard to case, as Windows
// does. Paths that are not valid UTF-8 compare by their bytes.
std::u32string FoldKey(std::string_view utf8);

// Empty when the launcher, Windows and download.php can all take this one
// name (a file or folder name, no separators); otherwise the reason.
std::string WhyNameUnusable(std::string_view name);

// Empty when the whole backslash-separated path is usable; otherwise the
// reason. Checks every component and the length.
std::string WhyPathUnusable(std::string_view path);

// One glob pattern, matched against backslash paths without regard to case:
//   *    any run of characters inside one name (never a backslash)
//   ?    one character other than a backslash
//   **   any run of characters, backslashes included; "**\" may match no
//        folder at all, so "**\*.ini" also matches "a.ini"
// A pattern with no backslash (after an optional leading one) is matched
// against each name in the path: "*.ini" matches data\a.ini, "logs" matches
// every file below any folder named logs. A pattern with a backslash, or one
// that starts with a backslash, is matched from the game folder's root
// against the whole path and against each folder that contains the file:
// "data\maps" matches every file below data\maps. Slashes count as
// backslashes; a trailing backslash is ignored.
class Pattern {
 public:
  // Throws std::invalid_argument for an empty pattern or one that is not
  // valid UTF-8.
  explicit Pattern(std::string_view text);

  [[nodiscard]] bool Matches(std::string_view path) const;
  [[nodiscard]] const std::string& Text() const { return text_; }

 private:
  std::string text_;
  bool anchored_ = false;  // set by the initializer of folded_, so declared before it
  std::u32string folded_;
};

// Matches pattern (already folded, backslashes only) against text (folded)
// with the rules of Pattern, without the folder and name expansion.
bool GlobMatch(std::u32string_view pattern, std::u32string_view text);

bool AnyMatches(const std::vector<Pattern>& patterns, std::string_view path);

}  // namespace site
