// The main window's layout as one table, and its loading into a TMainForm.
#include <map>
#include <memory>

#include "MainWnd.h"
#include "MainWndLayout.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"

namespace {

// Label fonts as laid out. "Cambria", "Intro Bold" and "Purple Purse" are
// only names here: the language's own family replaces them when the
// language is applied.
constexpr LayoutFont kDownloadStatusFont{u"Cambria", -12, true, ColorRgb(0x66, 0x5C, 0x52),
                                         TFontQuality::fqClearType, ANSI_CHARSET_ID};
constexpr LayoutFont kStatusFont{u"Cambria", -15, true, ColorRgb(0x98, 0x97, 0x6F), TFontQuality::fqClearType,
                                 ANSI_CHARSET_ID};
constexpr LayoutFont kSpeedFont{u"Intro Bold", -12, true, ColorRgb(0x66, 0x5C, 0x52), TFontQuality::fqClearType,
                                ANSI_CHARSET_ID};
constexpr LayoutFont kProgressCaptionFont{u"Cambria", -15, false, ColorRgb(0xCC, 0xC3, 0xA8),
                                          TFontQuality::fqDefault, DEFAULT_CHARSET_ID};
constexpr LayoutFont kChooseLangFont{u"Purple Purse", -13, false, ColorRgb(0xFA, 0xFA, 0xFA),
                                     TFontQuality::fqAntialiased, DEFAULT_CHARSET_ID};
// Tahoma does not last either: Percentage is among the labels that ApplyLanguageShownFirst gives
// the language's family while the tag of lblStatus is nonzero. That step sets only the family
// name, so the height, weight and colour chosen here stay in effect.
constexpr LayoutFont kPercentageFont{u"Tahoma", -15, true, ColorRgb(0xAE, 0xAB, 0x93), TFontQuality::fqDefault,
                                     DEFAULT_CHARSET_ID};

// Rows are filled by position, so the values must follow the field order of LayoutControl; a field
// inserted there shifts the rows of all these helpers. The button, bar and label values given here
// are fillers that MakeImage does not read.
constexpr LayoutControl Image(const char16_t* name, int left, int top, int width, int height) {
  return {name, LayoutClass::Image, left, top, width, height, true, true, 0, true, 1, 1000, false, {}, 100, 0,
          {},   nullptr, false, nullptr, nullptr};
}

// Bars get tag 1, no auto-size and a maximum of 100. The frame count and interval in the middle
// are fillers, since MakeBar does not read them.
constexpr LayoutControl Bar(const char16_t* name, int left, int top, int width, int height, int peakOffsetX,
                            LayoutBarPictures pictures) {
  return {name, LayoutClass::ProgressBar, left, top, width, height, true, true, 1, false, 1, 1000, false, {}, 100,
          peakOffsetX, pictures, nullptr, false, nullptr, nullptr};
}

// Defaults let a table row stop at the last setting it changes: {false, false, 100} means hidden,
// disabled and tagged 100, with the rest as below. StartBtn spells out the full list to get 90
// frames at an interval of 30 without auto-size.
struct ButtonFlags {
  bool visible = true;
  bool enabled = true;
  int tag = 0;
  bool autoSize = true;
  uint32_t framesCount = 1;
  uint32_t interval = 1000;
  bool handPoint = false;
};

constexpr LayoutControl Button(const char16_t* name, int left, int top, int width, int height, ButtonFlags flags,
                               LayoutButtonPictures pictures, LayoutHandler onClick) {
  return {name,          LayoutClass::ImgBtn, left,  top,     width,           height,
          flags.visible, flags.enabled,       flags.tag, flags.autoSize, flags.framesCount, flags.interval,
          flags.handPoint, pictures,          100,   0,       {},              nullptr,
          false,         nullptr,             onClick};
}

// Labels start with tag 1. For lblStatus that matters: ApplyLanguageShownFirst reads a positive
// tag as a text number, so "Loading..." gives way to text 1 of the language unless the tag has
// changed by then. The row keeps the address of the font, so pass one of the constants above and
// not a temporary.
constexpr LayoutControl Label(const char16_t* name, int left, int top, int width, int height, bool visible,
                              bool enabled, const char16_t* caption, bool autoSize, bool rightAligned,
                              const LayoutFont& font) {
  return {name, LayoutClass::Label, left, top, width, height, visible, enabled, 1, autoSize, 1, 1000, false, {}, 100,
          0,    {},                 caption, rightAligned, &font, nullptr};
}

constexpr ButtonFlags kShown{};
// Hidden buttons are disabled as well, so showing one later takes both SetVisible and SetEnabled.
constexpr ButtonFlags kHidden{false, false};
constexpr ButtonFlags kLink{true, true, 0, true, 1, 1000, true};

// "Same as" cells of the layout name the same resource as the slot they
// repeat.
constexpr LayoutButtonPictures TwoState(const char16_t* picture, const char16_t* over) {
  // The slots run picture, over, down, up, disabled. A pressed button therefore looks like a
  // resting one, and the disabled slot stays empty.
  return {picture, over, picture, picture, nullptr};
}
// The resting picture slot stays empty here, and the pressed image also serves as the up image.
constexpr LayoutButtonPictures OverDown(const char16_t* over, const char16_t* down) {
  return {nullptr, over, down, down, nullptr};
}
constexpr LayoutButtonPictures AllSame(const char16_t* picture) {
  return {picture, picture, picture, picture, picture};
}

// The zero position is only a starting value, because LoadMainFormLayout asks for a screen-centred
// window.
const LayoutForm kForm{u"MainForm", u"VARNHOLT", 0, 0, 950, 800, clBtnFace, clBtnFace, false, u"Tahoma", -11};

// The background comes first so that it is painted beneath the other non-windowed controls.
// Controls placed at 1298 or beyond lie to the right of the 950-wide client area, so MinBtn or
// ChooseLang is out of view although its row says visible. Too many rows fail to compile, but too
// few would leave zeroed rows with a null name, so change kLayoutControlCount together with the
// table. The tags 0 and 100 of the SwitchBtn rows are the LangId values that SwitchLanguage
// stores.
const std::array<LayoutControl, kLayoutControlCount> kControls = {{
    Image(u"background", 0, 0, 950, 800),
    Bar(u"file_progress", 1298, 329, 553, 7, -27,
        {u"FILE_PROGRESS_BACKGROUND", u"FILE_PROGRESS_BAR", u"FILE_PROGRESS_PEAK", nullptr}),
    Button(u"CloseBtn", 535, 544, 26, 26, kShown, TwoState(u"CLOSEBTN_PICTURE", u"CLOSEBTN_OVERPICT"),
           &TMainForm::CloseBtnClick),
    Bar(u"total_progress", 194, 511, 566, 32, 0,
        {u"TOTAL_PROGRESS_BACKGROUND", u"TOTAL_PROGRESS_BAR", u"TOTAL_PROGRESS_PEAK", u"TOTAL_PROGRESS_DECORATION"}),
    Button(u"MinBtn", 1298, 216, 22, 22, kShown, TwoState(u"MINBTN_PICTURE", u"MINBTN_OVERPICT"),
           &TMainForm::MinBtnClick),
    Button(u"ForumBtn", 1301, 102, 47, 33, kHidden, {}, &TMainForm::ForumBtnClick),
    Button(u"FbBtn", 1301, 141, 47, 33, kHidden, {}, &TMainForm::FbBtnClick),
    Label(u"downloadStatus", 573, 554, 149, 21, true, true, u"", false, true, kDownloadStatusFont),
    Button(u"StartBtn", 425, 543, 104, 99, {true, false, 0, false, 90, 30, false}, {}, &TMainForm::StartBtnClick),
    Button(u"FullCheckBtn", 393, 544, 26, 26, {true, false}, {}, &TMainForm::FullCheckBtnClick),
    Label(u"lblStatus", 228, 493, 433, 19, true, true, u"Loading...", false, false, kStatusFont),
    Button(u"engBtn", 1301, 180, 19, 12, kHidden, AllSame(u"ENGBTN_PICTURE"), nullptr),
    Button(u"secondlangBtn", 1301, 198, 19, 12, {false, false, 100}, AllSame(u"SECONDLANGBTN_PICTURE"), nullptr),
    Label(u"speedStatus", 229, 554, 124, 21, true, true, u"", false, false, kSpeedFont),
    Label(u"fileProgress", 1301, 56, 120, 17, false, false, u"File Progress", false, false, kProgressCaptionFont),
    Label(u"totalProgress", 1301, 79, 120, 17, false, false, u"Total Progress", false, false, kProgressCaptionFont),
    Button(u"WebsiteBtn", 250, 432, 20, 17, kLink, TwoState(u"WEBSITEBTN_PICTURE", u"WEBSITEBTN_OVERPICT"),
           &TMainForm::WebsiteBtnClick),
    Button(u"AccountBtn", 1354, 102, 77, 77, kHidden, OverDown(u"ACCOUNTBTN_OVERPICT", u"ACCOUNTBTN_DOWNPICT"),
           &TMainForm::AccountBtnClick),
    Button(u"DiscordBtn", 273, 431, 21, 17, kLink, TwoState(u"DISCORDBTN_PICTURE", u"DISCORDBTN_OVERPICT"),
           &TMainForm::DiscordBtnClick),
    Button(u"FacebookBtn", 1338, 0, 34, 34, kHidden, OverDown(u"FACEBOOKBTN_OVERPICT", u"FACEBOOKBTN_DOWNPICT"),
           &TMainForm::FacebookBtnClick),
    Button(u"InstagramBtn", 1298, 0, 34, 34, kHidden, OverDown(u"INSTAGRAMBTN_OVERPICT", u"INSTAGRAMBTN_DOWNPICT"),
           &TMainForm::InstagramBtnClick),
    Button(u"ShopBtn", 297, 430, 18, 16, kLink, TwoState(u"SHOPBTN_PICTURE", u"SHOPBTN_OVERPICT"),
           &TMainForm::ShopBtnClick),
    Button(u"SettingsBtn", 1378, 0, 34, 34, kHidden, OverDown(u"SETTINGSBTN_OVERPICT", u"SETTINGSBTN_DOWNPICT"),
           &TMainForm::SettingsBtnClick),
    Button(u"SwitchBtn_EN", 197, 436, 25, 17, kShown, {}, &TMainForm::SwitchBtn_ENClick),
    Button(u"SwitchBtn_RU", 224, 434, 24, 17, {true, true, 100}, {}, &TMainForm::SwitchBtn_RUClick),
    Label(u"ChooseLang", 1298, 292, 104, 16, true, true, u"Choose language:", true, false, kChooseLangFont),
    Label(u"Percentage", 664, 493, 58, 19, true, true, u"", false, true, kPercentageFont),
    {u"Panel1", LayoutClass::Panel, 1298, 359, 341, 196, false, true, 0, false, 1, 1000, false, {}, 100, 0, {},
     u"Panel1", false, nullptr, nullptr},
}};

}  // namespace

