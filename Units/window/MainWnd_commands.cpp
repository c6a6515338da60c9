// What the control window's buttons and its news panel do.
#include "MainWnd.h"
#include "Settings.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Shell.h"
#include "platform/SysUtils.h"

namespace {

bool IsWebAddress(StringView address) {
  return StartsText(u"http://", address) || StartsText(u"https://", address);
}

}  // namespace

String LocalizationSource(int32_t langId) {
  switch (langId) {
    case 0: return u"eu\\localization.ini";
    case 100: return u"ru\\localization.ini";
    default: return String();
  }
}

void TMainForm::CloseBtnClick(TObject*) {
  // Also called by a failing update job on its own thread: ends everything
  // at once, whatever either thread is doing.
  ExitProcessNow(0);
}

void TMainForm::MinBtnClick(TObject*) { Application::Minimize(); }

void TMainForm::OpenLink(const String& address) {
  // The hidden buttons carry no address; there is nothing to open then.
  if (address.empty()) return;
  (void)ShellOpen(address, MainForm, TShowCommand::Show);
}

void TMainForm::WebsiteBtnClick(TObject*) { OpenLink(AppSettings.LinkAddress(LinkButton::Website)); }
void TMainForm::AccountBtnClick(TObject*) { OpenLink(AppSettings.LinkAddress(LinkButton::Account)); }
void TMainForm::DiscordBtnClick(TObject*) { OpenLink(AppSettings.LinkAddress(LinkButton::Discord)); }
void TMainForm::FacebookBtnClick(TObject*) { OpenLink(AppSettings.LinkAddress(LinkButton::Facebook)); }
void TMainForm::InstagramBtnClick(TObject*) { OpenLink(AppSettings.LinkAddress(LinkButton::Instagram)); }
void TMainForm::ShopBtnClick(TObject*) { OpenLink(AppSettings.LinkAddress(LinkButton::Shop)); }
void TMainForm::ForumBtnClick(TObject*) { OpenLink(AppSettings.LinkAddress(LinkButton::Forum)); }
void TMainForm::FbBtnClick(TObject*) { OpenLink(AppSettings.LinkAddress(LinkButton::Fb)); }

void TMainForm::FullCheckBtnClick(TObject*) {
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  StartJob(true, false);
}

void TMainForm::StartBtnClick(TObject*) {
  // The windows stay on screen for a moment after Close; a second press of a
  // double-click must not start the client twice.
  StartBtn->SetEnabled(false);
  const String gameFolder = GameFolder();
  const String source = LocalizationSource(LangId);
  if (source.empty()) {
    MessageBoxNoOwner(u"Missing Localization.ini source!", IntToStr(LangId), MsgIcon::Error);
  } else {
    // A missing source leaves the old localization.ini; the game starts
    // anyway.
    SystemError ignored = 0;
    (void)CopyFileReplacing(gameFolder + source, gameFolder + u"localization.ini", ignored);
  }
  // A client that cannot be started is not reported; the launcher closes
  // anyway.
  uint32_t ignored = 0;
  (void)StartProgram(ApplicationFolder() + AppSettings.gamePath, TShowCommand::ShowNormal, ignored);
  MainForm->Close();
}

void TMainForm::SettingsBtnClick(TObject*) {
  (void)ShellOpen(ApplicationFolder() + u"config.exe", nullptr, TShowCommand::ShowNormal);
}

void TMainForm::BrowserDocumentComplete(TObject*, TBrowserObject, const String&) {
  // Frames complete before the page does; only the whole page counts.
  if (browser->ReadyState() != READYSTATE_COMPLETE_VALUE) return;
  newsLoaded = true;
  browser->SetVisible(true);
  Panel1->SendToBack();
  browser->BringToFront();
  Invalidate();
}

void TMainForm::BrowserBeforeNavigate2(TObject*, TBrowserObject, const String& url, int32_t, const String&,
                                       const String&, bool& cancel) {
  // Until the page has loaded it navigates freely (redirects, frames).
  if (!newsLoaded) return;
  cancel = true;
  // Only web addresses go to the shell; anything else there could start a
  // program or open a file.
  if (IsWebAddress(url)) (void)ShellOpen(url, MainForm, TShowCommand::Show);
}

void TMainForm::BrowserNewWindow2(TObject*, TBrowserObject*, bool& cancel) {
  if (!newsLoaded) return;
  cancel = true;
  MessageBoxNoOwner(browser->LocationURL(), u"NewWindow2", MsgIcon::Information);
}
