// Creation of the two windows, the background layer, the control window's
// region and drag mask, dragging both windows as one, and destruction.
#include "MainWnd.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "Misc.h"
#include "Settings.h"
#include "SkinImages.h"
#include "platform/Resources.h"
#include "platform/SysUtils.h"
#include "platform/WindowThread.h"

// Decodes pictures of the pack ahead of their first use, after loading the
// pack from its resource when one is named: first those the first frame
// shows, then, once Resume is called, those needed later. A picture that
// cannot be decoded is left for its user, which asks for it again and
// reports the failure. The skin is only drawn, whole, by both windows: it
// is decoded straight into its drawn form.
class TPictureDecoder : public TThread {
 public:
  TPictureDecoder(std::shared_ptr<TPngPack> pack, TResourceName resource, std::vector<int32_t> now,
                  std::vector<int32_t> later = {})
      : TThread(true), pack_(std::move(pack)), resource_(resource), now_(std::move(now)), later_(std::move(later)) {}
  ~TPictureDecoder() override {
    Terminate();
    Resume();
    TerminateAndWait();
  }
  TPictureDecoder(const TPictureDecoder&) = delete;
  TPictureDecoder& operator=(const TPictureDecoder&) = delete;

  // Returns once the pack is loaded: before that nobody else may use it.
  void WaitLoaded() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return loaded_; });
  }

  // Lets the pictures needed later be decoded.
  void Resume() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      resumed_ = true;
    }
    changed_.notify_all();
  }

 protected:
  void Execute() override {
    // A pack that cannot be loaded ends the process here.
    pack_->Load(resource_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      loaded_ = true;
    }
    changed_.notify_all();
    Decode(now_);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return resumed_; });
    }
    Decode(later_);
  }

 private:
  void Decode(const std::vector<int32_t>& ids) {
    for (const int32_t id : ids) {
      if (Terminated()) return;
      try {
        if (id == kSkinId) {
          TDrawnImage skin;
          pack_->GetDrawnImage(id, skin);
        } else {
          TPngImage image;
          pack_->GetImage(id, image);
        }
      } catch (...) {
        // Asked for again where it is used, which reports the failure.
      }
    }
  }

  std::shared_ptr<TPngPack> pack_;
  const TResourceName resource_;
  const std::vector<int32_t> now_;
  const std::vector<int32_t> later_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool loaded_ = false;
  bool resumed_ = false;
};

namespace {

// The pictures the first frame shows, in the order the windows ask for
// them: the skin, then the control window's pictures in language lang.
std::vector<int32_t> FirstFramePictures(int32_t lang) {
  return {kSkinId,           lang + kStartDisabledId, lang + kFullCheckDisabledId, lang + kFullCheckNormalId,
          lang + kFullCheckHoverId, kSwitchEnNormalId, kSwitchEnHighlitId,         kSwitchRuNormalId,
          kSwitchRuHighlitId};
}

// Start's frame strips, megabytes each: the first frame shows the button
// disabled, without them, and decoding them beside it held that frame back
// by tens of milliseconds on two cores.
std::vector<int32_t> StartStrips(int32_t lang) { return {lang + kStartNormalId, lang + kStartHoverId}; }

// The pack and its decoder as PrepareWindowsAhead started them, until the
// background window takes them.
struct PreparedArtwork {
  std::shared_ptr<TPngPack> pack;
  std::unique_ptr<TPictureDecoder> decoder;
};

PreparedArtwork& Prepared() {
  static PreparedArtwork prepared;
  return prepared;
}

}  // namespace

void PrepareWindowsAhead() {
  LoadSettings();
  PreparedArtwork& prepared = Prepared();
  prepared.pack = std::make_shared<TPngPack>(nullptr);
  const int32_t lang = ExpectedLangId();
  prepared.decoder = std::make_unique<TPictureDecoder>(prepared.pack, kImagePackResourceId, FirstFramePictures(lang),
                                                       StartStrips(lang));
  prepared.decoder->Start();
}

TMainForm* MainForm = nullptr;
TMainForm* MainFormFG = nullptr;
RunObserver* InstalledObserver = nullptr;
bool dragHit = false;