const LayoutForm& MainFormLayout() { return kForm; }
const std::array<LayoutControl, kLayoutControlCount>& MainFormControls() { return kControls; }

namespace {

// Decodes each stored picture once per window, however many slots name it.
class StoredPictures {
 public:
  // The key is the text of the name, not its address, so the three CloseBtn slots that name
  // CLOSEBTN_PICTURE cost one decode. The returned reference points into the map; later insertions
  // do not move std::map entries, so it holds for as long as this object lives.
  const TPngImage& Get(const char16_t* name) {
    auto it = decoded_.find(name);
    if (it != decoded_.end()) return it->second;
    std::string_view bytes;
    // The pictures are compiled into the program: a missing one is a broken
    // build, not something a user can cause.
    if (FindNamedRcData(name, bytes) != ResourceLookup::Found) throw Exception(String(name) + u" - no such picture!");
    TMemoryStream stream;
    stream.Write(bytes.data(), bytes.size());
    // Writing leaves the position at the end of the data; without the rewind the decoder would
    // find nothing to read.
    stream.SetPosition(0);
    TPngImage image;
    image.LoadFromStream(stream);
    // The entry is added only after decoding has succeeded, so an exception on the way leaves no
    // half-filled picture in the cache.
    return decoded_.emplace(name, std::move(image)).first->second;
  }

