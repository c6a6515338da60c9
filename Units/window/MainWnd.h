// The launcher's window: two top-level windows of the one class TMainForm,
// built from the one layout (MainWndLayout.h) and kept on top of each other.
//
// The background window MainForm shows the whole skin with per-pixel alpha
// and holds no controls; it is the application's main window. The control
// window MainFormFG, owned by it, is cut by a window region down to its
// visible controls and owns the controls, the news panel, the language state
// and the update job. Dragging either moves both.
//
// The unit is split by concern: MainWnd.cpp (creation, layers, dragging),
// MainWnd_language.cpp (texts, fonts, language choice), MainWnd_commands.cpp
// (the buttons' and the news panel's handlers), MainWnd_layout.cpp (the
// layout table and its loading).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ALProgressBar.h"
#include "DownloaderThread.h"
#include "ImgBtn.h"
#include "PngPack.h"
#include "platform/Classes.h"
#include "platform/Controls.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"
#include "platform/Graphics.h"
#include "platform/Region.h"
#include "platform/StdCtrls.h"
#include "platform/Taskbar.h"
#include "platform/WebBrowser.h"

class TPictureDecoder;

class TMainForm : public TForm {
 public:
  // Loads the layout, sets up the members, makes *reference this window and
  // then runs its creation code (FormCreate), which tells the two roles apart
  // by comparing itself with MainForm. An error inside the creation code is
  // shown by the standard exception display; the window is still made.
  explicit TMainForm(TMainForm** reference);
  ~TMainForm() override;

  void FormCreate(TObject* sender);

  // The window system's hit test at screen (x, y) (false: the default
  // answer) and its news that the window moved; both windows.
  bool WMNCHitTest(int x, int y, THitTest& answer);
  void WMMove(TObject* sender);

  // Commands of the control window.
  void CloseBtnClick(TObject* sender);
  void MinBtnClick(TObject* sender);
  void ForumBtnClick(TObject* sender);
  void FbBtnClick(TObject* sender);
  void StartBtnClick(TObject* sender);
  void FullCheckBtnClick(TObject* sender);
  void WebsiteBtnClick(TObject* sender);
  void AccountBtnClick(TObject* sender);
  void DiscordBtnClick(TObject* sender);
  void FacebookBtnClick(TObject* sender);
  void InstagramBtnClick(TObject* sender);
  void ShopBtnClick(TObject* sender);
  void SettingsBtnClick(TObject* sender);
  void SwitchBtn_ENClick(TObject* sender);
  void SwitchBtn_RUClick(TObject* sender);

  // The news panel's events.
  void BrowserDocumentComplete(TObject* sender, TBrowserObject frame, const String& url);
  void BrowserBeforeNavigate2(TObject* sender, TBrowserObject frame, const String& url, int32_t flags,
                              const String& targetFrame, const String& headers, bool& cancel);
  void BrowserNewWindow2(TObject* sender, TBrowserObject* newWindow, bool& cancel);

  // Texts, fonts and the language choice.
  void LoadFonts();
  void LoadFontResource(const String& name);
  void LoadLanguage();
  void SaveLanguage();
  void ApplyLanguage(const String& suffix);
  void MarkLanguage();
  // The two halves of ApplyLanguage: the texts and every picture but
  // Start's frame strips, then those strips (normal and hover, megabytes
  // each, shown only once the button is enabled).
  void ApplyLanguageShownFirst(const String& suffix);
  void ApplyStartStrips();

  // The controls of the layout, by their names (null in the background
  // window once its creation has removed them).
  TImage* background = nullptr;
  TALProgressBar* file_progress = nullptr;
  TImgBtn* CloseBtn = nullptr;
  TALProgressBar* total_progress = nullptr;
  TImgBtn* MinBtn = nullptr;
  TImgBtn* ForumBtn = nullptr;
  TImgBtn* FbBtn = nullptr;
  TLabel* downloadStatus = nullptr;
  TImgBtn* StartBtn = nullptr;
  TImgBtn* FullCheckBtn = nullptr;
  TLabel* lblStatus = nullptr;
  TImgBtn* engBtn = nullptr;
  TImgBtn* secondlangBtn = nullptr;
  TLabel* speedStatus = nullptr;
  TLabel* fileProgress = nullptr;
  TLabel* totalProgress = nullptr;
  TImgBtn* WebsiteBtn = nullptr;
  TImgBtn* AccountBtn = nullptr;
  TImgBtn* DiscordBtn = nullptr;
  TImgBtn* FacebookBtn = nullptr;
  TImgBtn* InstagramBtn = nullptr;
  TImgBtn* ShopBtn = nullptr;
  TImgBtn* SettingsBtn = nullptr;
  TImgBtn* SwitchBtn_EN = nullptr;
  TImgBtn* SwitchBtn_RU = nullptr;
  TLabel* ChooseLang = nullptr;
  TLabel* Percentage = nullptr;
  TPanel* Panel1 = nullptr;

