// The web browser control: the system's browser object in a child window of
// a form.
//
// Windows: the shell's WebBrowser object (IWebBrowser2) hosted in place,
// its DWebBrowserEvents2 events handed to the handlers below on the window
// thread. Headless: no page is ever loaded; tests raise the three events
// themselves (Headless::Browser* in Headless.h) and read what was navigated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ExtCtrls.h"
#include "platform/String.h"

class TForm;

// The browser's ready state (READYSTATE_*): 4 once the page and all its
// frames have loaded.
constexpr int32_t READYSTATE_COMPLETE_VALUE = 4;

// Navigation flags (BrowserNavConstants) the launcher uses.
constexpr int32_t kNavNoReadFromCache = 4;

// The frame or window object an event is about: opaque here (an IDispatch*
// on Windows, valid only during the call; null headless).
using TBrowserObject = void*;

// OnDocumentComplete: a document (the page or one of its frames) finished.
using TDocumentCompleteEvent = std::function<void(TObject* sender, TBrowserObject frame, const String& url)>;
// OnBeforeNavigate2: a navigation is about to start in the panel; setting
// cancel stops it.
using TBeforeNavigate2Event =
    std::function<void(TObject* sender, TBrowserObject frame, const String& url, int32_t flags,
                       const String& targetFrame, const String& headers, bool& cancel)>;
// OnNewWindow2: the page asks for a new window; setting cancel refuses it.
// newWindow is the slot for the new window's object (IDispatch** on
// Windows, null headless); a handler that leaves it alone lets the browser
// open its own window.
using TNewWindow2Event = std::function<void(TObject* sender, TBrowserObject* newWindow, bool& cancel)>;

class TWebBrowser : public TWinControl {
 public:
  // Makes the browser as a child of parent's window (the form's window is
  // made if it does not exist yet), with the given client bounds, hidden.
  // Null when the system cannot make the browser object (no HTML engine, no
  // COM on this thread, no window): the caller then simply has no browser.
  // Headless: null while Headless::SetBrowserAvailable(false) is in effect.
  static std::unique_ptr<TWebBrowser> Create(TForm& parent, const TRect& bounds);
  ~TWebBrowser() override;

  // Starts loading url (flags as BrowserNavConstants, for example kNavNoReadFromCache).
  // The outcome arrives through the events; a navigation that cannot start
  // is dropped silently, as a page that does not load.
  void Navigate(const String& url, int32_t flags);
  // READYSTATE_* of the browser now (0 when it cannot tell).
  int32_t ReadyState() const;
  // The address of the page shown (or being loaded); empty when none.
  String LocationURL() const;

  void SetOnDocumentComplete(TDocumentCompleteEvent handler) { onDocumentComplete_ = std::move(handler); }
  void SetOnBeforeNavigate2(TBeforeNavigate2Event handler) { onBeforeNavigate2_ = std::move(handler); }
  void SetOnNewWindow2(TNewWindow2Event handler) { onNewWindow2_ = std::move(handler); }

  // What the backend calls when the browser raises an event (window thread).
  // An exception from a handler is shown by the application's exception
  // display and the event answered as if the handler had not run.
  void DoDocumentComplete(TBrowserObject frame, const String& url);
  // Returns the cancel flag as the handler left it (false without handler).
  bool DoBeforeNavigate2(TBrowserObject frame, const String& url, int32_t flags, const String& targetFrame,
                         const String& headers);
  bool DoNewWindow2(TBrowserObject* newWindow);

  // The backend's side of the browser object.
  class Engine;

 protected:
  explicit TWebBrowser(std::unique_ptr<Engine> engine);
  void BoundsChanged() override;
  void VisibleSet() override;
  Engine& BrowserEngine() { return *engine_; }

 private:
  std::unique_ptr<Engine> engine_;
  TDocumentCompleteEvent onDocumentComplete_;
  TBeforeNavigate2Event onBeforeNavigate2_;
  TNewWindow2Event onNewWindow2_;
};