TRegion ControlWindowRegion(const TMainForm& form) {
  TRegion region;
  region.Union(form.Panel1->BoundsRect());
  for (int i = 0; i < form.ChildCount(); ++i) {
    const TControl& control = *form.Child(i);
    if (!control.Visible() || &control == form.background) continue;
    region.Union(control.BoundsRect());
    const auto* button = dynamic_cast<const TImgBtn*>(&control);
    const TPngImage* picture = button ? button->Picture().Png() : nullptr;
    if (!picture || !picture->HasAlphaChannel()) continue;
    // Fully transparent pixels of the button fall through to the background
    // window. Only the part the button shows counts: a frame strip taller
    // than the button must not cut holes below it.
    const int rows = std::min(picture->Height(), control.Height());
    const int columns = std::min(picture->Width(), control.Width());
    // A run of them in a row at a time: the region is rebuilt at each
    // change, and pixel by pixel that took milliseconds.
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns;) {
        if (picture->Pixel(c, r).a != 0) {
          ++c;
          continue;
        }
        const int start = c;
        while (c < columns && picture->Pixel(c, r).a == 0) ++c;
        const int y = control.Top() + r;
        region.Xor({control.Left() + start, y, control.Left() + c, y + 1});
      }
    }
  }
  return region;
}

std::vector<TRect> DragHandles(const TMainForm& form) {
  std::vector<TRect> handles;
  // Labels and progress bars are handles for dragging; buttons are not.
  for (int i = 0; i < form.ChildCount(); ++i) {
    const TControl& control = *form.Child(i);
    if (control.Visible() && control.Tag() != 0 && !dynamic_cast<const TImgBtn*>(&control)) {
      handles.push_back(control.BoundsRect());
    }
  }
  return handles;
}

void PaintDragMask(const std::vector<TRect>& handles, int width, int height, TBitmap& mask) {
  mask.SetPixelFormat(TPixelFormat::pf24bit);
  mask.SetSize(width, height);
  TCanvas& canvas = mask.Canvas();
  canvas.SetBrushColor(clBlack);
  canvas.FillRect({0, 0, width, height});
  canvas.SetBrushColor(clWhite);
  for (const TRect& handle : handles) canvas.FillRect(handle);
}

bool DragMaskAt(const TBitmap& mask, int x, int y) {
  if (x < 0 || y < 0 || x >= mask.Width() || y >= mask.Height()) return false;
  return (mask.Pixel(x, y) & 0x00FFFFFF) != 0;
}

TMainForm::TMainForm(TMainForm** reference) {
  // The first window is the application's main window, with the taskbar
  // button; every later one is owned by it: above it, without a button of
  // its own, minimised and restored with it.
  if (!Application::MainForm()) {
    Application::SetMainForm(this);
  } else {
    SetOwnerForm(Application::MainForm());
  }
  SetOnHitTest([this](int x, int y, THitTest& answer) { return WMNCHitTest(x, y, answer); });
  SetOnMove([this](TObject* sender) { WMMove(sender); });
  // The background window shows only the skin: its controls would be
  // destroyed as soon as it is created, so they are not made.
  LoadMainFormLayout(*this, reference != &MainForm);
  texts = std::make_unique<TStringList>();
  LangId = 0;
  pack = std::make_shared<TPngPack>(nullptr);
  dragMask = std::make_unique<TBitmap>();
  *reference = this;
  try {
    FormCreate(this);
  } catch (const Exception& e) {
    ShowException(e);
  }
}

