// The window's texts, fonts and language choice.
//
// Text k of a language is string resource LangId + k; a language's block ends
// at the first missing or empty text. Text 0 names the language's font: the
// RCDATA resource before its "|" and the family after it. The choice survives
// restarts in custom.dat in the game folder.
#include <string>

#include "MainWnd.h"
#include "Settings.h"
#include "SkinImages.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Fonts.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"

namespace {

// custom.dat holds one short line; anything much longer is not ours.
constexpr size_t kCustomDatLimit = 4096;

String CustomDatPath() { return GameFolder() + u"custom.dat"; }

// The text of string resource id; empty when there is none.
String StringResource(int id) {
  String text;
  return LoadStringResource(id, text) ? text : String();
}

// A decimal integer in the signed 32-bit range: an optional sign and digits,
// nothing else.
bool ParseDecimal(StringView text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i == text.size()) return false;
  int64_t result = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    result = result * 10 + (text[i] - u'0');
    if (result > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) result = -result;
  if (result > INT32_MAX || result < INT32_MIN) return false;
  value = static_cast<int32_t>(result);
  return true;
}

// The lines of custom.dat; false when it cannot be read.
bool ReadCustomDat(TStringList& lines) {
  SystemError error = 0;
  TFile file = TFile::OpenForReading(CustomDatPath(), TFile::Share::ReadWrite, error);
  if (!file.IsOpen()) return false;
  std::string bytes;
  char buffer[512];
  for (;;) {
    size_t read = 0;
    if (!file.Read(buffer, sizeof buffer, read)) return false;
    if (read == 0) break;
    bytes.append(buffer, read);
    if (bytes.size() > kCustomDatLimit) return false;
  }
  TMemoryStream stream;
  stream.Write(bytes.data(), bytes.size());
  stream.SetPosition(0);
  lines.LoadFromStream(stream);
  return true;
}

// The part of a font line after its first "|"; the whole line without one.
String FontFamily(const String& fontLine) {
  const size_t bar = fontLine.find(u'|');
  return bar == String::npos ? fontLine : fontLine.substr(bar + 1);
}

}  // namespace

void TMainForm::LoadFonts() {
  for (int base = 0;; base += 100) {
    const String line = StringResource(base);
    if (line.empty()) break;
    const size_t bar = line.find(u'|');
    LoadFontResource(bar == String::npos ? String() : line.substr(0, bar));
  }
}

void TMainForm::LoadFontResource(const String& name) {
  std::string_view bytes;
  switch (FindNamedRcData(name, bytes)) {
    case ResourceLookup::Found: break;
    case ResourceLookup::NotFound:
      MessageBoxNoOwner(u"Failure", u"FindResource", MsgIcon::Error);
      ExitProcessNow(1);
    case ResourceLookup::NotLoaded:
      MessageBoxNoOwner(u"Failure", u"LoadResource", MsgIcon::Error);
      ExitProcessNow(1);
  }
  if (InstallPrivateFont(bytes) == 0) {
    MessageBoxNoOwner(u"Failure", u"AddFontMemResourceEx", MsgIcon::Error);
    ExitProcessNow(1);
  }
}

int32_t ExpectedLangId() {
  TStringList lines;
  int32_t stored = 0;
  if (ReadCustomDat(lines) && lines.Count() == 1 && ParseDecimal(lines.Strings(0), stored) && stored == 100) {
    return 100;
  }
  return 0;
}

void TMainForm::LoadLanguage() {
  TStringList lines;
  int32_t stored = 0;
  if (ReadCustomDat(lines) && lines.Count() == 1 && ParseDecimal(lines.Strings(0), stored)) LangId = stored;
  MarkLanguage();
  // No texts exist for another value: after reporting it, the window goes on
  // in English rather than indexing texts that are not there.
  if (LangId != 0 && LangId != 100) {
    LangId = 0;
    MarkLanguage();
  }
}

void TMainForm::SaveLanguage() {
  WriteFileBytes(CustomDatPath(), StringToAnsi(IntToStr(LangId)) + "\r\n");
}

void TMainForm::ApplyLanguage(const String& suffix) {
  ApplyLanguageShownFirst(suffix);
  ApplyStartStrips();
}

