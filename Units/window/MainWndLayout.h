// The main window's designed layout: the form's own settings and its 28
// controls, in stored order (also the drawing order of the non-windowed ones:
// later ones paint over earlier ones). Both window instances are built from
// this one table.
//
// Pictures stored with the layout are RCDATA resources of the executable,
// named after the control and slot they were drawn for ("CLOSEBTN_PICTURE").
// A slot that holds the same image as another names the same resource.
#pragma once

#include <array>
#include <cstdint>

#include "platform/Graphics.h"

class TMainForm;

enum class LayoutClass { Image, ProgressBar, ImgBtn, Label, Panel };

// A label's own font. The height is in pixels, negative as stored (a
// character height, not a cell height).
struct LayoutFont {
  const char16_t* name;
  int height;
  bool bold;
  TColor color;
  TFontQuality quality;
  uint8_t charset;
};

// Resource names of a button's five pictures; null where the slot is empty.
struct LayoutButtonPictures {
  const char16_t* picture = nullptr;
  const char16_t* overPict = nullptr;
  const char16_t* downPict = nullptr;
  const char16_t* upPict = nullptr;
  const char16_t* disPict = nullptr;
};

// Resource names of a progress bar's four pictures; null where empty.
struct LayoutBarPictures {
  const char16_t* background = nullptr;
  const char16_t* bar = nullptr;
  const char16_t* peak = nullptr;
  const char16_t* decoration = nullptr;
};

using LayoutHandler = void (TMainForm::*)(TObject* sender);

struct LayoutControl {
  const char16_t* name;
  LayoutClass kind;
  int left, top, width, height;
  bool visible, enabled;
  int tag;
  bool autoSize;
  // Image buttons.
  uint32_t framesCount;
  uint32_t interval;
  bool handPointCursor;
  LayoutButtonPictures buttonPictures;
  // Progress bars.
  int64_t max;
  int peakOffsetX;
  LayoutBarPictures barPictures;
  // Labels (and the panel's caption).
  const char16_t* caption;
  bool rightAligned;
  const LayoutFont* font;
  LayoutHandler onClick;
};

struct LayoutForm {
  const char16_t* name;
  const char16_t* caption;
  int left, top;
  int clientWidth, clientHeight;
  TColor color;
  TColor transparentColorValue;
  bool transparentColor;
  const char16_t* fontName;
  int fontHeight;
};

constexpr int kLayoutControlCount = 28;

const LayoutForm& MainFormLayout();
const std::array<LayoutControl, kLayoutControlCount>& MainFormControls();