TMainForm::~TMainForm() {
  // The job may still be publishing to the controls while it ends, so it
  // goes before them; the news panel goes first of all. The decoder stops
  // between two pictures.
  browser.reset();
  pictureDecoder_.reset();
  job.reset();
  dragMask.reset();
  pack.reset();
  texts.reset();
  if (MainFormFG == this) MainFormFG = nullptr;
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::FormCreate(TObject*) {
  if (this == MainForm) {
    CreateBackgroundWindow();
  } else {
    CreateControlWindow();
  }
}

void TMainForm::CreateBackgroundWindow() {
  // The skin, then the control window's language pictures, are decoded on
  // a worker thread while this window is made: the one the entry started,
  // or one started now where nothing was prepared.
  PreparedArtwork& prepared = Prepared();
  if (!prepared.decoder) PrepareWindowsAhead();
  pack = std::move(prepared.pack);
  pictureDecoder_ = std::move(prepared.decoder);
  // Start's strips are decoded once the windows are up, from the first
  // call the window thread runs then; the control window gives them to the
  // button soon after, waiting for what is left of their decoding.
  WindowThread::Post([this, alive = std::weak_ptr<char>(alive_)] {
    // Null while the window lets its decoder go, which serves the window
    // thread's calls as it waits.
    if (!alive.expired() && pictureDecoder_) pictureDecoder_->Resume();
  });
  (void)Handle();
  pictureDecoder_->WaitLoaded();
  TDrawnImage skin;
  pack->GetDrawnImage(kSkinId, skin);
  SetBounds(Left(), Top(), skin.Width(), skin.Height());
  // The layer is the skin as the decoder made it, which the control
  // window's background picture shares: no copy of its megabytes.
  // A system that refuses the layer shows no skin; there is nothing better
  // to do about it than to go on.
  uint32_t ignored = 0;
  (void)SetLayeredImage(skin, ignored);
  DestroyChildren();
}

void TMainForm::DestroyChildren() {
  while (!children_.empty()) children_.pop_back();
  BindNamedControls();
}

void TMainForm::CreateControlWindow() {
  // The background window has checked the program's pack already (a
  // damaged one ended the process there) and the program's resources do not
  // change: its pack, with the pictures it has decoded, serves this window.
  if (MainForm && MainForm != this && !MainForm->pack->Index().empty()) {
    pack = MainForm->pack;
  } else {
    pack->Load(kImagePackResourceId);
  }
  LoadFonts();
  LoadLanguage();
  ApplyLanguageShownFirst(String());

  {
    TDrawnImage skin;
    pack->GetDrawnImage(kSkinId, skin);
    background->Picture().Assign(skin);
  }
  SetWindowRegion(ControlWindowRegion(*this));

  SetColor(clWhite);
  SetTransparentColorValue(Color());
  SetTransparentColor(true);

  // The job's taskbar progress is kept until the taskbar is set up.
  auto taskbar = std::make_unique<TDeferredTaskbarProgress>();
  taskbar->SetProgressState(TaskbarState::NoProgress);
  taskbarList = std::move(taskbar);

  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);

  // The job shows how it begins in the first frame and starts once the
  // windows are up, as the first call of this window then: what it does
  // before it shows anything else (connecting, the list, checking the
  // first files) ran beside the first frame and held it back on two cores.
  MakeJob(false, AppSettings.spareFlag);
  job->ShowOpening();
  WindowThread::Post([this, alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired() && job) job->Start();
  });
  // The desktop shortcut is written next: nothing of it shows in the
  // window, and making and saving the shell's link object costs tens of
  // milliseconds under Wine.
  WindowThread::Post([alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired()) PlaceLauncherShortcut(AppSettings.skipShortcut, AppSettings.shortcutName);
  });

  // The drag mask is megabytes of fresh memory, which the first frame
  // does not show: it is painted once the windows are up, from the handles
  // as they are now. A hit test that comes first paints it then.
  dragHandles_ = DragHandles(*this);
  WindowThread::Post([this, alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired()) PaintPendingDragMask();
  });

  // Start's strips are given to the button once the windows are up: it is
  // disabled in the first frame, and waiting for their decoding held that
  // frame back by tens of milliseconds. Should the job enable the button
  // first (its calls are sent, and run between the posted ones), the strips
  // still arrive before the next paint, which waits for the queue.
  WindowThread::Post([this, alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired()) ApplyStartStrips();
  });
  // Posted, so that it starts once the windows are up: the first frame
  // needs only this language's pictures.
  WindowThread::Post([this, alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired()) DecodeOtherLanguageAhead();
  });

  newsLoaded = false;
  // The taskbar and the news panel are set up once the windows are on the
  // screen. Neither shows anything in the first frame (the panel stays
  // hidden until its page has loaded), and the first shell objects of a
  // process are slow to make: their libraries and the object system's
  // registry are loaded then (tens of milliseconds, more under Wine).
  WindowThread::Post([this, alive = std::weak_ptr<char>(alive_)] {
    if (alive.expired()) return;
    ConnectTaskbar();
    CreateNewsPanel();
  });

  // A failed download closes through the window's command.
  SetCloseCommand([] { MainFormFG->CloseBtnClick(nullptr); });
}