  TaskbarSlot taskbarList;
  std::unique_ptr<TStringList> texts;
  int32_t LangId = 0;
  // The control window shares the background window's pack: verified and
  // unscrambled once per process, each picture decoded once.
  std::shared_ptr<TPngPack> pack;
  std::unique_ptr<TBitmap> dragMask;
  std::unique_ptr<TDownloaderThread> job;
  std::unique_ptr<TWebBrowser> browser;
  bool newsLoaded = false;

  // The child controls in child order; the window owns them.
  int ChildCount() const { return static_cast<int>(children_.size()); }
  TControl* Child(int index) const { return children_[static_cast<size_t>(index)].get(); }

 private:
  friend void LoadMainFormLayout(TMainForm& form, bool withControls);

  void CreateBackgroundWindow();
  void CreateControlWindow();
  void StartJob(bool fullCheck, bool spareFlag);
  // The job StartJob starts, made but not started.
  void MakeJob(bool fullCheck, bool spareFlag);
  // Every child control destroyed, from the last to the first.
  void DestroyChildren();
  // Points the named members at the children of those names (null for a
  // name without a child).
  void BindNamedControls();
  template <class T>
  T* FindChild(StringView name) const;
  void SwitchLanguage(const TImgBtn& button);
  // Decodes pictures of the pack on a worker thread ahead of their use:
  // the chosen language's while the windows are made, the other one's once
  // they are up, so that the first language switch finds them ready.
  void DecodeAhead(std::vector<int32_t> ids);
  void DecodeOtherLanguageAhead();
  // Sets up the taskbar that taskbarList has stood in for (after the first
  // frame), or empties the slot where there is none.
  void ConnectTaskbar();
  // Creates the hidden news panel and asks for its page (after the first
  // frame); none where the browser object cannot be made.
  void CreateNewsPanel();
  void OpenLink(const String& address);
  // Paints dragMask from dragHandles_ unless that was done.
  void PaintPendingDragMask();

  std::vector<std::unique_ptr<TControl>> children_;
  // The drag handles as the control window was made, until dragMask is
  // painted from them.
  std::optional<std::vector<TRect>> dragHandles_;
  std::unique_ptr<TPictureDecoder> pictureDecoder_;
  // Expires with the window: calls posted to the window thread check it.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// Loads the program's settings and starts loading and decoding the pack's
// pictures for the first frame on a worker thread, ahead of the windows:
// the background window made next takes them over (and calls this itself
// where nothing was prepared). Called by the program's entry before the
// window thread is bound, which takes tens of milliseconds of its own.
// Settings that cannot be read are reported and end the process; so does
// a damaged pack, on the worker thread.
void PrepareWindowsAhead();

// The background window and the control window (null until it exists).
extern TMainForm* MainForm;
extern TMainForm* MainFormFG;
// The latest hit test's answer about dragging the control window.
extern bool dragHit;
// Watches every job the windows start: a measuring build's observer
// (RunObserver.h), installed before the windows are made; null in the
// shipped program.
extern RunObserver* InstalledObserver;

// Fills the form's settings and creates its controls from the layout, with
// their stored pictures and handlers; binds the named members. Without
// controls: the form's settings only.
void LoadMainFormLayout(TMainForm& form, bool withControls = true);

// The control window's region: Panel1's rectangle and every visible control
// but the background, in child order, each fully transparent pixel of a
// button's partly transparent picture toggled as it comes.
TRegion ControlWindowRegion(const TMainForm& form);
// The rectangles by which the window can be dragged: the visible labels and
// progress bars (the controls with a non-zero Tag that are not buttons).
std::vector<TRect> DragHandles(const TMainForm& form);
// Black everywhere but on handles, which are white.
void PaintDragMask(const std::vector<TRect>& handles, int width, int height, TBitmap& mask);
// True where the mask is not black; false outside it.
bool DragMaskAt(const TBitmap& mask, int x, int y);

// The language custom.dat chooses, 0 or 100, read without reporting
// anything (0 for a missing file or any other content): which pictures the
// control window will want first.
int32_t ExpectedLangId();

// Where Start copies the language's localization.ini from, relative to the
// game folder; empty for a LangId without one.
String LocalizationSource(int32_t langId);