  // A null name means an empty slot: the picture is left as the control created it. The two
  // overloads differ only in the slot type they fill.
  void Into(TPicture& picture, const char16_t* name) {
    if (name) picture.Assign(Get(name));
  }
  void Into(TPngImage& image, const char16_t* name) {
    if (name) image = Get(name);
  }

 private:
  std::map<String, TPngImage> decoded_;
};

// The name set here is what FindChild later searches for. Visibility and the enabled state are not
// applied here: LoadMainFormLayout handles the first, MakeButton and MakeLabel the second.
void ApplyCommon(TControl& control, const LayoutControl& row) {
  control.SetName(row.name);
  control.SetBounds(row.left, row.top, row.width, row.height);
  control.SetTag(row.tag);
}

// The table has no picture slot for images, so the control leaves here without one.
std::unique_ptr<TControl> MakeImage(const LayoutControl& row) {
  auto image = std::make_unique<TImage>();
  ApplyCommon(*image, row);
  image->SetAutoSize(row.autoSize);
  return image;
}

std::unique_ptr<TControl> MakeBar(const LayoutControl& row, StoredPictures& pictures) {
  auto bar = std::make_unique<TALProgressBar>();
  ApplyCommon(*bar, row);
  bar->SetMax(row.max);
  // Only file_progress shifts its peak, by -27; total_progress passes 0.
  bar->SetPeakX(row.peakOffsetX);
  // As stored: no setter's side effects on the pictures.
  pictures.Into(bar->BackgroundPicture(), row.barPictures.background);
  pictures.Into(bar->BarPicture(), row.barPictures.bar);
  pictures.Into(bar->PeakPicture(), row.barPictures.peak);
  pictures.Into(bar->DecorationPicture(), row.barPictures.decoration);
  return bar;
}

// The click handler captures the form by reference. The form owns the button through children_, so
// it must stay at the same address while its buttons exist.
std::unique_ptr<TControl> MakeButton(const LayoutControl& row, StoredPictures& pictures, TMainForm& form) {
  auto button = std::make_unique<TImgBtn>();
  ApplyCommon(*button, row);
  button->SetAutoSize(row.autoSize);
  button->SetFramesCount(row.framesCount);
  button->SetInterval(row.interval);
  if (row.handPointCursor) button->SetCursor(TCursor::crHandPoint);
  pictures.Into(button->OverPict(), row.buttonPictures.overPict);
  pictures.Into(button->DownPict(), row.buttonPictures.downPict);
  pictures.Into(button->UpPict(), row.buttonPictures.upPict);
  pictures.Into(button->DisPict(), row.buttonPictures.disPict);
  pictures.Into(button->Picture(), row.buttonPictures.picture);
  // Only the disabled case is applied; a row marked enabled keeps the state the control was
  // constructed with.
  if (!row.enabled) button->SetEnabled(false);
  // engBtn and secondlangBtn have no handler, and calling a null member pointer would be
  // undefined, so no click callback is set for them.
  if (row.onClick) {
    const LayoutHandler handler = row.onClick;
    button->SetOnClick([&form, handler](TObject* sender) { (form.*handler)(sender); });
  }
  return button;
}

// The font pointer is followed without a check, so a label row must carry one. The Label helper
// ensures this by taking the font as a reference.
std::unique_ptr<TControl> MakeLabel(const LayoutControl& row) {
  auto label = std::make_unique<TLabel>();
  ApplyCommon(*label, row);
  label->SetAutoSize(row.autoSize);
  label->SetAlignment(row.rightAligned ? TAlignment::taRightJustify : TAlignment::taLeftJustify);
  // The layout gives labels the button-face background colour; over the
  // skin that would paint a grey box behind every text, so labels draw
  // their glyphs only (as every TLabel here does).
  TFont font;
  font.name = row.font->name;
  font.height = row.font->height;
  font.bold = row.font->bold;
  font.color = row.font->color;
  font.quality = row.font->quality;
  font.charset = row.font->charset;
  label->SetFont(font);
  label->SetCaption(row.caption);
  if (!row.enabled) label->SetEnabled(false);
  return label;
}

std::unique_ptr<TControl> MakePanel(const LayoutControl& row) {
  auto panel = std::make_unique<TPanel>();
  ApplyCommon(*panel, row);
  panel->SetCaption(row.caption);
  return panel;
}

}  // namespace

