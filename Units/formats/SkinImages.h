// The pictures the window takes from the image pack, and what each must be
// for the window to show it. One table for everyone who makes or reads a
// pack: the pack builder and Moltrane refuse a pack that breaks it, so that a
// launcher never meets one at start-up on a player's machine.
//
//   id              picture                         size          format
//   -1              the whole window (the skin)     950 x 800     RGBA
//   50, 51          SwitchBtn_EN normal, highlit    25 x 17       any
//   55, 56          SwitchBtn_RU normal, highlit    24 x 17       any
//   52-54, 152-154  FullCheckBtn disabled, normal,  26 x 26       any
//                   hover (English, Russian)
//   57-59, 157-159  StartBtn disabled, normal,      104 x 99      any
//                   hover (English, Russian)        104 x 8910    RGB or RGBA
//                                                   (90 frames)
//
// "Any" is any format the window decodes: RGB, RGBA or palette (grey and 16
// bits a sample arrive as RGB or RGBA). The skin needs its alpha channel for
// the layered window. A Start strip holds 90 frames of 104 x 99, each after
// the first stored as the XOR difference from the one before; only
// truecolour strips are cut into frames, a palette strip would show the
// button's dimension message instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Graphics.h"

// The pictures' ids, as in the table above. Start and Full check have one
// picture a state for each language: the id here plus the language's LangId.
inline constexpr int32_t kSkinId = -1;
inline constexpr int32_t kSwitchEnNormalId = 50;
inline constexpr int32_t kSwitchEnHighlitId = 51;
inline constexpr int32_t kFullCheckDisabledId = 52;
inline constexpr int32_t kFullCheckNormalId = 53;
inline constexpr int32_t kFullCheckHoverId = 54;
inline constexpr int32_t kSwitchRuNormalId = 55;
inline constexpr int32_t kSwitchRuHighlitId = 56;
inline constexpr int32_t kStartDisabledId = 57;
inline constexpr int32_t kStartNormalId = 58;
inline constexpr int32_t kStartHoverId = 59;

struct SkinImageRule {
  int32_t Id = 0;
  std::string Use;  // the control and state, for messages
  int Width = 0;
  int Height = 0;
  bool AlphaRequired = false;  // RGBA only
  // Frames of an animation: more than 1 also admits a Width x Frames*Height
  // strip in RGB or RGBA.
  int Frames = 1;
};

// Every picture the window asks for, in id order.
const std::vector<SkinImageRule>& SkinImageRules();

// The rule of id; null for an id the window never asks for.
const SkinImageRule* FindSkinImageRule(int32_t id);

// Empty when image is what rule asks for; otherwise why not, naming the size
// or format found and the one wanted.
std::string SkinImageProblem(const SkinImageRule& rule, const TPngImage& image);

// Looks up one picture and decodes it into image: false when there is no
// picture of that id; raises EPngError (or another Exception) when it does
// not decode.
using SkinImageSource = std::function<bool(int32_t id, TPngImage& image)>;

struct SkinImageIssue {
  int32_t Id = 0;
  std::string Text;  // "id 158 (StartBtn, Russian, hover): missing"
};

// Every problem with the pictures source gives for the window's ids, one
// each, in id order; empty when the window can show them all.
std::vector<SkinImageIssue> SkinImageProblems(const SkinImageSource& source);
