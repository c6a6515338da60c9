// The headless browser loads nothing: it remembers what it was asked to
// navigate to, and tests raise its events (Headless::Browser*).
#include <mutex>
#include <vector>

#include "../graphics/WebBrowserEngine.h"
#include "platform/Forms.h"
#include "platform/Headless.h"

namespace {

// Lets a browser control work without a real engine. Navigate only stores the request and marks
// the page as loading; nothing completes until a test calls BrowserDocumentComplete. The test
// functions find the engine through the control they are given, so each browser keeps its own
// history. No lock guards any of this.
bool g_available = true;

class HeadlessEngine : public TWebBrowser::Engine {
 public:
  bool Attach(TWebBrowser&) override { return true; }
  void Navigate(const String& url, int32_t flags) override {
    navigations.push_back({url, flags});
    location = url;
    readyState = 1;  // READYSTATE_LOADING
  }
  int32_t ReadyState() const override { return readyState; }
  String LocationURL() const override { return location; }
  void Placed() override {}

  std::vector<Headless::BrowserNavigation> navigations;
  String location;
  int32_t readyState = 0;
};

// The test side reaches the engine through the control.
class HeadlessBrowser : public TWebBrowser {
 public:
  explicit HeadlessBrowser(std::unique_ptr<HeadlessEngine> engine)
      : TWebBrowser(std::move(engine)) {}
  HeadlessEngine& TheEngine() { return static_cast<HeadlessEngine&>(BrowserEngine()); }
};

HeadlessEngine& EngineOf(const TWebBrowser& browser) {
  // The downcast is valid only for browsers made by TWebBrowser::Create below, which builds each
  // one as a HeadlessBrowser.
  return const_cast<HeadlessBrowser&>(static_cast<const HeadlessBrowser&>(browser)).TheEngine();
}

}  // namespace

std::unique_ptr<TWebBrowser> TWebBrowser::Create(TForm& parent, const TRect& bounds) {
  if (!g_available) return nullptr;
  auto browser = std::make_unique<HeadlessBrowser>(std::make_unique<HeadlessEngine>());
  // The control starts hidden, and showing it is left to the caller.
  browser->SetVisible(false);
  browser->SetBounds(bounds.left, bounds.top, bounds.Width(), bounds.Height());
  browser->SetParent(&parent);
  return browser;
}

namespace Headless {

void SetBrowserAvailable(bool available) { g_available = available; }

std::vector<BrowserNavigation> BrowserNavigations(const TWebBrowser& browser) {
  // Returns a copy and keeps the history, so a second call sees the same navigations again.
  return EngineOf(browser).navigations;
}

void BrowserDocumentComplete(TWebBrowser& browser, const String& url, int32_t readyState) {
  HeadlessEngine& engine = EngineOf(browser);
  // State and address are set before the event is raised, so a handler that asks the browser sees
  // the finished page.
  engine.readyState = readyState;
  engine.location = url;
  browser.DoDocumentComplete(nullptr, url);
}

bool BrowserBeforeNavigate2(TWebBrowser& browser, const String& url) {
  return browser.DoBeforeNavigate2(nullptr, url, 0, String(), String());
}

bool BrowserNewWindow2(TWebBrowser& browser) { return browser.DoNewWindow2(nullptr); }

}  // namespace Headless