// Applies the form's settings, then builds, parents and stores the controls in table order, and
// finally binds the named pointers. Without controls it stops after the settings: nothing is added
// to children_ and no pointer is bound. A missing picture throws out of the loop, before any
// binding.
void LoadMainFormLayout(TMainForm& form, bool withControls) {
  const LayoutForm& layout = MainFormLayout();
  form.SetCaption(layout.caption);
  form.SetBorderStyle(TFormBorderStyle::bsNone);
  form.SetPosition(TPosition::poScreenCenter);
  form.SetColor(layout.color);
  form.SetTransparentColorValue(layout.transparentColorValue);
  // The form's own font (Tahoma -11) is what the panel carries; the labels
  // have their own.
  form.SetTransparentColor(layout.transparentColor);
  // The window has no border, so the client size can serve as its outer size: 950 by 800.
  form.SetBounds(layout.left, layout.top, layout.clientWidth, layout.clientHeight);
  if (!withControls) return;

  // Shared by all rows of this window and dropped when loading ends.
  StoredPictures pictures;
  for (const LayoutControl& row : MainFormControls()) {
    std::unique_ptr<TControl> control;
    // Each LayoutClass value needs a case here; a kind without one would leave control null for
    // the calls below.
    switch (row.kind) {
      case LayoutClass::Image: control = MakeImage(row); break;
      case LayoutClass::ProgressBar: control = MakeBar(row, pictures); break;
      case LayoutClass::ImgBtn: control = MakeButton(row, pictures, form); break;
      case LayoutClass::Label: control = MakeLabel(row); break;
      case LayoutClass::Panel: control = MakePanel(row); break;
    }
    // Done before the control gets its parent, so a hidden control is already hidden when it joins
    // the form.
    if (!row.visible) control->SetVisible(false);
    control->SetParent(&form);
    // Ownership passes to the form here, so control is empty afterwards and the calls on it must
    // come first. The object itself stays where it is, which keeps the bound raw pointers valid.
    form.children_.push_back(std::move(control));
  }
  // Must follow the loop, because binding searches the filled children_.
  form.BindNamedControls();
}

