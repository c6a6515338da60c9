// The portable part of the web browser control: its handlers.
#include "platform/WebBrowser.h"

#include "WebBrowserEngine.h"
#include "platform/SysUtils.h"

// Connects the browser control to the engine it owns and to the program's event handlers. Calls
// and changes of bounds or visibility go down to the engine, while the Do methods carry events up
// to the handlers. An exception from a handler is shown and goes no further.
TWebBrowser::TWebBrowser(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

TWebBrowser::~TWebBrowser() {
  // The browser object goes before its host window.
  engine_.reset();
}

// The base class runs first, so the engine is told after the control has handled the change.
void TWebBrowser::BoundsChanged() {
  TWinControl::BoundsChanged();
  if (engine_) engine_->Placed();
}

void TWebBrowser::VisibleSet() {
  TWinControl::VisibleSet();
  if (engine_) engine_->Placed();
}

// Needs an engine: unlike the notifications above, this and the two queries below do not test for
// null.
void TWebBrowser::Navigate(const String& url, int32_t flags) { engine_->Navigate(url, flags); }

int32_t TWebBrowser::ReadyState() const { return engine_->ReadyState(); }

String TWebBrowser::LocationURL() const { return engine_->LocationURL(); }

void TWebBrowser::DoDocumentComplete(TBrowserObject frame, const String& url) {
  if (!onDocumentComplete_) return;
  try {
    onDocumentComplete_(this, frame, url);
  } catch (...) {
    ShowCurrentException();
  }
}

bool TWebBrowser::DoBeforeNavigate2(TBrowserObject frame, const String& url, int32_t flags,
                                    const String& targetFrame, const String& headers) {
  if (!onBeforeNavigate2_) return false;
  bool cancel = false;
  try {
    onBeforeNavigate2_(this, frame, url, flags, targetFrame, headers, cancel);
  } catch (...) {
    ShowCurrentException();
    // The handler's cancel is ignored if it threw, even if it had already set it.
    return false;
  }
  return cancel;
}

bool TWebBrowser::DoNewWindow2(TBrowserObject* newWindow) {
  // Without a handler nothing is cancelled.
  if (!onNewWindow2_) return false;
  bool cancel = false;
  try {
    onNewWindow2_(this, newWindow, cancel);
  } catch (...) {
    ShowCurrentException();
    return false;
  }
  return cancel;
}