void TMainForm::ApplyLanguageShownFirst(const String& suffix) {
  texts->Clear();
  for (int id = LangId;; ++id) {
    String text = StringResource(id);
    if (text.empty()) break;
    texts->Add(std::move(text));
  }
  const String fontFamily = FontFamily(texts->Strings(0));

  const int t = lblStatus->Tag();
  if (t != 0) {
    lblStatus->SetCaption(t < 0 ? texts->Strings(-t) + suffix : texts->Strings(t));
    for (TLabel* label : {lblStatus, Percentage, downloadStatus, speedStatus, totalProgress, fileProgress, ChooseLang}) {
      label->SetFontName(fontFamily);
    }
  }
  fileProgress->SetCaption(texts->Strings(11));
  totalProgress->SetCaption(texts->Strings(12));
  ChooseLang->SetCaption(texts->Strings(13));

  TPngImage image;
  pack->GetImage(kSwitchEnNormalId, image);
  SwitchBtn_EN->DisPict().Assign(image);
  SwitchBtn_EN->Picture().Assign(image);
  SwitchBtn_EN->UpPict().Assign(image);
  pack->GetImage(kSwitchEnHighlitId, image);
  if (SwitchBtn_EN->Tag() == LangId) {
    SwitchBtn_EN->UpPict().Assign(image);
    SwitchBtn_EN->Picture().Assign(image);
    SwitchBtn_EN->DownPict().Assign(image);
  }
  SwitchBtn_EN->OverPict().Assign(image);

  pack->GetImage(LangId + kFullCheckDisabledId, image);
  FullCheckBtn->DisPict().Assign(image);
  if (!FullCheckBtn->Enabled()) FullCheckBtn->Picture().Assign(image);
  pack->GetImage(LangId + kFullCheckNormalId, image);
  FullCheckBtn->UpPict().Assign(image);
  FullCheckBtn->DownPict().Assign(image);
  if (FullCheckBtn->Enabled()) FullCheckBtn->Picture().Assign(image);
  pack->GetImage(LangId + kFullCheckHoverId, image);
  FullCheckBtn->OverPict().Assign(image);

  pack->GetImage(kSwitchRuNormalId, image);
  SwitchBtn_RU->DisPict().Assign(image);
  SwitchBtn_RU->Picture().Assign(image);
  SwitchBtn_RU->UpPict().Assign(image);
  pack->GetImage(kSwitchRuHighlitId, image);
  if (SwitchBtn_RU->Tag() == LangId) {
    SwitchBtn_RU->UpPict().Assign(image);
    SwitchBtn_RU->Picture().Assign(image);
    SwitchBtn_RU->DownPict().Assign(image);
  }
  SwitchBtn_RU->OverPict().Assign(image);

  pack->GetImage(LangId + kStartDisabledId, image);
  StartBtn->DisPict().Assign(image);
  if (!StartBtn->Enabled()) StartBtn->Picture().Assign(image);
}

void TMainForm::ApplyStartStrips() {
  TPngImage image;
  pack->GetImage(LangId + kStartNormalId, image);
  StartBtn->UpPict().Assign(image);
  StartBtn->DownPict().Assign(image);
  if (StartBtn->Enabled()) StartBtn->Picture().Assign(image);
  pack->GetImage(LangId + kStartHoverId, image);
  StartBtn->OverPict().Assign(image);
}

void TMainForm::MarkLanguage() {
  TPngImage image;
  switch (LangId) {
    case 0:
      pack->GetImage(kSwitchRuNormalId, image);
      SwitchBtn_RU->UpPict().Assign(image);
      SwitchBtn_RU->Picture().Assign(image);
      pack->GetImage(kSwitchEnHighlitId, image);
      SwitchBtn_EN->Picture().Assign(image);
      SwitchBtn_EN->UpPict().Assign(image);
      break;
    case 100:
      pack->GetImage(kSwitchRuHighlitId, image);
      SwitchBtn_RU->UpPict().Assign(image);
      SwitchBtn_RU->Picture().Assign(image);
      pack->GetImage(kSwitchEnNormalId, image);
      SwitchBtn_EN->Picture().Assign(image);
      SwitchBtn_EN->UpPict().Assign(image);
      break;
    default:
      MessageBoxNoOwner(u"Invalid LangId!", IntToStr(LangId), MsgIcon::Error);
      break;
  }
}

void TMainForm::SwitchLanguage(const TImgBtn& button) {
  if (button.Tag() != LangId) {
    String suffix;
    const int tag = lblStatus->Tag();
    if (tag < 0) {
      // The caption is text n of the old language followed by the suffix;
      // only the length of text n is taken off, as the job composed it.
      const size_t prefix = texts->Strings(-tag).size();
      const String& caption = lblStatus->Caption();
      suffix = prefix < caption.size() ? caption.substr(prefix) : String();
    }
    LangId = button.Tag();
    ApplyLanguage(suffix);
  }
  SaveLanguage();
  MarkLanguage();
}

void TMainForm::SwitchBtn_ENClick(TObject*) { SwitchLanguage(*SwitchBtn_EN); }

void TMainForm::SwitchBtn_RUClick(TObject*) { SwitchLanguage(*SwitchBtn_RU); }