void TMainForm::CreateNewsPanel() {
  if (browser) return;
  browser = TWebBrowser::Create(*this, Panel1->BoundsRect());
  // Without an HTML engine there is no news panel, and nothing to report.
  if (!browser) return;
  browser->SetOnDocumentComplete([this](TObject* sender, TBrowserObject frame, const String& url) {
    BrowserDocumentComplete(sender, frame, url);
  });
  browser->SetOnBeforeNavigate2([this](TObject* sender, TBrowserObject frame, const String& url, int32_t flags,
                                       const String& targetFrame, const String& headers, bool& cancel) {
    BrowserBeforeNavigate2(sender, frame, url, flags, targetFrame, headers, cancel);
  });
  browser->SetOnNewWindow2([this](TObject* sender, TBrowserObject* newWindow, bool& cancel) {
    BrowserNewWindow2(sender, newWindow, cancel);
  });
  browser->SetVisible(false);
  // The first navigation loads the browser's engine, which holds the window
  // thread for a while (seconds under Wine, where it waits for the RPC
  // service); the windows are up by now.
  browser->Navigate(AppSettings.newsAddress, kNavNoReadFromCache);
}

void TMainForm::ConnectTaskbar() {
  auto* deferred = dynamic_cast<TDeferredTaskbarProgress*>(taskbarList.get());
  if (!deferred || deferred->Attached()) return;
  // Without the taskbar interface (before Windows 7) the job simply shows
  // no taskbar progress.
  TaskbarSlot taskbar = MainForm ? CreateTaskbarProgressFor(*MainForm) : nullptr;
  if (!deferred->Attach(std::move(taskbar))) taskbarList.reset();
}

void TMainForm::PaintPendingDragMask() {
  if (!dragHandles_) return;
  PaintDragMask(*dragHandles_, ClientWidth(), ClientHeight(), *dragMask);
  dragHandles_.reset();
}

void TMainForm::DecodeAhead(std::vector<int32_t> ids) {
  if (pictureDecoder_) return;
  pictureDecoder_ = std::make_unique<TPictureDecoder>(pack, nullptr, std::move(ids));
  pictureDecoder_->Start();
}

void TMainForm::DecodeOtherLanguageAhead() {
  const int32_t other = LangId == 100 ? 0 : 100;
  DecodeAhead({other + kStartDisabledId, other + kStartNormalId, other + kStartHoverId, other + kFullCheckDisabledId,
               other + kFullCheckNormalId, other + kFullCheckHoverId});
}

void TMainForm::StartJob(bool fullCheck, bool spareFlag) {
  MakeJob(fullCheck, spareFlag);
  job->Start();
}

void TMainForm::MakeJob(bool fullCheck, bool spareFlag) {
  DownloadSettings settings;
  settings.baseAddress = AppSettings.baseAddress;
  settings.gamePath = AppSettings.gamePath;
  settings.spareFlag = spareFlag;
  settings.fullCheck = fullCheck;
  settings.statusLabel = lblStatus;
  settings.percentLabel = Percentage;
  settings.downloadLabel = downloadStatus;
  settings.speedLabel = speedStatus;
  settings.fileBar = file_progress;
  settings.totalBar = total_progress;
  settings.startButton = StartBtn;
  settings.fullCheckButton = FullCheckBtn;
  settings.texts = texts.get();
  auto next = std::make_unique<TDownloaderThread>(true, settings, &taskbarList, &AppSettings.storedTimestamp);
  next->observer = InstalledObserver;
  // The previous job has ended (its buttons were disabled until then), so
  // destroying it does not wait.
  job = std::move(next);
}

bool TMainForm::WMNCHitTest(int x, int y, THitTest& answer) {
  if (!Enabled()) {
    answer = THitTest::htNowhere;
    return true;
  }
  if (this == MainForm) {
    dragHit = false;
    answer = THitTest::htCaption;
    return true;
  }
  PaintPendingDragMask();
  dragHit = DragMaskAt(*dragMask, x - Left(), y - Top());
  if (!dragHit) return false;
  answer = THitTest::htCaption;
  return true;
}

void TMainForm::WMMove(TObject*) {
  if (!Enabled()) return;
  // The control window follows the background window's moves without
  // sending them back.
  if (this != MainForm && !dragHit) return;
  TRect bounds;
  if (!ReadScreenRect(bounds)) return;
  TMainForm* other = this == MainForm ? MainFormFG : MainForm;
  if (!other || other == this) return;
  other->PlaceAt(bounds.left, bounds.top);
}
