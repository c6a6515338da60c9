/*
 * Holds the table of pictures the window needs and judges a pack against it. MakeRules builds the
 * table once, sorted by id, and both the lookup and the full check read that one copy.
 * SkinImageProblems walks it, asks the caller's source for each id and passes what decodes to
 * SkinImageProblem, whose empty answer means accepted. A picture that is missing or raises an
 * Exception becomes one entry in the list and the walk goes on.
 */
#include "SkinImages.h"

#include <algorithm>

#include "platform/String.h"
#include "platform/SysUtils.h"

namespace {

constexpr int kStartFrames = 90;

std::vector<SkinImageRule> MakeRules() {
  std::vector<SkinImageRule> rules = {
      {kSkinId, "background, the whole window", 950, 800, true, 1},
      {kSwitchEnNormalId, "SwitchBtn_EN, normal", 25, 17, false, 1},
      {kSwitchEnHighlitId, "SwitchBtn_EN, highlighted", 25, 17, false, 1},
      {kSwitchRuNormalId, "SwitchBtn_RU, normal", 24, 17, false, 1},
      {kSwitchRuHighlitId, "SwitchBtn_RU, highlighted", 24, 17, false, 1},
  };
  // Start and Full check come in both languages: the Russian ids are the
  // English ones plus the Russian LangId.
  const struct {
    const char* name;
    // Added to the English id: Russian Start, hover, is 100 + 57 + 2 = 159.
    int32_t id;
  } languages[] = {{"English", 0}, {"Russian", 100}};
  // The order must follow the ids, which run upwards from the disabled picture: the index k serves
  // both as id offset and as state name.
  const char* const states[] = {"disabled", "normal", "hover"};
  for (const auto& language : languages) {
    for (int32_t k = 0; k < 3; ++k) {
      rules.push_back({language.id + kFullCheckDisabledId + k, std::string("FullCheckBtn, ") + language.name + ", " + states[k],
                       26, 26, false, 1});
    }
    for (int32_t k = 0; k < 3; ++k) {
      rules.push_back({language.id + kStartDisabledId + k, std::string("StartBtn, ") + language.name + ", " + states[k],
                       104, 99, false, kStartFrames});
    }
  }
  // The rules are appended out of order (56 comes before 52, and 59 before 152). SkinImageProblems
  // reports in table order, so its id order rests on this sort.
  std::sort(rules.begin(), rules.end(),
            [](const SkinImageRule& a, const SkinImageRule& b) { return a.Id < b.Id; });
  return rules;
}

std::string Size(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

const char* FormatName(TPngFormat format) {
  switch (format) {
    case TPngFormat::RGB:
      return "RGB";
    case TPngFormat::RGBA:
      return "RGBA";
    case TPngFormat::Palette:
      return "palette";
  }
  return "unknown";
}

}  // namespace

const std::vector<SkinImageRule>& SkinImageRules() {
  // Built on the first call and constant from then on, so the pointers FindSkinImageRule hands out
  // stay good while the program runs.
  static const std::vector<SkinImageRule> rules = MakeRules();
  return rules;
}

const SkinImageRule* FindSkinImageRule(int32_t id) {
  for (const SkinImageRule& rule : SkinImageRules()) {
    if (rule.Id == id) return &rule;
  }
  return nullptr;
}

std::string SkinImageProblem(const SkinImageRule& rule, const TPngImage& image) {
  const int width = image.Width();
  const int height = image.Height();
  const std::string found = Size(width, height) + " " + FormatName(image.Format());
  // The single picture is tried first, so a Start picture of 104 x 99 passes in any format; the
  // palette refusal below concerns strips alone.
  if (width == rule.Width && height == rule.Height) {
    if (rule.AlphaRequired && image.Format() != TPngFormat::RGBA) {
      return "is " + found + ", wants " + Size(rule.Width, rule.Height) +
             " RGBA (the alpha channel shapes the window)";
    }
    return {};
  }
  // For Start the strip must be exactly 90 * 99 = 8910 high; a strip with fewer frames falls
  // through to the size message.
  if (rule.Frames > 1 && width == rule.Width &&
      static_cast<int64_t>(height) == int64_t{rule.Frames} * rule.Height) {
    if (image.Format() == TPngFormat::Palette) {
      return "is a " + found + " strip, wants RGB or RGBA (a palette strip is not cut into frames)";
    }
    return {};
  }
  std::string wanted = Size(rule.Width, rule.Height);
  if (rule.AlphaRequired) wanted += " RGBA";
  if (rule.Frames > 1) {
    wanted += ", or a strip of " + std::to_string(rule.Frames) + " frames, " +
              Size(rule.Width, rule.Frames * rule.Height) + " RGB or RGBA";
  }
  return "is " + found + ", wants " + wanted;
}

std::vector<SkinImageIssue> SkinImageProblems(const SkinImageSource& source) {
  std::vector<SkinImageIssue> problems;
  for (const SkinImageRule& rule : SkinImageRules()) {
    const std::string which = "id " + std::to_string(rule.Id) + " (" + rule.Use + ")";
    TPngImage image;
    // Only the source call is guarded. An Exception marks this id as undecodable; anything thrown
    // of another type ends the whole check.
    try {
      if (!source(rule.Id, image)) {
        problems.push_back({rule.Id, which + ": missing"});
        continue;
      }
    } catch (const Exception& e) {
      problems.push_back({rule.Id, which + ": does not decode as PNG (" + StringToUtf8(e.Message()) + ")"});
      continue;
    }
    const std::string problem = SkinImageProblem(rule, image);
    if (!problem.empty()) problems.push_back({rule.Id, which + ": " + problem});
  }
  return problems;
}