// Gives a non-owning pointer to the first child with that exact name. The search ends at that
// match, so a child of another type yields null just as an unknown name does. The template is
// defined in this source file, so calls from other files would not find its body.
template <class T>
T* TMainForm::FindChild(StringView name) const {
  for (const auto& child : children_) {
    if (child->Name() == name) return dynamic_cast<T*>(child.get());
  }
  return nullptr;
}

// The strings must match the table's names exactly; file_progress is a bar while fileProgress is a
// label. A renamed row still compiles but leaves its pointer null, and code such as StartBtnClick
// and ApplyLanguage uses these pointers unchecked. Change the row and its line here together.
void TMainForm::BindNamedControls() {
  background = FindChild<TImage>(u"background");
  file_progress = FindChild<TALProgressBar>(u"file_progress");
  CloseBtn = FindChild<TImgBtn>(u"CloseBtn");
  total_progress = FindChild<TALProgressBar>(u"total_progress");
  MinBtn = FindChild<TImgBtn>(u"MinBtn");
  ForumBtn = FindChild<TImgBtn>(u"ForumBtn");
  FbBtn = FindChild<TImgBtn>(u"FbBtn");
  downloadStatus = FindChild<TLabel>(u"downloadStatus");
  StartBtn = FindChild<TImgBtn>(u"StartBtn");
  FullCheckBtn = FindChild<TImgBtn>(u"FullCheckBtn");
  lblStatus = FindChild<TLabel>(u"lblStatus");
  engBtn = FindChild<TImgBtn>(u"engBtn");
  secondlangBtn = FindChild<TImgBtn>(u"secondlangBtn");
  speedStatus = FindChild<TLabel>(u"speedStatus");
  fileProgress = FindChild<TLabel>(u"fileProgress");
  totalProgress = FindChild<TLabel>(u"totalProgress");
  WebsiteBtn = FindChild<TImgBtn>(u"WebsiteBtn");
  AccountBtn = FindChild<TImgBtn>(u"AccountBtn");
  DiscordBtn = FindChild<TImgBtn>(u"DiscordBtn");
  FacebookBtn = FindChild<TImgBtn>(u"FacebookBtn");
  InstagramBtn = FindChild<TImgBtn>(u"InstagramBtn");
  ShopBtn = FindChild<TImgBtn>(u"ShopBtn");
  SettingsBtn = FindChild<TImgBtn>(u"SettingsBtn");
  SwitchBtn_EN = FindChild<TImgBtn>(u"SwitchBtn_EN");
  SwitchBtn_RU = FindChild<TImgBtn>(u"SwitchBtn_RU");
  ChooseLang = FindChild<TLabel>(u"ChooseLang");
  Percentage = FindChild<TLabel>(u"Percentage");
  Panel1 = FindChild<TPanel>(u"Panel1");
}
